// Fake Core Audio endpoints: the active render endpoints, the default ones,
// failure switches, and notifications fired from another thread.
//
// The notification drivers (FireDefaultDeviceChanged, ...) start a
// std::thread, call every registered client on it and join it before they
// return, so the program's hand-over from the notification thread to the
// main thread is really exercised: whatever the client posts to the main
// thread runs at the next ProcessMessages / RunFor of the fake loop. An
// unregistered client gets no call once UnregisterNotificationClient has
// returned (it waits for a notification in flight).
//
// Operation log lines: "AudioEnum -> <hr>", "AudioDefault <flow> <role> -> <hr> <id>",
// "AudioRegister -> <hr>", "AudioUnregister -> <hr>",
// "AudioNotify <what> <arguments>" (from the notification thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/fake/operation_log.h"

namespace nimbo::fake {

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): GetDefaultAudioEndpoint with no device.
inline constexpr std::int32_t kHrNotFound = static_cast<std::int32_t>(0x80070490);
// E_INVALIDARG.
inline constexpr std::int32_t kHrInvalidArg = static_cast<std::int32_t>(0x80070057);

class FakeAudioEndpoints : public platform::AudioEndpoints {
 public:
  explicit FakeAudioEndpoints(OperationLog& log) : log_(log) {}

  std::int32_t EnumActiveRenderEndpoints(std::vector<platform::AudioEndpoint>& endpoints) override;
  std::int32_t GetDefaultEndpoint(platform::DataFlow flow, platform::DeviceRole role, std::string& id) override;
  std::int32_t RegisterNotificationClient(platform::AudioNotificationClient* client) override;
  std::int32_t UnregisterNotificationClient(platform::AudioNotificationClient* client) override;

  // --- test drivers: devices ---------------------------------------------------
  void SetEndpoints(std::vector<platform::AudioEndpoint> endpoints);
  // The default render endpoint for every role ("" : none, GetDefaultEndpoint
  // fails with kHrNotFound).
  void SetDefault(const std::string& id);
  // The default render endpoint for one role.
  void SetDefault(platform::DeviceRole role, const std::string& id);
  // Failure switches (S_OK = 0 to clear).
  void SetEnumResult(std::int32_t hr);
  void SetRegisterResult(std::int32_t hr);

  // --- test drivers: notifications (each runs on a new thread, joined) ---------
  // Returns each registered client's HRESULT, in registration order.
  std::vector<std::int32_t> FireDefaultDeviceChanged(platform::DataFlow flow, platform::DeviceRole role,
                                                     const std::string& new_default_id);
  std::vector<std::int32_t> FireDeviceAdded(const std::string& id);
  std::vector<std::int32_t> FireDeviceRemoved(const std::string& id);
  std::vector<std::int32_t> FireDeviceStateChanged(const std::string& id, std::uint32_t new_state);
  std::vector<std::int32_t> FirePropertyValueChanged(const std::string& id);
  // Any call on every registered client, from another thread.
  std::vector<std::int32_t> Notify(const std::string& what,
                                   const std::function<std::int32_t(platform::AudioNotificationClient&)>& call);

  // --- inspection ---------------------------------------------------------------
  std::vector<platform::AudioNotificationClient*> RegisteredClients() const;
  int RegisterCount() const;
  int UnregisterCount() const;
  // The thread the last notification ran on (never the caller's).
  std::thread::id LastNotificationThread() const;

 private:
  OperationLog& log_;
  mutable std::mutex mutex_;
  std::recursive_mutex delivery_;  // held while clients are being called
  std::vector<platform::AudioEndpoint> endpoints_;
  std::map<int, std::string> defaults_;  // by role
  std::int32_t enum_result_ = 0;
  std::int32_t register_result_ = 0;
  std::vector<platform::AudioNotificationClient*> clients_;
  int registers_ = 0;
  int unregisters_ = 0;
  std::thread::id last_thread_;
};

}  // namespace nimbo::fake
