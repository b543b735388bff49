// The fakes whose faults would mislead other tests: file system rules and
// fault injection, scripted programs, HTTP answer queues, the fake ZIP
// reader, modal re-entry and the web view's console events.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/path_utf8.h"
#include "support/fake_platform_test.h"

namespace nimbo::fake {
namespace {

using platform::MessageButtons;
using platform::MessageResult;

class FacilitiesTest : public testing::FakePlatformTest {};

TEST_F(FacilitiesTest, FileSystemFollowsWindowsRules) {
  auto& fs = fake.files;
  EXPECT_FALSE(fs.WriteFile("/app/missing/a.txt", "x")) << "writing needs the folder";
  ASSERT_TRUE(fs.CreateDirectories("/app/Data/Sub"));
  EXPECT_TRUE(fs.WriteFile("/app/data/sub/A.txt", "one"));
  std::string text;
  EXPECT_TRUE(fs.ReadFile("/APP/DATA/SUB/a.TXT", text));  // case does not matter
  EXPECT_EQ(text, "one");
  EXPECT_TRUE(fs.FileExists("\\app\\Data\\Sub\\A.txt"));  // backslashes are separators
  EXPECT_FALSE(fs.WriteFile("/app/Data", "x")) << "a folder is no file";
  EXPECT_FALSE(fs.DeleteFile("/app/Data/Sub/none.txt"));

  // Directory links count as folders and are followed; DeleteTree removes
  // the link, not what it points at.
  fs.AddFile("/real/target/inside.txt", "keep");
  ASSERT_TRUE(fs.CreateDirectoryLink("/app/Data/Edge", "/real/target"));
  EXPECT_TRUE(fs.DirectoryExists("/app/Data/Edge"));
  EXPECT_TRUE(fs.FileExists("/app/Data/Edge/inside.txt"));
  EXPECT_FALSE(fs.CreateDirectoryLink("/app/Data/Edge", "/elsewhere"));
  EXPECT_EQ(fs.DeleteTree("/app"), platform::Error::kOk);
  EXPECT_FALSE(fs.Exists("/app"));
  EXPECT_EQ(fs.Read("/real/target/inside.txt"), "keep");
  EXPECT_EQ(fs.DeleteTree("/app"), platform::Error::kNotFound) << "a missing folder is an error";
}

// Names are UTF-8 text on every system, from the drivers' text and from the
// program's paths alike; a Windows path with its drive is a path in the tree.
TEST_F(FacilitiesTest, FileSystemKeepsKoreanNamesAndTakesWindowsPaths) {
  using platform::PathFromUtf8;
  using platform::PathToUtf8;
  auto& fs = fake.files;
  fs.AddFile("/Games/게임/설정.txt", "x");
  EXPECT_TRUE(fs.FileExists(PathFromUtf8("/games/게임/설정.txt")));
  EXPECT_EQ(fs.PathsUnder("/Games"), (std::vector<std::string>{"/Games/게임", "/Games/게임/설정.txt"}));
  const auto entries = fs.ListDirectory(PathFromUtf8("/Games/게임"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "설정.txt");

  const std::filesystem::path temp = PathFromUtf8("C:\\Users\\사용자\\AppData\\Local\\Temp\\nimbo");
  ASSERT_TRUE(fs.CreateDirectories(temp));
  EXPECT_TRUE(fs.WriteFile(temp / PathFromUtf8("메모.txt"), "t"));
  EXPECT_EQ(fs.Read("C:/Users/사용자/AppData/Local/Temp/nimbo/메모.txt"), "t");
  EXPECT_TRUE(fake.log.Contains("WriteFile /C:/Users/사용자/AppData/Local/Temp/nimbo/메모.txt"));
  EXPECT_EQ(FakeFileSystem::Normalize(PathFromUtf8("C:\\Users\\사용자\\x\\..\\y\\")), "/C:/Users/사용자/y");

  ASSERT_TRUE(fs.CreateDirectoryLink(temp / "Edge", PathFromUtf8("/Games/게임")));
  EXPECT_EQ(fs.LinkTarget(temp / "Edge"), PathFromUtf8("/Games/게임"));
  EXPECT_TRUE(fs.FileExists(temp / "Edge" / PathFromUtf8("설정.txt")));

  fake.shell.SetExecutablePath("C:\\Program Files\\게임\\게임.exe");
  EXPECT_EQ(PathToUtf8(fake.shell.GetExecutablePath()), "C:\\Program Files\\게임\\게임.exe");
  EXPECT_TRUE(fs.IsFile("/C:/Program Files/게임/게임.exe"));
}

// A test may root the fake's folders in the real temporary folder (a drive
// path with backslashes on Windows): the fake takes it like any other path.
TEST_F(FacilitiesTest, TheRealTemporaryFolderWorksAsTheFakeTempFolder) {
  const std::filesystem::path real = std::filesystem::temp_directory_path();
  fake.shell.SetTempFolder(real);
  fake.files.AddDirectory(real);
  const std::filesystem::path file = fake.shell.GetTempFolder() / platform::PathFromUtf8("백업.reg");
  EXPECT_TRUE(fake.files.WriteFile(file, "reg"));
  EXPECT_EQ(fake.files.Read(real / platform::PathFromUtf8("백업.reg")), "reg");
  EXPECT_TRUE(fake.files.Exists(platform::PathToUtf8(real) + "/백업.reg"));
}

TEST_F(FacilitiesTest, FileSystemFaultsRefuseWithoutEffect) {
  auto& fs = fake.files;
  fs.AddFile("/p/eq_data/config/equalizer.txt", "old");
  fs.AddFile("/p/eq_data/other.txt", "o");
  fs.FailWrites("/p/eq_data/config");
  fs.FailDeletes("/p/eq_data/config/equalizer.txt");
  EXPECT_FALSE(fs.WriteFile("/p/eq_data/config/equalizer.txt", "new"));
  EXPECT_FALSE(fs.ReplaceFileAtomically("/p/eq_data/config/equalizer.txt", "new"));
  EXPECT_EQ(fs.Read("/p/eq_data/config/equalizer.txt"), "old");
  // The tree removal deletes what it can and reports the failure.
  EXPECT_EQ(fs.DeleteTree("/p/eq_data"), platform::Error::kAccessDenied);
  EXPECT_TRUE(fs.Exists("/p/eq_data/config/equalizer.txt"));
  EXPECT_FALSE(fs.Exists("/p/eq_data/other.txt"));
  EXPECT_TRUE(fake.log.Contains("WriteFile /p/eq_data/config/equalizer.txt FAILED"));
  fs.FailCreates("/q");
  EXPECT_FALSE(fs.CreateDirectories("/q/r"));
  EXPECT_FALSE(fs.Exists("/q"));
}

// A link at every level of a tree, the top one included, goes as a link:
// what it leads to keeps every file. The listing tells links from folders.
TEST_F(FacilitiesTest, DeleteTreeRemovesALinkAtEveryLevelAsALink) {
  auto& fs = fake.files;
  fs.AddFile("/canary/keep.txt", "keep");
  fs.AddFile("/canary/inner/keep2.txt", "keep2");
  fs.AddFile("/p/eq_data/top.txt", "x");
  fs.AddFile("/p/eq_data/a/b/deep.txt", "y");
  fs.AddDirectoryLink("/p/eq_data/link1", "/canary");
  fs.AddDirectoryLink("/p/eq_data/a/b/link3", "/canary/inner");
  fs.AddDirectoryLink("/p/top_link", "/canary");

  std::vector<std::pair<std::string, bool>> listed;
  for (const auto& entry : fs.ListDirectory("/p/eq_data")) listed.emplace_back(entry.name, entry.is_link);
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"link1", true}, {"top.txt", false}}));

  EXPECT_EQ(fs.DeleteTree("/p/top_link"), platform::Error::kOk);
  EXPECT_EQ(fs.DeleteTree("/p/eq_data"), platform::Error::kOk);
  EXPECT_EQ(fs.PathsUnder("/p"), std::vector<std::string>{});
  EXPECT_EQ(fs.PathsUnder("/canary"),
            (std::vector<std::string>{"/canary/inner", "/canary/inner/keep2.txt", "/canary/keep.txt"}));
  EXPECT_TRUE(fake.log.Contains("DeleteTree /p/top_link -> ok")) << fake.log.Dump();
}

