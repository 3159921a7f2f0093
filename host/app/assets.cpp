/*
 * Maps the web view's request paths to the embedded files and serves them decompressed with a
 * content type. find strips the query and fragment, percent-decodes, normalises slashes and tries
 * a chain of candidates through exact. serve then decompresses the entry, or checks its size in
 * raw builds. answer_asset refuses foreign origins and adds the policy header to the page alone.
 */
#include "app/assets.hpp"

#include "base/identity.hpp"
#include "bridge/web_policy.hpp"

#ifndef KELVOR_RAW_ASSETS
#include <brotli/decode.h>
#endif

#include <array>
#include <utility>

namespace kelvor::host {
namespace {

// Returns -1 for anything that is not a hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only a dot after the last slash starts an extension, compared in lower case: "/img/Logo.PNG"
// gives image/png, while "/v1.2/readme" has no extension and gets application/octet-stream.
std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const auto& [suffix, type] : types) {
      if (ext == suffix) return type;
    }
  }
  return "application/octet-stream";
}

std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A "%" needs two characters after it; "%41" becomes "A", while "%zz" and a trailing "%4" are
    // copied unchanged. Decoded output is not decoded again, so "%2541" yields "%41".
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hex_value(path[i + 1]);
      const int lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// Linear scan; with duplicate paths the first entry wins.
const EmbeddedAsset* AssetTable::exact(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// Decoding comes before the slash handling, so "%2F" counts as a slash. For example, "/guide/?x=1"
// becomes "/guide" and tries /guide, /guide.html, /guide/index.html, then /index.html; an empty
// path becomes /index.html.
const EmbeddedAsset* AssetTable::find(std::string_view request_path) const {
  if (const std::size_t cut = request_path.find_first_of("?#"); cut != std::string_view::npos) {
    request_path = request_path.substr(0, cut);
  }
  std::string path = percent_decode(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path = "/index.html";
  // The last candidate makes any unknown path answer with the page.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
    if (const EmbeddedAsset* asset = exact(candidate)) return asset;
  }
  return nullptr;
}

Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  const EmbeddedAsset* asset = find(request_path);
  if (!asset) return fail("the interface is not embedded");
#ifdef KELVOR_RAW_ASSETS
  // Targets without Brotli embed the files as they are.
  if (asset->size != asset->original_size) return fail("an embedded file is damaged");
  Result<std::vector<std::uint8_t>> body(std::vector<std::uint8_t>(asset->data, asset->data + asset->size));
#else
  auto body = brotli_decompress({asset->data, asset->size}, asset->original_size);
  if (!body) return body.error();
#endif
  // The content type follows the entry that answered, not the request: "/guide" served from
  // /guide.html is text/html.
  return ServedAsset{std::string(asset->path), std::string(content_type_for(asset->path)), std::move(body.value())};
}

#ifndef KELVOR_RAW_ASSETS
// The buffer holds expected_size + 1 bytes. A stream that fills it ends with size 1001 for an
// expected 1000 and is refused, and a longer one makes the decoder fail; a short one fails the
// size check.
Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data, std::size_t expected_size) {
  // One spare byte so that a stream longer than recorded is caught, not truncated.
  std::vector<std::uint8_t> out(expected_size + 1);
  std::size_t size = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(data.size(), data.data(), &size, out.data());
  out.resize(size);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != expected_size) return fail("an embedded file is damaged");
  return out;
}
#endif

Result<AssetResponse> answer_asset(const AssetTable& assets, std::string_view uri, std::string_view path,
                                   std::string_view policy) {
  // A request whose URI has a different origin from app_origin is refused before any lookup.
  if (origin_of(uri) != app_origin) return fail("no such origin");
  auto served = assets.serve(path.empty() ? "/" : path);
  if (!served) return served.error();
  AssetResponse response{
      .content_type = std::move(served->content_type), .body = std::move(served->body), .headers = {}};
  // Only the page carries the policy header, including when an unknown path fell back to it.
  if (served->path == "/index.html") response.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return response;
}

}  // namespace kelvor::host
