// A main window stand-in for the handshake and the update, on the fake platform.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/shared_state.h"
#include "server/handshake.h"
#include "server/update.h"
#include "support/fake_platform_test.h"

namespace nimbo::server::testing {

// Supplies the fixture for the fake-platform handshake and update tests. RecordingServerHost
// appends one readable line per ServerHost call to calls, so tests can assert the exact sequence,
// returns bootstrap_result from StartBrowserRuntime so a test can make the browser start fail, and
// takes TestMode from the shared state. ServerTest resets the shared state, fills in the program
// folder, version and machine values, and sets the ad server and update server settings in the
// fake environment; its destructor resets the state again.
class RecordingServerHost : public ServerHost {
 public:
  explicit RecordingServerHost(platform::MainWindow& window) : window_(window) {}
  platform::MainWindow& MainWindow() override { return window_; }
  bool TestMode() const override { return common::State().TestMode; }
  bool StartBrowserRuntime() override {
    calls.push_back("StartBrowserRuntime");
    return bootstrap_result;
  }
  void ShowView(const std::string& view_type, int scale) override {
    calls.push_back("ShowView " + view_type + " " + std::to_string(scale));
  }
  void ClearTitleLoaded() override { calls.push_back("ClearTitleLoaded"); }
  void NavigateTitleView(const std::string& url) override { calls.push_back("NavigateTitleView " + url); }
  UpdateStatusWindow& StatusForm() override { return status; }

  std::vector<std::string> calls;
  bool bootstrap_result = true;
  UpdateStatusWindow status;

 private:
  platform::MainWindow& window_;
};

class ServerTest : public nimbo::testing::FakePlatformTest {
 protected:
  // fake.ui belongs to the FakePlatformTest base, so it exists before host is built from its
  // window.
  ServerTest() : host(fake.ui.CreateMainWindow()) {
    common::State().Reset();
    common::State().AppDir = "/Program Files/Nimbo/";
    common::State().AppVersion = "1.0.2602.900";
    common::State().MacAddress = "00:1A:2B:3C:4D:5E";
    common::State().PublicIP = "198.51.100.4";
    common::State().EdgeVersion = "120";
    common::State().WebViewVersion = "121";
    fake.environment.SetVariable("NIMBO_AD_SERVER_HOME", "http://ads.example:8080");
    fake.environment.SetVariable("NIMBO_UPDATE_SERVER_URL", "ftp://updates.example:2121/files/");
    fake.environment.SetVariable("NIMBO_UPDATE_USER", "nimbo-updates");
    fake.environment.SetVariable("NIMBO_UPDATE_PASSWORD", "s3cr3t-pw");
  }
  ~ServerTest() override { common::State().Reset(); }

  // The handshake address expected from the NIMBO_AD_SERVER_HOME value set above plus the
  // handshake path.
  static constexpr const char* kConfigUrl = "http://ads.example:8080/inst/mivex_ott.html?apptype=nimbo";

  RecordingServerHost host;
};

}  // namespace nimbo::server::testing