// The admin-only check opens the folder once (links above it followed, the
// folder itself no link) and names the folder it judged by its resolved path.
TEST_F(FacilitiesTest, TheAdminOnlyCheckResolvesThePathAndRefusesALinkAtTheName) {
  auto& fs = fake.files;
  fs.AddDirectory("/Program Files/Nimbo");
  fs.SetUserWritable("/Users/user", true);
  fs.AddDirectory("/Users/user/Copy");
  fs.AddDirectoryLink("/Users/user/ToProgramFiles", "/Program Files");
  fs.AddDirectoryLink("/Users/user/Nimbo", "/Program Files/Nimbo");
  fs.AddFile("/Program Files/file.txt", "x");
  const std::pair<const char*, const char*> cases[] = {
      {"/Program Files/Nimbo", "/Program Files/Nimbo"},
      {"/Users/user/ToProgramFiles/Nimbo", "/Program Files/Nimbo"},  // a link on the way: resolved
      {"/Users/user/Nimbo", nullptr},                                 // the folder itself a link
      {"/Users/user/Copy", nullptr},                                  // a user's folder
      {"/Program Files/file.txt", nullptr},
      {"/Program Files/missing", nullptr},
  };
  for (const auto& [folder, resolved] : cases) {
    const auto result = fs.ResolveAdminOnlyFolder(platform::PathFromUtf8(folder));
    if (resolved == nullptr) {
      EXPECT_FALSE(result.has_value()) << folder;
    } else {
      ASSERT_TRUE(result.has_value()) << folder;
      EXPECT_EQ(FakeFileSystem::Normalize(*result), resolved) << folder;
    }
  }
}

