// A stand-in for the program inside test installers: it records that it was started, with
// which version and arguments, in the file named by KELVOR_STANDIN_LOG (appending one line
// per start: the version, then the arguments, tab-separated), and ends.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  wchar_t log[MAX_PATH * 4];
  const DWORD n = GetEnvironmentVariableW(L"KELVOR_STANDIN_LOG", log, static_cast<DWORD>(std::size(log)));
  if (n == 0 || n >= std::size(log)) return 0;
  std::string line = KELVOR_STANDIN_VERSION;
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i) line += "\t" + utf8(argv[i]);
    LocalFree(argv);
  }
  line += "\n";
  HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return 0;
}
