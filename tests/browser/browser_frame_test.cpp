// The browser tab and frame: creation and naming, navigation flags, titles,
// new windows, full screen and initialization errors.
#include <gtest/gtest.h>

#include "browser/external_browser.h"
#include "browser_fixture.h"

namespace nimbo::browser::testing {
namespace {

using BrowserFrameTest = BrowserTest;

// A card's frame is named after its id, so tab 2 gives BrowserFrame2, and a card has no frame
// until CreateFrame or CreateBrowser is called.
TEST_F(BrowserFrameTest, TabsMakeCardsAndNamedFramesThatLoadTheirHomepage) {
  BrowserCard first(host, 1);
  BrowserCard second(host, 2, "섹션");
  EXPECT_EQ(window().FakeCards().Cards().size(), 2u);
  EXPECT_EQ(window().Cards().CardCaption(first.Card()), "");
  EXPECT_EQ(window().Cards().CardCaption(second.Card()), "섹션");
  EXPECT_EQ(first.Frame(), nullptr);

  second.CreateFrame("https://portal.example/a");
  BrowserFrame* frame = second.Frame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Name(), "BrowserFrame2");
  // A second call keeps the frame and only replaces the homepage.
  second.CreateBrowser("https://portal.example/b");
  EXPECT_EQ(second.Frame(), frame);
  EXPECT_EQ(frame->homepage, "https://portal.example/b");
  // One view only: CreateFrame made none, and the later CreateBrowser made the single view that
  // takes the new homepage.
  ASSERT_EQ(fake.webviews.Views().size(), 1u);
  const fake::FakeWebViewState& view = *fake.webviews.Views()[0];
  EXPECT_EQ(view.host, second.Card());
  EXPECT_EQ(view.default_url, "https://portal.example/b");
  EXPECT_TRUE(view.create_requested);
}

TEST_F(BrowserFrameTest, AfterCreationTheHostIsSizedAndNavigationCompletesOnce) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");
  // Creation sizes the host once, and DocumentLoaded stays false until a navigation completes.
  EXPECT_EQ(view.host_size_updates, 1);
  EXPECT_FALSE(tab.Frame()->DocumentLoaded());
  view.StartNavigation("https://portal.example/next");
  // The debug line names the frame's view, the scale factor and the browser_type set in
  // CreatedView.
  EXPECT_TRUE(fake.debug.Contains("NavigationStarting: WVBrowser1, dpi : 1.000000, nimbo"));
  view.CompleteNavigation(false);  // failed navigations count too
  EXPECT_TRUE(tab.Frame()->DocumentLoaded());
  EXPECT_TRUE(fake.debug.Contains("NavigationCompleted: WVBrowser1, nimbo"));
}

TEST_F(BrowserFrameTest, ATitleChangeRenamesTheCardAndTheMainWindow) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");
  view.ChangeTitle("게임 뉴스");
  EXPECT_EQ(window().Cards().CardCaption(tab.Card()), "게임 뉴스");
  // The main window caption is the page title followed by the portal address in parentheses.
  EXPECT_EQ(window().Caption(), "게임 뉴스 (https://portal.example)");
}

TEST_F(BrowserFrameTest, NewWindowsOpenInTheExternalBrowserAndNeverInAView) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");
  // Each request is reported as handled, so no second view opens; the single shell call shows that
  // the script, file and option-like addresses never reach Chrome.exe.
  EXPECT_TRUE(view.RequestNewWindow("https://www.netflix.com/browse?x=1&y=2"));
  EXPECT_TRUE(view.RequestNewWindow("javascript:alert(1)"));
  EXPECT_TRUE(view.RequestNewWindow("file:///etc/passwd"));
  EXPECT_TRUE(view.RequestNewWindow("--renderer-cmd-prefix=calc"));
  EXPECT_EQ(fake.webviews.Views().size(), 1u);
  const auto calls = fake.shell.CallsOf("Chrome.exe");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, "open");
  // The address goes through unchanged because it has no blank, quote or backslash to encode.
  EXPECT_EQ(calls[0].parameters, "https://www.netflix.com/browse?x=1&y=2");
  EXPECT_EQ(calls[0].directory, "");
  EXPECT_EQ(calls[0].show, platform::ShowCommand::Show);
}

