// The page command protocol on the fake platform: the command table, the
// lenient parse, each command's action, errors, nesting inside modal
// dialogs, and the audio-service report.
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/shortcuts.h"
#include "shell/command_protocol.h"
#include "shell_fixture.h"

namespace nimbo::shell::testing {
namespace {

// FindCommand returns an entry's position in kCommandTable and -1 for any miss, so this pins every
// index: for example "ott", the last of the 17 entries, must stay at 16.
TEST(CommandTable, KeepsItsOrderAndMatchesCaseSensitively) {
  const std::vector<std::string_view> expected = {
      "mousedown", "min_win",  "close",   "vod_run", "show_message", "win_close",
      "win_cancel", "popup_open_browser", "set_size", "sound_all", "walk",
      "default",   "volume",   "menu",    "nimbo",   "soundbooster", "ott"};
  // The sizes are compared first so that the loop below never indexes past the table.
  ASSERT_EQ(kCommandTable.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(kCommandTable[i], expected[i]) << i;
    EXPECT_EQ(FindCommand(expected[i]), static_cast<int>(i));
  }
  // Matching is exact: other cases, a leading or trailing space, the empty name and names that are
  // not in the table all give -1.
  for (const char* name : {"CLOSE", "Close", "Ott", " ott", "ott ", "", "section", "게임 랭킹"}) {
    EXPECT_EQ(FindCommand(name), -1) << name;
  }
}

// The scripts the host runs are the pages' own functions, spelled as the
// pages spell them; a "corrected" name would silently call nothing.
TEST(PageScripts, AreCalledByThePagesOwnNames) {
  struct Case {
    std::string script;
    std::string_view expected;
  };
  // The expected texts keep the pages' spelling "catagory". An empty category still yields a
  // quoted "", and the JSON handed to SoundBoostInfoScript goes in unquoted, as an object literal.
  const Case cases[] = {
      {SelectCategoryScript("soundbooster"), "select_catagory(\"soundbooster\")"},
      {SelectCategoryScript(""), "select_catagory(\"\")"},
      {LoadStateScript("start"), "fn_load(\"start\")"},
      {LoadStateScript("stop"), "fn_load(\"stop\")"},
      {SoundBoostInfoScript(R"({"master_volume":50})"), R"(soundboost_info({"master_volume":50}))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.script, c.expected);
}

using CommandTest = ShellTest;

// Commands that are accepted and ignored, names outside the table, and texts
// that are no command object: none of them may touch anything.
TEST_F(CommandTest, InertCommandsChangeNothing) {
  // Three kinds of input: table commands that do nothing (set_size even with a field), names
  // outside the table, and texts that are not a command object. The last one is an unterminated
  // object, which the lenient parse must still drop.
  const std::vector<std::string> texts = {
      R"({"command":"mousedown"})", R"({"command":"min_win"})",  R"({"command":"vod_run"})",
      R"({"command":"win_close"})", R"({"command":"win_cancel"})", R"({"command":"set_size","w":1})",
      R"({"command":"CLOSE"})",     R"({"command":"Ott"})",       R"({"command":"section"})",
      R"({"command":"게임 랭킹"})", R"({"command":""})",         R"({"data":"x"})",
      R"({"command":7})",           "[1,2,3]",                    "\"ott\"",
      "just words",                 "",                           "{",
      R"({"command":"ott")",
  };
  // The baselines are taken after the fixture's own setup, so only growth caused by these texts
  // fails the test.
  const std::size_t log_size = fake.log.Size();
  const std::size_t debug_lines = fake.debug.Lines().size();
  for (const std::string& text : texts) {
    window->HandlePageCommand(text);
    EXPECT_EQ(fake.log.Size(), log_size) << text << "\n" << fake.log.Dump();
    EXPECT_EQ(fake.debug.Lines().size(), debug_lines) << text;
  }
  // Besides leaving the log and debug output alone, no text may open a dialog, create the portal
  // card or set a category.
  EXPECT_TRUE(fake.ui.Modals().empty());
  EXPECT_EQ(window->Views().PortalCard(), nullptr);
  EXPECT_EQ(window->Views().Category(), "");
}

TEST_F(CommandTest, LenientParseAcceptsRelaxedSyntaxAndTrailingText) {
  // This covers text after the object, unquoted keys with single quotes and a trailing comma, and
  // leading spaces with a second object glued on. Only the first object of each text is acted on,
  // so exactly three messages appear, in order.
  for (const std::string text : {R"({"command":"show_message","data":"a"} trailing words)",
                                 R"({command:'show_message', data:'b',})",
                                 "  {\"command\":\"show_message\",\"data\":\"c\"}{\"x\":1}"}) {
    window->HandlePageCommand(text);
  }
  EXPECT_EQ(fake.ui.ShownMessages(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(CommandTest, CloseCancelledLeavesTheProgramRunning) {
  // Cancel on the OkCancel confirmation returns before any close handler runs, so the close query
  // count stays 0 and the loop keeps running.
  fake.ui.ScriptMessageBox(platform::MessageResult::Cancel);
  window->HandlePageCommand(R"({"command":"close"})");
  const auto boxes = fake.ui.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "종료 하시겠습니까?");
  EXPECT_EQ(boxes[0].caption, "종료");
  EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::OkCancel);
  EXPECT_FALSE(Form().Closed());
  EXPECT_EQ(Form().CloseQueryCount(), 0);
  EXPECT_FALSE(fake.loop.Terminated());
}

TEST_F(CommandTest, CloseConfirmedClosesTheWindowThroughItsCloseHandlers) {
  // Ok closes through the form's close query (counted once) and ends the loop, and OnClose clears
  // the stored server configuration.
  fake.ui.ScriptMessageBox(platform::MessageResult::Ok);
  window->HandlePageCommand(R"({"command":"close"})");
  EXPECT_TRUE(Form().Closed());
  EXPECT_EQ(Form().CloseQueryCount(), 1);
  EXPECT_TRUE(fake.loop.Terminated());
  // OnClose released the configuration.
  EXPECT_FALSE(common::State().ServerConfig.has_value());
}

TEST_F(CommandTest, ShowMessageShowsDataOrAnEmptyText) {
  window->HandlePageCommand(R"({"command":"show_message","data":"안녕하세요"})");
  // A missing "data" field still shows a message, with empty text, rather than skipping it.
  window->HandlePageCommand(R"({"command":"show_message"})");
  EXPECT_EQ(fake.ui.ShownMessages(), (std::vector<std::string>{"안녕하세요", ""}));
}

TEST_F(CommandTest, PopupOpenBrowserStartsChromeOnlyWithAWebAddress) {
  // Only the "netflix" entry leads to a launch. Its parameters must hold the web address and must
  // not begin with '-', so the browser never takes them as a switch.
  window->HandlePageCommand(R"({"command":"popup_open_browser","vod_type":"netflix"})");
  auto calls = fake.shell.CallsOf("Chrome.exe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  EXPECT_NE(calls[0].parameters.find("https://www.netflix.com/kr/"), std::string::npos);
  EXPECT_NE(calls[0].parameters.front(), '-');

  // A switch, a local file, a missing entry, an entry without "home", no
  // vod_type at all: the browser is not started and nothing breaks.
  for (const char* vod : {"switch", "local", "nothing", "nohome", ""}) {
    window->HandlePageCommand(std::string(R"({"command":"popup_open_browser","vod_type":")") + vod + "\"}");
  }
  window->HandlePageCommand(R"({"command":"popup_open_browser"})");
  // The count is still 1, the single launch from the netflix command above.
  EXPECT_EQ(fake.shell.CallsOf("Chrome.exe").size(), 1u);
}

TEST_F(CommandTest, WalkDefaultVolumeAndSoundAllReachTheSoundBoost) {
  fake::FakeWebViewState& portal = ReadyPortal();
  // The presets exclude each other: turning "default" on clears "walk".
  window->HandlePageCommand(R"({"command":"walk","type":"on"})");
  EXPECT_TRUE(soundboost::State().soundboost_walk);
  window->HandlePageCommand(R"({"command":"default","type":"on"})");
  EXPECT_TRUE(soundboost::State().soundboost_default);
  EXPECT_FALSE(soundboost::State().soundboost_walk);
  // Both preset commands answer the page with the state report.
  int reports = 0;
  // Each preset command adds one soundboost_info report to the portal's scripts, so two are
  // expected.
  for (const auto& text : portal.ScriptTexts()) reports += text.starts_with("soundboost_info(") ? 1 : 0;
  EXPECT_EQ(reports, 2);

  window->HandlePageCommand(R"({"command":"volume","type":"master","value":80})");
  EXPECT_EQ(soundboost::State().master_volume, 80);

  // The configuration is the administrators-only code folder's.
  fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8("/ProgramData/Nimbo"));
  // The config folder must exist in the fake file system for sound_all to write. With "off" the
  // equalizer file is written empty.
  fake.files.AddDirectory("/ProgramData/Nimbo/eq_data/config");
  window->HandlePageCommand(R"({"command":"sound_all","type":"off"})");
  // The contents start as "unread", so an empty result proves that ReadFile really filled them.
  std::string contents = "unread";
  EXPECT_TRUE(fake.files.ReadFile("/ProgramData/Nimbo/eq_data/config/equalizer.txt", contents));
  EXPECT_EQ(contents, "");
}

TEST_F(CommandTest, MenuPopsUpTheShortcutMenuAtTheCursor) {
  fake.ui.SetCursorPosition({321, 654});
  // The scripted menu returns no choice, so only the popup itself is recorded, placed at the
  // cursor position set above.
  fake.ui.ScriptPopupMenu(std::nullopt);
  window->HandlePageCommand(R"({"command":"menu"})");
  const auto menus = fake.ui.PopupMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].position, (platform::Point{321, 654}));
  const auto expected = desktop::ShortcutMenu();
  ASSERT_EQ(menus[0].items.size(), expected.size());
  EXPECT_EQ(menus[0].items[0].caption, expected[0].caption);
}

TEST_F(CommandTest, ViewCommandsSwitchTheViewWithTheConfiguredScale) {
  // "ott" creates the portal view from the configuration's address and logs the category.
  // CompleteCreation then finishes that creation, so the later commands meet a ready view.
  window->HandlePageCommand(R"({"command":"ott"})");
  EXPECT_EQ(window->Views().Category(), "ott");
  ASSERT_NE(PortalView(), nullptr);
  EXPECT_EQ(PortalView()->default_url, "http://127.0.0.1:18080/ott?type=nimbo");
  EXPECT_TRUE(fake.debug.Contains("Process_View_Nimbo: ott, 0"));
  PortalView()->CompleteCreation();

  window->HandlePageCommand(R"({"command":"soundbooster"})");
  // "soundbooster" enables the start timer instead of acting at once.
  EXPECT_TRUE(window->Views().SoundBoostStartTimer().Enabled());

  common::State().NimboUrl = "http://127.0.0.1:18080/portal?q=1";
  // "nimbo" reuses the existing portal and navigates it to the current NimboUrl.
  window->HandlePageCommand(R"({"command":"nimbo"})");
  EXPECT_EQ(window->Views().Category(), "nimbo");
  ASSERT_FALSE(PortalView()->navigations.empty());
  EXPECT_EQ(PortalView()->navigations.back(), "http://127.0.0.1:18080/portal?q=1");
}

TEST_F(CommandTest, AMissingConfigurationDropsTheCommandQuietly) {
  // Both a configuration without the needed section and no configuration at all make the command
  // do nothing, with no card and no browser launch.
  common::State().ServerConfig = json::ParseStrict(R"({"noinfo":{}})");
  window->HandlePageCommand(R"({"command":"nimbo"})");
  EXPECT_EQ(window->Views().PortalCard(), nullptr);
  common::State().ServerConfig.reset();
  window->HandlePageCommand(R"({"command":"ott"})");
  window->HandlePageCommand(R"({"command":"popup_open_browser","vod_type":"netflix"})");
  EXPECT_EQ(window->Views().PortalCard(), nullptr);
  EXPECT_TRUE(fake.shell.CallsOf("Chrome.exe").empty());
}

TEST_F(CommandTest, AFailingSoundBoostWriteIsCaught) {
  soundboost::State().config_copy = soundboost::Lines{"Preamp: 0 DB"};
  fake.files.FailWrites("/ProgramData/Nimbo/eq_data/config/equalizer.txt");
  // The failing write must not end command handling: the next show_message still runs, and it is
  // the only message shown.
  window->HandlePageCommand(R"({"command":"sound_all","type":"on"})");
  window->HandlePageCommand(R"({"command":"show_message","data":"still alive"})");
  EXPECT_EQ(fake.ui.ShownMessages(), (std::vector<std::string>{"still alive"}));
}

// The title page sends commands through its console; one arrives while the
// "close" dialog is open and runs inside it.
TEST_F(CommandTest, ACommandRunsNestedInsideTheCloseDialog) {
  fake::FakeWebViewState& title = ReadyTitle(false);
  // The scripted callback runs while the close box is open and injects a second command through
  // the title's console.
  fake.ui.ScriptMessageBox(platform::MessageResult::Cancel, [&] {
    EXPECT_TRUE(title.InjectConsoleMessage(R"({"command":"show_message","data":"inner"})"));
  });
  EXPECT_TRUE(title.InjectConsoleMessage(R"({"command":"close"})"));
  EXPECT_EQ(fake.ui.ShownMessages(), (std::vector<std::string>{"inner"}));
  // Two modals are recorded: the close box, then at index 1 the inner message. Cancel leaves the
  // form open.
  ASSERT_EQ(fake.ui.Modals().size(), 2u);
  EXPECT_EQ(fake.ui.Modals()[1].kind, fake::ModalRecord::Kind::ShowMessage);
  EXPECT_FALSE(Form().Closed());
}

// Two confirmations, the second inside the first dialog: the window closes
// once, and the outer confirmation finds it closed.
TEST_F(CommandTest, ANestedCloseClosesTheWindowOnce) {
  // The inner Ok closes the window. The outer Ok then finds it closed and does not query again, so
  // the count stays 1.
  fake.ui.ScriptMessageBox(platform::MessageResult::Ok, [&] {
    fake.ui.ScriptMessageBox(platform::MessageResult::Ok);
    window->HandlePageCommand(R"({"command":"close"})");
  });
  window->HandlePageCommand(R"({"command":"close"})");
  EXPECT_TRUE(Form().Closed());
  EXPECT_EQ(Form().CloseQueryCount(), 1);
}

// ---- The audio-service report ----

TEST_F(CommandTest, AudioServiceStartOnlyLogs) {
  const std::size_t posts = fake.loop.PostsRun();
  // Only an exact "stop" does work; "start" and "STOP" just log and post nothing, and the category
  // timer stays off.
  window->OnAudioSvcInfo("start");
  window->OnAudioSvcInfo("STOP");
  fake.loop.RunUntilIdle();
  EXPECT_EQ(fake.loop.PostsRun(), posts);
  EXPECT_EQ(fake.debug.Count("nimbo.exe : OnAudioSvcInfo : start"), 1u);
  EXPECT_EQ(fake.debug.Count("nimbo.exe : OnAudioSvcInfo : STOP"), 1u);
  EXPECT_FALSE(window->Views().CategorySelectTimer().Enabled());
}

// "stop" arrives on the watcher thread; the work runs on the main thread in
// its order, and the title view gets the category 500 ms later.
TEST_F(CommandTest, AudioServiceStopRunsItsWorkOnTheMainThreadInOrder) {
  fake::FakeWebViewState& title = ReadyTitle();
  fake::FakeWebViewState& portal = ReadyPortal();
  const std::size_t scripts_before = portal.scripts.size();
  // The call runs on its own thread and is joined, so anything that reaches the portal afterwards
  // was run by the main loop.
  std::thread watcher([&] { window->OnAudioSvcInfo("stop"); });
  watcher.join();
  EXPECT_EQ(portal.scripts.size(), scripts_before);  // nothing ran on the watcher thread
  EXPECT_EQ(fake.debug.Count("nimbo.exe : OnAudioSvcInfo : stop"), 1u);

  fake.loop.RunUntilIdle();
  const std::vector<std::string> all = portal.ScriptTexts();
  const std::vector<std::string> scripts(all.begin() + static_cast<long>(scripts_before), all.end());
  // Running the loop yields exactly three scripts in order: fn_load("stop"), then two
  // soundboost_info reports.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "fn_load(\"stop\")");
  EXPECT_TRUE(scripts[1].starts_with("soundboost_info(")) << scripts[1];
  EXPECT_TRUE(scripts[2].starts_with("soundboost_info(")) << scripts[2];
  EXPECT_TRUE(soundboost::State().soundboost_walk);
  EXPECT_EQ(window->Views().Category(), "soundbooster");
  EXPECT_EQ(window->Views().CategorySelectTimer().Interval(), 500u);
  EXPECT_TRUE(window->Views().CategorySelectTimer().Enabled());

  const std::string select = "select_catagory(\"soundbooster\")";
  // At 499 ms the 500 ms timer has not fired. The next 200 ms reach 699, past the 500 ms timer
  // plus its 100 ms wait (600), and the timer is disabled after firing once.
  fake.loop.RunFor(499);
  EXPECT_FALSE(title.RanScript(select));
  fake.loop.RunFor(200);  // the timer at 500 ms, then its 100 ms settling wait
  EXPECT_TRUE(title.RanScript(select));
  EXPECT_FALSE(window->Views().CategorySelectTimer().Enabled());
}

TEST_F(CommandTest, AudioServiceStopWorkForAGoneWindowIsDropped) {
  // The work queued by "stop" is still pending when the window is destroyed. Running the loop must
  // drop it, leaving no posts.
  window->OnAudioSvcInfo("stop");
  window.reset();
  fake.loop.RunUntilIdle();  // must not touch the destroyed window
  EXPECT_EQ(fake.loop.PendingPosts(), 0u);
}

}  // namespace
}  // namespace nimbo::shell::testing
