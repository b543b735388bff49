// The opt-in emulations of regedit.exe, net.exe and cmd.exe: tests of the
// exit sequence and the device backup rely on them doing what the real
// programs do to the fake registry, files and services.
#include <string>

#include "platform/system_commands.h"
#include "support/fake_platform_test.h"

namespace nimbo::fake {
namespace {

using platform::RegRoot;
using platform::ShowCommand;

class EmulationTest : public testing::FakePlatformTest {};

TEST_F(EmulationTest, RegistryEditorExportThenSilentImportRestoresTheKey) {
  fake.EmulateRegistryEditor();
  const std::string key = R"(SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{aaa}\FxProperties)";
  fake.registry.SeedString(RegRoot::LocalMachine, key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "original");
  const std::string backup = std::string(fake_paths::kTemp) + "Audio_Render.Reg";
  std::uint32_t code = 99;
  ASSERT_TRUE(fake.shell.ShellExecuteAndWait(
      "open", "regedit.exe",
      "/e \"" + backup + "\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\"",
      ShowCommand::Hide, code));
  EXPECT_EQ(code, 0u);
  const auto file = fake.files.Read(backup);
  ASSERT_TRUE(file.has_value());
  ASSERT_GE(file->size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>((*file)[0]), 0xFF) << "UTF-16LE with BOM";

  fake.registry.SeedString(RegRoot::LocalMachine, key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", "changed");
  ASSERT_TRUE(fake.shell.ShellExecuteAndWait("open", "regedit.exe", "/s \"" + backup + "\"", ShowCommand::Hide, code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(fake.registry.GetString(RegRoot::LocalMachine, key, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1"),
            "original");

  ASSERT_TRUE(fake.shell.ShellExecuteAndWait("open", "regedit.exe", "/s \"/no/such.reg\"", ShowCommand::Hide, code));
  EXPECT_EQ(code, 1u);
  ASSERT_TRUE(fake.shell.ShellExecuteAndWait("open", "regedit.exe", "/e \"/tmp/x.reg\" \"HKLM\\SOFTWARE\\Missing\"",
                                             ShowCommand::Hide, code));
  EXPECT_EQ(code, 1u);
  EXPECT_FALSE(fake.files.Exists("/tmp/x.reg"));
}

// cmd.exe runs the user's own AutoRun command first unless /D says not to:
// elevated, that is the user's command run as administrator. The restart
// the program asks for holds /D, so the user's command never runs; a line
// without it would run it (the fake logs it, as wine cannot show it).
TEST_F(EmulationTest, TheAudioRestartLeavesOutTheUsersCommandProcessorAutoRun) {
  fake.EmulateServiceCommands();
  fake.registry.SeedString(RegRoot::CurrentUser, R"(Software\Microsoft\Command Processor)", "AutoRun",
                           R"(C:\Users\user\evil.cmd)");
  EXPECT_EQ(fake.services.RestartAudioService(), platform::LaunchResult::kStarted);
  const auto cmd = fake.shell.CallsOf("cmd.exe");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0].parameters.rfind("/D ", 0), 0u) << cmd[0].parameters;
  EXPECT_FALSE(fake.log.Contains("cmd.exe AutoRun")) << fake.log.Dump();
  EXPECT_EQ(fake.services.StopCount("Audiosrv"), 1);
  EXPECT_EQ(fake.services.StartCount("Audiosrv"), 1);

  struct Line {
    const char* parameters;
    bool runs_autorun;
  };
  for (const Line& line : {Line{R"(/C net.exe stop "audiosrv" && net.exe start "audiosrv")", true},
                           Line{R"(/S /C net.exe stop "audiosrv" && net.exe start "audiosrv")", true},
                           Line{R"(/d /s /c net.exe stop "audiosrv" && net.exe start "audiosrv")", false}}) {
    fake.log.Clear();
    fake.shell.ShellExecute("open", "cmd.exe", line.parameters, "", ShowCommand::Hide);
    EXPECT_EQ(fake.log.Contains(R"(cmd.exe AutoRun C:\Users\user\evil.cmd)"), line.runs_autorun)
        << line.parameters;
    EXPECT_EQ(fake.shell.CallsOf("cmd.exe").back().exit_code, 0u) << line.parameters;
  }
}

// The line the Windows backend hands cmd.exe, with net.exe by its full path:
// /D first in both forms, /S only where the path's quotes need it.
TEST(AudioRestartLineTest, HoldsSlashDBeforeTheCommandInBothForms) {
  EXPECT_EQ(platform::system_commands::AudioRestartParameters(R"(C:\Windows\system32\net.exe)"),
            R"(/D /C C:\Windows\system32\net.exe stop "audiosrv" && C:\Windows\system32\net.exe start "audiosrv")");
  EXPECT_EQ(platform::system_commands::AudioRestartParameters(R"(D:\Win Dir\system32\net.exe)"),
            R"(/D /S /C ""D:\Win Dir\system32\net.exe" stop "audiosrv" && "D:\Win Dir\system32\net.exe" start "audiosrv"")");
}

TEST_F(EmulationTest, CmdRunsNetStopThenStartAndStopsAtAFailure) {
  fake.EmulateServiceCommands();
  EXPECT_EQ(fake.shell.ShellExecute("open", "cmd.exe", R"(/D /C net.exe stop "audiosrv" && net.exe start "audiosrv")",
                                    "", ShowCommand::Hide),
            platform::LaunchResult::kStarted);
  EXPECT_EQ(fake.services.StopCount("Audiosrv"), 1);
  EXPECT_EQ(fake.services.StartCount("Audiosrv"), 1);
  EXPECT_EQ(fake.services.State("Audiosrv"), platform::service_state::kRunning);

  // Stopping a stopped service fails, so the start after "&&" does not run.
  fake.services.SetState("Audiosrv", platform::service_state::kStopped);
  fake.shell.ShellExecute("open", "cmd.exe", R"(/D /C net.exe stop "audiosrv" && net.exe start "audiosrv")", "",
                          ShowCommand::Hide);
  EXPECT_EQ(fake.services.StartCount("Audiosrv"), 1);
  EXPECT_EQ(fake.shell.CallsOf("cmd.exe").back().exit_code, 2u);

  fake.services.SetState("Audiosrv", platform::service_state::kRunning);
  fake.shell.ShellExecute("open", "net.exe", "stop Audiosrv /y", "", ShowCommand::Hide);
  EXPECT_EQ(fake.services.State("Audiosrv"), platform::service_state::kStopped);
}

}  // namespace
}  // namespace nimbo::fake
