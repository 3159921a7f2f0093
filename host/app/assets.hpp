// The interface's files, compiled into the executable Brotli-compressed and decompressed
// when the web view asks for them.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvor::host {

struct EmbeddedAsset {
  std::string_view path;  // from the site root, beginning with "/"
  const std::uint8_t* data;
  std::size_t size;  // compressed
  std::size_t original_size;
};

struct ServedAsset {
  std::string path;  // the table entry that answered
  std::string content_type;
  std::vector<std::uint8_t> body;
};

std::string_view content_type_for(std::string_view path);

// Percent-decodes a request path; malformed escapes stay as they are.
std::string percent_decode(std::string_view path);

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The entry for a request path: the path itself, then with ".html", then with
  // "/index.html", and finally the page. Null only when the table has no page at all.
  [[nodiscard]] const EmbeddedAsset* find(std::string_view request_path) const;

  [[nodiscard]] Result<ServedAsset> serve(std::string_view request_path) const;

  [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  [[nodiscard]] const EmbeddedAsset* exact(std::string_view path) const;
  std::span<const EmbeddedAsset> assets_;
};

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> data, std::size_t expected_size);

// The interface's build, as the build embedded it (generated source).
std::span<const EmbeddedAsset> embedded_assets();

// The answer to one asset request of the web view.
struct AssetResponse {
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
};

// Assets are served only under the app's own origin; the page itself carries the policy.
Result<AssetResponse> answer_asset(const AssetTable& assets, std::string_view uri, std::string_view path,
                                   std::string_view policy);

}  // namespace kelvor::host
