// Reading WinHTTP's raw header block into the engine's head.
#include "winhttp_head.hpp"

#include <gtest/gtest.h>

namespace kelvor::host::win32 {
namespace {

// The raw block holds a header with an empty value, which is kept as an empty string, and a line
// with no colon, which is left out of the expected list. The two Set-Cookie lines stay as separate
// entries in their original order.
TEST(WinHttpHead, ReadsTheStatusTextHeadersLengthAndLocation) {
  const RawHead head = read_raw_head(
      "HTTP/1.1 302 Found\r\nLocation: /next?a=1\r\nContent-Length: 12\r\nX-Empty:\r\nbroken line\r\n"
      "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n");
  EXPECT_EQ(head.status_text, "Found");
  EXPECT_EQ(head.location, "/next?a=1");
  EXPECT_EQ(head.content_length, 12u);
  const Headers expected{{"Location", "/next?a=1"},
                         {"Content-Length", "12"},
                         {"X-Empty", ""},
                         {"Set-Cookie", "a=1"},
                         {"Set-Cookie", "b=2"}};
  EXPECT_EQ(head.headers, expected);
}

TEST(WinHttpHead, ALengthThatIsNotANumberIsNoLength) {
  // Any value that is not plain digits leaves content_length empty: a trailing letter, a sign,
  // nothing at all, or an inner space.
  for (std::string_view bad : {"12x", "-1", "", "1 2"}) {
    SCOPED_TRACE(bad);
    const RawHead head = read_raw_head("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(bad) + "\r\n\r\n");
    EXPECT_FALSE(head.content_length);
  }
  // A head with no Content-Length header also has no length.
  EXPECT_FALSE(read_raw_head("HTTP/1.1 200 OK\r\n\r\n").content_length);
}

// The object name carries the query as well as the path, so "/api/x?y=1" is passed whole.
TEST(WinHttpHead, TheObjectNameKeepsTheQuery) {
  Url url = parse_url("https://127.0.0.1:8443/api/x?y=1").value();
  EXPECT_EQ(object_name(url), "/api/x?y=1");
  url = parse_url("https://127.0.0.1:8443/api/x").value();
  EXPECT_EQ(object_name(url), "/api/x");
}

}  // namespace
}  // namespace kelvor::host::win32
