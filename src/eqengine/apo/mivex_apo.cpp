#include "eqengine/apo/mivex_apo.h"

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <map>
#include <optional>
#include <string_view>

#include "eqengine/apo/apo_registration.h"
#include "eqengine/apo/media_type.h"
#include "eqengine/apo/module.h"
#include "eqengine/config.h"
#include "eqengine/engine.h"
#include "eqengine/log.h"
#include "eqengine/processor.h"
#include "eqengine/registration.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_util.h"

namespace nimbo::eqengine::apo {

namespace {

// How often the configuration files are compared with what was loaded. A
// change is applied after two polls agree, so a rewrite is heard within two
// intervals (plus the 10 ms crossfade).
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

// PKEY_Device_FriendlyName.
constexpr PROPERTYKEY kDeviceFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

static_assert(kMaxChannels == kMaxStreamChannels && AUDIO_MIN_CHANNELS == kMinStreamChannels &&
              AUDIO_MIN_FRAMERATE == kMinFrameRate && AUDIO_MAX_FRAMERATE == kMaxFrameRate);

// Runs one COM method body so that no exception leaves it.
template <typename Body>
HRESULT Guarded(const char* where, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& error) {
    LogQuietly(where, error.what());
    return E_FAIL;
  } catch (...) {
    LogQuietly(where, "unknown failure");
    return E_FAIL;
  }
}

// The post-mix instances locked per endpoint, across every effect object of
// the process (the audio engine hosts all of a device's effects in one
// process). Taken only on configuration calls, never on the real-time thread.
std::shared_ptr<std::atomic<int>> PostMixCounter(const std::string& endpoint_id) {
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<std::atomic<int>>> counters;
  const std::scoped_lock lock(mutex);
  std::weak_ptr<std::atomic<int>>& slot = counters[endpoint_id];
  std::shared_ptr<std::atomic<int>> counter = slot.lock();
  if (counter == nullptr) {
    counter = std::make_shared<std::atomic<int>>(0);
    slot = counter;
  }
  // Endpoints that no effect holds any more are forgotten.
  std::erase_if(counters, [](const auto& entry) { return entry.second.expired(); });
  return counter;
}

// The render device's key name under MMDevices\Audio\Render: the endpoint id
// without its "{0.0.0.00000000}." prefix.
std::string DeviceKeyName(const std::string& endpoint_id) {
  const std::size_t dot = endpoint_id.find("}.{");
  return dot == std::string::npos ? endpoint_id : endpoint_id.substr(dot + 2);
}

std::string ReadText(platform::Registry& registry, platform::Registry::Key key, std::string_view name) {
  platform::RegValue value;
  if (registry.QueryValue(key, name, value) != 0 || value.type != platform::RegType::Sz) return {};
  return platform::RegSzText(value.data);
}

}  // namespace

MivexApo::MivexApo(const CLSID& clsid) : clsid_(clsid) { AddModuleReference(); }

MivexApo::~MivexApo() {
  try {
    const std::scoped_lock lock(config_mutex_);
    locked_.store(false);
    if (counted_as_post_mix_) post_mix_on_endpoint_->fetch_sub(1);
    engine_.reset();
  } catch (...) {
    LogQuietly("~MivexApo : ", "failure while stopping the engine");
  }
  ReleaseModuleReference();
}

bool MivexApo::IsPostMix() const { return clsid_ == kPostMixClassId; }