// A folder swapped between the open and the rest of the check: a check by
// name would judge the new thing at the name (here a link to a folder only
// administrators change, which passes); this one judges what it opened and
// refuses a name that no longer leads there.
TEST_F(FacilitiesTest, TheAdminOnlyCheckRefusesAFolderSwappedForALinkMidCheck) {
  auto& fs = fake.files;
  fs.SetUserWritable("/Users/user", true);
  fs.AddDirectory("/Users/user/Nimbo");
  fs.AddDirectory("/Program Files/Nimbo");
  struct Swap {
    const char* name;
    const char* folder;
    std::function<void()> hook;
  };
  const Swap swaps[] = {
      {"for a link", "/Program Files/Nimbo",
       [&fs] {
         fs.MoveFile("/Program Files/Nimbo", "/Program Files/Nimbo.old", false);
         fs.AddDirectoryLink("/Program Files/Nimbo", "/Users/user/Nimbo");
       }},
      {"for another folder", "/Program Files/Nimbo.old",
       [&fs] {
         fs.Remove("/Program Files/Nimbo.old");
         fs.AddDirectory("/Program Files/Nimbo.old");
       }},
  };
  for (const Swap& swap : swaps) {
    bool ran = false;
    fs.SetBetweenCheckSteps([&] {
      ran = true;
      swap.hook();
    });
    EXPECT_FALSE(fs.ResolveAdminOnlyFolder(platform::PathFromUtf8(swap.folder)).has_value()) << swap.name;
    EXPECT_TRUE(ran) << swap.name;
  }
  // Without a race the folder that stands there now passes or not on its own.
  EXPECT_TRUE(fs.ResolveAdminOnlyFolder(platform::PathFromUtf8("/Program Files/Nimbo.old")).has_value());
  EXPECT_FALSE(fs.ResolveAdminOnlyFolder(platform::PathFromUtf8("/Program Files/Nimbo")).has_value());
}

