// The list of active audio render endpoints as the system's audio API reports
// it, which of them is the default, and the listener for default-device
// changes (uCallback).
//
// Threads. The notification client's methods run on a system notification
// thread. The device list is shared between that thread and the main thread,
// so every access to it takes the list's mutex. The listener never calls
// into the audio API and never touches the window: when a change concerns
// a listed device it posts work to the main thread, and that work (on the
// main thread) asks for the device refresh. The client is registered once,
// when the list is created, and unregistered before it is freed, so no
// notification can reach a freed client.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio.h"

namespace nimbo::audio {

// The prefix of an endpoint id that the registry's device key names leave out.
inline constexpr std::string_view kEndpointIdPrefix = "{0.0.0.00000000}.";
// Friendly names are kept to this many UTF-16 characters.
inline constexpr std::size_t kMaxNameLength = 127;

// One active render endpoint.
struct recDeviceID {
  std::string DeviceID;  // the endpoint id, e.g. "{0.0.0.00000000}.{guid}"
  std::string Name;      // friendly name, at most kMaxNameLength UTF-16 units
  bool Default = false;
  friend bool operator==(const recDeviceID&, const recDeviceID&) = default;
};
using DeviceIdList = std::vector<recDeviceID>;

// The notification client the program registers. Each notification calls its
// callback and returns S_OK, or returns E_NOTIMPL when no callback is set.
// Callbacks are set before registration and not changed afterwards.
class DeviceNotificationClient final : public platform::AudioNotificationClient {
 public:
  using DeviceStateChangedHandler = std::function<void(const std::string& device_id, std::uint32_t state)>;
  using DeviceAddedHandler = std::function<void(const std::string& device_id)>;
  using DeviceRemovedHandler = std::function<void(const std::string& device_id)>;
  using DefaultDeviceChangedHandler = std::function<void(platform::DataFlow flow, platform::DeviceRole role,
                                                const std::string& new_default_id)>;
  using PropertyValueChangedHandler = std::function<void(const std::string& device_id)>;

  DeviceStateChangedHandler on_state_changed;
  DeviceAddedHandler on_device_added;
  DeviceRemovedHandler on_device_removed;
  DefaultDeviceChangedHandler on_default_device_changed;
  PropertyValueChangedHandler on_property_value_changed;

  std::int32_t OnDeviceStateChanged(const std::string& device_id, std::uint32_t new_state) override;
  std::int32_t OnDeviceAdded(const std::string& device_id) override;
  std::int32_t OnDeviceRemoved(const std::string& device_id) override;
  // E_NOTIMPL without calling anything when the new default id is empty (the
  // last device went away).
  std::int32_t OnDefaultDeviceChanged(platform::DataFlow flow, platform::DeviceRole role,
                                      const std::string& new_default_id) override;
  std::int32_t OnPropertyValueChanged(const std::string& device_id) override;
};

// Creates and registers the notification client and fills the device list.
// `refresh_needed` runs on the main thread after a default-device change that
// matched a listed device (the caller arms its device-refresh timer there).
// A failure is logged and shown in a message box; the client stays.
void CreateDeviceList(std::function<void()> refresh_needed);

// Refreshes the list and reports the first entry marked default: its name and
// its id without the "{0.0.0.00000000}." prefix (the registry's device key
// name). False when none is marked or the list cannot be read.
bool FindDefaultRenderDevice(std::string& name, std::string& key);

// Unregisters and frees the notification client; failures are swallowed.
void ReleaseNotificationClient();

bool NotificationClientExists();

// A copy of the current list (safe from any thread).
DeviceIdList AudioDeviceIDs();

// --- the steps, for tests -----------------------------------------------------

// Enumerates the active render endpoints and marks as default every entry
// whose name contains the default console endpoint's name. Throws
// std::runtime_error with the system's text when a call fails.
DeviceIdList EnumRenderDevices();
// Replaces the list with a fresh enumeration (empty when that throws).
void RefreshDeviceIDs();
// The listener: for a new multimedia render default, re-marks the entries
// whose id contains the new id and, when one matched, asks for a refresh.
void OnDefaultRenderDeviceChanged(platform::DataFlow flow, platform::DeviceRole role,
                                  const std::string& new_default_id);
// The system's text for an HRESULT.
std::string HresultMessage(std::int32_t hr);

// Frees the client (unregistering it) and empties the list: a new process.
void ResetDeviceList();

}  // namespace nimbo::audio
