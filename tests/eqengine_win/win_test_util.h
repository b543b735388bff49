// Helpers of the Windows engine tests: where the build put things, the real
// registry through advapi32, a private configuration folder, and stand-ins for
// what the audio engine hands an effect (its endpoint, a device collection).
#pragma once

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "eqengine/apo/apo_interfaces.h"

namespace nimbo::eqtest {

namespace fs = std::filesystem;

// The CLSID strings the tests expect in the FxProperties pre-mix and post-mix values, compared as
// exact text including case and braces.
inline constexpr const wchar_t* kPreMix = L"{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
inline constexpr const wchar_t* kPostMix = L"{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
// The HKLM key that holds the engine's ConfigPath value and its "Child APOs" records.
inline constexpr const wchar_t* kEngineKey = L"SOFTWARE\\MivexEqualizer";

// The folder of this test program: the build's bin folder.
inline fs::path BinDir() {
  wchar_t path[MAX_PATH];
  // With a null module handle, GetModuleFileNameW gives this executable's path, and length is the
  // number of characters written.
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length)).parent_path();
}

inline fs::path SourceDir() {
  // A non-empty NIMBO_SOURCE_DIR environment variable wins; otherwise the path comes from the
  // NIMBO_EQWIN_SOURCE_DIR macro fixed at build time.
  if (const char* dir = std::getenv("NIMBO_SOURCE_DIR"); dir != nullptr && *dir != '\0') return fs::path(dir);
  return fs::path(NIMBO_EQWIN_SOURCE_DIR);
}

// Parses a braced GUID string, such as kPreMix, into a GUID.
inline GUID Guid(const wchar_t* text) {
  GUID guid{};
  CLSIDFromString(text, &guid);
  return guid;
}

// --- registry --------------------------------------------------------------

inline bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  // KEY_WOW64_64KEY opens the 64-bit registry view, so a 32-bit test build still sees the keys
  // there.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Only REG_SZ values are accepted. A missing value, another type, or text longer than the
// 2048-character buffer gives nullopt.
inline std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

// Same rules as ReadString, restricted to REG_DWORD.
inline std::optional<DWORD> ReadDword(HKEY root, const std::wstring& path, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

inline bool WriteString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  HKEY key = nullptr;
  // Creates every missing key along the path. The size passed below counts the terminating null,
  // as REG_SZ data needs.
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// A missing key is ignored. RegDeleteTreeW with a null subkey empties the opened key but keeps it,
// so RegDeleteKeyExW then removes the empty key itself.
inline void DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
}

// Every key below `path` with its values (name, type, bytes) as text lines,
// so that two snapshots compare as a whole.
inline void Snapshot(HKEY root, const std::wstring& path, std::vector<std::wstring>& lines) {
  // Writes "[path]", then one "name=type:bytes" line per value with each byte in decimal followed
  // by a comma, then recurses into each subkey. For example, a REG_DWORD (type 4) value X holding
  // 1 becomes "X=4:1,0,0,0,".
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
  lines.push_back(L"[" + path + L"]");
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // Both sizes are reset on every pass because RegEnumValueW overwrites them. Any error,
    // including the end of the list, stops the value loop.
    DWORD name_length = 16384;
    BYTE data[4096];
    DWORD data_size = sizeof data;
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &name_length, nullptr, &type, data, &data_size) != ERROR_SUCCESS) break;
    std::wstring line = std::wstring(name, name_length) + L"=" + std::to_wstring(type) + L":";
    for (DWORD b = 0; b < data_size; ++b) line += std::to_wstring(data[b]) + L",";
    lines.push_back(line);
  }
  // Subkey names are collected and the key is closed before recursing, so the open handles do not
  // pile up with depth.
  std::vector<std::wstring> children;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, length);
  }
  RegCloseKey(key);
  for (const std::wstring& child : children) Snapshot(root, path + L"\\" + child, lines);
}

// --- files ----------------------------------------------------------------

