// Browser runtime discovery on the fake file system: the newest build by file
// version, the roots in order, the choice by major version, the link, the
// loader library and the loader's start (all in the administrators-only code
// folder), what a copy run from a user's folder takes, and the Chrome
// registration.
#include <gtest/gtest.h>

#include "common/browser_runtime.h"
#include "common/folders.h"
#include "common/shared_state.h"
#include "platform/fake/fake_registry.h"
#include "platform/path_utf8.h"
#include "support/fake_platform_test.h"

namespace nimbo::common {
namespace {

using Version = fake::FakeFileSystem::Version;
namespace paths = fake::fake_paths;

constexpr const char* kAppDir = "/Program Files/Nimbo/";
constexpr const char* kInstalled = "/Programs/Microsoft/";
constexpr const char* kWebView = "/Programs/Microsoft/EdgeWebView/";
constexpr const char* kCode = "/ProgramData/Nimbo/";

class BrowserRuntimeTest : public nimbo::testing::FakePlatformTest {
 protected:
  BrowserRuntimeTest() {
    State().Reset();
    State().AppDir = kAppDir;
    layout.mask = "msedge.dll";
    layout.edge_roots = {kInstalled};
    layout.webview_roots = {kWebView};
    layout.loader_file_name = "WebView2Loader.dll";
    layout.portable_chrome = "/U/Chrome/chrome.exe";
    fake.platform().registry = &registry;
  }
  ~BrowserRuntimeTest() override { State().Reset(); }

  void Build(const std::string& path, Version version) { fake.files.SetFileVersion(path, version); }
  std::string Temp(const std::string& name) const { return std::string(paths::kTemp) + name; }
  std::string Code(const std::string& name) const { return std::string(kCode) + name; }

