// The equalizer as a system effect of the Windows audio engine: one object
// per effect instance the audio engine creates for a render device (as its
// pre-mix and as its post-mix effect), running the shared audio core on the
// stream it is locked for.
//
// Call order the audio engine follows and this object enforces: Initialize
// (once) -> format negotiation -> LockForProcess -> APOProcess on the
// real-time thread, many times -> UnlockForProcess -> (lock again, or Release).
// LockForProcess before Initialize is refused with APOERR_NOT_INITIALIZED.
//
// Which instances the audio engine makes: the launcher names our pre-mix
// class as a device's pre-mix (local) effect and our post-mix class as its
// post-mix (global) effect and, from Windows 8 on, as its endpoint effect,
// next to a mode effect of the system's. From Windows 8.1 on, an endpoint
// with stream, mode or endpoint effects has its pre-mix and post-mix ones
// ignored, so one post-mix instance runs on the device's mix; before that
// (and wherever the older effects are honoured) a pre-mix instance runs on
// every stream and a post-mix instance on their mix, one after the other. So
// that the sound is shaped once, the post-mix instance of a device is the one
// that shapes it: a pre-mix instance passes its stream through untouched for
// as long as a post-mix instance is locked on the same endpoint, and shapes
// it only where none is (an endpoint whose post-mix effect is not ours, or
// that the audio engine runs without one).
//
// No exception leaves any method: each catches at its edge and answers with
// an HRESULT (the audio engine's process plays every program's sound).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "eqengine/apo/apo_interfaces.h"

namespace nimbo::eqengine {
class EqEngine;
}

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine::apo {

// Up to this many channels per frame (the core's channel selections address
// 64 channels).
inline constexpr UINT32 kMaxChannels = 64;

class MivexApo final : public IAudioProcessingObject,
                       public IAudioProcessingObjectRT,
                       public IAudioProcessingObjectConfiguration,
                       public IAudioSystemEffects2 {
 public:
  // A new effect of class `clsid` with reference count 1.
  explicit MivexApo(const CLSID& clsid);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IAudioProcessingObject
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE GetLatency(HNSTIME* time) override;
  HRESULT STDMETHODCALLTYPE GetRegistrationProperties(APO_REG_PROPERTIES** properties) override;
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 size, BYTE* data) override;
  HRESULT STDMETHODCALLTYPE IsInputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                   IAudioMediaType** supported) override;
  HRESULT STDMETHODCALLTYPE IsOutputFormatSupported(IAudioMediaType* opposite, IAudioMediaType* requested,
                                                    IAudioMediaType** supported) override;
  HRESULT STDMETHODCALLTYPE GetInputChannelCount(UINT32* count) override;

  // IAudioProcessingObjectRT (real-time: no allocation, lock, file or wait)
  void STDMETHODCALLTYPE APOProcess(UINT32 input_count, APO_CONNECTION_PROPERTY** inputs, UINT32 output_count,
                                    APO_CONNECTION_PROPERTY** outputs) override;
  UINT32 STDMETHODCALLTYPE CalcInputFrames(UINT32 output_frames) override;
  UINT32 STDMETHODCALLTYPE CalcOutputFrames(UINT32 input_frames) override;

  // IAudioProcessingObjectConfiguration
  HRESULT STDMETHODCALLTYPE LockForProcess(UINT32 input_count, APO_CONNECTION_DESCRIPTOR** inputs,
                                           UINT32 output_count, APO_CONNECTION_DESCRIPTOR** outputs) override;
  HRESULT STDMETHODCALLTYPE UnlockForProcess() override;

  // IAudioSystemEffects2
  HRESULT STDMETHODCALLTYPE GetEffectsList(LPGUID* effects, UINT* count, HANDLE event) override;

 private:
  ~MivexApo();
  bool IsPostMix() const;
  HRESULT CheckFormat(IAudioMediaType* opposite, IAudioMediaType* requested, IAudioMediaType** supported);
  void ReadEndpoint(IPropertyStore* endpoint_properties, IMMDeviceCollection* devices, UINT index);

  std::atomic<ULONG> references_{1};
  const CLSID clsid_;

  // Configuration side (any thread but the real-time one), one call at a time.
  std::mutex config_mutex_;
  bool initialized_ = false;
  std::string endpoint_id_;    // "{0.0.0.00000000}.{...}", empty when not known
  std::string endpoint_name_;  // for Device lines
  std::unique_ptr<platform::Registry> registry_;
  std::unique_ptr<EqEngine> engine_;

  // Set while locked; the real-time thread reads only these.
  std::atomic<bool> locked_{false};
  UINT32 channels_ = 0;
  UINT32 frames_per_second_ = 0;
  UINT32 max_frames_ = 0;
  // Frames still to run after sound stopped, so the filters' and the
  // limiter's tails play out before silence is passed on unprocessed. Only
  // the real-time thread touches tail_left_; Reset asks it through the flag.
  std::uint64_t tail_frames_ = 0;
  std::uint64_t tail_left_ = 0;
  std::atomic<bool> reset_requested_{false};
  // The number of post-mix instances locked on this object's endpoint (shared
  // by every instance on that endpoint; null when the endpoint is unknown).
  std::shared_ptr<std::atomic<int>> post_mix_on_endpoint_;
  bool counted_as_post_mix_ = false;
};

}  // namespace nimbo::eqengine::apo
