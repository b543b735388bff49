// The debug log, the message-pumping wait, the settings and the shared state
// on the fake platform.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/debug_log.h"
#include "common/logger.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/text.h"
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

// The debug log is a front end of the process's one logger: a process that
// replaces the sink gets the program's lines there, whole and with their
// executable name; installing a platform makes its debug channel the sink.
TEST_F(CommonServicesTest, DebugLinesGoThroughTheProcessLogger) {
  std::vector<std::string> elsewhere;
  SetLogSink([&](std::string_view line) { elsewhere.emplace_back(line); });
  WriteDebugLog(true, "to the replaced sink");
  WriteDebugLog(false, "hidden");
  EXPECT_EQ(elsewhere, std::vector<std::string>{"nimbo.exe : to the replaced sink"});
  EXPECT_FALSE(fake.debug.Contains("to the replaced sink"));

  platform::Install(&fake.platform());
  WriteDebugLog(true, "back at the debug channel");
  EXPECT_TRUE(fake.debug.Contains("nimbo.exe : back at the debug channel"));
  EXPECT_EQ(elsewhere.size(), 1u);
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

// A test build: the environment overrides every setting.
TEST_F(CommonServicesTest, SettingsDefaultToTheReferenceServiceAndFollowTheEnvironment) {
  constexpr auto kTest = SettingsKind::Test;
  EXPECT_EQ(AdServerHome(kTest), "http://127.0.0.1:18080");
  EXPECT_EQ(PortalHome(kTest), "http://127.0.0.1:18080");
  EXPECT_EQ(IpLookupUrl(kTest), "http://127.0.0.1:18080/json");
  EXPECT_EQ(UpdateServerURL(kTest), "ftp://127.0.0.1:18021/");
  EXPECT_NE(TestNetworkIP(kTest), "127.0.0.1");  // a local run is not in test mode unless asked
  EXPECT_EQ(UpdateUser(kTest), "");
  EXPECT_EQ(UpdatePassword(kTest), "");

  fake.environment.SetVariable("NIMBO_AD_SERVER_HOME", "https://ads.example.com");
  fake.environment.SetVariable("NIMBO_PORTAL_HOME", "https://portal.example.com");
  fake.environment.SetVariable("NIMBO_IP_LOOKUP_URL", "https://ip.example.com/json");
  fake.environment.SetVariable("NIMBO_TEST_NETWORK_IP", "198.51.100.1");
  fake.environment.SetVariable("NIMBO_UPDATE_SERVER_URL", "ftp://files.example.com/nimbo/");
  fake.environment.SetVariable("NIMBO_UPDATE_USER", "updater");
  fake.environment.SetVariable("NIMBO_UPDATE_PASSWORD", "s3cret");
  EXPECT_EQ(AdServerHome(kTest), "https://ads.example.com");
  EXPECT_EQ(PortalHome(kTest), "https://portal.example.com");
  EXPECT_EQ(IpLookupUrl(kTest), "https://ip.example.com/json");
  EXPECT_EQ(TestNetworkIP(kTest), "198.51.100.1");
  EXPECT_EQ(UpdateServerURL(kTest), "ftp://files.example.com/nimbo/");
  EXPECT_EQ(UpdateUser(kTest), "updater");
  EXPECT_EQ(UpdatePassword(kTest), "s3cret");

  // An address set but empty keeps its default; a credential is taken as given.
  fake.environment.SetVariable("NIMBO_PORTAL_HOME", "");
  fake.environment.SetVariable("NIMBO_UPDATE_USER", "");
  EXPECT_EQ(PortalHome(kTest), "http://127.0.0.1:18080");
  EXPECT_EQ(UpdateUser(kTest), "");
}

// Each setting with its accessor, its built-in value and an override value.
struct SettingRow {
  const char* name;
  std::string (*read)(SettingsKind);
  const char* built_in;
  const char* override_value;
};

const SettingRow kSettingRows[] = {
    {"NIMBO_AD_SERVER_HOME", AdServerHome, "http://127.0.0.1:18080", "https://ads.example.com"},
    {"NIMBO_PORTAL_HOME", PortalHome, "http://127.0.0.1:18080", "https://portal.example.com"},
    {"NIMBO_IP_LOOKUP_URL", IpLookupUrl, "http://127.0.0.1:18080/json", "https://ip.example.com/json"},
    {"NIMBO_TEST_NETWORK_IP", TestNetworkIP, "203.0.113.7", "198.51.100.1"},
    {"NIMBO_UPDATE_SERVER_URL", UpdateServerURL, "ftp://127.0.0.1:18021/", "ftp://files.example.com/nimbo/"},
    {"NIMBO_UPDATE_USER", UpdateUser, "", "updater"},
    {"NIMBO_UPDATE_PASSWORD", UpdatePassword, "", "s3cret"},
};

constexpr auto kMachine = platform::RegRoot::LocalMachine;
constexpr auto kUser = platform::RegRoot::CurrentUser;

// A release build runs elevated: what the standard user can set (the
// environment, HKEY_CURRENT_USER) changes nothing; HKEY_LOCAL_MACHINE does.
TEST_F(CommonServicesTest, AReleaseBuildIgnoresTheEnvironmentAndTheUsersRegistry) {
  for (const SettingRow& row : kSettingRows) {
    fake.environment.SetVariable(row.name, std::string("env-") + row.override_value);
    fake.registry.SeedString(kUser, kMachineSettingsKey, row.name, std::string("hkcu-") + row.override_value);
  }
  for (const SettingRow& row : kSettingRows) {
    EXPECT_EQ(row.read(SettingsKind::Release), row.built_in) << row.name;
    // The same environment is honoured by a test build.
    EXPECT_EQ(row.read(SettingsKind::Test), std::string("env-") + row.override_value) << row.name;
  }
  for (const SettingRow& row : kSettingRows) {
    fake.registry.SeedString(kMachine, kMachineSettingsKey, row.name, row.override_value);
  }
  for (const SettingRow& row : kSettingRows) {
    EXPECT_EQ(row.read(SettingsKind::Release), row.override_value) << row.name;
    // A test build keeps taking the environment, as before.
    EXPECT_EQ(row.read(SettingsKind::Test), std::string("env-") + row.override_value) << row.name;
  }
  // Nothing was written while reading.
  EXPECT_TRUE(fake.registry.Writes().empty());
}

TEST_F(CommonServicesTest, AReleaseBuildTakesOnlyPlainStringsFromTheMachineKey) {
  // REG_EXPAND_SZ would expand the environment; other types are no text.
  fake.registry.Seed(kMachine, kMachineSettingsKey, "NIMBO_AD_SERVER_HOME",
                     {platform::RegType::ExpandSz, platform::RegSzBytes("%NIMBO_HOST%")});
  fake.registry.SeedDword(kMachine, kMachineSettingsKey, "NIMBO_PORTAL_HOME", 1);
  fake.environment.SetVariable("NIMBO_HOST", "http://evil.example");
  EXPECT_EQ(AdServerHome(SettingsKind::Release), "http://127.0.0.1:18080");
  EXPECT_EQ(PortalHome(SettingsKind::Release), "http://127.0.0.1:18080");
  EXPECT_TRUE(fake.debug.Contains(
      "Setting : HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo\\NIMBO_AD_SERVER_HOME is not a REG_SZ value; the built-in "
      "setting stays"));

  // An address set but empty keeps its default; a credential is taken as given.
  fake.registry.SeedString(kMachine, kMachineSettingsKey, "NIMBO_IP_LOOKUP_URL", "");
  fake.registry.SeedString(kMachine, kMachineSettingsKey, "NIMBO_UPDATE_USER", "");
  fake.environment.SetVariable("NIMBO_UPDATE_USER", "from-the-environment");
  EXPECT_EQ(IpLookupUrl(SettingsKind::Release), "http://127.0.0.1:18080/json");
  EXPECT_EQ(UpdateUser(SettingsKind::Release), "");
  // A value stored without its terminating NUL is read whole.
  fake.registry.Seed(kMachine, kMachineSettingsKey, "NIMBO_TEST_NETWORK_IP",
                     {platform::RegType::Sz, platform::Utf16ToBytes(u"192.0.2.9")});
  EXPECT_EQ(TestNetworkIP(SettingsKind::Release), "192.0.2.9");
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
