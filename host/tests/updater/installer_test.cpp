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
  for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.args), c.line);
}

TEST(InstallerArguments, NsisIsPassiveUpdateAndCarriesTheStartArgumentsOnlyWhenRestarting) {
  const Args app{"--profile", "two words"};
  EXPECT_EQ(nsis_arguments(false, app), (Args{"/P", "/UPDATE"}));
  EXPECT_EQ(nsis_arguments(true, app), (Args{"/P", "/UPDATE", "/R", "/ARGS", "--profile", "two words"}));
  EXPECT_EQ(nsis_arguments(true, {}), (Args{"/P", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_EQ(windows_command_line(nsis_arguments(true, app)), "/P /UPDATE /R /ARGS --profile \"two words\"");
}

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
  EXPECT_EQ(makeself_arguments(false, Args{"--x"}), (Args{"--quiet", "--", "--update"}));
  EXPECT_EQ(makeself_arguments(true, Args{"--x", "a b"}),
            (Args{"--quiet", "--", "--update", "--restart", "--", "--x", "a b"}));
}

}  // namespace
}  // namespace kelvor::host::updater