HRESULT STDMETHODCALLTYPE MivexApo::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IAudioProcessingObject)) {
    *object = static_cast<IAudioProcessingObject*>(this);
  } else if (iid == __uuidof(IAudioProcessingObjectRT)) {
    *object = static_cast<IAudioProcessingObjectRT*>(this);
  } else if (iid == __uuidof(IAudioProcessingObjectConfiguration)) {
    *object = static_cast<IAudioProcessingObjectConfiguration*>(this);
  } else if (iid == __uuidof(IAudioSystemEffects)) {
    *object = static_cast<IAudioSystemEffects*>(this);
  } else if (iid == __uuidof(IAudioSystemEffects2)) {
    *object = static_cast<IAudioSystemEffects2*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE MivexApo::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE MivexApo::Release() {
  const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE MivexApo::Reset() {
  // The real-time thread may be running: it clears the filters, the limiter
  // and the tail itself at its next call, when it sees the request.
  reset_requested_.store(true, std::memory_order_release);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MivexApo::GetLatency(HNSTIME* time) {
  if (time == nullptr) return E_POINTER;
  return Guarded("GetLatency : ", [&] {
    const std::scoped_lock lock(config_mutex_);
    *time = 0;
    if (engine_ != nullptr && frames_per_second_ > 0) {
      const auto frames = static_cast<long long>(engine_->processor().latency_frames());
      *time = frames * 10'000'000LL / static_cast<long long>(frames_per_second_);
    }
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE MivexApo::GetRegistrationProperties(APO_REG_PROPERTIES** properties) {
  if (properties == nullptr) return E_POINTER;
  auto* props = static_cast<APO_REG_PROPERTIES*>(CoTaskMemAlloc(sizeof(APO_REG_PROPERTIES)));
  *properties = props;
  if (props == nullptr) return E_OUTOFMEMORY;
  std::memset(props, 0, sizeof *props);
  props->clsid = clsid_;
  props->Flags = static_cast<APO_FLAG>(kApoFlags);
  const HRESULT named = Guarded("GetRegistrationProperties : ", [&] {
    const std::u16string name = platform::Utf8ToUtf16(kApoFriendlyName);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), std::size(props->szFriendlyName) - 1),
                props->szFriendlyName);
    return S_OK;
  });
  if (FAILED(named)) {
    CoTaskMemFree(props);
    *properties = nullptr;
    return named;
  }
  props->u32MajorVersion = 1;
  props->u32MinorVersion = 0;
  props->u32MinInputConnections = 1;
  props->u32MaxInputConnections = 1;
  props->u32MinOutputConnections = 1;
  props->u32MaxOutputConnections = 1;
  props->u32MaxInstances = 0xFFFFFFFFu;
  props->u32NumAPOInterfaces = 1;
  props->iidAPOInterfaceList[0] = __uuidof(IAudioProcessingObject);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE MivexApo::Initialize(UINT32 size, BYTE* data) {
  if (data == nullptr) return E_POINTER;
  if (size < sizeof(APOInitBaseStruct)) return E_INVALIDARG;
  APOInitBaseStruct base{};
  std::memcpy(&base, data, sizeof base);
  if (base.cbSize != size) return E_INVALIDARG;
  if (base.clsid != clsid_) return APOERR_INVALID_APO_CLSID;
  return Guarded("Initialize : ", [&]() -> HRESULT {
    const std::scoped_lock lock(config_mutex_);
    if (initialized_) return APOERR_ALREADY_INITIALIZED;
    if (registry_ == nullptr) registry_ = std::make_unique<win32::Win32Registry>();
    if (size == sizeof(APOInitSystemEffects2)) {
      APOInitSystemEffects2 init{};
      std::memcpy(&init, data, sizeof init);
      // A discovery-only initialization just asks what the effect is; it
      // processes no audio, so the engine key is left unread.
      if (!init.InitializeForDiscoveryOnly) {
        ReadEndpoint(init.pAPOEndpointProperties, init.pDeviceCollection, init.nSoftwareIoDeviceInCollection);
      }
    } else if (size == sizeof(APOInitSystemEffects)) {
      APOInitSystemEffects init{};
      std::memcpy(&init, data, sizeof init);
      ReadEndpoint(init.pAPOEndpointProperties, init.pDeviceCollection, 0);
    } else if (size != sizeof(APOInitBaseStruct)) {
      return E_INVALIDARG;
    }
    initialized_ = true;
    return S_OK;
  });
}

void MivexApo::ReadEndpoint(IPropertyStore* endpoint_properties, IMMDeviceCollection* devices, UINT index) {
  if (devices != nullptr) {
    UINT count = 0;
    IMMDevice* device = nullptr;
    if (SUCCEEDED(devices->GetCount(&count)) && index < count && SUCCEEDED(devices->Item(index, &device)) &&
        device != nullptr) {
      LPWSTR id = nullptr;
      if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
        endpoint_id_ = win32::Narrow(id);
        CoTaskMemFree(id);
      }
      device->Release();
    }
  }
  if (endpoint_properties != nullptr) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(endpoint_properties->GetValue(kDeviceFriendlyName, &value)) && value.vt == VT_LPWSTR) {
      endpoint_name_ = win32::Narrow(value.pwszVal);
    }
    PropVariantClear(&value);
  }
  ConfigureLog(*registry_);
  // The launcher's record for this device names the effects that were
  // installed before ours; they are reported, not chained.
  const std::string record = std::string(kChildApoKey) + "\\" + DeviceKeyName(endpoint_id_);
  platform::Registry::Key raw = 0;
  if (!endpoint_id_.empty() &&
      registry_->OpenKey(platform::RegRoot::LocalMachine, record, platform::reg_access::kRead, raw) == 0) {
    const platform::ScopedRegKey key(*registry_, raw);
    Log("endpoint " + endpoint_id_ + " (" + endpoint_name_ + "): record names pre-mix child " +
        ReadText(*registry_, key.get(), "PreMixChild") + ", post-mix child " +
        ReadText(*registry_, key.get(), "PostMixChild"));
  }
}

HRESULT MivexApo::CheckFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported) {
  if (requested == nullptr || supported == nullptr) return E_POINTER;
  *supported = nullptr;
  return Guarded("IsFormatSupported : ", [&] {
    const Negotiation answer = NegotiateFormat(ReadFormat(opposite), ReadFormat(requested));
    switch (answer.result) {
      case Negotiation::Result::kAccept:
        requested->AddRef();
        *supported = requested;
        return S_OK;
      case Negotiation::Result::kSuggest:
        *supported = CreateFloatMediaType(answer.suggested.channels,
                                          static_cast<std::uint32_t>(answer.suggested.frames_per_second),
                                          answer.suggested.channel_mask);
        return *supported == nullptr ? E_OUTOFMEMORY : S_FALSE;
      case Negotiation::Result::kRefuse:
        break;
    }
    return APOERR_FORMAT_NOT_SUPPORTED;
  });
}

