// Special folders, programs started through the shell, shell links, the
// taskbar list, and file versions.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/win32/win32_filesystem.h"
#include "platform/win32/win32_shell.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::CollectingDebug;

// The records the helper appended: its file name and the arguments.
std::vector<std::vector<std::string>> ReadRecords(const fs::path& file) {
  // Reads records in which '\0' ends each item and a '\n' right after an item's terminator ends
  // the record. A '\n' inside an item stays part of it. For example, "a\0b\0\n" gives one record
  // {"a", "b"}. Items after the last record terminator are not returned.
  std::vector<std::vector<std::string>> records;
  const std::string text = test::ReadText(file);
  std::vector<std::string> current;
  std::string item;
  for (const char c : text) {
    if (c == '\0') {
      current.push_back(item);
      item.clear();
    } else if (c == '\n' && item.empty()) {
      records.push_back(current);
      current.clear();
    } else {
      item.push_back(c);
    }
  }
  return records;
}

class Win32ShellTest : public ::testing::Test {
 protected:
  // Declared before shell_ because members are built in declaration order, and shell_ takes debug_
  // at construction.
  CollectingDebug debug_;
  Win32Shell shell_{debug_};
  test::TempDir dir_;
};

TEST_F(Win32ShellTest, FoldersAreFullPathsWithoutTrailingSeparators) {
  for (const int csidl : {platform::csidl::kAppData, platform::csidl::kLocalAppData, platform::csidl::kDesktop}) {
    const fs::path folder = shell_.GetSpecialFolderPath(csidl);
    ASSERT_FALSE(folder.empty()) << csidl;
    EXPECT_TRUE(folder.is_absolute()) << folder;
    const std::wstring text = folder.native();
    // No folder ends with a backslash, in contrast to the temporary folder checked below, which
    // does.
    EXPECT_NE(text.back(), L'\\') << folder;
  }
  fs::path desktop;
  ASSERT_TRUE(shell_.GetDesktopFolder(desktop));
  EXPECT_EQ(desktop, shell_.GetSpecialFolderPath(platform::csidl::kDesktop));
  // 12345 is not a known folder number; the shell returns an empty path rather than failing.
  EXPECT_TRUE(shell_.GetSpecialFolderPath(12345).empty()) << "an unknown folder resolves to nothing";

  const std::wstring temp = shell_.GetTempFolder().native();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), L'\\');
  // The executable path is the running test binary itself.
  EXPECT_EQ(shell_.GetExecutablePath().filename(), fs::path(L"platform_win32_test.exe"));
}

TEST_F(Win32ShellTest, ProgramsGetTheirParametersAsTheSystemSplitsThemAndTheirExitCodeComesBack) {
  const fs::path out = dir_.path() / "args.bin";
  // The parameters mix a quoted path, a quoted phrase, a Korean word, escaped quotes and a
  // backslash that stands before no quote. Each must reach the helper as one argument, exactly as
  // CommandLineToArgvW rules split it.
  const std::string parameters = "--record " + Narrow(test::Quote(PathText(out))) +
                                 " \"two words\" 발소리 \"a \\\"quoted\\\" one\" back\\slash";
  // The helper exits with the value of this variable, which it inherits, so the code 7 shows that
  // the exit code is passed back.
  test::ScopedEnv exit_code("NIMBO_TEST_EXIT", "7");
  std::uint32_t code = 0;
  ASSERT_TRUE(shell_.ShellExecuteAndWait("open", PathText(test::HelperPath()), parameters,
                                         platform::ShowCommand::Hide, code));
  EXPECT_EQ(code, 7u);
  const auto records = ReadRecords(out);
  ASSERT_EQ(records.size(), 1u);
  // The record starts with the helper's own file name and then lists the arguments after the
  // record file's path.
  EXPECT_EQ(records[0], (std::vector<std::string>{"win32_test_helper.exe", "two words", "발소리",
                                                  "a \"quoted\" one", "back\\slash"}));

  // Without waiting: a value above 32, and the program runs all the same.
  const platform::LaunchResult started = shell_.ShellExecute("open", PathText(test::HelperPath()),
                                                    "--record " + Narrow(test::Quote(PathText(out))) + " later",
                                                    PathText(dir_.path()), platform::ShowCommand::Hide);
  EXPECT_EQ(started, platform::LaunchResult::kStarted);
  EXPECT_TRUE(test::WaitUntil([&] { return ReadRecords(out).size() == 2; }, 20s));
}