inline void WriteFileBytes(const fs::path& path, const std::string& text) {
  // Binary mode writes the bytes unchanged, so "\r\n" stays as given. trunc drops any earlier
  // content.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Replaces the file in one step, as the launcher's writer does: the engine
// sees either the old or the new content, never a part. Like the launcher's
// writer, it tries again for a short while when the rename is refused
// because the engine's watcher has the old file open for its read at that
// moment (which wine refuses whatever the reader's sharing).
inline bool ReplaceFileAtomically(const fs::path& path, const std::string& text) {
  // The temporary sits beside the target as "<name>.new", so MoveFileExW renames within one
  // folder.
  const fs::path temporary = fs::path(path).concat(L".new");
  WriteFileBytes(temporary, text);
  // Up to 50 tries, 10 ms apart, about half a second in all. Only access-denied and sharing errors
  // are retried; any other error ends the loop at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  return false;
}

// Returns file names only, not full paths, sorted so that comparisons do not depend on directory
// order. A missing folder yields an empty list instead of throwing.
inline std::vector<fs::path> ListFolder(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary folder the test started with (tests may point TMP elsewhere
// later).
inline const fs::path& OriginalTempFolder() {
  // Fixed on the first call, which TempFolder's constructor makes. A later TMP change does not
  // move it.
  static const fs::path folder = fs::temp_directory_path();
  return folder;
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    // The folder is named "nimbo-apo-" followed by two random numbers written side by side.
    path_ = OriginalTempFolder() / ("nimbo-apo-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // Not copyable, so exactly one object removes the folder.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// --- what the audio engine hands an effect ---------------------------------

template <typename Interface>
class Unknown : public Interface {
 public:
  // Answers only IUnknown and Interface. A successful query adds a reference, as COM requires.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count starts at 1, so the creator holds the first reference. The destructor is protected,
  // so objects end through Release reaching zero, never through delete by callers.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  ULONG references() const { return references_; }

 protected:
  virtual ~Unknown() = default;

 private:
  // Atomic, so AddRef and Release may come from different threads.
  std::atomic<ULONG> references_{1};
};

// The endpoint's property store: just its friendly name.
class EndpointProperties final : public Unknown<IPropertyStore> {
 public:
  explicit EndpointProperties(std::wstring name) : name_(std::move(name)) {}
  // Reports one property even though GetAt cannot enumerate it. Only GetValue serves the name.
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
  // Any other key returns S_OK with an empty (VT_EMPTY) value. The name is copied into
  // CoTaskMemAlloc memory, which the caller frees with PropVariantClear.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    PropVariantInit(value);
    static const GUID kFriendlyNameSet = {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
    if (key.fmtid != kFriendlyNameSet || key.pid != 14) return S_OK;  // VT_EMPTY
    const std::size_t bytes = (name_.size() + 1) * sizeof(wchar_t);
    value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(value->pwszVal, name_.c_str(), bytes);
    value->vt = VT_LPWSTR;
    return S_OK;
  }
  // The store is read-only: writes are refused and Commit has nothing to save.
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

 private:
  std::wstring name_;
};

class Endpoint final : public Unknown<IMMDevice> {
 public:
  explicit Endpoint(std::wstring id) : id_(std::move(id)) {}
  // This endpoint cannot be activated and offers no property store. Only its id and state can be
  // read.
  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
    *store = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    // The id is handed out in CoTaskMemAlloc memory, including the null, for the caller to free.
    const std::size_t bytes = (id_.size() + 1) * sizeof(wchar_t);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*id, id_.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }

 private:
  std::wstring id_;
};

class Devices final : public Unknown<IMMDeviceCollection> {
 public:
  // Takes over the reference it is given; the destructor releases it. Item gives each caller an
  // extra reference of its own.
  explicit Devices(IMMDevice* device) : device_(device) {}
  ~Devices() override { device_->Release(); }
  HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
    // Index 0 is the only valid index.
    if (index != 0) return E_INVALIDARG;
    device_->AddRef();
    *device = device_;
    return S_OK;
  }

 private:
  IMMDevice* device_;
};

}  // namespace nimbo::eqtest