  RuntimeLayout layout;
  fake::FakeRegistry registry;
};

TEST_F(BrowserRuntimeTest, SearchKeepsTheSingleNewestFileOfTheTree) {
  Build("/rt/msedge.dll", {119, 0, 0, 0});
  Build("/rt/a/msedge.dll", {120, 0, 1, 0});
  Build("/rt/b/c/msedge.dll", {121, 0, 1, 0});
  Build("/rt/b/msedge.dll", {121, 0, 0, 9});
  fake.files.AddFile("/rt/d/msedge.dll", "no version resource");
  Build("/rt/.hidden/msedge.dll", {200, 0, 0, 0});  // folders starting with "." are not entered
  Build("/rt/e/MSEDGE.DLL", {120, 9, 0, 0});
  std::vector<std::filesystem::path> list;
  std::string best = "0.0.0.0";
  SearchNewestFile(list, "/rt", "msedge.dll", best, true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(list[0]), "/rt/b/c/msedge.dll");
  EXPECT_EQ(best, "121.0.1.0");

  // Without recursion only the folder's own file counts.
  list.clear();
  best = "0.0.0.0";
  SearchNewestFile(list, "/rt", "msedge.dll", best, false);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(best, "119.0.0.0");
  // A best value above everything keeps the list as it was.
  best = "999.0.0.0";
  SearchNewestFile(list, "/rt", "msedge.dll", best, true);
  EXPECT_EQ(best, "999.0.0.0");
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(BrowserRuntimeTest, EqualVersionsGoToTheFileFoundFirst) {
  Build("/rt/sub/msedge.dll", {120, 0, 0, 0});
  Build("/rt/msedge.dll", {120, 0, 0, 0});
  fake.files.AddFile("/rt/desktop.ini", "x");
  std::vector<std::filesystem::path> list;
  std::string best = "0.0.0.0";
  SearchNewestFile(list, "/rt", "*.*", best, true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(list[0]), "/rt/msedge.dll");
}

TEST_F(BrowserRuntimeTest, ALinkBackUpTheTreeDoesNotMakeTheSearchEndless) {
  Build("/rt/a/msedge.dll", {120, 0, 0, 0});
  fake.files.AddDirectoryLink("/rt/a/loop", "/rt");
  std::vector<std::filesystem::path> list;
  std::string best = "0.0.0.0";
  SearchNewestFile(list, "/rt", "msedge.dll", best, true);
  EXPECT_EQ(best, "120.0.0.0");
}

TEST_F(BrowserRuntimeTest, TheProgramFolderWinsOverInstalledBuilds) {
  Build(std::string(kAppDir) + "runtime/msedge.dll", {110, 0, 0, 0});
  Build(std::string(kInstalled) + "Edge/Application/130.0.0.0/msedge.dll", {130, 0, 0, 0});
  std::string path;
  std::string version = "0";
  EXPECT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(fake::FakeFileSystem::Normalize(path) + "/", std::string(kAppDir) + "runtime/");
  EXPECT_EQ(version, "110.0.0.0");
}

TEST_F(BrowserRuntimeTest, TheFirstInstalledRootWithABuildWins) {
  Build(std::string(kInstalled) + "Edge/120/msedge.dll", {120, 0, 1, 0});
  Build(std::string(kInstalled) + "Edge/121/msedge.dll", {121, 0, 1, 0});
  Build("/Later/Microsoft/msedge.dll", {130, 0, 0, 0});
  layout.edge_roots.push_back("/Later/Microsoft/");
  std::string path;
  std::string version = "0";
  EXPECT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(version, "121.0.1.0");  // the first root that yields a file stops the search
  EXPECT_TRUE(path.find("121") != std::string::npos);
}

// The program runs elevated: builds a user can place are never taken, not
// the per-user installation in local application data, not one beside a
// copy of the program in a folder the user can change.
TEST_F(BrowserRuntimeTest, BuildsAUserCanPlaceAreNeverTaken) {
  Build(std::string(paths::kLocalAppData) + "/Microsoft/Edge/Application/125.0.0.0/msedge.dll", {125, 0, 0, 0});
  std::string path;
  std::string version = "0";
  EXPECT_FALSE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_TRUE(path.empty());

  const std::string user_copy = std::string(paths::kDesktop) + "/Nimbo/";
  State().AppDir = user_copy;
  Build(user_copy + "runtime/msedge.dll", {130, 0, 0, 0});
  Build(std::string(kInstalled) + "Edge/msedge.dll", {110, 0, 0, 0});
  EXPECT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(version, "110.0.0.0");
  EXPECT_TRUE(fake.debug.Contains("AppDir : " + user_copy + " can be changed by users"));

  // The same folder, once only administrators can change it, is searched first.
  fake.files.SetUserWritable(user_copy, false);
  EXPECT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(version, "130.0.0.0");
}

// The search loads what it finds into this elevated program: it enters no
// link (a junction a user placed, or one that leads out of the root), and a
// build counts only in a folder only administrators change; the folder
// taken is named by its resolved path.
TEST_F(BrowserRuntimeTest, TheSearchEntersNoLinkAndTakesOnlyAnAdministratorsFolder) {
  fake.files.SetUserWritable("/Users/user", true);
  Build(std::string(kInstalled) + "Edge/Application/120/msedge.dll", {120, 0, 0, 0});
  Build("/Users/user/Edge/msedge.dll", {200, 0, 0, 0});
  Build("/Programs/Other/msedge.dll", {190, 0, 0, 0});
  fake.files.AddDirectoryLink(std::string(kInstalled) + "Planted", "/Users/user/Edge");
  fake.files.AddDirectoryLink(std::string(kInstalled) + "Outside", "/Programs/Other");
  fake.files.SetUserWritable(std::string(kInstalled) + "Loose", true);
  Build(std::string(kInstalled) + "Loose/msedge.dll", {150, 0, 0, 0});

  std::string path;
  std::string version = "0";
  ASSERT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(version, "120.0.0.0");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(path) + "/", std::string(kInstalled) + "Edge/Application/120/");
  EXPECT_TRUE(fake.debug.Contains("Search_EdgeFileList : " + std::string(kInstalled) + "Loose can be changed by users"))
      << fake.log.Dump();

  // A root reached through a link is searched, and the build named by where
  // it really is.
  layout.edge_roots = {"/Users/user/ToPrograms/Microsoft/"};
  fake.files.AddDirectoryLink("/Users/user/ToPrograms", "/Programs");
  path.clear();
  ASSERT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(fake::FakeFileSystem::Normalize(path) + "/", std::string(kInstalled) + "Edge/Application/120/");
}

// A program folder reached through a link on the way is searched by its
// resolved path; one that is itself a link is not searched at all.
TEST_F(BrowserRuntimeTest, TheProgramFolderIsSearchedByItsResolvedPath) {
  Build(std::string(kAppDir) + "runtime/msedge.dll", {110, 0, 0, 0});
  fake.files.SetUserWritable("/Users/user", true);
  fake.files.AddDirectoryLink("/Users/user/PF", "/Program Files");
  fake.files.AddDirectoryLink("/Users/user/NimboLink", "/Program Files/Nimbo");
  State().AppDir = "/Users/user/PF/Nimbo/";
  EXPECT_EQ(fake::FakeFileSystem::Normalize(TrustedAppDir()), "/Program Files/Nimbo");
  std::string path;
  std::string version = "0";
  ASSERT_TRUE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_EQ(fake::FakeFileSystem::Normalize(path) + "/", std::string(kAppDir) + "runtime/");

  State().AppDir = "/Users/user/NimboLink/";
  EXPECT_TRUE(TrustedAppDir().empty());
  EXPECT_TRUE(fake.debug.Contains("AppDir : /Users/user/NimboLink/ can be changed by users"));
  path.clear();
  EXPECT_FALSE(FindNewestBrowserBuild(path, version, layout));
}

TEST_F(BrowserRuntimeTest, TheWindowsRootsAreTheSystemsProgramFilesFolder) {
  fake.shell.SetSpecialFolder(platform::csidl::kProgramFilesX86, "D:\\Program Files (x86)");
  const RuntimeLayout windows = WindowsRuntimeLayout();
  ASSERT_EQ(windows.edge_roots.size(), 1u);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(windows.edge_roots[0]), "/D:/Program Files (x86)/Microsoft");
  ASSERT_EQ(windows.webview_roots.size(), 1u);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(windows.webview_roots[0]),
            "/D:/Program Files (x86)/Microsoft/EdgeWebView");
  // A system that names no such folder gives no root, never a guessed "C:\...".
  fake.shell.SetSpecialFolder(platform::csidl::kProgramFilesX86, "");
  EXPECT_TRUE(WindowsRuntimeLayout().edge_roots.empty());
}

