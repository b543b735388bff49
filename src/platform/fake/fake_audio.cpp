#include "platform/fake/fake_audio.h"

#include <algorithm>

#include "platform/fake/fake_util.h"

namespace nimbo::fake {

std::int32_t FakeAudioEndpoints::EnumActiveRenderEndpoints(std::vector<platform::AudioEndpoint>& endpoints) {
  std::int32_t hr = 0;
  {
    const std::lock_guard lock(mutex_);
    hr = enum_result_;
    if (hr == 0) endpoints = endpoints_;
  }
  log_.Add("AudioEnum -> " + HresultText(hr));
  return hr;
}

std::int32_t FakeAudioEndpoints::GetDefaultEndpoint(platform::DataFlow flow, platform::DeviceRole role,
                                                    std::string& id) {
  std::int32_t hr = 0;
  std::string found;
  {
    const std::lock_guard lock(mutex_);
    const auto it = defaults_.find(static_cast<int>(role));
    // Only render endpoints exist in the fake.
    if (flow != platform::DataFlow::Render || it == defaults_.end() || it->second.empty()) {
      hr = kHrNotFound;
    } else {
      found = it->second;
    }
  }
  log_.Add("AudioDefault " + std::to_string(static_cast<int>(flow)) + " " +
           std::to_string(static_cast<int>(role)) + " -> " + HresultText(hr) + " " + found);
  if (hr == 0) id = found;
  return hr;
}

std::int32_t FakeAudioEndpoints::RegisterNotificationClient(platform::AudioNotificationClient* client) {
  std::int32_t hr = 0;
  {
    const std::lock_guard lock(mutex_);
    ++registers_;
    hr = client == nullptr ? kHrInvalidArg : register_result_;
    if (hr == 0) clients_.push_back(client);
  }
  log_.Add("AudioRegister -> " + HresultText(hr));
  return hr;
}

std::int32_t FakeAudioEndpoints::UnregisterNotificationClient(platform::AudioNotificationClient* client) {
  // Waits for a notification in flight, as the real call does.
  const std::lock_guard delivery(delivery_);
  std::int32_t hr = 0;
  {
    const std::lock_guard lock(mutex_);
    ++unregisters_;
    const auto it = std::find(clients_.begin(), clients_.end(), client);
    if (it == clients_.end()) {
      hr = kHrInvalidArg;
    } else {
      clients_.erase(it);
    }
  }
  log_.Add("AudioUnregister -> " + HresultText(hr));
  return hr;
}

void FakeAudioEndpoints::SetEndpoints(std::vector<platform::AudioEndpoint> endpoints) {
  const std::lock_guard lock(mutex_);
  endpoints_ = std::move(endpoints);
}

void FakeAudioEndpoints::SetDefault(const std::string& id) {
  const std::lock_guard lock(mutex_);
  for (const int role : {0, 1, 2}) defaults_[role] = id;
}

void FakeAudioEndpoints::SetDefault(platform::DeviceRole role, const std::string& id) {
  const std::lock_guard lock(mutex_);
  defaults_[static_cast<int>(role)] = id;
}

void FakeAudioEndpoints::SetEnumResult(std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  enum_result_ = hr;
}

void FakeAudioEndpoints::SetRegisterResult(std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  register_result_ = hr;
}

std::vector<std::int32_t> FakeAudioEndpoints::Notify(
    const std::string& what, const std::function<std::int32_t(platform::AudioNotificationClient&)>& call) {
  std::vector<std::int32_t> results;
  std::thread notifier([&] {
    const std::lock_guard delivery(delivery_);
    std::vector<platform::AudioNotificationClient*> clients;
    {
      const std::lock_guard lock(mutex_);
      clients = clients_;
      last_thread_ = std::this_thread::get_id();
    }
    log_.Add("AudioNotify " + what);
    for (auto* client : clients) results.push_back(call(*client));
  });
  notifier.join();
  return results;
}

std::vector<std::int32_t> FakeAudioEndpoints::FireDefaultDeviceChanged(platform::DataFlow flow,
                                                                       platform::DeviceRole role,
                                                                       const std::string& new_default_id) {
  return Notify("DefaultDeviceChanged " + std::to_string(static_cast<int>(flow)) + " " +
                    std::to_string(static_cast<int>(role)) + " " + new_default_id,
                [&](platform::AudioNotificationClient& c) {
                  return c.OnDefaultDeviceChanged(flow, role, new_default_id);
                });
}

std::vector<std::int32_t> FakeAudioEndpoints::FireDeviceAdded(const std::string& id) {
  return Notify("DeviceAdded " + id, [&](platform::AudioNotificationClient& c) { return c.OnDeviceAdded(id); });
}

std::vector<std::int32_t> FakeAudioEndpoints::FireDeviceRemoved(const std::string& id) {
  return Notify("DeviceRemoved " + id,
                [&](platform::AudioNotificationClient& c) { return c.OnDeviceRemoved(id); });
}

std::vector<std::int32_t> FakeAudioEndpoints::FireDeviceStateChanged(const std::string& id,
                                                                     std::uint32_t new_state) {
  return Notify("DeviceStateChanged " + id + " " + std::to_string(new_state),
                [&](platform::AudioNotificationClient& c) { return c.OnDeviceStateChanged(id, new_state); });
}

std::vector<std::int32_t> FakeAudioEndpoints::FirePropertyValueChanged(const std::string& id) {
  return Notify("PropertyValueChanged " + id,
                [&](platform::AudioNotificationClient& c) { return c.OnPropertyValueChanged(id); });
}

std::vector<platform::AudioNotificationClient*> FakeAudioEndpoints::RegisteredClients() const {
  const std::lock_guard lock(mutex_);
  return clients_;
}

int FakeAudioEndpoints::RegisterCount() const {
  const std::lock_guard lock(mutex_);
  return registers_;
}

int FakeAudioEndpoints::UnregisterCount() const {
  const std::lock_guard lock(mutex_);
  return unregisters_;
}

std::thread::id FakeAudioEndpoints::LastNotificationThread() const {
  const std::lock_guard lock(mutex_);
  return last_thread_;
}

}  // namespace nimbo::fake
