// What the self-test reports of the machine: the Windows version as the system itself states it
// (not as an application manifest lets GetVersionEx say), the web-view runtime's version and the
// window's DPI.
#include "main_window.hpp"
#include "wide.hpp"

#include <string>

namespace kelvor::host::win32 {
namespace {

struct VersionInfo {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform;
  WCHAR service_pack[128];
};

std::string windows_version() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return "Windows";
  using GetVersion = LONG(WINAPI*)(VersionInfo*);
  const auto get = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  VersionInfo info{};
  info.size = sizeof info;
  std::string out = "Windows";
  if (get && get(&info) == 0) {
    // Windows 11 kept the version number 10.0; its builds start at 22000.
    if (info.major == 10) out += info.build >= 22000 ? " 11" : " 10";
    out += " (" + std::to_string(info.major) + "." + std::to_string(info.minor) + "." + std::to_string(info.build);
    DWORD revision = 0;
    DWORD size = sizeof revision;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR", RRF_RT_REG_DWORD,
                     nullptr, &revision, &size) == ERROR_SUCCESS)
      out += "." + std::to_string(revision);
    out += ")";
  }
  // Wine says which it is; a report from it must not pass for one from Windows.
  using WineVersion = const char*(CDECL*)();
  if (const auto wine =
          reinterpret_cast<WineVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
    out += ", under Wine " + std::string(wine());
  return out;
}

}  // namespace

SystemFacts Win32MainWindow::system_facts() const {
  SystemFacts facts;
  facts.system = windows_version();
  if (!runtime_version.empty()) facts.web_engine = "WebView2 Runtime " + narrow(runtime_version);
  const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  facts.dpi = static_cast<int>(dpi ? dpi : USER_DEFAULT_SCREEN_DPI);
  return facts;
}

}  // namespace kelvor::host::win32