HRESULT STDMETHODCALLTYPE MivexApo::IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                           IAudioMediaType** supported) {
  return CheckFormat(opposite, requested, supported);
}

HRESULT STDMETHODCALLTYPE MivexApo::IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                            IAudioMediaType** supported) {
  return CheckFormat(opposite, requested, supported);
}

HRESULT STDMETHODCALLTYPE MivexApo::GetInputChannelCount(UINT32* count) {
  if (count == nullptr) return E_POINTER;
  return Guarded("GetInputChannelCount : ", [&] {
    const std::scoped_lock lock(config_mutex_);
    *count = channels_;
    return locked_.load() ? S_OK : APOERR_NOT_INITIALIZED;
  });
}

HRESULT STDMETHODCALLTYPE MivexApo::LockForProcess(UINT32 input_count, APO_CONNECTION_DESCRIPTOR** inputs,
                                                   UINT32 output_count, APO_CONNECTION_DESCRIPTOR** outputs) {
  return Guarded("LockForProcess : ", [&]() -> HRESULT {
    const std::scoped_lock lock(config_mutex_);
    if (!initialized_) return APOERR_NOT_INITIALIZED;
    if (locked_.load()) return APOERR_APO_LOCKED;
    if (input_count != 1 || output_count != 1) return APOERR_NUM_CONNECTIONS_INVALID;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) return E_POINTER;
    const std::optional<StreamFormat> in = ReadFormat(inputs[0]->pFormat);
    switch (CheckConnection(in, inputs[0]->u32MaxFrameCount, ReadFormat(outputs[0]->pFormat),
                            outputs[0]->u32MaxFrameCount)) {
      case ConnectionCheck::kInvalidFormat:
        return APOERR_INVALID_CONNECTION_FORMAT;
      case ConnectionCheck::kInvalidMaxFrames:
        return APOERR_INVALID_OUTPUT_MAXFRAMECOUNT;
      case ConnectionCheck::kOk:
        break;
    }
    try {
      if (registry_ == nullptr) registry_ = std::make_unique<win32::Win32Registry>();
      ConfigureLog(*registry_);
      EngineOptions options;
      options.registry = registry_.get();
      options.device = endpoint_name_.empty() ? endpoint_id_ : endpoint_name_;
      const auto rate = static_cast<UINT32>(in->frames_per_second);
      engine_ = std::make_unique<EqEngine>(in->channels, static_cast<double>(rate), std::move(options));
      engine_->StartWatching(kWatchInterval);
      channels_ = in->channels;
      frames_per_second_ = rate;
      max_frames_ = inputs[0]->u32MaxFrameCount;
      tail_frames_ = engine_->processor().latency_frames() +
                     static_cast<std::uint64_t>(std::ceil(EqProcessor::kWarmupSeconds * rate));
      tail_left_ = 0;
      reset_requested_.store(false);
      if (!endpoint_id_.empty() && post_mix_on_endpoint_ == nullptr) post_mix_on_endpoint_ = PostMixCounter(endpoint_id_);
    } catch (...) {
      engine_.reset();
      throw;
    }
    if (IsPostMix() && post_mix_on_endpoint_ != nullptr) {
      post_mix_on_endpoint_->fetch_add(1);
      counted_as_post_mix_ = true;
    }
    Log("locked for processing: " + std::to_string(channels_) + " channel(s) at " +
        std::to_string(frames_per_second_) + " Hz, up to " + std::to_string(max_frames_) + " frames, endpoint " +
        (endpoint_id_.empty() ? std::string("unknown") : endpoint_id_) +
        (IsPostMix() ? ", post-mix: shapes the endpoint's sound"
                     : ", pre-mix: shapes its stream only while no post-mix effect of ours runs on the endpoint"));
    locked_.store(true, std::memory_order_release);
    return S_OK;
  });
}

