// Paths and the environment as UTF-8 text, on Linux and, under Wine, on Windows: names outside
// one code page, as a Polish staff member's user folder is named.
#include "base/utf8.hpp"

#include "base/durable_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kelvor::host {
namespace {

namespace fs = std::filesystem;

std::string text(std::u8string_view utf8) { return std::string(utf8.begin(), utf8.end()); }

TEST(Utf8Paths, NamesOutsideOneCodePageGoToTextAndBackUnchanged) {
  // Each name as UTF-8 text and as Windows spells it.
  struct Case {
    std::u8string utf8;
    std::wstring wide;
  };
  const std::vector<Case> cases{
      {u8"C:\\Users\\Łucja Żak\\AppData\\Roaming\\zare.didozazod.ozivude",
       L"C:\\Users\\Łucja Żak\\AppData\\Roaming\\zare.didozazod.ozivude"},
      {u8"C:\\Users\\Zoë Ørsted\\AppData\\Local\\Temp\\kelvor-manager-update-1\\KelvorManager.msi",
       L"C:\\Users\\Zoë Ørsted\\AppData\\Local\\Temp\\kelvor-manager-update-1\\KelvorManager.msi"},
      // Beyond the Basic Multilingual Plane: a surrogate pair in UTF-16.
      {u8"D:\\Дмитрий\\日本語\\😀 notes.txt", L"D:\\Дмитрий\\日本語\\😀 notes.txt"},
      {u8"plain/ascii name", L"plain/ascii name"},
  };
  for (const Case& c : cases) {
    const std::string utf8 = text(c.utf8);
    const fs::path path = path_from_utf8(utf8);
    EXPECT_EQ(path, fs::path(c.utf8)) << utf8;
#ifdef _WIN32
    EXPECT_EQ(path.native(), c.wide) << utf8;
#endif
    EXPECT_EQ(path_to_utf8(path), utf8);
    EXPECT_EQ(path_to_utf8(fs::path(c.utf8)), utf8);
  }
}

TEST(Utf8Paths, AFileInAFolderNamedOutsideOneCodePage) {
  const fs::path root = fs::temp_directory_path() / "kelvor-utf8-test";
  fs::remove_all(root);
  const fs::path file = root / path_from_utf8(text(u8"Łucja Żak")) / "AppData" / ".window-state.json";
  ASSERT_TRUE(replace_file(file, "{}"));

  // The system lists the folder under its own name, and the text of the file's path opens it.
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(root)) listed.push_back(path_to_utf8(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{text(u8"Łucja Żak")});
  {
    std::ifstream in(path_from_utf8(path_to_utf8(file)), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{}");
  }

  // A failure names the folder as the staff member would read it. A file in the folder's place
  // fails alike on Linux and under Wine, where a folder in the file's place did not.
  fs::remove_all(file.parent_path());
  std::ofstream(file.parent_path()) << "in the way";
  const auto failed = replace_file(file, "{ }");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot create " + path_to_utf8(file.parent_path()));
  EXPECT_NE(failed.error().message.find(text(u8"Łucja Żak")), std::string::npos) << failed.error().message;
  fs::remove_all(root);
}

TEST(Utf8Environment, AValueOutsideOneCodePageIsReadWhole) {
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"KELVOR_UTF8_TEST", L"C:\\Users\\Łucja Żak"), 0);
#else
  ASSERT_EQ(::setenv("KELVOR_UTF8_TEST", "C:\\Users\\Łucja Żak", 1), 0);
#endif
  EXPECT_EQ(environment_utf8("KELVOR_UTF8_TEST"), text(u8"C:\\Users\\Łucja Żak"));
  EXPECT_EQ(environment_utf8("KELVOR_UTF8_TEST_NEVER_SET"), std::nullopt);
}

// Text from outside (an archive's names, a registry value) is never refused, and nothing
// broken decodes into a character it does not spell: no separator out of an overlong form, no
// unpaired surrogate out of an encoded one.
TEST(Utf8Text, BrokenSequencesBecomeReplacementCharacters) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } decoded[]{
      {"a\xC5z", u"a\uFFFDz"},                              // cut short by the next character
      {"ends \xE2\x82", u"ends \uFFFD"},                    // cut short by the end
      {"\xC0\xAF..\xE0\x80\xAF", u"\uFFFD\uFFFD..\uFFFD"},  // overlong slashes
      {"\xED\xA0\x80", u"\uFFFD"},                          // a surrogate, encoded
      {"\xF4\x90\x80\x80", u"\uFFFD"},                      // beyond U+10FFFF
      {"\x80\xFF", u"\uFFFD\uFFFD"},                        // no lead byte, never a lead byte
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                  // the pair, whole
  };
  for (const auto& c : decoded) EXPECT_EQ(utf16_from_utf8(c.utf8), c.utf16) << c.utf8;

  const struct {
    std::u16string utf16;
    std::u8string utf8;
  } encoded[]{
      {u"a\xD800z", u8"a\uFFFDz"},          // a high surrogate alone
      {u"\xDE00\xD83D", u8"\uFFFD\uFFFD"},  // the pair reversed
      {u"x\xD83D", u8"x\uFFFD"},            // cut short by the end
      {u"\xD83D\xDE00", u8"\U0001F600"},
  };
  for (const auto& c : encoded) EXPECT_EQ(utf8_from_utf16(c.utf16), text(c.utf8));
}

}  // namespace
}  // namespace kelvor::host
