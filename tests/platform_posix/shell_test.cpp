// The shell: folders, the Windows program mapping with real child processes,
// argument splitting and desktop launchers.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "platform/posix/posix_shell.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/posix_util.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadArgvRecords;
using test::ScopedEnv;
using test::TempDir;

// Collects the backend's own log lines.
class RecordingDebug final : public platform::DebugOutput {
 public:
  // The lock keeps each append whole when several threads log at once. The tests read `lines` only
  // after the calls that log have returned.
  void Write(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    lines.emplace_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> lines;
};

// Each case pins one splitting rule. Whitespace separates arguments. Backslashes matter only
// before a quote: 2n backslashes plus a quote give n backslashes and toggle quoting, while 2n+1
// give n backslashes and a literal quote. Shell characters pass through untouched. Example: `a\\"b
// c"` has two backslashes, which give one, and the quote then opens, so the space stays inside and
// the result is the single argument `a\b c`.
TEST(WindowsArgumentsTest, SplitLikeCommandLineToArgv) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"/s \"C:\\Temp\\Audio_Render.Reg\"", {"/s", "C:\\Temp\\Audio_Render.Reg"}},
      {"/e  file.reg\tKEY", {"/e", "file.reg", "KEY"}},
      {"\"발소리 증폭\" section", {"발소리 증폭", "section"}},
      {"a\\\\\"b c\"", {"a\\b c"}},          // 2 backslashes + quote: one backslash, quote opens
      {"a\\\"b", {"a\"b"}},                  // 1 backslash + quote: literal quote
      {"a\\\\\\\"b", {"a\\\"b"}},            // 3 backslashes + quote
      {"C:\\dir\\ x", {"C:\\dir\\", "x"}},   // backslashes before no quote stay
      {"\"\"", {""}},                        // an empty quoted argument
      {"\"a\"\"b\"", {"a\"b"}},              // "" inside quotes is a quote
      {"\"unclosed tail", {"unclosed tail"}},
      {"$HOME `id` ;&|", {"$HOME", "`id`", ";&|"}},
  };
  // The streamed input names the failing case, since every case runs under one test.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWindowsArguments(c.text), c.want) << c.text;
  }
}

// The file's value is quoted in two layers. The Exec argument rules apply first: quote when needed
// and put a backslash before a quote, backtick, dollar or backslash. The value escaping then
// doubles every backslash. Example: `C:\x` is quoted, its `\` becomes `\\`, and the value escaping
// doubles that to four. A plain word stays bare, `%` becomes `%%`, and a newline becomes `\n`
// inside quotes.
TEST(DesktopEntryTest, ExecArgumentsQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string_view argument;
    std::string_view want;  // as written in the file
  };
  const Case cases[] = {
      {"section", "section"},
      {"발소리 증폭", "\"발소리 증폭\""},
      {"", "\"\""},
      {"a\"b", "\"a\\\\\"b\""},          // \" in Exec, its backslash doubled for the value
      {"C:\\x", "\"C:\\\\\\\\x\""},       // a backslash becomes four
      {"$HOME", "\"\\\\$HOME\""},
      {"`id`", "\"\\\\`id\\\\`\""},
      {"100%", "100%%"},
      {"it's", "\"it's\""},
      {"a;b|c&d", "\"a;b|c&d\""},
      {"two\nlines", "\"two\\nlines\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteDesktopExecArgument(c.argument), c.want) << c.argument;
  }
}