// The code folder made earlier, swapped for a user's link between the open
// and the rest of the check, is set aside and made anew; one a user holds
// open, so that it cannot be set aside, refuses the folder for this run.
TEST_F(FacilitiesTest, PreparingTheCodeFolderJudgesWhatItOpened) {
  auto& fs = fake.files;
  fs.SetUserWritable("/Users/user", true);
  fs.AddFile("/Users/user/evil/payload.dll", "planted");
  ASSERT_TRUE(fs.PrepareAdminOnlyFolder("/ProgramData/Nimbo"));
  fs.SetBetweenCheckSteps([&fs] {
    fs.MoveFile("/ProgramData/Nimbo", "/ProgramData/Nimbo.gone", false);
    fs.AddDirectoryLink("/ProgramData/Nimbo", "/Users/user/evil");
  });
  fake.log.Clear();
  ASSERT_TRUE(fs.PrepareAdminOnlyFolder("/ProgramData/Nimbo"));
  EXPECT_TRUE(fake.log.Contains("PrepareAdminOnlyFolder /ProgramData/Nimbo moved aside /ProgramData/Nimbo.untrusted"))
      << fake.log.Dump();
  EXPECT_FALSE(fs.IsLink("/ProgramData/Nimbo"));
  EXPECT_TRUE(fs.PathsUnder("/ProgramData/Nimbo").empty());
  EXPECT_EQ(fs.Read("/Users/user/evil/payload.dll"), "planted");

  // A folder a user made first and holds open.
  fs.AddFile("/ProgramData/Other/payload.dll", "planted");
  fs.FailDeletes("/ProgramData/Other");
  EXPECT_FALSE(fs.PrepareAdminOnlyFolder("/ProgramData/Other"));
  EXPECT_TRUE(fake.log.Contains("PrepareAdminOnlyFolder /ProgramData/Other FAILED"));
  EXPECT_EQ(fs.Read("/ProgramData/Other/payload.dll"), "planted");  // left as it is, never taken over
}

TEST_F(FacilitiesTest, ScriptedProgramsAndLinksAreRecordedInOrder) {
  std::vector<std::string> seen;
  fake.shell.OnProgram("regedit.exe", [&](const ShellExecuteCall& call) {
    seen.push_back(call.parameters);
    return ProgramOutcome{true, 3};
  });
  std::uint32_t code = 0;
  ASSERT_TRUE(fake.shell.ShellExecuteAndWait("open", "C:\\Windows\\REGEDIT.EXE", "/s \"x.reg\"",
                                             platform::ShowCommand::Hide, code));
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(seen, std::vector<std::string>{"/s \"x.reg\""});
  fake.shell.FailProgram("Chrome.exe");
  EXPECT_EQ(fake.shell.ShellExecute("open", "Chrome.exe", "http://a", "", platform::ShowCommand::Show),
            platform::LaunchResult::kNotFound);
  EXPECT_EQ(fake.shell.ShellExecute("open", "net.exe", "stop Audiosrv /y", "", platform::ShowCommand::Hide),
            platform::LaunchResult::kStarted);

  platform::ShellLink link;
  link.link_file = platform::PathFromUtf8(std::string(fake_paths::kDesktop) + "/사운드.lnk");
  link.target = platform::PathFromUtf8(fake_paths::kExecutable);
  link.arguments = "\"soundbooster\"";
  link.description = "발소리 증폭";
  ASSERT_EQ(fake.shell.SaveShellLink(link), 0);
  const auto back = fake.shell.LinkAt(link.link_file);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->arguments, "\"soundbooster\"");
  EXPECT_EQ(back->description, "발소리 증폭");
  fake.files.FailWrites(fake_paths::kDesktop);
  link.link_file = std::string(fake_paths::kDesktop) + "/b.lnk";
  EXPECT_EQ(fake.shell.SaveShellLink(link), platform::hresult::kAccessDenied);

  EXPECT_TRUE(fake.log.Before("ShellExecuteAndWait open C:\\Windows\\REGEDIT.EXE", "ShellExecute open Chrome.exe"));
  EXPECT_TRUE(fake.log.Before("ShellExecute open net.exe stop Audiosrv /y", "SaveShellLink"));
  ASSERT_EQ(fake.shell.CallsOf("regedit.exe").size(), 1u);
  EXPECT_EQ(fake.shell.CallsOf("regedit.exe")[0].show, platform::ShowCommand::Hide);
}

