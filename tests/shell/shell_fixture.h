// The fixture of the shell's unit tests: a fresh fake platform, the shared
// state with a server configuration as the handshake leaves it, and the main
// window built on top (its creation handler is not run unless a test asks).
#pragma once

#include <memory>
#include <string>

#include "browser/browser_frame.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "shell/portal_window.h"
#include "soundboost/equalizer.h"
#include "support/fake_platform_test.h"
#include "support/json_strict.h"

namespace nimbo::shell::testing {

inline constexpr const char* kServerConfig = R"({"info":{
  "ver":"1.0.0.0",
  "nimbo_url":"http://127.0.0.1:18080/portal","nimbo_url_test":"http://127.0.0.1:18080/portal_test",
  "top_height":40,"scale":0,"nimbo_width":1200,"nimbo_height":800,
  "section_url":"http://127.0.0.1:18080/section","section_url_test":"http://127.0.0.1:18080/section_test",
  "soundboost_url":"http://127.0.0.1:18080/soundboost","soundboost_url_test":"http://127.0.0.1:18080/soundboost_test",
  "ott_url":"http://127.0.0.1:18080/ott","ott_url_test":"http://127.0.0.1:18080/ott_test",
  "netflix":{"home":"https://www.netflix.com/kr/"},
  "switch":{"home":"--user-data-dir=/tmp/x"},
  "local":{"home":"file:///etc/passwd"},
  "nohome":{"url":"https://example.com/"}
}})";

class ShellTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override {
    common::State().Reset();
    soundboost::ResetState();
    common::State().AppDir = "/Program Files/Nimbo/";
    common::State().ServerConfig = json::ParseStrict(kServerConfig);
    fake.webviews.FakeLoader().CompleteInitialization();
    window = std::make_unique<PortalWindow>();
  }

  void TearDown() override {
    window.reset();
    soundboost::ResetState();
    common::State().Reset();
    FakePlatformTest::TearDown();
  }

  fake::FakeMainWindow& Form() { return *fake.ui.Window(); }

  // The title view, created and showing the title page; with loaded, its
  // first navigation has completed (which also opens the start-up view).
  fake::FakeWebViewState& ReadyTitle(bool loaded = true) {
    window->NavigateTitleView(common::AdServerHome() + "/sound_booster/navi.html");
    window->OnShow();
    fake::FakeWebViewState& title = *fake.webviews.Find("WVBrowser_Title");
    title.CompleteCreation();
    title.CompletePendingDevToolsMethods();
    if (loaded) title.CompleteNavigation();
    return title;
  }

  // The view of a card (null when the card does not exist).
  fake::FakeWebViewState* CardView(const browser::BrowserCard* card) {
    return card == nullptr ? nullptr : fake.webviews.InHost(card->Card());
  }
  fake::FakeWebViewState* PortalView() { return CardView(window->Views().PortalCard()); }
  fake::FakeWebViewState* SectionView() { return CardView(window->Views().SectionCard()); }

  // The portal card, created on the portal page and ready for scripts.
  fake::FakeWebViewState& ReadyPortal() {
    window->Views().ShowPortalCard("http://127.0.0.1:18080/portal");
    fake::FakeWebViewState& view = *PortalView();
    view.CompleteCreation();
    view.CompletePendingDevToolsMethods();
    return view;
  }

  std::unique_ptr<PortalWindow> window;
};

}  // namespace nimbo::shell::testing
