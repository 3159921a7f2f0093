// The host's start routine on Win32 + WebView2. Returns the process exit status.
#pragma once

#include <windows.h>

namespace kelvor::host::win32 {

int run(HINSTANCE instance, int show);

}  // namespace kelvor::host::win32