TEST_F(BrowserRuntimeTest, NothingFoundKeepsTheOutputs) {
  std::string path = "previous";
  std::string version = "0";
  EXPECT_FALSE(FindNewestBrowserBuild(path, version, layout));
  EXPECT_FALSE(FindNewestWebViewBuild(path, version, layout));
  EXPECT_EQ(path, "previous");
  EXPECT_EQ(version, "0");
}

struct ChoiceCase {
  const char* name;
  Version edge;
  Version webview;
};

class RuntimeChoiceTest : public BrowserRuntimeTest, public ::testing::WithParamInterface<ChoiceCase> {};

// The link, the loader library and the browser's data folder are made in the
// administrators-only code folder; what stands in the user's temporary folder
// (a real folder named "Edge" holding a browser build, a loader library, a
// data folder) is never used.
TEST_P(RuntimeChoiceTest, TheHigherMajorVersionIsLinkedInTheCodeFolderAndTheLoaderStarted) {
  const std::string edge_dir = std::string(kInstalled) + "Edge/Application/";
  const std::string webview_dir = std::string(kWebView) + "Application/";
  Build(edge_dir + "msedge.dll", GetParam().edge);
  Build(webview_dir + "msedge.dll", GetParam().webview);
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  fake.files.AddFile(Code("WebView2Loader.dll"), "old loader");
  // A stale link from an earlier run that points at a removed build.
  fake.files.AddDirectoryLink(Code("Edge"), "/Programs/Removed/");
  // What a user may have left in the temporary folder.
  Build(Temp("Edge/EBWebView/x64/EmbeddedBrowserWebView.dll"), {200, 0, 0, 0});
  fake.files.AddFile(Temp("WebView2Loader.dll"), "planted loader");

  ASSERT_TRUE(StartBrowserRuntime(layout));
  EXPECT_TRUE(fake.ui.MessageBoxes().empty());
  EXPECT_EQ(State().EdgeVersion, std::to_string(GetParam().edge[0]));  // reduced to the major number
  EXPECT_EQ(State().WebViewVersion, std::to_string(GetParam().webview[0]));

  const auto target = fake.files.LinkTarget(Code("Edge"));
  ASSERT_TRUE(target.has_value());
  // Edge's major number is at least the runtime's: the Edge build is linked.
  EXPECT_EQ(fake::FakeFileSystem::Normalize(*target) + "/", edge_dir);
  EXPECT_EQ(fake::FakeFileSystem::Normalize(State().EdgePath) + "/", edge_dir);

  EXPECT_EQ(fake.files.Read(Code("WebView2Loader.dll")), "MZ loader");
  const auto& options = fake.webviews.FakeLoader().Options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(options->loader_dll_path), Code("WebView2Loader.dll"));
  EXPECT_EQ(fake::FakeFileSystem::Normalize(options->browser_executable_folder), Code("Edge"));
  // The browser data is the desktop user's own, named by the user's SID.
  EXPECT_EQ(fake::FakeFileSystem::Normalize(options->user_data_folder),
            Code("nimbo_Cache/") + fake::FakeSystemInfo::kDesktopUserSid);
  EXPECT_TRUE(fake.files.IsPrivate(options->user_data_folder));
  EXPECT_TRUE(options->allow_extensions);
  EXPECT_EQ(fake.webviews.FakeLoader().StartCount(), 1);
  // The temporary folder is left as it was.
  EXPECT_EQ(fake.files.Read(Temp("WebView2Loader.dll")), "planted loader");
  EXPECT_FALSE(fake.files.IsLink(Temp("Edge")));
  EXPECT_TRUE(fake.files.IsAdminOnlyFolder(platform::PathFromUtf8(kCode)));
}

