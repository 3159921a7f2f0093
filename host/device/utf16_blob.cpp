/*
 * Converts text between UTF-8 and UTF-16 little-endian bytes, with put_unit writing each unit low
 * byte first. Encoding rejects bad lead or continuation bytes, truncated or overlong sequences,
 * surrogates and code points past U+10FFFF. Decoding rejects an odd byte count and any surrogate
 * not in a high-then-low pair.
 */
#include "device/utf16_blob.hpp"

#include "base/utf8.hpp"

namespace kelvor::host {
namespace {

void put_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xff));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_utf16le(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  // Each input byte yields at most two output bytes; a 4-byte sequence becomes two units, which is
  // four bytes.
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if ((b0 & 0xe0) == 0xc0) {
      cp = b0 & 0x1f;
      len = 2;
    } else if ((b0 & 0xf0) == 0xe0) {
      cp = b0 & 0x0f;
      len = 3;
    } else if ((b0 & 0xf8) == 0xf0) {
      cp = b0 & 0x07;
      len = 4;
    } else {
      // A continuation byte (10xxxxxx), or any byte from 0xF8 up, cannot start a sequence.
      return fail("the text is not valid UTF-8");
    }
    if (i + len > utf8.size()) return fail("the text is not valid UTF-8");
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(utf8[i + k]);
      if ((b & 0xc0) != 0x80) return fail("the text is not valid UTF-8");
      cp = (cp << 6) | (b & 0x3f);
    }
    // Smallest code point each length may carry: C0 80 decodes to 0, which is under 0x80, so this
    // overlong form fails.
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      return fail("the text is not valid UTF-8");
    }
    if (cp >= 0x10000) {
      // For U+1F600, v is 0xF600, giving a high unit of 0xD800|0x3D = 0xD83D and a low unit of
      // 0xDC00|0x200 = 0xDE00.
      const std::uint32_t v = cp - 0x10000;
      put_unit(out, 0xd800 | (v >> 10));
      put_unit(out, 0xdc00 | (v & 0x3ff));
    } else {
      put_unit(out, cp);
    }
    i += len;
  }
  return out;
}

Result<std::string> decode_utf16le(std::span<const std::uint8_t> blob) {
  if (blob.size() % 2 != 0) return fail("the stored credential has an odd number of bytes");
  std::string out;
  out.reserve(blob.size() / 2);
  for (std::size_t i = 0; i < blob.size(); i += 2) {
    const std::uint32_t unit = blob[i] | (static_cast<std::uint32_t>(blob[i + 1]) << 8);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // The low unit needs bytes i+2 and i+3, so a high surrogate in the last two bytes fails.
      if (i + 3 >= blob.size()) return fail("the stored credential is not valid UTF-16");
      const std::uint32_t low = blob[i + 2] | (static_cast<std::uint32_t>(blob[i + 3]) << 8);
      if (low < 0xdc00 || low > 0xdfff) return fail("the stored credential is not valid UTF-16");
      append_utf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
      // Together with the loop's own step, this skips both units of the pair.
      i += 2;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return fail("the stored credential is not valid UTF-16");
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace kelvor::host
