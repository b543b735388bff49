// The render endpoint list, the default device and the change listener.
#include "audio/device_list.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "common/debug_log.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::audio {

namespace {

using common::WriteDebugLog;
using platform::DataFlow;
using platform::DeviceRole;
namespace hresult = platform::hresult;

struct DeviceListState {
  // Guards `ids`: the notification thread marks entries while the main thread
  // may be rebuilding the list.
  std::mutex mutex;
  DeviceIdList ids;
  // Main thread only.
  std::unique_ptr<DeviceNotificationClient> client;
  bool registered = false;
  std::function<void()> refresh_needed;
};

DeviceListState& Module() {
  static DeviceListState state;
  return state;
}

bool Failed(std::int32_t hr) { return hr < 0; }

void Check(std::int32_t hr) {
  if (Failed(hr)) throw std::runtime_error(HresultMessage(hr));
}

// The first `kMaxNameLength` UTF-16 units of a name, without cutting a
// surrogate pair in half.
std::string CutName(const std::string& name) {
  std::u16string wide = platform::Utf8ToUtf16(name);
  if (wide.size() <= kMaxNameLength) return name;
  wide.resize(kMaxNameLength);
  if (wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
  return platform::Utf16ToUtf8(wide);
}

// Runs on the main thread, posted by the listener.
void RefreshNeededOnMainThread() {
  DeviceListState& m = Module();
  // A notification that raced with the release must not start an installation
  // run during the close.
  if (!m.client || !m.refresh_needed) return;
  m.refresh_needed();
}

void UnregisterAndFree(DeviceListState& m) {
  if (m.client && m.registered) {
    try {
      m.registered = false;
      platform::Sys().audio->UnregisterNotificationClient(m.client.get());
    } catch (...) {
      // Nothing to report: the client is going away either way.
    }
  }
  m.client.reset();
  m.refresh_needed = nullptr;
}

}  // namespace

std::string HresultMessage(std::int32_t hr) {
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x80004001u: return "Not implemented";
    case 0x80004002u: return "No such interface supported";
    case 0x80004005u: return "Unspecified error";
    case 0x80070005u: return "Access is denied";
    case 0x80070490u: return "Element not found";
    case 0x88890004u: return "The audio endpoint device has been unplugged, or the audio hardware "
                             "or associated hardware resources have been reconfigured, disabled, "
                             "removed, or otherwise made unavailable for use";
    default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "System error 0x%08X", static_cast<unsigned>(hr));
  return text;
}

// --- DeviceNotificationClient ----------------------------------------------------

std::int32_t DeviceNotificationClient::OnDeviceStateChanged(const std::string& device_id,
                                                         std::uint32_t new_state) {
  if (!on_state_changed) return hresult::kNotImpl;
  on_state_changed(device_id, new_state);
  return hresult::kOk;
}

std::int32_t DeviceNotificationClient::OnDeviceAdded(const std::string& device_id) {
  if (!on_device_added) return hresult::kNotImpl;
  on_device_added(device_id);
  return hresult::kOk;
}

std::int32_t DeviceNotificationClient::OnDeviceRemoved(const std::string& device_id) {
  if (!on_device_removed) return hresult::kNotImpl;
  on_device_removed(device_id);
  return hresult::kOk;
}

std::int32_t DeviceNotificationClient::OnDefaultDeviceChanged(DataFlow flow, DeviceRole role,
                                                           const std::string& new_default_id) {
  if (!on_default_device_changed || new_default_id.empty()) return hresult::kNotImpl;
  on_default_device_changed(flow, role, new_default_id);
  return hresult::kOk;
}

std::int32_t DeviceNotificationClient::OnPropertyValueChanged(const std::string& device_id) {
  if (!on_property_value_changed) return hresult::kNotImpl;
  on_property_value_changed(device_id);
  return hresult::kOk;
}

// --- the list -------------------------------------------------------------------

