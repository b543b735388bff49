// The entry's pieces on the fake platform: the lock name, the hand-off text
// and its round trip through the quote replacements, the receiver, and the
// first-copy / later-start decision.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/json.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/text.h"
#include "shell/entry.h"
#include "shell_fixture.h"

namespace nimbo::shell::testing {
namespace {

TEST(InstanceMutexName, UsesTheExecutablesBaseName) {
  EXPECT_EQ(InstanceMutexName("/Program Files/Nimbo/nimbo.exe"), "nimbo msedge nimbo");
  EXPECT_EQ(InstanceMutexName("/opt/nimbo/bin/mivex_soundboost"), "nimbo msedge mivex_soundboost");
  EXPECT_EQ(InstanceMutexName("/x/a.b.exe"), "nimbo msedge a.b");
}

// What the receiver does with the wire text, without the window: the quote
// replacement and the lenient parse, giving the "command" member.
std::optional<std::string> ReceivedCommand(const std::u16string& wire) {
  std::optional<std::string> command;
  const bool ran = HandleHandOff(platform::HandOffRecord{kHandOffKind, wire},
                                 [&](const std::string& view) { command = view; });
  if (!ran) return std::nullopt;
  return command;
}

// Whatever the argument holds, it arrives exactly as given.
// The receiver logs through the platform's debug output.
using HandOffText = nimbo::testing::FakePlatformTest;
using HandOffReceiver = nimbo::testing::FakePlatformTest;

TEST_F(HandOffText, EveryArgumentArrivesAsGiven) {
  const std::vector<std::string> arguments = {
      "",
      "section",
      "발소리 증폭",
      "게임 랭킹",
      "it's",
      "say \"hi\"",
      R"(C:\Users\me\nimbo.exe)",
      R"(\")",
      R"(\u0041)",
      "'\"'\"\\",
      "tab\there\nnew line",
      "\"}, {\"command\":\"close",
      "https://portal.example/game/news/?mode=rank&x='1'",
      "😀 이모지",
  };
  for (const std::string& argument : arguments) {
    const std::string text = BuildHandOffText(argument);
    const std::u16string wire = HandOffWireText(text);
    EXPECT_EQ(wire.find(u'"'), std::u16string::npos) << argument;
    EXPECT_EQ(ReceivedCommand(wire), argument) << "argument: " << argument << "\ntext: " << text;
  }
}

TEST_F(HandOffText, KeepsTheRecordFormat) {
  EXPECT_EQ(BuildHandOffText("section"), R"({"command":"section"})");
  EXPECT_EQ(BuildHandOffText(""), R"({"command":""})");
  EXPECT_EQ(HandOffWireText(R"({"command":"section"})"), u"{'command':'section'}");
  // The text before the replacement keeps its double quotes.
  EXPECT_EQ(BuildHandOffText("a\"b'c\\"), R"({"command":"a\"b\u0027c\\"})");
}

TEST_F(HandOffReceiver, IgnoresOtherRecordsAndSurvivesBrokenText) {
  bool called = false;
  const auto view = [&](const std::string&) { called = true; };
  EXPECT_FALSE(HandleHandOff({99, u"{'command':'section'}"}, view));
  EXPECT_FALSE(HandleHandOff({0, u"{'command':'section'}"}, view));
  EXPECT_FALSE(called);
  // Broken texts, among them one from a sender that did not escape its
  // argument's quote.
  for (const std::u16string text : {u"", u"not json", u"['a']", u"{'command':", u"{'command':'it's'}x"}) {
    called = false;
    EXPECT_FALSE(HandleHandOff({kHandOffKind, text}, view));
    EXPECT_FALSE(called);
  }
  // A view switch that throws is caught.
  EXPECT_FALSE(HandleHandOff({kHandOffKind, u"{'command':'x'}"},
                             [](const std::string&) { throw std::runtime_error("boom"); }));
}

using HandOffWindowTest = ShellTest;

TEST_F(HandOffWindowTest, SectionSwitchesTheRunningWindow) {
  window->OnHandOff({kHandOffKind, HandOffWireText(BuildHandOffText("section"))});
  EXPECT_EQ(window->Views().Category(), "section");
  ASSERT_NE(SectionView(), nullptr);
  EXPECT_EQ(SectionView()->default_url, "http://127.0.0.1:18080/section?type=nimbo");
}

TEST_F(HandOffWindowTest, AnEmptyArgumentIsAnUnknownView) {
  common::State().NimboUrl = "http://127.0.0.1:18080/portal";
  window->OnHandOff({kHandOffKind, HandOffWireText(BuildHandOffText(""))});
  EXPECT_EQ(common::State().NimboUrl, "");
  EXPECT_EQ(window->Views().Category(), "nimbo");
  ASSERT_NE(PortalView(), nullptr);
  EXPECT_EQ(PortalView()->default_url, "");
}

TEST_F(HandOffWindowTest, FailuresLeaveTheWindowVisibleAndUnchanged) {
  Form().Show();
  window->OnHandOff({kHandOffKind, u"{'command':'it's'} and more"});
  common::State().ServerConfig = json::ParseStrict("[]");
  window->OnHandOff({kHandOffKind, HandOffWireText(BuildHandOffText("section"))});
  EXPECT_TRUE(Form().Visible());
  EXPECT_EQ(window->Views().SectionCard(), nullptr);
  EXPECT_TRUE(fake.debug.Contains("[WMCopyData] - "));
}

TEST_F(HandOffWindowTest, OtherRecordKindsChangeNothing) {
  const std::size_t log_size = fake.log.Size();
  window->OnHandOff({7, HandOffWireText(BuildHandOffText("section"))});
  EXPECT_EQ(fake.log.Size(), log_size);
}

// ---- The entry: first copy or later start ----

using EntryTest = nimbo::testing::FakePlatformTest;

TEST_F(EntryTest, TheFirstCopyHoldsTheLockWhileItRuns) {
  common::State().AppType = "changed";
  bool ran = false;
  const int code = RunEntry([&] {
    ran = true;
    EXPECT_TRUE(fake.instance.HeldHere("nimbo msedge nimbo"));
    EXPECT_EQ(common::State().AppType, "nimbo");
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(fake.instance.Sent().empty());
  // The run says first which kind of build it is (where its settings come from).
  ASSERT_FALSE(fake.debug.Lines().empty());
  EXPECT_EQ(fake.debug.Lines().front(), "nimbo.exe : " + std::string(common::SettingsKindText()));
  common::State().Reset();
}

TEST_F(EntryTest, ALaterStartHandsItsFirstArgumentOverAndEnds) {
  struct Case {
    std::vector<std::string> command_line;
    std::string expected_view;
  };
  const std::vector<Case> cases = {
      {{"nimbo.exe"}, ""},
      {{"nimbo.exe", "section"}, "section"},
      {{"nimbo.exe", "발소리 증폭", "http://ignored/second"}, "발소리 증폭"},
      {{"nimbo.exe", "it's \"x\" C:\\dir\\"}, "it's \"x\" C:\\dir\\"},
  };
  fake.instance.HoldElsewhere("nimbo msedge nimbo");
  std::vector<std::string> received;
  fake.instance.SetRunningWindow([&](const platform::HandOffRecord& record) {
    HandleHandOff(record, [&](const std::string& view) { received.push_back(view); });
  });
  for (const Case& c : cases) {
    fake.environment.SetCommandLine(c.command_line);
    fake.debug.Clear();
    bool ran = false;
    EXPECT_EQ(RunEntry([&] { ran = true; }), 0);
    EXPECT_FALSE(ran);
    // The debugger line is written directly (no program-name prefix) and
    // keeps its double quotes.
    const std::string text = BuildHandOffText(c.expected_view);
    EXPECT_EQ(fake.debug.Lines(), std::vector<std::string>{text});
    const platform::HandOffRecord sent = fake.instance.Sent().back();
    EXPECT_EQ(sent.dwData, kHandOffKind);
    EXPECT_EQ(sent.text, HandOffWireText(text));
  }
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.push_back(c.expected_view);
  EXPECT_EQ(received, expected);
}

TEST_F(EntryTest, ALaterStartWithoutARunningWindowEndsQuietly) {
  fake.instance.HoldElsewhere("nimbo msedge nimbo");
  fake.environment.SetCommandLine({"nimbo.exe", "section"});
  EXPECT_EQ(RunEntry([] { FAIL() << "not the first copy"; }), 0);
  EXPECT_TRUE(fake.log.Contains("no window"));
  EXPECT_TRUE(fake.ui.Modals().empty());
}

// Another product name holds its own lock: this start is a first copy.
TEST_F(EntryTest, EachExecutableNameHasItsOwnLock) {
  fake.instance.HoldElsewhere("nimbo msedge nimbo");
  fake.shell.SetExecutablePath("/Program Files/Nimbo/mivexgames.exe");
  bool ran = false;
  EXPECT_EQ(RunEntry([&] { ran = true; }), 0);
  EXPECT_TRUE(ran);
}

// Every first copy also holds the machine-wide lock the uninstaller's
// teardown asks; copies of other names and sessions hold it side by side.
// One that someone other than the administrators made does not keep the
// program from running: it is logged (the uninstall then waits for a restart).
TEST_F(EntryTest, TheFirstCopyHoldsTheMachineWideLockBesideOthersAndRunsWhoeverMadeIt) {
  using Maker = fake::FakeInstanceChannel::Maker;
  for (const Maker maker : {Maker::kNobody, Maker::kAdministrator, Maker::kStandardUser}) {
    SCOPED_TRACE(static_cast<int>(maker));
    fake.debug.Clear();
    fake.instance.HoldMachineWideElsewhere(kRunningLockName, maker);
    bool ran = false;
    EXPECT_EQ(RunEntry([&] {
                ran = true;
                EXPECT_EQ(fake.instance.MachineWideHeldHere(kRunningLockName), maker != Maker::kStandardUser);
              }),
              0);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(fake.instance.MachineWideHeldHere(kRunningLockName)) << "released when the run ends";
    const std::vector<std::string> lines = fake.debug.Lines();
    const bool logged = std::find(lines.begin(), lines.end(),
                                  "nimbo.exe : the machine-wide lock \"nimbo running\" was made by someone other "
                                  "than the administrators") != lines.end();
    EXPECT_EQ(logged, maker == Maker::kStandardUser) << ::testing::PrintToString(lines);
    common::State().Reset();
  }
  fake.instance.HoldMachineWideElsewhere(kRunningLockName, Maker::kNobody);
}

// A later start hands over and ends: it holds no machine-wide lock.
TEST_F(EntryTest, ALaterStartTakesNoMachineWideLock) {
  fake.instance.HoldElsewhere("nimbo msedge nimbo");
  fake.environment.SetCommandLine({"nimbo.exe", "section"});
  EXPECT_EQ(RunEntry([] { FAIL() << "not the first copy"; }), 0);
  EXPECT_FALSE(fake.log.Contains("InstanceMachineWide"));
}

}  // namespace
}  // namespace nimbo::shell::testing
