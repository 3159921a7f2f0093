// The credential blob of the Windows store: UTF-16 little-endian, no terminator.
#include "device/utf16_blob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvor::host {
namespace {

using Blob = std::vector<std::uint8_t>;

TEST(Utf16Blob, EncodesCodeUnitsLittleEndianWithoutTerminator) {
  // "A", the euro sign (one unit), and an emoji (a surrogate pair).
  const auto blob = encode_utf16le("A\xe2\x82\xac\xf0\x9f\x98\x80");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(*blob, (Blob{0x41, 0x00, 0xac, 0x20, 0x3d, 0xd8, 0x00, 0xde}));
  EXPECT_TRUE(encode_utf16le("")->empty());
}

TEST(Utf16Blob, RoundTripsAnyText) {
  for (const std::string text : {std::string(R"({"token":"abc","expiresAt":1700000000000})"),
                                 std::string("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 \xe2\x80\x94 \xf4\x8f\xbf\xbf"),
                                 std::string("nul\0inside", 10), std::string(512, 'x')}) {
    const auto blob = encode_utf16le(text);
    ASSERT_TRUE(blob.ok());
    const auto back = decode_utf16le(*blob);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
  }
}

TEST(Utf16Blob, RefusesWhatIsNotUtf16) {
  const Blob bad[] = {
      {0x41},                    // odd length
      {0x41, 0x00, 0x42},        // odd length
      {0x3d, 0xd8},              // high surrogate at the end
      {0x3d, 0xd8, 0x41, 0x00},  // high surrogate before a plain unit
      {0x3d, 0xd8, 0x3d, 0xd8},  // two high surrogates
      {0x00, 0xde, 0x41, 0x00},  // low surrogate alone
  };
  for (const Blob& blob : bad) EXPECT_FALSE(decode_utf16le(blob).ok()) << blob.size();
}

TEST(Utf16Blob, RefusesTextThatIsNotUtf8) {
  for (const std::string text : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80"}) {
    EXPECT_FALSE(encode_utf16le(text).ok());
  }
}

}  // namespace
}  // namespace kelvor::host