HRESULT STDMETHODCALLTYPE MivexApo::UnlockForProcess() {
  return Guarded("UnlockForProcess : ", [&]() -> HRESULT {
    const std::scoped_lock lock(config_mutex_);
    if (!locked_.load()) return APOERR_ALREADY_UNLOCKED;
    locked_.store(false, std::memory_order_release);
    if (counted_as_post_mix_) {
      post_mix_on_endpoint_->fetch_sub(1);
      counted_as_post_mix_ = false;
    }
    // Stops the configuration watch and frees the audio path.
    engine_.reset();
    channels_ = 0;
    return S_OK;
  });
}

void STDMETHODCALLTYPE MivexApo::APOProcess(UINT32 input_count, APO_CONNECTION_PROPERTY** inputs,
                                            UINT32 output_count, APO_CONNECTION_PROPERTY** outputs) {
  if (!locked_.load(std::memory_order_acquire) || input_count != 1 || output_count != 1 || inputs == nullptr ||
      outputs == nullptr || inputs[0] == nullptr || outputs[0] == nullptr) {
    return;
  }
  if (reset_requested_.load(std::memory_order_relaxed) &&
      reset_requested_.exchange(false, std::memory_order_acquire)) {
    tail_left_ = 0;
    engine_->processor().RequestReset();
  }
  const APO_CONNECTION_PROPERTY& in = *inputs[0];
  APO_CONNECTION_PROPERTY& out = *outputs[0];
  const UINT32 frames = std::min(in.u32ValidFrameCount, max_frames_);
  out.u32ValidFrameCount = frames;
  auto* target = reinterpret_cast<float*>(out.pBuffer);
  // A pre-mix instance leaves the shaping to the post-mix one of its
  // endpoint, so that the sound is shaped once.
  if (!IsPostMix() && post_mix_on_endpoint_ != nullptr &&
      post_mix_on_endpoint_->load(std::memory_order_relaxed) > 0) {
    const auto* source = reinterpret_cast<const float*>(in.pBuffer);
    if (in.u32BufferFlags == BUFFER_VALID && source != target) {
      std::copy(source, source + static_cast<std::size_t>(frames) * channels_, target);
    }
    out.u32BufferFlags = in.u32BufferFlags;
    tail_left_ = 0;
    return;
  }
  switch (in.u32BufferFlags) {
    case BUFFER_VALID:
      engine_->Process(reinterpret_cast<const float*>(in.pBuffer), target, frames);
      tail_left_ = tail_frames_;
      out.u32BufferFlags = BUFFER_VALID;
      return;
    case BUFFER_SILENT:
      // Silence costs nothing once what came before has died away; until
      // then it runs through, so echoes and the limiter's delay are heard.
      if (tail_left_ == 0) {
        out.u32BufferFlags = BUFFER_SILENT;
        return;
      }
      std::fill(target, target + static_cast<std::size_t>(frames) * channels_, 0.0F);
      engine_->Process(target, target, frames);
      tail_left_ -= std::min<std::uint64_t>(tail_left_, frames);
      out.u32BufferFlags = BUFFER_VALID;
      return;
    default:
      out.u32BufferFlags = in.u32BufferFlags;
      return;
  }
}

UINT32 STDMETHODCALLTYPE MivexApo::CalcInputFrames(UINT32 output_frames) { return output_frames; }

UINT32 STDMETHODCALLTYPE MivexApo::CalcOutputFrames(UINT32 input_frames) { return input_frames; }

HRESULT STDMETHODCALLTYPE MivexApo::GetEffectsList(LPGUID* effects, UINT* count, HANDLE /*event*/) {
  if (effects == nullptr || count == nullptr) return E_POINTER;
  // No effect of the system's catalogue (loudness, room correction, ...)
  // that a settings page could switch: the equalizer is driven by its
  // configuration file alone.
  *effects = nullptr;
  *count = 0;
  return S_OK;
}

}  // namespace nimbo::eqengine::apo