// A view goes to web pages and inline documents only; any other scheme
// (a file, a program another scheme starts) is cancelled before it starts.
TEST_F(BrowserFrameTest, NavigationsToOtherSchemesAreCancelledAndLogged) {
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");
  struct {
    const char* url;
    bool goes;
  } const cases[] = {
      {"https://portal.example/next", true},
      {"http://ads.example:8080/x", true},
      {"about:blank", true},
      {"data:text/html,hi", true},
      {"file:///C:/Windows/System32/cmd.exe", false},
      {"ms-settings:privacy", false},
      {"mailto:someone@example.com", false},
      {"steam://run/10", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The debug log is cleared for each case, so the Contains checks see only that navigation's
    // lines.
    fake.debug.Clear();
    const std::string before = view.source;
    EXPECT_EQ(view.StartNavigation(c.url), c.goes);
    // A cancelled navigation leaves the source on the page it was on before.
    EXPECT_EQ(view.source, c.goes ? std::string(c.url) : before);
    EXPECT_EQ(fake.debug.Contains("NavigationStarting: WVBrowser1"), c.goes);
    EXPECT_EQ(fake.debug.Contains("BrowserFrame1 : navigation refused (only http, https, about and data): " +
                                  std::string(c.url)),
              !c.goes);
  }
  // The four refused schemes in cases, each cancelled once.
  EXPECT_EQ(view.cancelled_navigations.size(), 4u);
}

// The browser's own tools (DevTools window, context menu, accelerator keys,
// downloads) stay on in a test build only.
TEST_F(BrowserFrameTest, TheBrowserToolsAreOffInAReleaseBuild) {
  BrowserCard test_tab(host, 1);
  test_tab.CreateBrowser("https://portal.example/");
  host.kind = common::SettingsKind::Release;
  fake.log.Clear();
  BrowserCard release_tab(host, 2);
  release_tab.CreateBrowser("https://portal.example/");
  EXPECT_EQ(fake.webviews.InHost(test_tab.Card())->browser_tools_enabled, std::optional<bool>(true));
  EXPECT_EQ(fake.webviews.InHost(release_tab.Card())->browser_tools_enabled, std::optional<bool>(false));
  // Set before the browser is created, so the runtime starts with them off.
  EXPECT_TRUE(fake.log.Before("WebView WVBrowser1 BrowserTools off", "WebView WVBrowser1 CreateBrowser"));
}

// The pages a card shows come from the configuration's answer and the
// command line: only service page schemes are loaded (https only in a
// release build); others are refused with a log line and the card stays
// empty or on its page.
TEST_F(BrowserFrameTest, ACardLoadsOnlyServicePages) {
  struct {
    const char* url;
    common::SettingsKind kind;
    bool loads;
  } const cases[] = {
      {"https://portal.example/a", common::SettingsKind::Test, true},
      {"http://ads.example:8080/a", common::SettingsKind::Test, true},
      {"file:///C:/Users/Public/evil.html", common::SettingsKind::Test, false},
      {"javascript:alert(1)", common::SettingsKind::Test, false},
      {"https://portal.example/a", common::SettingsKind::Release, true},
      {"http://ads.example:8080/a", common::SettingsKind::Release, false},
  };
  // Ids count up across cases, so each refusal line names its own frame, BrowserFrame1 to
  // BrowserFrame6.
  std::uint32_t id = 0;
  for (const auto& c : cases) {
    const bool release = c.kind == common::SettingsKind::Release;
    SCOPED_TRACE(std::string(c.url) + (release ? " (release)" : " (test)"));
    host.kind = c.kind;
    fake.debug.Clear();
    BrowserCard tab(host, ++id);
    tab.CreateBrowser(c.url);
    fake::FakeWebViewState* view = fake.webviews.InHost(tab.Card());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->create_requested);
    // A refused address leaves default_url empty, yet creation is still requested, so the card
    // exists with no page.
    EXPECT_EQ(view->default_url, c.loads ? std::string(c.url) : std::string());
    const std::string refusal = "BrowserFrame" + std::to_string(id) + " : page address refused (" +
                                (release ? "https only" : "http or https only") + "): " + c.url;
    EXPECT_EQ(fake.debug.Contains(refusal), !c.loads);

    // A created card navigated to the address later follows the same rule.
    view->CompleteCreation();
    // The navigations are counted before Navigate, so the check after it sees only what this call
    // added: one for a loaded address, none for a refused one.
    const std::size_t navigations = view->navigations.size();
    EXPECT_EQ(tab.Frame()->Navigate(c.url), c.loads);
    EXPECT_EQ(view->navigations.size(), navigations + (c.loads ? 1u : 0u));
  }
}

// The result is either the address, percent-encoded where needed, or empty for other schemes,
// option-like text, an address with no host and empty input.
TEST(ExternalBrowserArgumentTest, OnlyWebAddressesAsOneArgument) {
  EXPECT_EQ(ExternalBrowserArgument("http://a.example/x"), "http://a.example/x");
  EXPECT_EQ(ExternalBrowserArgument("HTTPS://a.example:444/p?q=1#f"), "HTTPS://a.example:444/p?q=1#f");
  // Blanks, quotes and backslashes could split the argument: encoded.
  EXPECT_EQ(ExternalBrowserArgument("https://a.example/a b\"c\\d\te"), "https://a.example/a%20b%22c%5Cd%09e");
  // A non-ASCII character is encoded by its UTF-8 bytes, so this one character becomes three %XX
  // groups.
  EXPECT_EQ(ExternalBrowserArgument("https://a.example/한"), "https://a.example/%ED%95%9C");
  EXPECT_FALSE(ExternalBrowserArgument("ftp://a.example/"));
  EXPECT_FALSE(ExternalBrowserArgument("chrome://settings"));
  EXPECT_FALSE(ExternalBrowserArgument("-incognito http://a.example/"));
  EXPECT_FALSE(ExternalBrowserArgument("http://"));
  EXPECT_FALSE(ExternalBrowserArgument(""));
}

