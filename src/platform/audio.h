// Audio render endpoints: the Core Audio MMDevice API (IMMDeviceEnumerator,
// IMMDevice, IPropertyStore, IMMNotificationClient) on Windows, PulseAudio
// sinks elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nimbo::platform {

enum class DataFlow : int { Render = 0, Capture = 1, All = 2 };       // EDataFlow
enum class DeviceRole : int { Console = 0, Multimedia = 1, Communications = 2 };  // ERole

struct AudioEndpoint {
  std::string id;             // IMMDevice::GetId, "{0.0.0.00000000}.{guid}"
  std::string friendly_name;  // PKEY_Device_FriendlyName
};

// IMMNotificationClient, as the program registers it. The methods run on a
// system thread, never on the main thread. Each returns an HRESULT.
class AudioNotificationClient {
 public:
  virtual ~AudioNotificationClient() = default;
  virtual std::int32_t OnDeviceStateChanged(const std::string& device_id, std::uint32_t new_state) = 0;
  virtual std::int32_t OnDeviceAdded(const std::string& device_id) = 0;
  virtual std::int32_t OnDeviceRemoved(const std::string& device_id) = 0;
  virtual std::int32_t OnDefaultDeviceChanged(DataFlow flow, DeviceRole role,
                                              const std::string& new_default_id) = 0;
  virtual std::int32_t OnPropertyValueChanged(const std::string& device_id) = 0;
};

class AudioEndpoints {
 public:
  virtual ~AudioEndpoints() = default;
  // IMMDeviceEnumerator::EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE) with
  // each device's id and friendly name. Returns the HRESULT.
  virtual std::int32_t EnumActiveRenderEndpoints(std::vector<AudioEndpoint>& endpoints) = 0;
  // IMMDeviceEnumerator::GetDefaultAudioEndpoint(flow, role) + GetId.
  virtual std::int32_t GetDefaultEndpoint(DataFlow flow, DeviceRole role, std::string& id) = 0;
  // RegisterEndpointNotificationCallback. The client must stay alive until
  // UnregisterEndpointNotificationCallback has returned.
  virtual std::int32_t RegisterNotificationClient(AudioNotificationClient* client) = 0;
  virtual std::int32_t UnregisterNotificationClient(AudioNotificationClient* client) = 0;
};

}  // namespace nimbo::platform