INSTANTIATE_TEST_SUITE_P(Versions, RuntimeChoiceTest,
                         ::testing::Values(ChoiceCase{"EdgeNewer", {121, 0, 0, 0}, {120, 0, 0, 0}},
                                           ChoiceCase{"Tie", {120, 0, 9, 0}, {120, 0, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ProgramData lets any user make folders: a "Nimbo" folder made there before
// the program, with a planted link, loader library and browser data, is
// moved aside whole and a new one made; nothing of it reaches the loader.
TEST_F(BrowserRuntimeTest, ACodeFolderAUserMadeFirstIsMovedAsideAndNeverUsed) {
  Build(std::string(kWebView) + "Application/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  Build(Code("Edge/EBWebView/x64/EmbeddedBrowserWebView.dll"), {300, 0, 0, 0});
  fake.files.AddFile(Code("WebView2Loader.dll"), "planted loader");
  fake.files.AddFile(Code("nimbo_Cache/WidevineCdm/x.dll"), "planted component");

  ASSERT_TRUE(StartBrowserRuntime(layout));
  EXPECT_TRUE(fake.log.Contains("PrepareAdminOnlyFolder /ProgramData/Nimbo moved aside /ProgramData/Nimbo.untrusted"));
  EXPECT_EQ(fake.files.Read("/ProgramData/Nimbo.untrusted/WebView2Loader.dll"), "planted loader");
  EXPECT_EQ(fake.files.PathsUnder(kCode),
            (std::vector<std::string>{"/ProgramData/Nimbo/Edge", "/ProgramData/Nimbo/nimbo_Cache",
                                      Code("nimbo_Cache/") + fake::FakeSystemInfo::kDesktopUserSid,
                                      "/ProgramData/Nimbo/WebView2Loader.dll"}));
  EXPECT_EQ(fake.files.Read(Code("WebView2Loader.dll")), "MZ loader");
  const auto target = fake.files.LinkTarget(Code("Edge"));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(*target), std::string(kWebView) + "Application");
  EXPECT_TRUE(fake.webviews.FakeLoader().Started());

  // The next start keeps the folder it made.
  fake.log.Clear();
  State().EdgePath.clear();
  EXPECT_FALSE(CodeFolder().empty());
  EXPECT_FALSE(fake.log.Contains("moved aside"));
}

// A code folder a user made first and holds open, so that it can be neither
// judged on one open nor set aside: nothing of it is used and nothing is
// started this run, with a log line; it is not tried again and used anyway.
TEST_F(BrowserRuntimeTest, ACodeFolderThatCannotBeSetAsideGivesNoRuntimeThisRun) {
  Build(std::string(kInstalled) + "Edge/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  fake.files.AddFile(Code("WebView2Loader.dll"), "planted loader");
  fake.files.FailDeletes(kCode);
  EXPECT_FALSE(StartBrowserRuntime(layout));
  EXPECT_FALSE(fake.webviews.FakeLoader().Started());
  EXPECT_EQ(fake.files.Read(Code("WebView2Loader.dll")), "planted loader");
  EXPECT_FALSE(fake.files.Exists(Code("Edge")));
  EXPECT_TRUE(fake.log.Contains("PrepareAdminOnlyFolder /ProgramData/Nimbo FAILED")) << fake.log.Dump();
  EXPECT_TRUE(fake.debug.Contains("CodeFolder : "));
}

TEST_F(BrowserRuntimeTest, WithoutACodeFolderNothingIsLinkedOrStarted) {
  Build(std::string(kInstalled) + "Edge/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  fake.files.FailCreates(kCode);
  EXPECT_FALSE(StartBrowserRuntime(layout));
  EXPECT_FALSE(fake.webviews.FakeLoader().Started());
  EXPECT_FALSE(fake.files.Exists(Code("Edge")));
  EXPECT_FALSE(fake.files.Exists(Temp("Edge")));
  EXPECT_TRUE(fake.debug.Contains("CodeFolder : "));
}

// Cookies, history and logins are each user's: one private folder per user
// (administrators and SYSTEM only) under nimbo_Cache, named by the SID of
// the user at the desktop. Another user's folder is left as it is; the data
// an older build kept in nimbo_Cache itself, for every user to read, goes.
TEST_F(BrowserRuntimeTest, EachUserHasAPrivateBrowserDataFolder) {
  Build(std::string(kWebView) + "Application/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  const std::string other = "S-1-5-21-1004336348-1177238915-682003330-1002";
  fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
  fake.files.AddFile(Code("nimbo_Cache/EBWebView/Default/Cookies"), "an older build's shared session");
  fake.files.AddFile(Code("nimbo_Cache/Local State"), "{}");
  fake.files.AddFile(Code("nimbo_Cache/") + other + "/EBWebView/Default/Cookies", "the other user's session");

  ASSERT_TRUE(StartBrowserRuntime(layout));
  const std::string mine = Code("nimbo_Cache/") + fake::FakeSystemInfo::kDesktopUserSid;
  EXPECT_EQ(fake::FakeFileSystem::Normalize(fake.webviews.FakeLoader().Options()->user_data_folder), mine);
  EXPECT_TRUE(fake.files.IsPrivate(mine));
  EXPECT_FALSE(fake.files.Exists(Code("nimbo_Cache/EBWebView")));
  EXPECT_FALSE(fake.files.Exists(Code("nimbo_Cache/Local State")));
  EXPECT_EQ(fake.files.Read(Code("nimbo_Cache/") + other + "/EBWebView/Default/Cookies"), "the other user's session");
  // The program joins names with the system's own separator.
  const std::string shared = platform::PathToUtf8(platform::PathFromUtf8("/ProgramData") / "Nimbo" / "nimbo_Cache" /
                                                  "EBWebView");
  EXPECT_TRUE(fake.debug.Contains("DesktopUserCodeFolder : " + shared + " shared by all users deleted"))
      << ::testing::PrintToString(fake.debug.Lines());
}

// A user id that is no SID (unreadable, or text that would make a path of
// its own) gives no data folder: the browser is not started with another.
TEST_F(BrowserRuntimeTest, AUserThatCannotBeNamedGetsNoBrowserData) {
  Build(std::string(kWebView) + "Application/msedge.dll", {120, 0, 0, 0});
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  for (const char* id : {"", "..", "S-1-5-21-1\\..\\..", "S-1-5-21-1/../x", "S-1-", "S-1-5--21", "Administrator"}) {
    SCOPED_TRACE(id);
    fake.system.SetDesktopUserId(id);
    EXPECT_FALSE(StartBrowserRuntime(layout));
    EXPECT_FALSE(fake.webviews.FakeLoader().Started());
    EXPECT_TRUE(fake.debug.Contains("DesktopUserCodeFolder : the desktop user cannot be named; no nimbo_Cache folder"));
    EXPECT_EQ(fake.files.PathsUnder(Code("nimbo_Cache")), std::vector<std::string>{});
  }
  for (const char* id : {"S-1-5-21-1004336348-1177238915-682003330-1001", "S-1-5-18", "1000"}) {
    EXPECT_TRUE(IsUserIdName(id)) << id;
  }
}

TEST_F(BrowserRuntimeTest, AHigherWebViewMajorBeatsABuildBesideTheProgram) {
  Build(std::string(kAppDir) + "edge/msedge.dll", {119, 0, 0, 0});
  Build(std::string(kWebView) + "130.0.0.0/msedge.dll", {130, 0, 0, 0});
  ASSERT_TRUE(StartBrowserRuntime(layout));
  EXPECT_EQ(State().EdgeVersion, "119");
  EXPECT_EQ(State().WebViewVersion, "130");
  const auto target = fake.files.LinkTarget(Code("Edge"));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(fake::FakeFileSystem::Normalize(*target), std::string(kWebView) + "130.0.0.0");
}

// No runtime: the player is told in Korean what is missing and may open
// Microsoft's download page, which opens in the user's browser as the user
// (through the desktop's shell), never as this elevated program.
TEST_F(BrowserRuntimeTest, NoRuntimeOffersTheDownloadPageAndStartsNothing) {
  fake.payloads.Add("WEBVIEW2LOADER_DLL", "MZ loader");
  for (const platform::MessageResult answer : {platform::MessageResult::Cancel, platform::MessageResult::Ok}) {
    fake.ui.ScriptMessageBox(answer);
    EXPECT_FALSE(StartBrowserRuntime(layout));
  }
  const auto boxes = fake.ui.MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, kNoRuntimeMessage);
  EXPECT_NE(boxes[0].text.find("WebView2 런타임이 필요합니다"), std::string::npos);
  EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::OkCancel);
  // Only the OK answer opened the page, once, as the desktop's user.
  const auto opened = fake.shell.CallsOf(kWebView2DownloadPage);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].as_desktop_user);
  EXPECT_EQ(fake.shell.Calls().size(), 1u);
  EXPECT_FALSE(fake.files.Exists(Code("Edge")));
  EXPECT_FALSE(fake.files.Exists(Code("WebView2Loader.dll")));
  EXPECT_FALSE(fake.webviews.FakeLoader().Started());
}

TEST_F(BrowserRuntimeTest, WithoutALinkTheLoaderGetsNoBrowserFolder) {
  Build(std::string(kInstalled) + "Edge/msedge.dll", {120, 0, 0, 0});
  fake.files.FailCreates(Code("Edge"));
  ASSERT_TRUE(StartBrowserRuntime(layout));
  ASSERT_TRUE(fake.webviews.FakeLoader().Options().has_value());
  EXPECT_TRUE(fake.webviews.FakeLoader().Options()->browser_executable_folder.empty());
  // The loader library is missing from the program: the loader still starts.
  EXPECT_FALSE(fake.files.Exists(Code("WebView2Loader.dll")));
  EXPECT_TRUE(fake.webviews.FakeLoader().Started());
}

TEST_F(BrowserRuntimeTest, ChromeRegistrationChangesOnlyWhenItExists) {
  constexpr const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  // No portable Chrome: nothing.
  RegisterChromePath(layout);
  EXPECT_TRUE(registry.Writes().empty());

  // A portable Chrome without a version: nothing.
  fake.files.AddFile("/U/Chrome/chrome.exe", "x");
  registry.SeedString(platform::RegRoot::LocalMachine, key, "", "C:\\Program Files\\Google\\chrome.exe");
  RegisterChromePath(layout);
  EXPECT_TRUE(registry.Writes().empty());

  // With a version but without Chrome's own registration: the key is not made.
  fake.files.SetFileVersion("/U/Chrome/chrome.exe", {120, 0, 0, 1});
  registry.DeleteKey(platform::RegRoot::LocalMachine, key);
  registry.ClearLog();
  RegisterChromePath(layout);
  EXPECT_FALSE(registry.KeyExists(platform::RegRoot::LocalMachine, key));

  registry.SeedKey(platform::RegRoot::LocalMachine, key);
  RegisterChromePath(layout);
  // The folder as the file system names it (on Windows with its separator).
  EXPECT_EQ(fake::FakeFileSystem::Normalize(
                registry.GetString(platform::RegRoot::LocalMachine, key, "").value_or(std::string())),
            "/U/Chrome/chrome.exe");
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, key, "Path"), "/U/Chrome");
}

// The registration is machine-wide: it never names a file on a drive that is
// no fixed disk of the machine (a USB stick, a substituted folder, a network
// drive), nor one in a folder a user can change.
TEST_F(BrowserRuntimeTest, ChromeRegistrationNamesOnlyAFixedDiskFolderOfTheAdministrators) {
  constexpr const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  fake.files.SetFileVersion("/U/Chrome/chrome.exe", {120, 0, 0, 1});
  registry.SeedString(platform::RegRoot::LocalMachine, key, "", "C:\\Program Files\\Google\\chrome.exe");
  registry.ClearLog();

  fake.files.SetNotFixedDisk("/U");
  RegisterChromePath(layout);
  fake.files.SetUserWritable("/Users/user/Chrome", true);
  fake.files.SetFileVersion("/Users/user/Chrome/chrome.exe", {120, 0, 0, 1});
  layout.portable_chrome = "/Users/user/Chrome/chrome.exe";
  RegisterChromePath(layout);
  EXPECT_TRUE(registry.Writes().empty());
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, key, ""), "C:\\Program Files\\Google\\chrome.exe");
  EXPECT_TRUE(fake.debug.Contains("Change_ChomePath : /U/Chrome/chrome.exe is not on a fixed disk"));
}

