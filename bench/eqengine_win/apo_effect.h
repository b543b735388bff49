// The set-up the Windows benchmark and the soak share: MivexEqualizer.dll's
// post-mix effect made the way the audio engine makes it. The engine key
// names the configuration folder (as in the audio service), the class comes
// from the library's class factory, is initialised and is given a float
// format of `channels` at `rate` in buffers of `frames`. Closing (the
// destructor) unlocks, releases everything and removes the engine key again.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "eqengine/apo/apo_interfaces.h"
#include "eqengine/apo/media_type.h"

namespace nimbo::bench {

class ApoEffect {
 public:
  // The effect from the MivexEqualizer.dll beside this program, reading
  // `config_folder`; nothing (and the reason on standard error) when it
  // cannot be made.
  static std::unique_ptr<ApoEffect> Open(const std::filesystem::path& config_folder, UINT32 channels, UINT32 rate,
                                         UINT32 frames) {
    if (!WriteEngineKey(config_folder)) {
      std::fprintf(stderr, "cannot write the engine key\n");
      return nullptr;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const HMODULE library = LoadLibraryW((std::filesystem::path(self).parent_path() / L"MivexEqualizer.dll").c_str());
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get = library == nullptr ? nullptr
                                        : reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                              GetProcAddress(library, "DllGetClassObject")));
    auto effect = std::make_unique<ApoEffect>();
    IClassFactory* factory = nullptr;
    if (get == nullptr || FAILED(get(kPostMix, __uuidof(IClassFactory), reinterpret_cast<void**>(&factory))) ||
        FAILED(factory->CreateInstance(nullptr, __uuidof(IAudioProcessingObject),
                                       reinterpret_cast<void**>(&effect->apo_)))) {
      if (factory != nullptr) factory->Release();
      std::fprintf(stderr, "cannot create the effect from MivexEqualizer.dll\n");
      return nullptr;
    }
    factory->Release();
    effect->apo_->QueryInterface(__uuidof(IAudioProcessingObjectRT), reinterpret_cast<void**>(&effect->rt_));
    effect->apo_->QueryInterface(__uuidof(IAudioProcessingObjectConfiguration),
                                 reinterpret_cast<void**>(&effect->configuration_));
    APOInitBaseStruct init{sizeof init, kPostMix};
    effect->apo_->Initialize(sizeof init, reinterpret_cast<BYTE*>(&init));
    effect->format_ = eqengine::apo::CreateFloatMediaType(channels, rate);
    effect->in_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, frames, effect->format_,
                   APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    effect->out_ = effect->in_;
    return effect;
  }

  ApoEffect() = default;  // empty: Open makes a working one
  ApoEffect(const ApoEffect&) = delete;
  ApoEffect& operator=(const ApoEffect&) = delete;

  ~ApoEffect() {
    Unlock();
    if (format_ != nullptr) format_->Release();
    if (configuration_ != nullptr) configuration_->Release();
    if (rt_ != nullptr) rt_->Release();
    if (apo_ != nullptr) apo_->Release();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEngineKey);
  }

  // LockForProcess on the format; says so on standard error when refused.
  bool Lock() {
    APO_CONNECTION_DESCRIPTOR* ins[1] = {&in_};
    APO_CONNECTION_DESCRIPTOR* outs[1] = {&out_};
    locked_ = SUCCEEDED(configuration_->LockForProcess(1, ins, 1, outs));
    if (!locked_) std::fprintf(stderr, "LockForProcess failed\n");
    return locked_;
  }

  void Unlock() {
    if (locked_) configuration_->UnlockForProcess();
    locked_ = false;
  }

  IAudioProcessingObjectRT& rt() { return *rt_; }

 private:
  static constexpr CLSID kPostMix = {0xec1cc9ce, 0xfaed, 0x4822, {0x82, 0x8a, 0x82, 0xa8, 0x1a, 0x6f, 0x01, 0x8f}};
  static constexpr const wchar_t* kEngineKey = L"SOFTWARE\\MivexEqualizer";

  static bool WriteEngineKey(const std::filesystem::path& config_folder) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    const std::wstring folder = config_folder.wstring();
    RegSetValueExW(key, L"ConfigPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return true;
  }

  IAudioProcessingObject* apo_ = nullptr;
  IAudioProcessingObjectRT* rt_ = nullptr;
  IAudioProcessingObjectConfiguration* configuration_ = nullptr;
  IAudioMediaType* format_ = nullptr;
  APO_CONNECTION_DESCRIPTOR in_{};
  APO_CONNECTION_DESCRIPTOR out_{};
  bool locked_ = false;
};

}  // namespace nimbo::bench
