// The start-up view by process name and first argument.
#include <gtest/gtest.h>

#include "common/shared_state.h"
#include "desktop/startup_identity.h"
#include "support/fake_platform_test.h"
#include "support/json_strict.h"

namespace nimbo::desktop {
namespace {

// One table row: process name, first argument, the expected view and whether make_app is set.
struct IdentityCase {
  const char* process;
  const char* argument;
  const char* view;
  bool make_app;
};

class StartupChoiceTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(StartupChoiceTest, NameThenArgumentDecide) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(ChooseStartupView(c.process, c.argument), (StartupChoice{c.view, c.make_app}))
      << c.process << " / " << c.argument;
}

// A soundboost process name, in any case and with or without ".exe", always opens 발소리 증폭 with
// make_app set; mivexgames opens "section" without it; known sections pass through and OTT names
// become "ott", both without make_app; unknown arguments such as "전체", "Nimbo" or "발소리증폭" pass
// through with make_app set.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupChoiceTest,
    ::testing::Values(IdentityCase{"mivex_soundboost.exe", "넷플릭스", "발소리 증폭", true},
                      IdentityCase{"MIVEX_SOUNDBOOST", "", "발소리 증폭", true},
                      IdentityCase{"MIVEXGAMES.EXE", "", "section", false},
                      IdentityCase{"mivexgames", "게임 뉴스", "section", false},
                      IdentityCase{"nimbo.exe", "", "nimbo", true},
                      IdentityCase{"nimbo", "", "nimbo", true},
                      IdentityCase{"nimbo.exe", "게임 랭킹", "게임 랭킹", false},
                      IdentityCase{"nimbo.exe", "발소리 증폭", "발소리 증폭", false},
                      IdentityCase{"nimbo.exe", "넷플릭스", "ott", false},
                      IdentityCase{"nimbo.exe", "왓챠", "ott", false},
                      IdentityCase{"nimbo.exe", "전체", "전체", true},
                      IdentityCase{"nimbo.exe", "Nimbo", "Nimbo", true},
                      IdentityCase{"nimbo.exe", "발소리증폭", "발소리증폭", true},
                      IdentityCase{"other.exe", "티빙", "ott", false}));

// The fixture is also the StartupHost, recording each callback as a string in calls.
class StartupHostTest : public nimbo::testing::FakePlatformTest, public StartupHost {
 protected:
  StartupHostTest() { common::State().Reset(); }
  ~StartupHostTest() override { common::State().Reset(); }
  void ShowView(const std::string& view_type, int scale) override {
    calls.push_back(view_type + " " + std::to_string(scale));
  }
  void ArmShortcutIconsTimer() override { calls.push_back("ArmShortcutIconsTimer"); }
  std::vector<std::string> calls;
};

// The scale is read from the string "80" under info.scale; only the first argument decides, the
// second URL is ignored.
TEST_F(StartupHostTest, ReadsTheArgumentAndTheScaleAndCallsBack) {
  common::State().ServerConfig = json::ParseStrict(R"({"info":{"scale":"80"}})");
  fake.environment.SetArguments({"넷플릭스", "http://second.example/"});
  StartForProcessName(*this, "nimbo.exe");
  EXPECT_EQ(calls, std::vector<std::string>{"ott 80"});
  EXPECT_TRUE(fake.debug.Contains("Start_Nimbo_for_processname: nimbo.exe"));

  calls.clear();
  // An empty first argument counts as none: the "nimbo" view, then the icons timer, in that order.
  fake.environment.SetArguments({""});  // the pinned link's empty quoted argument
  StartForProcessName(*this, "nimbo.exe");
  EXPECT_EQ(calls, (std::vector<std::string>{"nimbo 80", "ArmShortcutIconsTimer"}));

  calls.clear();
  // The soundboost name wins over the argument and logs the "2:" line.
  StartForProcessName(*this, "mivex_soundboost.exe");
  EXPECT_EQ(calls, (std::vector<std::string>{"발소리 증폭 80", "ArmShortcutIconsTimer"}));
  EXPECT_TRUE(fake.debug.Contains("Start_Nimbo_for_processname 2: mivex_soundboost.exe"));
}

}  // namespace
}  // namespace nimbo::desktop