// U:\Chrome made a link is refused even when it leads to a folder of the
// administrators; a link above the folder is resolved, and the resolved path
// is what the machine's registration names.
TEST_F(BrowserRuntimeTest, ChromeRegistrationNamesTheResolvedFolderAndRefusesALink) {
  constexpr const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  fake.files.SetFileVersion("/Apps/Chrome/chrome.exe", {120, 0, 0, 1});
  registry.SeedString(platform::RegRoot::LocalMachine, key, "", "C:\\Program Files\\Google\\chrome.exe");
  registry.ClearLog();

  fake.files.AddDirectoryLink("/U/Chrome", "/Apps/Chrome");
  RegisterChromePath(layout);
  EXPECT_TRUE(registry.Writes().empty());
  EXPECT_TRUE(fake.debug.Contains("Change_ChomePath : /U/Chrome/chrome.exe is not on a fixed disk"));

  fake.files.AddDirectoryLink("/V/Link", "/Apps");
  layout.portable_chrome = "/V/Link/Chrome/chrome.exe";
  RegisterChromePath(layout);
  // The folder as the file system names it (on Windows with its separator).
  EXPECT_EQ(fake::FakeFileSystem::Normalize(
                registry.GetString(platform::RegRoot::LocalMachine, key, "").value_or(std::string())),
            "/Apps/Chrome/chrome.exe");
  EXPECT_EQ(registry.GetString(platform::RegRoot::LocalMachine, key, "Path"), "/Apps/Chrome");
}

