/*
 * Tests how the updater builds command lines for the installers it launches: Windows argument
 * quoting, the NSIS switches, the msiexec call and the makeself flags. windows_command_line is the
 * shared piece. nsis_arguments hex-encodes the command line of the program's own arguments, and
 * the tests decode that hex and compare it with windows_command_line of the originals. The NSIS
 * and makeself builders carry the start arguments only when restarting, while the msi call always
 * passes them.
 */
#include <gtest/gtest.h>

#include "updater/installer.hpp"

namespace kelvor::host::updater {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesSoTheArgumentsComeBackUnchanged) {
  struct Case {
    Args args;
    std::string line;
  } cases[] = {
      {{"/P", "/UPDATE"}, "/P /UPDATE"},
      {{""}, "\"\""},
      {{"C:\\Program Files\\Kelvor"}, "\"C:\\Program Files\\Kelvor\""},
      {{"C:\\dir\\"}, "C:\\dir\\"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"a\\\"b"}, "\"a\\\\\\\"b\""},
      {{"tab\there"}, "\"tab\there\""},
  };
  // Plain arguments stay bare, and empty or whitespace-holding ones are quoted. Trailing
  // backslashes are doubled only when quotes follow them, so "C:\dir\" stays bare while "C:\my
  // dir\" ends with two backslashes before the closing quote. A quote gets a backslash, and the
  // backslashes before it are doubled: a\"b becomes "a\\\"b".
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line);
}

TEST(InstallerArguments, NsisIsPassiveUpdateAndCarriesTheStartArgumentsOnlyWhenRestarting) {
  const Args app{"a b"};
  EXPECT_EQ(*nsis_arguments(false, app), (Args{"/P", "/UPDATE"}));
  // The form the installer's script decodes: the hex of the UTF-8 of the arguments' command line.
  EXPECT_EQ(*nsis_arguments(true, app), (Args{"/P", "/UPDATE", "/R", "/ARGS", "hex:2261206222"}));
  // An empty argument list still adds /R /ARGS, with an empty payload after "hex:".
  EXPECT_EQ(*nsis_arguments(true, {}), (Args{"/P", "/UPDATE", "/R", "/ARGS", "hex:"}));
}

// Turns each pair of hex digits back into one byte; an odd final digit is dropped. Used to undo
// the /ARGS payload.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// NSIS reads /S, /NCRC and /D= (which runs to the end of the line) wherever they stand in its
// command line, quoted or not: none may reach it from the program's own arguments.
TEST(InstallerArguments, NsisSeesNoSwitchInTheStartArguments) {
  // Each row tries to get a switch, a stray quote, a trailing backslash, an empty argument or
  // multibyte text through to the installer's command line.
  const Args cases[] = {
      {"/D=C:\\users\\Public\\elsewhere"},
      {"a\" /D=C:\\evil"},
      {"/S", "/NCRC", "\"/S\""},
      {"\xC5\x81ucja \xC5\xBB"
       "ak",
       "", "trail\\"},
      {"\xF0\x9F\x98\x80"},
  };
  for (const auto& app : cases) {
    const auto args = nsis_arguments(true, app);
    ASSERT_TRUE(args.ok()) << args.error().message;
    const std::string line = windows_command_line(*args);
    ASSERT_TRUE(line.starts_with("/P /UPDATE /R /ARGS hex:")) << line;
    // 24 is the length of the fixed prefix checked just above, so what remains is the payload
    // alone.
    const std::string_view hex = std::string_view(line).substr(24);
    // Only lowercase hex digits may follow, so no slash, quote or space from the arguments reaches
    // the installer.
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string_view::npos) << line;
    EXPECT_EQ(from_hex(hex), windows_command_line(app));
  }
}

// The rows mark the length limit and the byte rules: 318 characters are accepted and 319 refused,
// and an embedded NUL or malformed UTF-8 is refused while a valid three-byte sequence passes.
TEST(InstallerArguments, NsisRefusesWhatItsScriptCouldNotGiveBack) {
  const struct Case {
    std::string arg;
    bool ok;
  } cases[] = {
      {std::string(318, 'a'), true},  // the longest: 4 + 2 * 318 characters
      {std::string(319, 'a'), false},
      {std::string("a\0b", 3), false},
      {"\xC0\xAF", false},          // an overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\xE2\x82\xAC", true},
  };
  for (const auto& c : cases) EXPECT_EQ(nsis_arguments(true, Args{c.arg}).ok(), c.ok) << c.arg.size();
  EXPECT_TRUE(nsis_arguments(false, Args{std::string(319, 'a')}).ok()) << "nothing to carry without a restart";
}

// The program is the system root joined to System32\msiexec.exe, with or without a trailing
// backslash on the root. The package path is quoted only because it holds a space. LAUNCHAPPARGS
// wraps the arguments' command line with each inner quote doubled, and an empty root is refused.
TEST(InstallerArguments, MsiRunsMsiexecFromSystemRoot) {
  auto call = msi_invocation("C:\\Windows\\", "C:\\Users\\Ann\\AppData\\Local\\Temp\\k 1\\Kelvor.msi",
                             Args{"--profile", "two \"quoted\" words"});
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(call->parameters,
            "/i \"C:\\Users\\Ann\\AppData\\Local\\Temp\\k 1\\Kelvor.msi\" /passive /promptrestart "
            "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--profile \"\"two \\\"\"quoted\\\"\" words\"\"\"");
  auto bare = msi_invocation("D:\\WINNT", "C:\\t\\K.msi", {});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->program, "D:\\WINNT\\System32\\msiexec.exe");
  EXPECT_EQ(bare->parameters, "/i C:\\t\\K.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_FALSE(msi_invocation("", "C:\\t\\K.msi", {}).ok());
}

TEST(InstallerArguments, MakeselfHandsTheUpdateFlagsToItsScript) {
  // The first "--" ends the archive's own options, so --update and everything after it reach its
  // script; the program's arguments follow a second "--" only when restarting.
  EXPECT_EQ(makeself_arguments(false, Args{"--x"}), (Args{"--quiet", "--", "--update"}));
  EXPECT_EQ(makeself_arguments(true, Args{"--x", "a b"}),
            (Args{"--quiet", "--", "--update", "--restart", "--", "--x", "a b"}));
}

}  // namespace
}  // namespace kelvor::host::updater