DeviceIdList EnumRenderDevices() {
  platform::AudioEndpoints& audio = *platform::Sys().audio;
  std::vector<platform::AudioEndpoint> endpoints;
  Check(audio.EnumActiveRenderEndpoints(endpoints));
  std::string default_id;
  Check(audio.GetDefaultEndpoint(DataFlow::Render, DeviceRole::Console, default_id));
  std::string default_name;
  for (const platform::AudioEndpoint& endpoint : endpoints) {
    if (endpoint.id == default_id) {
      default_name = endpoint.friendly_name;
      break;
    }
  }
  // The entries keep cut names; the default's name is cut the same way so
  // that a long name still finds itself.
  default_name = CutName(default_name);
  DeviceIdList list;
  list.reserve(endpoints.size());
  for (const platform::AudioEndpoint& endpoint : endpoints) {
    recDeviceID entry;
    entry.DeviceID = endpoint.id;
    entry.Name = CutName(endpoint.friendly_name);
    entry.Default = !default_name.empty() && entry.Name.find(default_name) != std::string::npos;
    list.push_back(std::move(entry));
  }
  return list;
}

void RefreshDeviceIDs() {
  DeviceListState& m = Module();
  // The old list stays readable while the new one is built, so a change
  // notified meanwhile still finds its device; a failed enumeration leaves
  // the list empty.
  DeviceIdList fresh;
  try {
    fresh = EnumRenderDevices();
  } catch (...) {
    const std::lock_guard lock(m.mutex);
    m.ids.clear();
    throw;
  }
  const std::lock_guard lock(m.mutex);
  m.ids = std::move(fresh);
}

void OnDefaultRenderDeviceChanged(DataFlow flow, DeviceRole role,
                                  const std::string& new_default_id) {
  if (flow != DataFlow::Render || role != DeviceRole::Multimedia) return;
  DeviceListState& m = Module();
  bool matched = false;
  {
    const std::lock_guard lock(m.mutex);
    for (recDeviceID& entry : m.ids) {
      entry.Default = entry.DeviceID.find(new_default_id) != std::string::npos;
      matched = matched || entry.Default;
    }
  }
  if (matched) platform::Sys().loop->PostToMainThread(RefreshNeededOnMainThread);
}

DeviceIdList AudioDeviceIDs() {
  DeviceListState& m = Module();
  const std::lock_guard lock(m.mutex);
  return m.ids;
}

bool NotificationClientExists() { return Module().client != nullptr; }

void CreateDeviceList(std::function<void()> refresh_needed) {
  DeviceListState& m = Module();
  // One client per run: a second creation replaces the first cleanly.
  UnregisterAndFree(m);
  m.client = std::make_unique<DeviceNotificationClient>();
  m.client->on_default_device_changed = OnDefaultRenderDeviceChanged;
  m.refresh_needed = std::move(refresh_needed);
  try {
    Check(platform::Sys().audio->RegisterNotificationClient(m.client.get()));
    m.registered = true;
    RefreshDeviceIDs();
  } catch (const std::exception& e) {
    const std::string text = std::string("[AudioDevice_List_Create] - ") + e.what();
    WriteDebugLog(true, text);
    platform::Sys().ui->ShowMessage(text);
  }
}

bool FindDefaultRenderDevice(std::string& name, std::string& key) {
  try {
    RefreshDeviceIDs();
    DeviceListState& m = Module();
    const std::lock_guard lock(m.mutex);
    for (const recDeviceID& entry : m.ids) {
      if (!entry.Default) continue;
      name = entry.Name;
      key = entry.DeviceID;
      for (std::size_t at = key.find(kEndpointIdPrefix); at != std::string::npos;
           at = key.find(kEndpointIdPrefix, at)) {
        key.erase(at, kEndpointIdPrefix.size());
      }
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return std::string("Get_Default_AudioDevice : ") + e.what(); });
    return false;
  }
}

void ReleaseNotificationClient() { UnregisterAndFree(Module()); }

void ResetDeviceList() {
  DeviceListState& m = Module();
  UnregisterAndFree(m);
  const std::lock_guard lock(m.mutex);
  m.ids.clear();
}

}  // namespace nimbo::audio