TEST_F(BrowserRuntimeTest, TheLinuxLayoutReadsTheQtWebEngineVersionFromItsName) {
  const RuntimeLayout linux_layout = LinuxRuntimeLayout();
  fake.files.AddFile("/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6", "core");
  fake.files.AddFile("/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6.4.2", "core");
  fake.files.AddFile("/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6.4.2.debug", "symbols");
  // Subfolders of the library folder are not read.
  fake.files.AddFile("/usr/lib/x86_64-linux-gnu/old/libQt6WebEngineCore.so.9.0.0", "core");
  State().AppDir = "/opt/nimbo/";
  std::string path;
  std::string version = "0";
  ASSERT_TRUE(FindNewestBrowserBuild(path, version, linux_layout));
  EXPECT_EQ(version, "6.4.2.0");
  EXPECT_EQ(fake::FakeFileSystem::Normalize(path), "/usr/lib/x86_64-linux-gnu");

  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so.6", linux_layout), "6.0.0.0");
  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so.06.4", linux_layout), "6.4.0.0");
  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so", linux_layout), "0.0.0.0");
  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so.6.4.2.1.9", linux_layout), "0.0.0.0");
  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so.6.x", linux_layout), "0.0.0.0");
  EXPECT_EQ(RuntimeFileVersion("/x/libQt6WebEngineCore.so.999999", linux_layout), "0.0.0.0");
}

TEST(MaskTest, MatchesAsTheSystemSearchDoes) {
  EXPECT_TRUE(MatchesMask("msedge.dll", "msedge.dll"));
  EXPECT_TRUE(MatchesMask("MSEDGE.DLL", "msedge.dll"));
  EXPECT_FALSE(MatchesMask("msedge.dll.bak", "msedge.dll"));
  EXPECT_TRUE(MatchesMask("anything", "*.*"));
  EXPECT_TRUE(MatchesMask("a.b.c", "*.*"));
  EXPECT_TRUE(MatchesMask("QtWebEngineProcess", "QtWebEngine*"));
  EXPECT_TRUE(MatchesMask("abc", "a?c"));
  EXPECT_FALSE(MatchesMask("ac", "a?c"));
  EXPECT_TRUE(MatchesMask("libQt6WebEngineCore.so.6", "lib*Core.so*"));
}

}  // namespace
}  // namespace nimbo::common
