// The registry on Linux: a persistent emulation of the Windows registry in one
// store file, shared by every process of the user.
//
// The store file is $NIMBO_REGISTRY when set, else
// $XDG_STATE_HOME/nimbo/registry.dat, else ~/.local/state/nimbo/registry.dat.
// Its layout is described in platform/registry/store_file.h (binary, with a
// CRC). Beside it lie "<store>.lock" (the lock every process takes) and, only
// while a save is in progress, "<store>.tmp".
//
// - Every call takes the lock (shared for reads, exclusive for changes),
//   re-reads the store when another process has saved since (a random stamp in
//   the header tells), and a change is saved before the lock is released.
// - A save writes the whole store to "<store>.tmp", flushes it to disk and
//   renames it over the store, so the store file is always either the old or
//   the new complete store, whatever moment a process dies at.
// - A store file that is damaged (not written by us, or by a disk fault) is
//   read as an empty registry and, at the next change, renamed to
//   "<store>.damaged" (replacing an older one) so its bytes stay for
//   inspection; a message goes to standard error.
// - I/O failures are reported as kAccessDenied; nothing is half-applied: a
//   change that cannot be saved is dropped from memory too.
// - Thread-safe: one instance may be used from several threads. Open-key
//   handles belong to the instance; the keys behind them are found again by
//   path and identity on every call, so a key deleted by another process
//   answers kKeyDeleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/registry/handles.h"
#include "platform/registry/store.h"

namespace nimbo::posix {

class PosixRegistry : public platform::Registry {
 public:
  using RegRoot = platform::RegRoot;
  using RegType = platform::RegType;
  using RegValue = platform::RegValue;
  using Bytes = platform::Bytes;

  // The store file named by the environment (see above).
  static std::filesystem::path DefaultStorePath();

  PosixRegistry();
  explicit PosixRegistry(std::filesystem::path store_file);
  PosixRegistry(const PosixRegistry&) = delete;
  PosixRegistry& operator=(const PosixRegistry&) = delete;
  ~PosixRegistry() override;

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

  // Runs `read` on the current store under the shared lock. Returns a win_error.
  long Read(const std::function<void(const registry::Store&)>& read);
  // Runs `change` on the current store under the exclusive lock; when it
  // returns true the store is saved before the lock is released, as one step
  // that other processes see whole or not at all. When it returns false or the
  // save fails, its changes are dropped. Returns a win_error.
  long Change(const std::function<bool(registry::Store&)>& change);

  const std::filesystem::path& store_file() const { return store_file_; }
  // The last I/O problem with the store, for messages ("" when none).
  std::string last_error() const;

 private:
  class Lock;
  long TakeLock(bool exclusive, std::optional<Lock>& lock);
  long Refresh();
  long Save();
  long Reader(const std::function<long()>& op);
  long Writer(const std::function<long(bool& changed)>& op);

  std::filesystem::path store_file_;
  std::filesystem::path lock_file_;
  std::filesystem::path temp_file_;
  mutable std::mutex mutex_;
  int lock_fd_ = -1;
  registry::Store store_;
  registry::Handles handles_;
  bool loaded_ = false;
  bool damaged_ = false;
  std::uint64_t stamp_ = 0;
  std::string last_error_;
};

}  // namespace nimbo::posix
