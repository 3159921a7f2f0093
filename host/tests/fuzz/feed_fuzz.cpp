// libFuzzer target: any bytes as the update feed's body. The feed is not signed and is read at
// every sign-in, so the reader must answer an update, no update or a refusal, never crash; an
// update it answers must carry an https package address, a signature and a greater version,
// and its whole feed must read back as JSON.
#include "updater/feed.hpp"
#include "updater/semver.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace kelvor::host::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const BuildFacts build{"0.3.0", "linux", "x86_64", "run"};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto read = read_feed(body, build);
  if (!read || !*read) return 0;
  const Update& update = **read;
  if (!is_https_url(update.url) || update.signature.empty()) __builtin_trap();
  const auto version = parse_semver(update.version);
  const auto running = parse_semver(build.current_version);
  if (!version || !running || compare(*version, *running) <= 0) __builtin_trap();
  if (nlohmann::json::parse(update.raw_json, nullptr, false).is_discarded()) __builtin_trap();
  return 0;
}
