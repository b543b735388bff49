// The fake registry: platform::Registry over an in-memory store, for tests.
//
// Besides the Reg* calls it offers what a test needs around them:
//  - seeding and inspecting keys and values without going through handles
//    (these helpers are not logged and ignore injected faults);
//  - fault injection: refuse chosen calls under a key (or for one value name)
//    with a chosen error code, or make a key exist but refuse to open for writing;
//  - an operation log: every Reg* call in order, with root, path, name, type,
//    data and result, so a test can check the order of writes;
//  - the registry editor's export text of a key, and import of such text.
//
// Thread-safe: calls may come from any thread. Link with nimbo_registry_store.
//
// When attached to the platform's OperationLog, every call that changes the
// registry also adds one line there (with the win_error result), so that tests
// can check order across facilities:
//   "RegCreateKey HKEY_LOCAL_MACHINE\SOFTWARE\MivexEqualizer -> 0"
//   "RegSetValue HKEY_LOCAL_MACHINE\SOFTWARE\MivexEqualizer InstallPath REG_SZ -> 0"
//   "RegDeleteValue HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Audio DisableProtectedAudioDG -> 0"
//   "RegDeleteKey HKEY_CLASSES_ROOT\CLSID\{...} -> 5"
// ("(default)" stands for the empty value name.)
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/registry/handles.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/store.h"
#include "platform/text.h"

namespace nimbo::fake {

class OperationLog;

class FakeRegistry : public platform::Registry {
 public:
  using RegRoot = platform::RegRoot;
  using RegType = platform::RegType;
  using RegValue = platform::RegValue;
  using Bytes = platform::Bytes;

  // The calls, as a bit set for fault rules.
  enum Op : std::uint32_t {
    kOpOpenKey = 1u << 0,
    kOpCreateKey = 1u << 1,
    kOpCloseKey = 1u << 2,
    kOpSetValue = 1u << 3,
    kOpQueryValue = 1u << 4,
    kOpDeleteValue = 1u << 5,
    kOpEnumKey = 1u << 6,
    kOpEnumValue = 1u << 7,
    kOpDeleteKey = 1u << 8,
    // Everything that changes the registry.
    kOpWrites = kOpCreateKey | kOpSetValue | kOpDeleteValue | kOpDeleteKey,
    kOpAll = 0x1FF,
  };

  struct LoggedOp {
    Op op = kOpOpenKey;
    RegRoot root = RegRoot::CurrentUser;
    std::string path;      // the key's path as the caller spelled it ("" for the root)
    std::string name;      // value name (SetValue/QueryValue/DeleteValue/EnumValue),
                           // subkey name (EnumKey) or "" otherwise
    RegType type = RegType::None;  // SetValue: the type written; QueryValue: the type read
    Bytes data;                    // SetValue: the bytes written; QueryValue: the bytes read
    std::uint32_t access = 0;      // OpenKey: the rights asked for
    long result = 0;               // the win_error returned
  };

  // A fault: calls in `ops` on the key `path` (and, when `subtree`, on every key
  // below it) fail with `error` without effect. For value calls, `value_name`
  // narrows the rule to one value (case-insensitive). `times` < 0: for ever;
  // otherwise the rule fires that many times and then lapses.
  struct Fault {
    std::uint32_t ops = kOpWrites;
    RegRoot root = RegRoot::CurrentUser;
    std::string path;
    bool subtree = true;
    std::optional<std::string> value_name;
    long error = platform::win_error::kAccessDenied;
    int times = -1;
  };

  FakeRegistry() = default;

  // platform::Registry
  long OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) override;
  long CreateKey(RegRoot root, std::string_view path, Key& key, bool* created = nullptr) override;
  long CloseKey(Key key) override;
  long SetValue(Key key, std::string_view name, RegType type, const Bytes& data) override;
  long QueryValue(Key key, std::string_view name, RegValue& value) override;
  long DeleteValue(Key key, std::string_view name) override;
  long EnumKey(Key key, std::uint32_t index, std::string& name) override;
  long EnumValue(Key key, std::uint32_t index, std::string& name) override;
  long DeleteKey(RegRoot root, std::string_view path) override;

