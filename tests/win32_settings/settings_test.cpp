// A release build started with NIMBO_* variables in its environment (and
// values under HKEY_CURRENT_USER\SOFTWARE\Nimbo) ignores them and takes only
// HKEY_LOCAL_MACHINE\SOFTWARE\Nimbo; a test build still honours the
// environment. On the real win32 environment and registry.
#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"
#include "server/update_key.h"
#include "support/registry_seed.h"

// After the platform headers: its macros (DeleteFile, MoveFile) would rename
// their methods.
#include <windows.h>

namespace nimbo::common {
namespace {

constexpr auto kRelease = SettingsKind::Release;
constexpr auto kTest = SettingsKind::Test;

class Win32SettingsTest : public ::testing::Test {
 protected:
  Win32SettingsTest() { platform::Install(&win32_.Get()); }
  ~Win32SettingsTest() override {
    ::SetEnvironmentVariableW(L"NIMBO_AD_SERVER_HOME", nullptr);
    ::SetEnvironmentVariableW(L"NIMBO_UPDATE_PUBLIC_KEY", nullptr);
    // Only what the test wrote goes: the key may hold other things of the
    // machine's (the record of the folders the program made, for one), and
    // a key with subkeys cannot be deleted whole.
    platform::Registry& registry = *platform::Sys().registry;
    for (const auto root : {platform::RegRoot::LocalMachine, platform::RegRoot::CurrentUser}) {
      platform::Registry::Key key = 0;
      if (registry.OpenKey(root, kMachineSettingsKey, platform::reg_access::kSetValue | platform::reg_access::kWow64_64Key, key) != platform::win_error::kSuccess) {
        continue;
      }
      for (const char* name : {"NIMBO_AD_SERVER_HOME", "NIMBO_UPDATE_PUBLIC_KEY"}) registry.DeleteValue(key, name);
      registry.CloseKey(key);
      registry.DeleteKey(root, kMachineSettingsKey);  // when nothing else is left in it
    }
    platform::Install(nullptr);
  }
  static void Write(platform::RegRoot root, const std::string& name, const std::string& text) {
    EXPECT_TRUE(testing::SeedString(*platform::Sys().registry, root, kMachineSettingsKey, name, text)) << name;
  }

  win32::Win32Platform win32_;
};

TEST_F(Win32SettingsTest, AReleaseBuildIgnoresTheEnvironmentAndHkcuATestBuildHonoursTheEnvironment) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"NIMBO_AD_SERVER_HOME", L"http://from-the-environment.example"));
  Write(platform::RegRoot::CurrentUser, "NIMBO_AD_SERVER_HOME", "http://from-hkcu.example");
  EXPECT_EQ(AdServerHome(kRelease), "http://127.0.0.1:18080");
  EXPECT_EQ(AdServerHome(kTest), "http://from-the-environment.example");

  Write(platform::RegRoot::LocalMachine, "NIMBO_AD_SERVER_HOME", "http://from-hklm.example");
  EXPECT_EQ(AdServerHome(kRelease), "http://from-hklm.example");
  EXPECT_EQ(AdServerHome(kTest), "http://from-the-environment.example");
}

TEST_F(Win32SettingsTest, AReleaseBuildKeepsItsUpdateKey) {
  const std::wstring other = L"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"NIMBO_UPDATE_PUBLIC_KEY", other.c_str()));
  Write(platform::RegRoot::LocalMachine, "NIMBO_UPDATE_PUBLIC_KEY", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  const auto release_key = server::UpdatePublicKey(kRelease);
  ASSERT_TRUE(release_key.has_value());
  EXPECT_EQ(crypto::Base64(*release_key), server::BuiltInUpdatePublicKey());
  const auto test_key = server::UpdatePublicKey(kTest);
  ASSERT_TRUE(test_key.has_value());
  EXPECT_EQ(crypto::Base64(*test_key), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}

}  // namespace
}  // namespace nimbo::common