TEST_F(FacilitiesTest, HttpAnswersQueueUpAndTheLastOneStays) {
  const std::string url = "http://127.0.0.1/config";
  fake.http.Fail(url, platform::HttpError::Timeout, "", 5000);
  fake.http.Respond(url, 200, "{\"ok\":1}");
  platform::HttpRequest request;
  request.url = url;
  const auto first = fake.http.Get(request);
  EXPECT_EQ(first.error, platform::HttpError::Timeout);
  EXPECT_EQ(fake.loop.Now(), 5000u) << "the time-out takes virtual time";
  for (int i = 0; i < 2; ++i) {
    const auto next = fake.http.Get(request);
    EXPECT_EQ(next.error, platform::HttpError::None);
    EXPECT_EQ(next.body, "{\"ok\":1}");
  }
  request.url = "http://127.0.0.1/unscripted";
  EXPECT_EQ(fake.http.Get(request).error, platform::HttpError::ConnectFailed);

  fake.http.Respond("ftp://u:pw@h/pkg.zip", 200, "PK");
  EXPECT_TRUE(fake.http.DownloadToFile("ftp://u:pw@h/pkg.zip", "/Users/user/AppData/Local/Temp/pkg.zip"));
  EXPECT_EQ(fake.files.Read("/Users/user/AppData/Local/Temp/pkg.zip"), "PK");
  EXPECT_FALSE(fake.log.Contains("pw@")) << "no password in the log";
  fake.http.Respond("http://h/404", 404, "nope");
  EXPECT_FALSE(fake.http.DownloadToFile("http://h/404", "/Users/user/AppData/Local/Temp/x"));
  EXPECT_FALSE(fake.files.Exists("/Users/user/AppData/Local/Temp/x"));
}

TEST_F(FacilitiesTest, FakeZipReadsMembersAndReportsDamage) {
  const std::string bytes =
      FakeZipBuilder().Dir("eq").File("eq/a.txt", "alpha").Damaged("eq/b.dll").File("c", "").Build();
  std::string error;
  auto reader = fake.zip.Open(bytes, error);
  ASSERT_NE(reader, nullptr) << error;
  ASSERT_EQ(reader->Members().size(), 4u);
  EXPECT_TRUE(reader->Members()[0].is_directory);
  std::string contents;
  EXPECT_TRUE(reader->Read(1, contents, error));
  EXPECT_EQ(contents, "alpha");
  EXPECT_FALSE(reader->Read(2, contents, error));
  EXPECT_NE(error.find("eq/b.dll"), std::string::npos);
  EXPECT_EQ(fake.zip.Open("PK\x03\x04 not ours", error), nullptr);
  EXPECT_EQ(fake.zip.Open(bytes.substr(0, bytes.size() - 3), error), nullptr) << "truncated";
  fake.payloads.Add("EQ", bytes);
  EXPECT_EQ(fake.payloads.Find("eq"), bytes);
  EXPECT_FALSE(fake.payloads.Find("ICONS").has_value());
}

