/*
 * Reads the INSTALLERKIND data resource back as text from the given module, or from the running
 * executable when none is given; it returns empty when the resource is absent or cannot be loaded.
 */
#include "installer_kind.hpp"

#include <windows.h>

namespace kelvor::host::win32 {

std::string installer_kind(void* from) {
  HMODULE module = from ? static_cast<HMODULE>(from) : GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, L"INSTALLERKIND", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
  if (!data) return {};
  // The whole resource is copied at its stored size, and trailing null bytes are then stripped, so
  // "nsis" stored with a terminator comes back as "nsis".
  std::string kind(data, size);
  while (!kind.empty() && kind.back() == '\0') kind.pop_back();
  return kind;
}

}  // namespace kelvor::host::win32
