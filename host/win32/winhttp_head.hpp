// The pure parts of the WinHTTP transfer: reading the reply's raw header block into the
// engine's head, and the object path a request names.
#pragma once

#include "http/transfer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvor::host::win32 {

// WinHTTP's raw header block (CRLF lines: the status line, then the headers). The status
// number comes from WinHTTP itself; a bad line is skipped as libcurl's reader does.
struct RawHead {
  std::string status_text;
  Headers headers;
  std::optional<std::uint64_t> content_length;
  std::string location;  // empty when absent
};
RawHead read_raw_head(std::string_view block);

// "path?query" as WinHttpOpenRequest takes it.
std::string object_name(const Url& url);

}  // namespace kelvor::host::win32
