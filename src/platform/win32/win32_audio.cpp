/*
 * Lists the active render endpoints and reads a default endpoint's id, each time through a fresh
 * MMDevice enumerator, and turns the system's endpoint notifications into calls on the program's
 * clients. Each registered client gets its own Bridge, kept in bridges_ under its pointer and
 * registered on one enumerator_ that lives from the first registration until destruction. Every
 * access to bridges_ and enumerator_ happens under mutex_. Ids and names are narrowed to UTF-8,
 * and a failing HRESULT is returned unchanged as the int32 result.
 */
#include "platform/win32/win32_audio.h"

#include "platform/win32/win32_util.h"
// After win32_util.h, which brings in <windows.h> the backend's way.
#include "platform/win32/com_object.h"

// After windows.h, and with INITGUID for the property key (its definition is
// "select any", so more than one translation unit may hold it).
#include <initguid.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

namespace nimbo::win32 {

namespace {

// The MMDeviceEnumerator class id, {BCDE0395-E52F-467C-8E3D-C4579291692E}
// (mmdeviceapi.h of the Windows SDK 10.0.19041).
DEFINE_GUID(kClsidMMDeviceEnumerator, 0xBCDE0395, 0xE52F, 0x467C, 0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E);

// The new enumerator's reference lands in the caller's ComRef through PutVoid; on failure the
// HRESULT is all the caller gets.
HRESULT MakeEnumerator(ComRef<IMMDeviceEnumerator>& enumerator) {
  return ::CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            enumerator.PutVoid());
}

// Reports success or failure through hr rather than the result, so the caller must test hr; an
// empty string alone does not tell a failure apart.
std::string TakeId(IMMDevice* device, HRESULT& hr) {
  wchar_t* id = nullptr;
  hr = device->GetId(&id);
  // Nothing was allocated on this path, so returning early frees nothing.
  if (FAILED(hr) || id == nullptr) return {};
  std::string text = Narrow(id);
  ::CoTaskMemFree(id);
  return text;
}

// Every failure gives an empty name and no error, so an endpoint whose store or name cannot be
// read is still listed, just without a name.
std::string FriendlyName(IMMDevice* device) {
  ComRef<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.Put()))) return {};
  // Init before GetValue and Clear after it release whatever GetValue put into the variant,
  // whether or not it had the expected type.
  PROPVARIANT value;
  ::PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR &&
      value.pwszVal != nullptr) {
    name = Narrow(value.pwszVal);
  }
  ::PropVariantClear(&value);
  return name;
}

// A null id, which a notification may carry, becomes an empty string so the client always receives
// a string.
std::string IdText(LPCWSTR id) { return id == nullptr ? std::string() : Narrow(id); }

}  // namespace