// One full screen case: the window state before, the host's test mode and whether the category
// panel starts visible; name becomes the instance's suffix.
struct FullScreenCase {
  const char* name;
  platform::WindowState state_before;
  bool test_mode;
  bool panel_visible;
};

class FullScreenTest : public BrowserTest, public ::testing::WithParamInterface<FullScreenCase> {};

TEST_P(FullScreenTest, EnteringAndLeavingRestoresTheWindowExactly) {
  const FullScreenCase& c = GetParam();
  host.test_mode = c.test_mode;
  // Bounds, border width and border style get values other than the defaults, so the restore
  // checks can tell a real restore from defaults.
  const platform::Rect bounds{120, 80, 941, 635};
  window().SetBounds(bounds);
  window().SetBorderWidth(3);
  window().SetBorderStyle(platform::BorderStyle::Sizeable);
  window().SetWindowState(c.state_before);
  window().CategoryPanel().SetVisible(c.panel_visible);
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");

  view.SetFullScreenElement(true);
  EXPECT_TRUE(tab.Frame()->IsFullScreen());
  EXPECT_EQ(window().GetBorderStyle(), platform::BorderStyle::None);
  EXPECT_EQ(window().GetWindowState(), platform::WindowState::Maximized);
  EXPECT_EQ(window().BorderWidth(), 0);
  EXPECT_FALSE(window().TitleHost().Visible());
  // The panel is hidden for full screen only in test mode and only if it was showing;
  // TestModePanel expects it hidden, while PanelOutsideTestMode expects it still visible.
  const bool panel_hidden_for_full_screen = c.test_mode && c.panel_visible;
  EXPECT_EQ(window().CategoryPanel().Visible(), c.panel_visible && !panel_hidden_for_full_screen);

  // The same state again changes nothing (and does not overwrite what was saved).
  view.SetFullScreenElement(true);

  // Leaving full screen must bring back the border style, width, title and panel saved on the
  // first entry.
  view.SetFullScreenElement(false);
  EXPECT_FALSE(tab.Frame()->IsFullScreen());
  EXPECT_EQ(window().GetBorderStyle(), platform::BorderStyle::Sizeable);
  EXPECT_EQ(window().BorderWidth(), 3);
  EXPECT_TRUE(window().TitleHost().Visible());
  EXPECT_EQ(window().CategoryPanel().Visible(), c.panel_visible);
  // A window that was maximized comes back maximized; any other state comes back as Normal.
  EXPECT_EQ(window().GetWindowState(), c.state_before == platform::WindowState::Maximized
                                           ? platform::WindowState::Maximized
                                           : platform::WindowState::Normal);
  // The bounds are checked only when the window was not maximized before.
  if (c.state_before != platform::WindowState::Maximized) {
    EXPECT_EQ(window().Bounds(), bounds);
  }
}

// The lambda names each instance by its case, e.g.
// States/FullScreenTest.EnteringAndLeavingRestoresTheWindowExactly/TestModePanel.
INSTANTIATE_TEST_SUITE_P(
    States, FullScreenTest,
    ::testing::Values(FullScreenCase{"Normal", platform::WindowState::Normal, false, false},
                      FullScreenCase{"Maximized", platform::WindowState::Maximized, false, false},
                      FullScreenCase{"TestModePanel", platform::WindowState::Normal, true, true},
                      FullScreenCase{"TestModeHiddenPanel", platform::WindowState::Normal, true, false},
                      FullScreenCase{"PanelOutsideTestMode", platform::WindowState::Normal, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserFrameTest, AMaximizedWindowGoesThroughNormalBeforeFullScreen) {
  window().SetWindowState(platform::WindowState::Maximized);
  BrowserCard tab(host, 1);
  fake::FakeWebViewState& view = CreatedView(tab, "https://portal.example/");
  fake.log.Clear();
  view.SetFullScreenElement(true);
  // Before holds when the Normal line is logged ahead of the Maximized one, so a maximized window
  // is set to Normal first and then maximized for full screen.
  EXPECT_TRUE(fake.log.Before("Window SetWindowState Normal", "Window SetWindowState Maximized"));
}

TEST_F(BrowserFrameTest, AnInitializationErrorIsShownToTheUser) {
  BrowserCard tab(host, 1);
  tab.CreateBrowser("https://portal.example/");
  // The failure text reaches the user unchanged, as the only message shown.
  fake.webviews.InHost(tab.Card())->FailInitialization("WebView2 runtime missing");
  const auto messages = fake.ui.ShownMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "WebView2 runtime missing");
}

}  // namespace
}  // namespace nimbo::browser::testing
