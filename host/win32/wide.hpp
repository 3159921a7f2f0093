// UTF-8 inside the program, UTF-16 at the Win32 calls: conversions in both directions.
#pragma once

#include <string>
#include <string_view>

namespace kelvor::host::win32 {

// Invalid sequences become U+FFFD; text from the system is never refused.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's description of an error code, in one line.
std::string system_message(unsigned long code);

}  // namespace kelvor::host::win32