// The IMMNotificationClient the system calls; forwards to the program's client.
class Win32AudioEndpoints::Bridge final : public ComObject<Bridge, IMMNotificationClient> {
 public:
  // The client is not owned; it has to stay valid for as long as its Bridge is registered.
  explicit Bridge(platform::AudioNotificationClient* client) : client_(client) {}

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    return client_->OnDeviceStateChanged(IdText(id), state);
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override { return client_->OnDeviceAdded(IdText(id)); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override { return client_->OnDeviceRemoved(IdText(id)); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override {
    // The casts rely on platform::DataFlow and platform::DeviceRole having the same numbering as
    // EDataFlow and ERole.
    return client_->OnDefaultDeviceChanged(static_cast<platform::DataFlow>(flow), static_cast<platform::DeviceRole>(role),
                                           IdText(id));
  }
  // The property key is dropped, so the client learns only which device changed, not which
  // property.
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY /*key*/) override {
    return client_->OnPropertyValueChanged(IdText(id));
  }

 private:
  // Only Release ends it.
  friend class ComObject<Bridge, IMMNotificationClient>;
  ~Bridge() = default;
  platform::AudioNotificationClient* client_;
};

Win32AudioEndpoints::Win32AudioEndpoints() = default;

Win32AudioEndpoints::~Win32AudioEndpoints() {
  const std::lock_guard lock(mutex_);
  // Every bridge is unregistered before the enumerator is released. When no client was ever
  // registered, bridges_ is empty and the null enumerator_ is never touched.
  for (auto& [client, bridge] : bridges_) enumerator_->UnregisterEndpointNotificationCallback(bridge.get());
  bridges_.clear();
  enumerator_.Reset();
}

// The endpoints are collected in a local list and moved into the caller's vector only after every
// device succeeds, so a failure leaves the vector as it was. A device whose id cannot be read
// aborts the whole call; a missing name does not.
std::int32_t Win32AudioEndpoints::EnumActiveRenderEndpoints(std::vector<platform::AudioEndpoint>& endpoints) {
  ComApartment apartment;
  ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = MakeEnumerator(enumerator);
  if (FAILED(hr)) return hr;
  ComRef<IMMDeviceCollection> collection;
  hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.Put());
  if (FAILED(hr)) return hr;
  UINT count = 0;
  hr = collection->GetCount(&count);
  if (FAILED(hr)) return hr;
  std::vector<platform::AudioEndpoint> list;
  for (UINT i = 0; i < count; ++i) {
    ComRef<IMMDevice> device;
    if (FAILED(hr = collection->Item(i, device.Put()))) return hr;
    platform::AudioEndpoint endpoint;
    endpoint.id = TakeId(device.get(), hr);
    if (FAILED(hr)) return hr;
    endpoint.friendly_name = FriendlyName(device.get());
    list.push_back(std::move(endpoint));
  }
  endpoints = std::move(list);
  return S_OK;
}

// id is assigned only on success, so the caller's string is unchanged on any failure.
std::int32_t Win32AudioEndpoints::GetDefaultEndpoint(platform::DataFlow flow, platform::DeviceRole role,
                                                     std::string& id) {
  ComApartment apartment;
  ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = MakeEnumerator(enumerator);
  if (FAILED(hr)) return hr;
  ComRef<IMMDevice> device;
  hr = enumerator->GetDefaultAudioEndpoint(static_cast<EDataFlow>(flow), static_cast<ERole>(role), device.Put());
  if (FAILED(hr)) return hr;
  std::string text = TakeId(device.get(), hr);
  if (FAILED(hr)) return hr;
  id = std::move(text);
  return S_OK;
}

// A client already present returns S_OK without a second bridge. enumerator_ is kept even when the
// registration itself fails, and the next call reuses it.
std::int32_t Win32AudioEndpoints::RegisterNotificationClient(platform::AudioNotificationClient* client) {
  if (client == nullptr) return E_POINTER;
  const std::lock_guard lock(mutex_);
  if (bridges_.count(client) != 0) return S_OK;
  if (!enumerator_) {
    const HRESULT hr = MakeEnumerator(enumerator_);
    if (FAILED(hr)) return hr;
  }
  ComRef<Bridge> bridge(new Bridge(client));
  const HRESULT hr = enumerator_->RegisterEndpointNotificationCallback(bridge.get());
  if (FAILED(hr)) return hr;
  // The bridge is stored only after the system has accepted it, so bridges_ holds only registered
  // bridges.
  bridges_[client] = std::move(bridge);
  return S_OK;
}

std::int32_t Win32AudioEndpoints::UnregisterNotificationClient(platform::AudioNotificationClient* client) {
  const std::lock_guard lock(mutex_);
  const auto found = bridges_.find(client);
  // An unknown client, or a call before any registration made the enumerator, gives E_INVALIDARG.
  if (found == bridges_.end() || !enumerator_) return E_INVALIDARG;
  // Returns once no call of this client is running any more.
  const HRESULT hr = enumerator_->UnregisterEndpointNotificationCallback(found->second.get());
  // The entry is erased even when unregistering failed, and that failure is what the call returns.
  bridges_.erase(found);
  return hr;
}

}  // namespace nimbo::win32
