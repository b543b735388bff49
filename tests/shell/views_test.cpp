// Views and categories on the fake platform: every view type, window sizing,
// the portal address rules, the cards and their ids, the category timer and
// the sound boost timer in virtual time, and the category buttons.
#include <gtest/gtest.h>

#include "shell/views.h"
#include "shell_fixture.h"

namespace nimbo::shell::testing {
namespace {

constexpr const char* kPortalUrl = "http://127.0.0.1:18080/portal?br_type=edge";

struct ViewCase {
  std::string type;
  std::string card;       // "nimbo", "section" or "" (unknown type: the portal card, no address)
  std::string address;    // what the card's view loads first
  std::string category;   // category_ afterwards
  bool category_timer;    // category_select_timer_ armed with 100 ms
  bool soundboost_timer;  // sound_boost_start_timer_ armed
  std::string nimbo_url;  // NimboUrl afterwards
};

std::vector<ViewCase> ViewCases() {
  const std::string news = "http://127.0.0.1:18080/game/news/?mode=news";
  const std::string rank = "http://127.0.0.1:18080/game/news/?mode=rank";
  const std::string sb = "http://127.0.0.1:18080/soundboost?type=nimbo";
  const std::string ott = "http://127.0.0.1:18080/ott?type=nimbo";
  std::vector<ViewCase> cases = {
      {"nimbo", "nimbo", kPortalUrl, "nimbo", true, false, kPortalUrl},
      {"NIMBO", "nimbo", kPortalUrl, "nimbo", true, false, kPortalUrl},
      {"게임 뉴스", "nimbo", news, "nimbo", true, false, news},
      {"게임 랭킹", "nimbo", rank, "nimbo", true, false, rank},
      {"게임랭킹", "nimbo", "", "nimbo", true, false, ""},
      {"", "nimbo", "", "nimbo", true, false, ""},
      {"nimbo_initx", "nimbo", "", "nimbo", true, false, ""},
      {"Section", "section", "http://127.0.0.1:18080/section?type=nimbo", "section", false, false, kPortalUrl},
      {"soundboost", "nimbo", sb, "", false, true, kPortalUrl},
      {"SoundBooster", "nimbo", sb, "", false, true, kPortalUrl},
      {"발소리증폭", "nimbo", sb, "", false, true, kPortalUrl},
      {"발소리 증폭", "nimbo", sb, "", false, true, kPortalUrl},
  };
  for (const char* name : {"ott", "OTT", "netflix", "넷플릭스", "tving", "티빙", "wavve", "웨이브", "watcha",
                           "왓챠", "disneyplus", "디즈니 플러스", "coupangplay", "쿠팡 플레이"}) {
    cases.push_back({name, "nimbo", ott, "ott", true, false, kPortalUrl});
  }
  return cases;
}

class ViewTypeTest : public ShellTest, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(ViewTypeTest, SwitchesAsItsGroupSays) {
  const ViewCase& c = GetParam();
  common::State().NimboUrl = kPortalUrl;
  window->ShowView(c.type, 0);
  fake::FakeWebViewState* view = c.card == "section" ? SectionView() : PortalView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->default_url, c.address);
  EXPECT_EQ(c.card == "section" ? window->Views().PortalCard() : window->Views().SectionCard(), nullptr);
  EXPECT_EQ(window->Views().Category(), c.category);
  EXPECT_EQ(window->Views().CategorySelectTimer().Enabled(), c.category_timer);
  if (c.category_timer) {
    EXPECT_EQ(window->Views().CategorySelectTimer().Interval(), 100u);
  }
  EXPECT_EQ(window->Views().SoundBoostStartTimer().Enabled(), c.soundboost_timer);
  EXPECT_EQ(common::State().NimboUrl, c.nimbo_url);
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : Process_View_Nimbo: " + c.type + ", 0"));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, ViewTypeTest, ::testing::ValuesIn(ViewCases()));

using ViewTest = ShellTest;

TEST_F(ViewTest, WindowSizeComesFromTheScaleOrTheFixedSize) {
  Form().SetBounds({100, 50, 900, 650});
  window->ShowView("nimbo_init", 80);
  EXPECT_EQ(Form().Bounds(), (platform::Rect{100, 50, 100 + 1536, 50 + 864}));
  window->ShowView("NIMBO_INIT", 0);
  EXPECT_EQ(Form().Bounds(), (platform::Rect{100, 50, 100 + 1200, 50 + 800}));
  // Only the size: no card, no category.
  EXPECT_EQ(window->Views().PortalCard(), nullptr);
  EXPECT_FALSE(window->Views().CategorySelectTimer().Enabled());
  EXPECT_EQ(ScaledLength(1920, 33), 633);
}

TEST_F(ViewTest, TheNewsArgumentBecomesThePortalAddress) {
  fake.environment.SetCommandLine({"nimbo.exe", "게임 뉴스", "http://127.0.0.1:18080/news/42"});
  window->ShowView("게임 뉴스", 0);
  EXPECT_EQ(common::State().NimboUrl, "http://127.0.0.1:18080/news/42");
  PortalView()->CompleteCreation();
  window->ShowView("ott", 0);
  window->ShowView("nimbo", 0);
  ASSERT_FALSE(PortalView()->navigations.empty());
  EXPECT_EQ(PortalView()->navigations.back(), "http://127.0.0.1:18080/news/42");
}

TEST_F(ViewTest, AnUnknownTypeLeavesALaterPortalViewWithoutNavigation) {
  common::State().NimboUrl = kPortalUrl;
  window->ShowView("ott", 0);
  PortalView()->CompleteCreation();
  window->ShowView("전체", 0);
  window->ShowView("nimbo", 0);
  EXPECT_EQ(PortalView()->navigations, std::vector<std::string>{});
  EXPECT_EQ(common::State().NimboUrl, "");
}

TEST_F(ViewTest, CardsAreMadeOnFirstUseWithTheirIdsAndTheSectionIsNotReloaded) {
  window->ShowView("section", 0);
  ASSERT_NE(window->Views().SectionCard(), nullptr);
  EXPECT_EQ(window->Views().SectionCard()->TabId(), 1u);
  EXPECT_EQ(window->Views().SectionCard()->Frame()->Name(), "BrowserFrame1");
  EXPECT_EQ(window->Views().SectionCard()->Frame()->browser_type, "section");
  SectionView()->CompleteCreation();
  window->ShowView("ott", 0);
  EXPECT_EQ(window->Views().PortalCard()->TabId(), 2u);
  EXPECT_EQ(window->Views().PortalCard()->Frame()->browser_type, "nimbo");
  EXPECT_EQ(Form().FakeCards().ActiveCard(), window->Views().PortalCard()->Card());
  window->ShowView("section", 0);
  EXPECT_EQ(Form().FakeCards().ActiveCard(), window->Views().SectionCard()->Card());
  EXPECT_TRUE(SectionView()->navigations.empty());
  EXPECT_EQ(window->Views().LastTabId(), 2u);
}

TEST_F(ViewTest, TheCaptionFollowsTheShownCardsTitle) {
  window->ShowView("ott", 0);
  PortalView()->CompleteCreation();
  PortalView()->title = "OTT 모음";
  window->ShowView("netflix", 0);
  EXPECT_EQ(Form().Caption(), "OTT 모음 (http://127.0.0.1:18080)");
}

TEST_F(ViewTest, TestModeUsesTheTestAddressesButNotForThePortal) {
  common::State().TestMode = true;
  common::State().NimboUrl = kPortalUrl;
  window->ShowView("section", 0);
  EXPECT_EQ(SectionView()->default_url, "http://127.0.0.1:18080/section_test?type=nimbo");
  window->ShowView("soundboost", 0);
  EXPECT_EQ(PortalView()->default_url, "http://127.0.0.1:18080/soundboost_test?type=nimbo");
  PortalView()->CompleteCreation();
  window->ShowView("watcha", 0);
  window->ShowView("nimbo", 0);
  EXPECT_EQ(PortalView()->navigations,
            (std::vector<std::string>{"http://127.0.0.1:18080/ott_test?type=nimbo", kPortalUrl}));
}

// Without its address key the card's address is the bare type query, no web
// address: the card is made and loads nothing, with a log line.
TEST_F(ViewTest, AMissingAddressKeyLoadsNoPage) {
  common::State().ServerConfig = json::ParseStrict(R"({"info":{}})");
  window->ShowView("ott", 0);
  EXPECT_TRUE(PortalView()->create_requested);
  EXPECT_EQ(PortalView()->default_url, "");
  EXPECT_TRUE(fake.debug.Contains("page address refused (http or https only): ?type=nimbo"));
}

// Whoever answers the configuration request names the pages: one of another
// scheme is never loaded.
TEST_F(ViewTest, AConfigurationPageOfAnotherSchemeIsNotLoaded) {
  common::State().ServerConfig =
      json::ParseStrict(R"({"info":{"ott_url":"file:///C:/Users/Public/page.html","ott_url_test":"x"}})");
  window->ShowView("ott", 0);
  EXPECT_EQ(PortalView()->default_url, "");
  EXPECT_TRUE(fake.debug.Contains("page address refused (http or https only): file:///C:/Users/Public/page.html"));
}

// ---- The timers ----

TEST_F(ViewTest, TheCategoryTimerWaitsForTheTitlePage) {
  fake::FakeWebViewState& title = ReadyTitle(false);
  window->ShowView("section", 0);
  window->ShowView("ott", 0);
  // The title page finishes loading 3 s later, while the timer's handler
  // waits (which also opens the start-up view "nimbo"); the category current
  // when the wait ends is the one sent.
  bool sent_before_load = false;
  fake.loop.After(3000, [&] {
    sent_before_load = !title.scripts.empty();
    title.CompleteNavigation();
  });
  fake.loop.RunUntil([&] { return !title.scripts.empty(); }, 10000);
  EXPECT_FALSE(sent_before_load);
  EXPECT_GE(fake.loop.Now(), 3100u);
  EXPECT_LE(fake.loop.Now(), 3250u);
  // The switch inside the wait re-armed the timer: the last category may go
  // out more than once, never an older one.
  for (const std::string& script : title.ScriptTexts()) EXPECT_EQ(script, "select_catagory(\"nimbo\")");
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : select_catagory(\"nimbo\")"));
}

TEST_F(ViewTest, TheCategoryGoesOutAbout200MsAfterASwitch) {
  fake::FakeWebViewState& title = ReadyTitle();
  fake.loop.RunFor(1000);
  const std::size_t before = title.scripts.size();
  const std::uint64_t start = fake.loop.Now();
  window->ShowView("tving", 0);
  fake.loop.RunUntil([&] { return title.scripts.size() > before; }, 5000);
  ASSERT_EQ(title.scripts.size(), before + 1);
  // 100 ms until the timer fires, then its 100 ms settling wait.
  EXPECT_GE(fake.loop.Now() - start, 200u);
  EXPECT_LE(fake.loop.Now() - start, 260u);
  EXPECT_EQ(title.scripts.back().script, "select_catagory(\"ott\")");
}

// The sound boost timer waits for the portal page, then 500 ms, arms the
// category, and 500 ms later (the category having gone out inside that
// wait) starts the sound boost.
TEST_F(ViewTest, TheSoundBoostTimerWaitsForThePortalPage) {
  fake::FakeWebViewState& title = ReadyTitle();
  fake.loop.RunFor(1000);
  window->ShowView("발소리 증폭", 0);
  fake::FakeWebViewState& portal = *PortalView();
  portal.CompleteCreation();
  bool early = true;
  std::uint64_t loaded = 0;
  std::uint64_t category_at = 0;
  // The portal page loads 2 s later; the program is ended 900 ms after that,
  // after the category went out and before the engine installation.
  fake.loop.After(2000, [&] {
    early = title.RanScript("select_catagory(\"soundbooster\")") ||
            fake.debug.Contains("nimbo.exe : Timer_SoundBoost_Init");
    loaded = fake.loop.Now();
    portal.CompleteNavigation();
    fake.loop.After(900, [&] {
      if (title.RanScript("select_catagory(\"soundbooster\")") && category_at == 0) category_at = 1;
      fake.loop.Terminate();
    });
  });
  fake.loop.RunUntil([] { return false; }, 10000);
  EXPECT_FALSE(early);
  EXPECT_GT(loaded, 0u);
  EXPECT_EQ(window->Views().Category(), "soundbooster");
  EXPECT_EQ(category_at, 1u);
  EXPECT_TRUE(title.RanScript("select_catagory(\"soundbooster\")"));
  // Ended before the installation: it is not started any more.
  EXPECT_FALSE(fake.debug.Contains("nimbo.exe : Timer_SoundBoost_Init"));
  EXPECT_FALSE(portal.RanScript("fn_load(\"start\")"));
}

// ---- The category buttons ----

TEST_F(ViewTest, TheCategoryButtonsAreThereAndHiddenOutsideTestMode) {
  const auto& buttons = Form().FakeCategoryPanel().Buttons();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& b : buttons) got.emplace_back(b.name, b.caption);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Button_nimbo", "nimbo"}, {"button_soundboost", "발소리 증폭"}, {"Button_ott", "OTT"},
                     {"Button_NetFlix", "넷플릭스"}, {"Button_Tving", "티빙"}, {"Button2", "nimbo"},
                     {"Button1", "section"}, {"Button3", "Button3"}}));
  EXPECT_FALSE(Form().FakeCategoryPanel().Visible());
  EXPECT_EQ(Form().FakeCategoryPanel().Height(), 24);
}

