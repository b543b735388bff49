// Render endpoints through the Core Audio API: under wine, the two null sinks
// of the private PulseAudio daemon that with_pulse.sh starts, and the device
// keys wine writes for them in the registry.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/win32_audio.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

// Each render device has a subkey under this HKLM key, named by its GUID.
constexpr char kRenderKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

TEST(Win32AudioTest, ActiveRenderEndpointsComeWithIdsNamesAndDeviceKeys) {
  // An empty PULSE_SERVER setting means the test was not started through with_pulse.sh.
  if (test::Setting("PULSE_SERVER").empty()) GTEST_SKIP() << "run through with_pulse.sh";
  // Held for the whole test, because Core Audio calls need COM initialized on the calling thread.
  const ComApartment apartment;
  Win32AudioEndpoints audio;
  std::vector<platform::AudioEndpoint> endpoints;
  ASSERT_EQ(audio.EnumActiveRenderEndpoints(endpoints), S_OK);
  std::vector<std::string> names;
  for (const auto& endpoint : endpoints) names.push_back(endpoint.friendly_name);
  // These are the two null sinks that the daemon provides.
  EXPECT_NE(std::find(names.begin(), names.end(), "NimboA"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "NimboB"), names.end());

  Win32Registry registry;
  for (const auto& endpoint : endpoints) {
    // "{0.0.0.00000000}.{guid}": the guid names the device's key.
    ASSERT_EQ(endpoint.id.rfind("{0.0.0.00000000}.{", 0), 0u) << endpoint.id;
    // An id "{0.0.0.00000000}.{g}" yields "{g}", braces kept, which is the subkey name.
    const std::string guid = endpoint.id.substr(std::string("{0.0.0.00000000}.").size());
    platform::Registry::Key key = 0;
    EXPECT_EQ(registry.OpenKey(platform::RegRoot::LocalMachine, std::string(kRenderKey) + "\\" + guid,
                               platform::reg_access::kRead, key),
              platform::win_error::kSuccess)
        << endpoint.id;
    // key stays 0 when the open fails, so only keys that were actually opened get closed.
    if (key != 0) registry.CloseKey(key);
  }

  std::string default_id;
  ASSERT_EQ(audio.GetDefaultEndpoint(platform::DataFlow::Render, platform::DeviceRole::Multimedia, default_id), S_OK);
  // The default multimedia render device has to be one of the active endpoints.
  EXPECT_TRUE(std::any_of(endpoints.begin(), endpoints.end(),
                          [&](const platform::AudioEndpoint& e) { return e.id == default_id; }))
      << default_id;
}

// Every callback returns S_OK and records nothing; the class serves only as a client to register.
class CountingClient final : public platform::AudioNotificationClient {
 public:
  std::int32_t OnDeviceStateChanged(const std::string&, std::uint32_t) override { return S_OK; }
  std::int32_t OnDeviceAdded(const std::string&) override { return S_OK; }
  std::int32_t OnDeviceRemoved(const std::string&) override { return S_OK; }
  std::int32_t OnDefaultDeviceChanged(platform::DataFlow, platform::DeviceRole, const std::string&) override {
    return S_OK;
  }
  std::int32_t OnPropertyValueChanged(const std::string&) override { return S_OK; }
};

TEST(Win32AudioTest, NotificationClientsRegisterOnceAndUnregister) {
  if (test::Setting("PULSE_SERVER").empty()) GTEST_SKIP() << "run through with_pulse.sh";
  const ComApartment apartment;
  Win32AudioEndpoints audio;
  CountingClient client;
  EXPECT_EQ(audio.RegisterNotificationClient(&client), S_OK);
  // A repeated registration of the same client counts as one, so a single unregister removes it.
  EXPECT_EQ(audio.RegisterNotificationClient(&client), S_OK) << "a second registration of the same client is one";
  EXPECT_EQ(audio.UnregisterNotificationClient(&client), S_OK);
  // The client is already gone, so this second unregister returns E_INVALIDARG.
  EXPECT_EQ(audio.UnregisterNotificationClient(&client), E_INVALIDARG);
  EXPECT_EQ(audio.RegisterNotificationClient(nullptr), E_POINTER);
}

}  // namespace
}  // namespace nimbo::win32