TEST_F(Win32ShellTest, MissingProgramsFail) {
  // Preset so the check below shows that a failed start leaves the exit code untouched.
  std::uint32_t code = 1234;
  EXPECT_FALSE(shell_.ShellExecuteAndWait("open", PathText(dir_.path() / "missing.exe"), "",
                                          platform::ShowCommand::Hide, code));
  EXPECT_EQ(code, 1234u);
  EXPECT_EQ(shell_.ShellExecute("open", PathText(dir_.path() / "missing.exe"), "", "", platform::ShowCommand::Hide),
            platform::LaunchResult::kNotFound);
}

TEST_F(Win32ShellTest, StartedProgramsInheritNoHandles) {
  // The event is made inheritable and its handle value is passed as decimal text. An exit code of
  // 0 shows the helper could not signal it, so started programs inherit nothing.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const UniqueHandle event(::CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event.get()));
  std::uint32_t code = 99;
  ASSERT_TRUE(shell_.ShellExecuteAndWait("open", PathText(test::HelperPath()), "--inherit " + value,
                                         platform::ShowCommand::Hide, code));
  EXPECT_EQ(code, 0u) << "the helper could signal our event: it inherited the handle";
  // A zero wait that times out shows that nothing signaled the event.
  EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(Win32BrowserArgumentTest, OnlyHttpAddressesWithAHostGoAsOneArgument) {
  struct Case {
    std::string address;
    bool allowed;
  };
  // Only http and https are accepted, with the scheme in any case, and only when a host follows.
  // Other schemes, option-like text, embedded quotes or spaces, and the empty string are refused.
  const Case cases[] = {
      {"https://www.example.com/ott?x=1&y=2", true},
      {"HTTP://example.com", true},
      {"http://user@example.com:8080/a#b", true},
      {"http://", false},
      {"https:///path", false},
      {"http://:80/", false},
      {"ftp://example.com/", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"-renderer-cmd-prefix=calc.exe", false},
      {"--gpu-launcher=\"cmd /c calc\" https://x", false},
      {"javascript:alert(1)", false},
      {"https://example.com/\" --gpu-launcher=calc", false},
      {"https://example.com/a b", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto argument = BrowserArgument(c.address);
    ASSERT_EQ(argument.has_value(), c.allowed) << c.address;
    if (!argument) continue;
    // The browser splits its command line with CommandLineToArgvW.
    const std::wstring command_line = L"chrome.exe " + *argument;
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(command_line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // An accepted address must come back as exactly one argument after the program name, equal to
    // the address.
    ASSERT_EQ(count, 2) << c.address;
    EXPECT_EQ(Narrow(argv[1]), c.address);
    ::LocalFree(argv);
  }
}

TEST(Win32QuoteArgumentTest, EveryTextComesBackAsOneArgument) {
  // The cases cover the empty string, a trailing backslash, a backslash before a quote, a lone
  // quote, a UNC path, Korean text with quotes, and a tab. Each must round-trip through
  // CommandLineToArgvW unchanged.
  for (const std::wstring text : {L"plain", L"two words", L"", L"trailing\\", L"a\\\"b", L"\"", L"\\\\server\\share\\",
                                  L"발소리 \"증폭\"", L"tab\there"}) {
    const std::wstring command_line = L"x.exe " + QuoteArgument(text);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(command_line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 2) << Narrow(text);
    EXPECT_EQ(std::wstring(argv[1]), text);
    ::LocalFree(argv);
  }
}

TEST(Win32LaunchResultTest, ShellExecuteInstanceValuesConvertAtTheEdge) {
  // ShellExecute's instance value means success only above 32, as 33, 42 and 0x10000 show. 32 and
  // below are errors: file and path not found map to kNotFound, access denied maps to
  // kAccessDenied, and every other error is kFailed.
  const struct {
    std::intptr_t instance_value;
    platform::LaunchResult result;
  } cases[] = {
      {33, platform::LaunchResult::kStarted},
      {42, platform::LaunchResult::kStarted},
      {0x10000, platform::LaunchResult::kStarted},
      {SE_ERR_FNF, platform::LaunchResult::kNotFound},
      {SE_ERR_PNF, platform::LaunchResult::kNotFound},
      {SE_ERR_ACCESSDENIED, platform::LaunchResult::kAccessDenied},
      {0, platform::LaunchResult::kFailed},  // out of memory or resources
      {ERROR_BAD_FORMAT, platform::LaunchResult::kFailed},
      {SE_ERR_OOM, platform::LaunchResult::kFailed},
      {SE_ERR_NOASSOC, platform::LaunchResult::kFailed},
      {SE_ERR_DDEFAIL, platform::LaunchResult::kFailed},
      {32, platform::LaunchResult::kFailed},  // SE_ERR_DLLNOTFOUND, the last error value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LaunchResultOf(c.instance_value), c.result) << c.instance_value;
  }
}

TEST_F(Win32ShellTest, TheBrowserIsRefusedAnythingButAnAddressAndTheRefusalIsLogged) {
  // A parameter that is not an address is refused when Chrome.exe is the program, even through
  // plain ShellExecute.
  const platform::LaunchResult result =
      shell_.ShellExecute("open", "Chrome.exe", "--utility-cmd-prefix=calc.exe", "", platform::ShowCommand::Show);
  EXPECT_EQ(result, platform::LaunchResult::kFailed);
  EXPECT_EQ(shell_.OpenExternalBrowser("-renderer-cmd-prefix=calc.exe"), platform::LaunchResult::kFailed);
  EXPECT_EQ(shell_.OpenExternalBrowser("file:///C:/windows/system32/calc.exe"), platform::LaunchResult::kFailed);
  const auto lines = debug_.lines();
  // Each of the three refusals writes exactly one debug line.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("ShellExecute : refused a browser address"), std::string::npos) << line;
  }
}

TEST_F(Win32ShellTest, ShellLinksAreSavedAndReadBack) {
  platform::ShellLink link;
  // A Korean link name, arguments and description check that text survives the save and the read
  // back.
  link.link_file = dir_.path() / L"넘버원 게임.lnk";
  link.target = test::HelperPath();
  link.arguments = "\"게임 랭킹\" second";
  link.working_dir = dir_.path();
  link.icon_file = dir_.path() / "icons" / "game.ico";
  link.icon_index = 0;
  link.description = "넘버원 게임";
  ASSERT_EQ(shell_.SaveShellLink(link), S_OK);
  Win32FileSystem files;
  ASSERT_TRUE(files.FileExists(link.link_file));
  const auto back = ReadShellLink(link.link_file);
  ASSERT_TRUE(back.has_value());
  // Only the file name of the target is compared, not the whole path string.
  EXPECT_EQ(fs::path(back->target).filename(), link.target.filename());
  EXPECT_EQ(back->arguments, link.arguments);
  EXPECT_EQ(back->working_dir, link.working_dir);
  EXPECT_EQ(back->icon_file, link.icon_file);
  EXPECT_EQ(back->icon_index, 0);
  EXPECT_EQ(back->description, link.description);

  platform::ShellLink no_target;
  no_target.link_file = dir_.path() / "empty.lnk";
  // A link without a target is refused with E_INVALIDARG.
  EXPECT_EQ(shell_.SaveShellLink(no_target), E_INVALIDARG);
  platform::ShellLink bad_place = link;
  bad_place.link_file = dir_.path() / "missing" / "x.lnk";
  // A link in a directory that does not exist gives a failing HRESULT, that is, a negative value.
  EXPECT_LT(shell_.SaveShellLink(bad_place), 0);
}

TEST(Win32FileVersionTest, VersionResourcesAreReadAndFilesWithoutOneHaveNone) {
  Win32FileSystem files;
  // Preset to 9s so the read's values can be told apart from the starting ones.
  std::uint16_t words[4] = {9, 9, 9, 9};
  ASSERT_TRUE(files.GetFileVersion(test::HelperPath(), words));
  // The helper's version resource reads as 2.3.40.65535, one 16-bit word per part.
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 3);
  EXPECT_EQ(words[2], 40);
  EXPECT_EQ(words[3], 65535);
  test::TempDir dir;
  EXPECT_FALSE(files.GetFileVersion(dir.path() / "missing.exe", words));
  test::WriteText(dir.path() / "plain.txt", "no version here");
  // A file that exists but has no version resource gives false, just as a missing file does.
  EXPECT_FALSE(files.GetFileVersion(dir.path() / "plain.txt", words));
}

}  // namespace
}  // namespace nimbo::win32
