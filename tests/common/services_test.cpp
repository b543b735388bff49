// The debug log, the message-pumping wait, the settings and the shared state
// on the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "support/fake_platform_test.h"

namespace nimbo::common {
namespace {

class CommonServicesTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override { State().Reset(); }
  void TearDown() override {
    State().Reset();
    FakePlatformTest::TearDown();
  }
};

TEST_F(CommonServicesTest, DebugLineIsExecutableNameAndMessageOnlyWhenEnabled) {
  WriteDebugLog(false, "hidden");
  EXPECT_TRUE(fake.debug.Lines().empty());

  WriteDebugLog(true, "x");
  fake.shell.SetExecutablePath("C:\\Program Files\\Nimbo\\\xEA\xB2\x8C\xEC\x9E\x84.exe");
  WriteDebugLog(true, "RegWriteStr : \xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC");
  EXPECT_EQ(fake.debug.Lines(),
            (std::vector<std::string>{"nimbo.exe : x",
                                      "\xEA\xB2\x8C\xEC\x9E\x84.exe : RegWriteStr : \xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC"}));
}

TEST_F(CommonServicesTest, DebugLinesFromTwoThreadsStayWhole) {
  constexpr int kLines = 200;
  std::thread worker([] {
    for (int i = 0; i < kLines; ++i) WriteDebugLog(true, "worker");
  });
  for (int i = 0; i < kLines; ++i) WriteDebugLog(true, "main");
  worker.join();
  EXPECT_EQ(fake.debug.Count("nimbo.exe : worker"), static_cast<std::size_t>(kLines));
  EXPECT_EQ(fake.debug.Count("nimbo.exe : main"), static_cast<std::size_t>(kLines));
}

TEST_F(CommonServicesTest, WaitPumpsUntilTheTimeIsUp) {
  int fired = 0;
  auto timer = fake.loop.CreateTimer(30, [&] { ++fired; });
  timer->SetEnabled(true);
  const auto start = fake.loop.Now();
  WaitWithMessages(100);
  const auto waited = fake.loop.Now() - start;
  EXPECT_GE(waited, 100u);
  EXPECT_LE(waited, 101u);
  EXPECT_EQ(fired, 3);  // at 30, 60 and 90 ms, inside the wait
}

TEST_F(CommonServicesTest, WaitOfZeroStillPumpsOnce) {
  int runs = 0;
  fake.loop.PostToMainThread([&] { ++runs; });
  const auto start = fake.loop.Now();
  WaitWithMessages(0);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(fake.loop.Now() - start, 1u);
}

TEST_F(CommonServicesTest, WaitSurvivesTheTickCounterWrap) {
  fake.loop.SetNow(0xFFFFFFF0ull);
  WaitWithMessages(100);
  const auto now = fake.loop.Now();
  EXPECT_GE(now, 0xFFFFFFF0ull + 100);
  EXPECT_LE(now, 0xFFFFFFF0ull + 101);
}

TEST_F(CommonServicesTest, SettingsDefaultToTheReferenceServiceAndFollowTheEnvironment) {
  EXPECT_EQ(AdServerHome(), "http://127.0.0.1:18080");
  EXPECT_EQ(PortalHome(), "http://127.0.0.1:18080");
  EXPECT_EQ(IpLookupUrl(), "http://127.0.0.1:18080/json");
  EXPECT_EQ(UpdateServerURL(), "ftp://127.0.0.1:18021/");
  EXPECT_NE(TestNetworkIP(), "127.0.0.1");  // a local run is not in test mode unless asked
  EXPECT_EQ(UpdateUser(), "");
  EXPECT_EQ(UpdatePassword(), "");

  fake.environment.SetVariable("NIMBO_AD_SERVER_HOME", "https://ads.example.com");
  fake.environment.SetVariable("NIMBO_PORTAL_HOME", "https://portal.example.com");
  fake.environment.SetVariable("NIMBO_IP_LOOKUP_URL", "https://ip.example.com/json");
  fake.environment.SetVariable("NIMBO_TEST_NETWORK_IP", "198.51.100.1");
  fake.environment.SetVariable("NIMBO_UPDATE_SERVER_URL", "ftp://files.example.com/nimbo/");
  fake.environment.SetVariable("NIMBO_UPDATE_USER", "updater");
  fake.environment.SetVariable("NIMBO_UPDATE_PASSWORD", "s3cret");
  EXPECT_EQ(AdServerHome(), "https://ads.example.com");
  EXPECT_EQ(PortalHome(), "https://portal.example.com");
  EXPECT_EQ(IpLookupUrl(), "https://ip.example.com/json");
  EXPECT_EQ(TestNetworkIP(), "198.51.100.1");
  EXPECT_EQ(UpdateServerURL(), "ftp://files.example.com/nimbo/");
  EXPECT_EQ(UpdateUser(), "updater");
  EXPECT_EQ(UpdatePassword(), "s3cret");

  // An address set but empty keeps its default; a credential is taken as given.
  fake.environment.SetVariable("NIMBO_PORTAL_HOME", "");
  fake.environment.SetVariable("NIMBO_UPDATE_USER", "");
  EXPECT_EQ(PortalHome(), "http://127.0.0.1:18080");
  EXPECT_EQ(UpdateUser(), "");
}

TEST_F(CommonServicesTest, SharedStateStartsWithItsInitialValuesAndResets) {
  SharedState& state = State();
  EXPECT_EQ(&state, &State());
  EXPECT_EQ(state.AppType, "nimbo");
  EXPECT_EQ(state.BrowserKind, "edge");
  EXPECT_EQ(state.EdgeVersion, "0");
  EXPECT_EQ(state.WebViewVersion, "0");
  EXPECT_FALSE(state.TestMode);
  EXPECT_TRUE(state.AppDir.empty());
  EXPECT_FALSE(state.ServerConfig.has_value());

  state.AppDir = "/Program Files/Nimbo/";
  state.TestMode = true;
  state.ServerConfig = json::ParseLenient(R"({"info":{"ver":"1.0.0.1"}})");
  state.Reset();
  EXPECT_TRUE(state.AppDir.empty());
  EXPECT_FALSE(state.TestMode);
  EXPECT_FALSE(state.ServerConfig.has_value());
}

}  // namespace
}  // namespace nimbo::common
