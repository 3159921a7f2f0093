// The executable's identity as Windows reads it: the version record, the icon group and the
// manifest, from kelvor-manager.exe beside the build's tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reads this test's own path into a MAX_PATH buffer, trims it to the length GetModuleFileNameW
// returns, then climbs three directories up to reach the build root.
std::filesystem::path program() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  // build/win64/host/win32/<test>.exe -> build/win64/kelvor-manager.exe
  return std::filesystem::path(self).parent_path().parent_path().parent_path() / L"kelvor-manager.exe";
}

// Looks one string up in the record's StringFileInfo block under the fixed language-and-codepage
// key, and returns empty when the key is absent, so a missing entry fails the comparison instead
// of dereferencing null. wcsnlen caps the copy at the length VerQueryValueW reports.
std::wstring version_text(const std::vector<BYTE>& record, const wchar_t* name) {
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(record.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
  return std::wstring(value, wcsnlen(value, length));
}

#pragma pack(push, 2)
// The leading fields of an icon group resource; packing to 2 keeps these WORDs at the offsets the
// resource stores them.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

TEST(ProgramResources, VersionRecordIconGroupAndManifest) {
  const std::filesystem::path exe = program();
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe.wstring();

  // The size call comes first so the record can be allocated; every later VerQueryValueW pointer
  // points into that vector, so it must stay alive while they are read.
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> record(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, record.data()));
  EXPECT_EQ(version_text(record, L"CompanyName"), L"zodidazud");
  EXPECT_EQ(version_text(record, L"FileDescription"), L"Kelvor Manager");
  EXPECT_EQ(version_text(record, L"FileVersion"), L"0.3.0");
  EXPECT_EQ(version_text(record, L"ProductName"), L"Kelvor Manager");
  EXPECT_EQ(version_text(record, L"ProductVersion"), L"0.3.0");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  // MAKELONG puts its first argument in the low word, so the high (major) word is 0 and the low
  // (minor) word is 3.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));  // 0.3
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);              // .0.0

  // Loaded as data only, so none of the program's code runs; resources are found and locked from
  // this mapping until FreeLibrary.
  HMODULE image = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr);
  const auto* header = static_cast<const GroupIconHeader*>(LockResource(LoadResource(image, group)));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->type, 1);
  EXPECT_EQ(header->count, 6);

  HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(manifest, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(image, manifest)));
  // The manifest carries no terminator, so the string takes exactly SizeofResource bytes.
  const std::string xml(text, SizeofResource(image, manifest));
  EXPECT_NE(xml.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"), std::string::npos);
  EXPECT_NE(xml.find("PerMonitorV2"), std::string::npos);
  EXPECT_NE(xml.find(">UTF-8</activeCodePage>"), std::string::npos);
  FreeLibrary(image);
}

}  // namespace