// The expected text fixes the key order. Only Exec quotes the target path with its space; Icon and
// Path are written unquoted.
TEST(DesktopEntryTest, SaveShellLinkWritesAnExecutableLauncher) {
  TempDir dir;
  PosixEnvironment environment(0, nullptr);
  RecordingDebug debug;
  PosixShell shell(environment, debug);
  platform::ShellLink link;
  link.link_file = dir.path() / "발소리 증폭.desktop";
  link.target = "/opt/nimbo dir/nimbo";
  link.arguments = "\"발소리 증폭\"";
  link.working_dir = "/opt/nimbo dir";
  link.icon_file = "/opt/nimbo dir/icons/soundboost.ico";
  link.description = "발소리 증폭";
  ASSERT_EQ(shell.SaveShellLink(link), platform::hresult::kOk);
  EXPECT_EQ(test::ReadText(link.link_file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=발소리 증폭\n"
            "Exec=\"/opt/nimbo dir/nimbo\" \"발소리 증폭\"\n"
            "Icon=/opt/nimbo dir/icons/soundboost.ico\n"
            "Path=/opt/nimbo dir\n"
            "Terminal=false\n");
  // The mask keeps only the permission bits, so the file-type bits of st_mode do not affect the
  // 0755 check.
  struct stat st {};
  ASSERT_EQ(::stat(link.link_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // Saving into a folder that does not exist must report failure.
  link.link_file = dir.path() / "missing" / "x.desktop";
  EXPECT_NE(shell.SaveShellLink(link), platform::hresult::kOk);
}

// Each test gets its own temp folder. `programs` is handed to the shell, and `bin` replaces PATH,
// so programs can be found by name only after Provide puts them there. NIMBO_TEST_ARGV_OUT sends
// the helper's records to argv.out. NIMBO_TEST_EXIT is cleared. Members are built in declaration
// order, so dir_, environment_ and debug_ exist before shell_ uses them. The ScopedEnv members put
// the variables back when the fixture goes.
class PosixShellTest : public ::testing::Test {
 protected:
  PosixShellTest()
      : environment_(0, nullptr),
        shell_(environment_, debug_, dir_.path() / "programs"),
        out_(dir_.path() / "argv.out"),
        out_env_("NIMBO_TEST_ARGV_OUT", out_.string()),
        exit_env_("NIMBO_TEST_EXIT", std::nullopt),
        path_env_("PATH", (dir_.path() / "bin").string()) {
    // The folders are made in the body, after shell_ has already been given the programs path.
    fs::create_directories(dir_.path() / "programs");
    fs::create_directories(dir_.path() / "bin");
  }

  // Puts the helper program on PATH (or in the program folder) under a name.
  void Provide(const fs::path& folder, const std::string& name) {
    // The helper records argv[0]'s name, so a record shows the name it was started under, such as
    // "update_", not the helper's own.
    fs::create_symlink(test::HelperPath(), dir_.path() / folder / name);
  }
  // The whole file is read again on each call, so this can be polled inside WaitUntil until a
  // record appears.
  std::vector<std::vector<std::string>> Records() { return ReadArgvRecords(out_); }

  TempDir dir_;
  PosixEnvironment environment_;
  RecordingDebug debug_;
  PosixShell shell_;
  fs::path out_;
  ScopedEnv out_env_;
  ScopedEnv exit_env_;
  ScopedEnv path_env_;
};

// The parameter string is split by the Windows rules and handed over as argv. `$HOME;`id`` arrives
// as one literal argument, unexpanded.
TEST_F(PosixShellTest, UnknownProgramGetsTheParametersSplitByWindowsRules) {
  std::uint32_t code = 99;
  ASSERT_TRUE(shell_.ShellExecuteAndWait("open", test::HelperPath(),
                                         "-update \"nimbo.exe\" \"/tmp/a b/nimbo.1.0.zip\" $HOME;`id` \"발소리\"",
                                         platform::ShowCommand::Hide, code));
  // code started at 99, so 0 here shows the call wrote the helper's exit code.
  EXPECT_EQ(code, 0u);
  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"posix_test_helper", "-update", "nimbo.exe", "/tmp/a b/nimbo.1.0.zip",
                                                  "$HOME;`id`", "발소리"}));
}

