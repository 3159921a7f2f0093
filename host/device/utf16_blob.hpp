// The credential blob of the Windows store: the text as UTF-16 little-endian code units,
// no terminator. Written now so that credentials stay readable across platforms' versions.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::host {

// Fails on text that is not valid UTF-8.
Result<std::vector<std::uint8_t>> encode_utf16le(std::string_view utf8);
// Fails on an odd byte count and on unpaired surrogates.
Result<std::string> decode_utf16le(std::span<const std::uint8_t> blob);

}  // namespace kelvor::host