  // --- faults
  void AddFault(Fault fault);
  // Shorthand: every write (create, set, delete value, delete key) at or
  // below `path` fails with `error`.
  void RefuseWrites(RegRoot root, std::string_view path,
                    long error = platform::win_error::kAccessDenied);
  // SetValue/DeleteValue of one value name under `path` fails with `error`.
  void RefuseValue(RegRoot root, std::string_view path, std::string_view value_name,
                   long error = platform::win_error::kAccessDenied);
  // The key exists and opens for reading, but opening it with any write right
  // (OpenKey with KEY_SET_VALUE/KEY_CREATE_SUB_KEY, or CreateKey) fails with
  // `error`, as for a key whose security allows the user only to read.
  void MakeReadOnly(RegRoot root, std::string_view path,
                    long error = platform::win_error::kAccessDenied);
  void ClearFaults();

  // --- the log
  // Also report writes to `log` (nullptr detaches). The log must outlive the
  // registry or be detached first.
  void AttachOperationLog(OperationLog* log);
  std::vector<LoggedOp> Log() const;
  // Only the calls that change the registry and succeeded, in order.
  std::vector<LoggedOp> Writes() const;
  void ClearLog();

  // --- seeding (not logged, no faults)
  void SeedKey(RegRoot root, std::string_view path);
  void Seed(RegRoot root, std::string_view path, std::string_view name, RegValue value);
  void SeedString(RegRoot root, std::string_view path, std::string_view name,
                  std::string_view text, RegType type = RegType::Sz);
  void SeedDword(RegRoot root, std::string_view path, std::string_view name, std::uint32_t v);
  // Applies registry editor text (UTF-8, header line first).
  registry::ImportResult ImportText(std::string_view text);
  // Applies a registry editor file as it lies on disk (UTF-16LE with BOM), as
  // "regedit /s FILE" does.
  registry::ImportResult ImportFile(const Bytes& file);

  // --- inspection (not logged, no faults)
  bool KeyExists(RegRoot root, std::string_view path) const;
  std::optional<RegValue> GetValue(RegRoot root, std::string_view path,
                                   std::string_view name) const;
  // REG_SZ / REG_EXPAND_SZ data as UTF-8, without the terminating NUL;
  // nullopt when missing or of another type.
  std::optional<std::string> GetString(RegRoot root, std::string_view path,
                                       std::string_view name) const;
  std::optional<std::uint32_t> GetDword(RegRoot root, std::string_view path,
                                        std::string_view name) const;
  // REG_MULTI_SZ data as its strings (nullopt when missing or of another type).
  std::optional<std::vector<std::string>> GetMultiString(RegRoot root, std::string_view path,
                                                         std::string_view name) const;
  std::vector<std::string> SubkeyNames(RegRoot root, std::string_view path) const;
  std::vector<std::string> ValueNames(RegRoot root, std::string_view path) const;
  // The registry editor's export of the key and its subtree (UTF-8, "\r\n"
  // line ends), nullopt when the key is missing.
  std::optional<std::string> ExportText(RegRoot root, std::string_view path) const;
  // The registry editor's file of the key ("regedit /e FILE KEY"): BOM and
  // UTF-16LE. nullopt when the key is missing (regedit then writes no file).
  std::optional<Bytes> ExportFile(RegRoot root, std::string_view path) const;
  // Handles opened and not yet closed (a test can check for leaks).
  std::size_t OpenHandleCount() const;

  // Direct access for special cases; hold no reference across Reg* calls from
  // other threads.
  registry::Store& store() { return store_; }
  const registry::Store& store() const { return store_; }

 private:
  // The first matching fault for a call, consuming one of its `times`.
  std::optional<long> FaultFor(Op op, RegRoot root, std::string_view path,
                               std::optional<std::string_view> name);
  void Record(LoggedOp entry);
  void Announce(const LoggedOp& entry);

  mutable std::mutex mutex_;
  registry::Store store_;
  registry::Handles handles_;
  std::vector<Fault> faults_;
  struct ReadOnlyKey {
    RegRoot root;
    std::string path;
    long error;
  };
  std::vector<ReadOnlyKey> read_only_;
  std::vector<LoggedOp> log_;
  OperationLog* operation_log_ = nullptr;
};

// REG_SZ bytes of UTF-8 text: UTF-16LE with the terminating NUL.
using platform::RegSzBytes;
// REG_MULTI_SZ bytes: each string NUL-terminated, then one more NUL.
platform::Bytes RegMultiSzBytes(const std::vector<std::string>& strings);
// REG_DWORD bytes: 4 bytes little-endian.
platform::Bytes RegDwordBytes(std::uint32_t value);

}  // namespace nimbo::fake