// An empty verb runs like "open", and the exit code 7 comes back. A path that does not exist gives
// false. An unknown bare name gives kNotFound, while an unknown verb on an existing program gives
// kFailed, a different result.
TEST_F(PosixShellTest, ExitCodeComesBackAndMissingProgramsFail) {
  ScopedEnv exit_code("NIMBO_TEST_EXIT", "7");
  std::uint32_t code = 0;
  ASSERT_TRUE(shell_.ShellExecuteAndWait("", test::HelperPath(), "", platform::ShowCommand::Hide, code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(shell_.ShellExecuteAndWait("open", (dir_.path() / "nope").string(), "", platform::ShowCommand::Hide, code));
  EXPECT_EQ(shell_.ShellExecute("open", "nope.exe", "", "", platform::ShowCommand::Show),
            platform::LaunchResult::kNotFound);
  EXPECT_EQ(shell_.ShellExecute("print", test::HelperPath(), "", "", platform::ShowCommand::Show),
            platform::LaunchResult::kFailed);
}

TEST_F(PosixShellTest, StartedProgramsInheritNoDescriptors) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // without close-on-exec, as libraries often leave theirs
  // /bin/sh exits 0 only if neither pipe descriptor number exists in its own /proc/self/fd. So
  // code 0 means the launcher kept both ends out of the started program.
  const std::string check = "-c \"test ! -e /proc/self/fd/" + std::to_string(ends[0]) + " && test ! -e /proc/self/fd/" +
                            std::to_string(ends[1]) + "\"";
  std::uint32_t code = 99;
  const bool ran = shell_.ShellExecuteAndWait("open", "/bin/sh", check, platform::ShowCommand::Hide, code);
  ::close(ends[0]);
  ::close(ends[1]);
  // Both ends are closed before this assert, so a failed launch does not leave them open.
  ASSERT_TRUE(ran);
  EXPECT_EQ(code, 0u) << "the started program saw the launcher's descriptors";
}

// "update_.exe" does not exist on PATH but "update_" does, and the record shows the suffix-less
// name was run. ShellExecute does not wait, so the record is polled for up to 5 s.
TEST_F(PosixShellTest, ExeSuffixFallsBackToTheLinuxName) {
  Provide("bin", "update_");
  const platform::LaunchResult result = shell_.ShellExecute("open", "update_.exe", "-update \"nimbo\"", dir_.path().string(),
                                                   platform::ShowCommand::Hide);
  EXPECT_EQ(result, platform::LaunchResult::kStarted);
  ASSERT_TRUE(test::WaitUntil([&] { return Records().size() == 1; }, 5s));
  EXPECT_EQ(Records()[0], (std::vector<std::string>{"update_", "-update", "nimbo"}));
  // The same launch with a working folder that does not exist reports kNotFound.
  EXPECT_EQ(shell_.ShellExecute("open", "update_.exe", "", (dir_.path() / "missing").string(),
                                platform::ShowCommand::Hide),
            platform::LaunchResult::kNotFound);
}

TEST_F(PosixShellTest, RegistryEditorCallsRunTheStandInBesideTheProgram) {
  Provide("programs", "nimbo-regedit");
  std::uint32_t code = 1;
  ASSERT_TRUE(shell_.ImportRegistryFile("/tmp/x y/Audio_Render.Reg", code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(shell_.ExportRegistryKey("/tmp/발소리/backup.reg", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Mivex", code));
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (std::vector<std::string>{"nimbo-regedit", "/s", "/tmp/x y/Audio_Render.Reg"}));
  EXPECT_EQ(records[1], (std::vector<std::string>{"nimbo-regedit", "/e", "/tmp/발소리/backup.reg",
                                                  "HKEY_LOCAL_MACHINE\\SOFTWARE\\Mivex"}));

  // An exit code of 1 still returns true with the code passed back: true means the program ran,
  // whatever it reported.
  ScopedEnv exit_code("NIMBO_TEST_EXIT", "1");
  ASSERT_TRUE(shell_.ImportRegistryFile("/tmp/missing.reg", code));
  EXPECT_EQ(code, 1u);
}

TEST_F(PosixShellTest, RegistryEditorCallsWithoutTheStandInFail) {
  std::uint32_t code = 0;
  EXPECT_FALSE(shell_.ExportRegistryKey("a", "b", code));
  EXPECT_FALSE(shell_.ImportRegistryFile("a", code));
  ASSERT_FALSE(debug_.lines.empty());
  EXPECT_NE(debug_.lines.back().find("nimbo-regedit not found"), std::string::npos);
}

// The address holds quotes, spaces, `$(id)` and backticks, yet must arrive as exactly one argv
// entry after the browser's name.
TEST_F(PosixShellTest, BrowserGetsTheAddressAsOneArgument) {
  Provide("bin", "my-browser");
  ScopedEnv browser("NIMBO_BROWSER", "my-browser");
  const std::string address = "http://127.0.0.1:8080/ott?a=1&b=$(id) `x` \"q\" 발소리";
  EXPECT_EQ(shell_.OpenExternalBrowser(address), platform::LaunchResult::kStarted);
  ASSERT_TRUE(test::WaitUntil([&] { return Records().size() == 1; }, 5s));
  EXPECT_EQ(Records()[0], (std::vector<std::string>{"my-browser", address}));

  // An address that a browser would take for an option is refused.
  EXPECT_EQ(shell_.OpenExternalBrowser("--renderer-cmd-prefix=x"), platform::LaunchResult::kFailed);
}

// NIMBO_BROWSER is unset and PATH holds only the temp bin, so at first nothing is found. Once
// xdg-open is present it is chosen. Once chromium is also present, chromium wins.
TEST_F(PosixShellTest, BrowserFallsBackToChromiumThenXdgOpen) {
  ScopedEnv browser("NIMBO_BROWSER", std::nullopt);
  EXPECT_FALSE(shell_.FindExternalBrowser());
  EXPECT_EQ(shell_.OpenExternalBrowser("http://a"), platform::LaunchResult::kNotFound);
  Provide("bin", "xdg-open");
  ASSERT_TRUE(shell_.FindExternalBrowser());
  EXPECT_EQ(shell_.FindExternalBrowser()->filename(), "xdg-open");
  Provide("bin", "chromium");
  ASSERT_TRUE(shell_.FindExternalBrowser());
  EXPECT_EQ(shell_.FindExternalBrowser()->filename(), "chromium");
}

// The intents have calls of their own: Windows command strings handed to
// ShellExecute are not read back into actions, whatever programs exist here.
TEST_F(PosixShellTest, WindowsCommandStringsAreNotInterpreted) {
  Provide("bin", "pulseaudio");
  Provide("programs", "nimbo-regedit");
  for (const auto& [file, parameters] : std::vector<std::pair<std::string, std::string>>{
           {"cmd.exe", "/D /C net.exe stop \"audiosrv\" && net.exe start \"audiosrv\""},
           {"net.exe", "stop Audiosrv /y"},
           {"regedit.exe", "/s \"/tmp/a.reg\""},
           {"Chrome.exe", "http://a"},
       }) {
    const ShellPlan plan = shell_.Plan(file, parameters);
    EXPECT_EQ(plan.error, platform::LaunchResult::kNotFound) << file;
    EXPECT_TRUE(plan.steps.empty()) << file;
  }
  EXPECT_TRUE(Records().empty());
}

// A relative XDG_DATA_HOME is ignored, and the default ~/.local/share is used. "/cfg/" comes back
// as "/cfg". With no environment setting, the desktop is ~/Desktop. GetDesktopFolder reads
// XDG_DESKTOP_DIR from user-dirs.dirs under the config folder and expands $HOME.
TEST(PosixFoldersTest, XdgFoldersWithFallbacks) {
  TempDir dir;
  PosixEnvironment environment(0, nullptr);
  PosixDebugOutput debug;
  PosixShell shell(environment, debug);
  const std::string home = (dir.path() / "home").string();
  ScopedEnv home_env("HOME", home);
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv desktop("XDG_DESKTOP_DIR", std::nullopt);
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kAppData), fs::path(home) / ".config");
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kLocalAppData), fs::path(home) / ".local" / "share");
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kDesktop), fs::path(home) / "Desktop");
    // An unknown folder id gives an empty path.
    EXPECT_TRUE(shell.GetSpecialFolderPath(12345).empty());

    fs::create_directories(fs::path(home) / ".config");
    test::WriteText(fs::path(home) / ".config" / "user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/바탕 화면\"\n");
    fs::path desktop_path;
    ASSERT_TRUE(shell.GetDesktopFolder(desktop_path));
    EXPECT_EQ(desktop_path, fs::path(home) / "바탕 화면");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/cfg/");
    ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedEnv desktop("XDG_DESKTOP_DIR", "/desk");
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kAppData), fs::path("/cfg"));
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kLocalAppData), fs::path("/data"));
    EXPECT_EQ(shell.GetSpecialFolderPath(platform::csidl::kDesktop), fs::path("/desk"));
  }
  {
    // The temp folder always carries a trailing slash: "/var/tmp" from TMPDIR gives "/var/tmp/",
    // and with TMPDIR unset the result is "/tmp/".
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(shell.GetTempFolder(), fs::path("/var/tmp/"));
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(shell.GetTempFolder(), fs::path("/tmp/"));
  }
  // The path is the running test binary's own.
  EXPECT_EQ(shell.GetExecutablePath().filename(), "platform_posix_test");
  std::int32_t hr = 0;
  // There is no taskbar list here: the result is null and hr is set to kNotImpl.
  EXPECT_EQ(shell.CreateTaskbarList(hr), nullptr);
  EXPECT_EQ(hr, platform::hresult::kNotImpl);
}

}  // namespace
}  // namespace nimbo::posix