TEST_F(FacilitiesTest, ModalDialogPumpsMessagesSoHandlersReenter) {
  auto& window = fake.ui.CreateMainWindow();
  std::vector<std::string> order;
  fake.loop.PostToMainThread([&] { order.push_back("posted"); });
  fake.ui.ScriptMessageBox(MessageResult::Cancel);
  EXPECT_EQ(fake.ui.MessageBox("닫을까요?", "Nimbo", MessageButtons::OkCancel), MessageResult::Cancel);
  order.push_back("after box");
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "after box"}));
  // A scripted action runs while the box is open, one level deeper.
  fake.ui.ScriptMessageBox(MessageResult::Ok, [&] {
    EXPECT_EQ(fake.ui.MessageBox("inner", "x", MessageButtons::Ok), MessageResult::Ok);
  });
  EXPECT_EQ(fake.ui.MessageBox("outer", "x", MessageButtons::OkCancel), MessageResult::Ok);
  ASSERT_EQ(fake.ui.MessageBoxes().size(), 3u);
  EXPECT_EQ(fake.ui.MessageBoxes()[2].text, "inner");

  bool allowed_query = false;
  window.SetOnCloseQuery([&](bool& can_close) {
    allowed_query = true;
    window.Hide();
    can_close = true;
  });
  EXPECT_TRUE(static_cast<FakeMainWindow&>(window).SimulateQueryEndSession());  // no handler: yes
  window.Close();
  EXPECT_TRUE(allowed_query);
  EXPECT_TRUE(fake.loop.Terminated());
  EXPECT_TRUE(fake.log.Before("Window Hide", "Window CloseQuery -> allowed"));
}

TEST_F(FacilitiesTest, WebViewDeliversConsoleMessagesOnlyAfterSubscription) {
  std::vector<std::pair<int, std::string>> events;
  std::vector<int> completions;
  platform::WebViewEvents handlers;
  std::unique_ptr<platform::WebView> view;
  handlers.on_created = [&] { view->CallDevToolsProtocolMethod("Console.enable", "{}", 1); };
  handlers.on_devtools_method_completed = [&](int id, std::int32_t, const std::string&) {
    completions.push_back(id);
    view->SubscribeToDevToolsProtocolEvent("Console.messageAdded", 2);
  };
  handlers.on_devtools_event = [&](int id, const std::string& json) { events.emplace_back(id, json); };
  view = fake.webviews.CreateView(7, "title", handlers);
  auto* state = fake.webviews.Find("title");
  ASSERT_NE(state, nullptr);

  EXPECT_FALSE(view->CreateBrowser("http://127.0.0.1/navi.html")) << "no runtime yet";
  fake.webviews.FakeLoader().CompleteInitialization();
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1/navi.html"));
  EXPECT_FALSE(view->ExecuteScript("early()")) << "not created yet";
  state->CompleteCreation();
  EXPECT_EQ(view->Source(), "http://127.0.0.1/navi.html");
  EXPECT_FALSE(state->InjectConsoleMessage("{\"command\":\"ott\"}")) << "not subscribed yet";
  state->CompletePendingDevToolsMethods();
  EXPECT_EQ(completions, std::vector<int>{1});
  ASSERT_TRUE(state->InjectConsoleMessage("say \"hi\"\n", "warning"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 2);
  EXPECT_NE(events[0].second.find("\"text\":\"say \\\"hi\\\"\\n\""), std::string::npos) << events[0].second;
  EXPECT_NE(events[0].second.find("\"level\":\"warning\""), std::string::npos);

  EXPECT_TRUE(view->ExecuteScript("fn_load(\"start\")"));
  EXPECT_EQ(state->ScriptTexts(), std::vector<std::string>{"fn_load(\"start\")"});
  EXPECT_TRUE(fake.log.Before("WebView title DevTools Console.enable {} #1",
                              "WebView title Subscribe Console.messageAdded #2"));
  view.reset();
  EXPECT_TRUE(state->destroyed);
  EXPECT_FALSE(state->InjectConsoleMessage("x")) << "a destroyed view gets no events";
}

}  // namespace
}  // namespace nimbo::fake
