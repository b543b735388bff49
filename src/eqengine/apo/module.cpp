// The library's entry points: DllMain, the four COM server exports and the
// class factory, and the engine log's destination.
#include "eqengine/apo/module.h"

#include <objbase.h>
#include <olectl.h>

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "eqengine/apo/apo_registration.h"
#include "eqengine/apo/mivex_apo.h"
#include "eqengine/config.h"
#include "eqengine/log.h"
#include "eqengine/registration.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_util.h"

namespace nimbo::eqengine::apo {

namespace {

HMODULE g_module = nullptr;

constexpr std::uintmax_t kMaxLogBytes = 1U << 20;

// Appends one line to the engine's log file. Called with the log's own lock
// held (see eqengine::Log), so lines from several threads never interleave.
void AppendToLogFile(std::string_view line) {
  const std::filesystem::path path = LogFilePath();
  if (path.empty()) return;
  std::error_code ec;
  const bool too_big = std::filesystem::file_size(path, ec) > kMaxLogBytes && !ec;
  const HANDLE file = CreateFileW(path.c_str(), too_big ? GENERIC_WRITE : FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  too_big ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text(line);
  text.append("\r\n");
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

class ClassFactory final : public IClassFactory {
 public:
  explicit constexpr ClassFactory(const CLSID& clsid) : clsid_(clsid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The two factories live as long as the library; a reference to one keeps
  // the library loaded.
  ULONG STDMETHODCALLTYPE AddRef() override {
    AddModuleReference();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ReleaseModuleReference();
    return 1;
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* effect = new (std::nothrow) MivexApo(clsid_);
    if (effect == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = effect->QueryInterface(iid, object);
    effect->Release();  // the caller's reference, if any, keeps it alive
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      AddModuleReference();
    } else {
      ReleaseModuleReference();
    }
    return S_OK;
  }

 private:
  const CLSID clsid_;
};

ClassFactory g_pre_mix_factory(kPreMixClassId);
ClassFactory g_post_mix_factory(kPostMixClassId);

std::once_flag g_log_once;

}  // namespace

HMODULE ModuleHandle() { return g_module; }

std::filesystem::path ModulePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}


std::filesystem::path LogFilePath() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / L"MivexEqualizer.log";
}

void ConfigureLog(platform::Registry& registry) {
  bool trace = false;
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, kEngineKey, platform::reg_access::kRead, raw) == 0) {
    const platform::ScopedRegKey key(registry, raw);
    platform::RegValue value;
    if (registry.QueryValue(key.get(), "EnableTrace", value) == 0 && value.type == platform::RegType::Sz) {
      trace = platform::EqualsIgnoreAsciiCase(platform::RegSzText(value.data), "true");
    }
  }
  SetLogSink([trace](std::string_view line) {
    AppendToLogFile(line);
    if (trace) OutputDebugStringW((win32::Wide(line) + L"\n").c_str());
  });
}

}  // namespace nimbo::eqengine::apo

namespace apo = nimbo::eqengine::apo;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    apo::g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  if (clsid == apo::kPreMixClassId) {
    factory = &apo::g_pre_mix_factory;
  } else if (clsid == apo::kPostMixClassId) {
    factory = &apo::g_post_mix_factory;
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  // Until the first effect reads the engine key, lines go to the log file
  // only (never to a standard error the audio service does not have).
  try {
    std::call_once(apo::g_log_once, [] {
      nimbo::win32::Win32Registry registry;
      apo::ConfigureLog(registry);
    });
  } catch (const std::exception&) {
    // Logging stays where it was; creating the effect does not depend on it.
  }
  return factory->QueryInterface(iid, object);
}

STDAPI DllCanUnloadNow() { return apo::ModuleInUse() ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() {
  try {
    const std::filesystem::path path = apo::ModulePath();
    if (path.empty()) return SELFREG_E_CLASS;
    nimbo::win32::Win32Registry registry;
    const std::u8string utf8 = path.u8string();
    HRESULT result = nimbo::eqengine::RegisterEngineClasses(registry, std::string(utf8.begin(), utf8.end()));
    if (SUCCEEDED(result)) result = apo::RegisterApoKeys(registry);
    return result;
  } catch (const std::exception&) {
    return SELFREG_E_CLASS;
  }
}

STDAPI DllUnregisterServer() {
  try {
    nimbo::win32::Win32Registry registry;
    const HRESULT classes = nimbo::eqengine::UnregisterEngineClasses(registry);
    const HRESULT keys = apo::UnregisterApoKeys(registry);
    return FAILED(classes) ? classes : keys;
  } catch (const std::exception&) {
    return SELFREG_E_CLASS;
  }
}
