// Audio render endpoints through the Core Audio MMDevice API.
//
// COM must be initialised on the threads that call in (the platform does it
// for the main thread). Notifications arrive on the system's own
// notification thread, as the interface says; the program's client moves
// what it needs to the main thread itself.
#pragma once

#include <map>
#include <mutex>

#include "platform/audio.h"
#include "platform/win32/win32_util.h"

struct IMMDeviceEnumerator;

namespace nimbo::win32 {

class Win32AudioEndpoints final : public platform::AudioEndpoints {
 public:
  Win32AudioEndpoints();
  ~Win32AudioEndpoints() override;
  Win32AudioEndpoints(const Win32AudioEndpoints&) = delete;
  Win32AudioEndpoints& operator=(const Win32AudioEndpoints&) = delete;

  // IMMDeviceEnumerator::EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE),
  // each device's GetId and PKEY_Device_FriendlyName.
  std::int32_t EnumActiveRenderEndpoints(std::vector<platform::AudioEndpoint>& endpoints) override;
  // GetDefaultAudioEndpoint + GetId.
  std::int32_t GetDefaultEndpoint(platform::DataFlow flow, platform::DeviceRole role, std::string& id) override;
  // RegisterEndpointNotificationCallback with a COM object that hands each
  // call to the client (ids as UTF-8, a missing default as "").
  std::int32_t RegisterNotificationClient(platform::AudioNotificationClient* client) override;
  std::int32_t UnregisterNotificationClient(platform::AudioNotificationClient* client) override;

 private:
  class Bridge;
  std::mutex mutex_;
  ComRef<IMMDeviceEnumerator> enumerator_;  // made at the first registration
  std::map<platform::AudioNotificationClient*, ComRef<Bridge>> bridges_;
};

}  // namespace nimbo::win32
