/*
 * Locates an installed WebView2 runtime. It reads the version from EdgeUpdate client keys in three
 * registry places, takes the folder from the client-state value or the standard install folder,
 * and requires the runtime DLL to exist there. The places are tried in order: the first runtime
 * that runtime_at_least accepts is returned at once. Otherwise the newest usable one seen is
 * returned, so the caller can name the version it found.
 */
#include "webview_runtime.hpp"

#include "webview_logic.hpp"
#include "wide.hpp"

#include <windows.h>

#include <array>

namespace kelvor::host::win32 {
namespace {

// The Evergreen runtime's client id under EdgeUpdate.
constexpr std::wstring_view runtime_client = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The first call asks only for the size in bytes, terminator included. A missing value, or one
// smaller than a single wchar_t, counts as absent.
std::optional<std::wstring> read_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The byte size includes the terminating NUL, which is cut off here along with anything after
  // it.
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

std::filesystem::path environment_folder(const wchar_t* name) {
  std::array<wchar_t, MAX_PATH> buffer{};
  const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A return of the buffer size or more is the length the variable would need, so a value too long
  // for MAX_PATH counts as unset.
  if (n == 0 || n >= buffer.size()) return {};
  return std::filesystem::path(buffer.data());
}

}  // namespace

bool usable_runtime_version(std::wstring_view version) { return !version.empty() && version != L"0.0.0.0"; }

std::optional<WebViewRuntime> find_webview_runtime() {
  struct Place {
    HKEY root;
    std::wstring software;  // where EdgeUpdate keeps its keys under that root
    const wchar_t* program_folder;
  };
  // The 32-bit registry view of the machine keys comes first, then the 64-bit view, then the
  // user's keys. Each place pairs with the environment variable that names its program folder.
  const std::array<Place, 3> places{{
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\", L"ProgramFiles(x86)"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\EdgeUpdate\\", L"ProgramFiles"},
      {HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\", L"LOCALAPPDATA"},
  }};
  // The first registration of a runtime new enough wins; with none, the newest found, so that
  // the program can say which one it found.
  std::optional<WebViewRuntime> newest;
  for (const Place& place : places) {
    const auto version = read_text(place.root, place.software + L"Clients\\" + std::wstring(runtime_client), L"pv");
    if (!version || !usable_runtime_version(*version)) continue;
    // The client state names the version's folder; the standard install folder otherwise.
    std::filesystem::path folder;
    if (auto named =
            read_text(place.root, place.software + L"ClientState\\" + std::wstring(runtime_client), L"EBWebView")) {
      folder = *named;
    } else if (auto base = environment_folder(place.program_folder); !base.empty()) {
      folder = base / L"Microsoft" / L"EdgeWebView" / L"Application" / *version;
    }
    if (folder.empty()) continue;
    const std::filesystem::path dll = folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dll, ec)) continue;
    WebViewRuntime found{*version, dll};
    const std::string text = narrow(*version);
    if (runtime_at_least(text)) return found;
    // A version that is not four numbers never displaces the kept one, yet any usable registration
    // fills an empty slot.
    if (!newest || runtime_at_least(text, narrow(newest->version))) newest = std::move(found);
  }
  return newest;
}

}  // namespace kelvor::host::win32
