// A main window stand-in for the browser pieces, on the fake platform.
#pragma once

#include <string>
#include <vector>

#include "browser/browser_frame.h"
#include "browser/console_bridge.h"
#include "common/shared_state.h"
#include "support/fake_platform_test.h"

namespace nimbo::browser::testing {

inline constexpr const char* kAdServer = "http://ads.example:8080";
inline constexpr const char* kPortal = "https://portal.example";

// Records each page command instead of acting on it, and answers the host's questions from public
// fields the tests set and from service origins built from the two addresses above.
class RecordingHost : public BrowserHost {
 public:
  explicit RecordingHost(platform::MainWindow& window) : window_(window) {
    json::Value info = json::Value::MakeObject();
    info.Set("section_url", "https://games.example/section");
    info.Set("top_height", 47);
    config_.Set("info", info);
    // config_ is filled with its info object before its address goes to FromService, so the
    // origins are built from the finished configuration.
    origins_ = ServiceOrigins::FromService(kAdServer, kPortal, &config_);
  }
  void HandlePageCommand(const std::string& message) override { commands.push_back(message); }
  platform::MainWindow& MainWindow() override { return window_; }
  bool TestMode() const override { return test_mode; }
  std::string PortalHome() const override { return kPortal; }
  bool IsServiceOrigin(std::string_view page_url) const override { return origins_.Contains(page_url); }
  common::SettingsKind BuildKind() const override { return kind; }

  // Every message given to HandlePageCommand, in the order it arrived.
  std::vector<std::string> commands;
  // Returned by TestMode; the full screen tests set it before the tab is made.
  bool test_mode = false;
  // The kind of build the frames follow; set before a frame is made.
  common::SettingsKind kind = common::SettingsKind::Test;

 private:
  platform::MainWindow& window_;
  json::Value config_ = json::Value::MakeObject();
  ServiceOrigins origins_;
};

class BrowserTest : public nimbo::testing::FakePlatformTest {
 protected:
  // The host is bound to a main window the fake UI creates.
  BrowserTest() : host(fake.ui.CreateMainWindow()) {
    // Shared state is reset both here and in the destructor, so no test sees values another left
    // behind.
    common::State().Reset();
    fake.webviews.FakeLoader().CompleteInitialization();
  }
  ~BrowserTest() override { common::State().Reset(); }

  fake::FakeMainWindow& window() { return *fake.ui.Window(); }

  // A portal tab whose browser is created, on a page of the ad server.
  fake::FakeWebViewState& CreatedView(BrowserCard& tab, const std::string& url) {
    tab.CreateBrowser(url);
    // browser_type is set after CreateBrowser and before creation completes; the navigation debug
    // lines end with this value, as in "NavigationStarting: WVBrowser1, dpi : 1.000000, nimbo".
    tab.Frame()->browser_type = "nimbo";
    fake::FakeWebViewState* view = fake.webviews.InHost(tab.Card());
    // Completing creation and the pending DevTools calls leaves the view in the created state the
    // tests start from.
    view->CompleteCreation();
    view->CompletePendingDevToolsMethods();
    return *view;
  }

  RecordingHost host;
};

}  // namespace nimbo::browser::testing