TEST_F(ViewTest, TheCategoryButtonsSwitchViews) {
  fake::FakePanel& panel = Form().FakeCategoryPanel();
  ASSERT_TRUE(panel.ClickButton("Button_NetFlix"));
  EXPECT_EQ(window->Views().Category(), "ott");
  ASSERT_TRUE(panel.ClickButton("button_soundboost"));
  EXPECT_TRUE(window->Views().SoundBoostStartTimer().Enabled());
  ASSERT_TRUE(panel.ClickButton("Button1"));  // the raw section address
  EXPECT_EQ(SectionView()->default_url, "http://127.0.0.1:18080/section");
  PortalView()->CompleteCreation();
  const std::size_t navigations = PortalView()->navigations.size();
  ASSERT_TRUE(panel.ClickButton("Button2"));  // the portal card, no navigation
  EXPECT_EQ(Form().FakeCards().ActiveCard(), window->Views().PortalCard()->Card());
  EXPECT_EQ(PortalView()->navigations.size(), navigations);
  ASSERT_TRUE(panel.ClickButton("Button3"));
  EXPECT_TRUE(fake.log.Contains("TaskbarCreate"));
  // A failure inside a click is shown as a message.
  common::State().ServerConfig.reset();
  ASSERT_TRUE(panel.ClickButton("Button_Tving"));
  EXPECT_EQ(fake.ui.ShownMessages().size(), 1u);
}

}  // namespace
}  // namespace nimbo::shell::testing
