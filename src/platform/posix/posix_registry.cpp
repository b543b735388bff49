/*
 * Implements the registry on one store file shared between processes. Each public call goes
 * through Reader or Writer. Both take the process mutex, lock the lock file through TakeLock, and
 * call Refresh, which reloads the store only when the stamp in its header differs from the one
 * last seen. Writer then runs the operation and, when it reports a change, Save writes a copy with
 * a fresh stamp to the temporary file and renames it over the store. Key handles live in handles_
 * and are resolved against store_ inside each call, so store_ must be current before any handle
 * operation.
 */
#include "platform/posix/posix_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "platform/registry/store_file.h"

namespace nimbo::posix {

namespace win_error = platform::win_error;
using platform::Bytes;

namespace {

std::string ErrnoText(std::string_view what, const std::filesystem::path& file, int error) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(error);
}

// Reads the whole file behind `fd` from its start.
bool ReadAll(int fd, Bytes& out) {
  out.clear();
  // Reads through a 64 KiB stack buffer until read returns 0, retrying after EINTR.
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.insert(out.end(), buffer, buffer + n);
  }
}

bool WriteAll(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 while data is left counts as a failure, so the loop cannot spin
    // forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A fresh stamp for every save. The process id and the clock are mixed in so
// that a forked child, which inherits the generator's state, still draws
// stamps of its own.
std::uint64_t NewStamp() {
  // thread_local, so each thread has its own engine and needs no lock; it is seeded once per
  // thread from the random device.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t stamp = 0;
  // 0 is what Refresh records for a missing file. A saved store stamped 0 could therefore pass
  // Refresh's stamp check in a process that last saw no file, and never be read.
  while (stamp == 0) {  // 0 means "no store file"
    stamp = engine() ^ (static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull) ^ now;
  }
  return stamp;
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty are treated alike, so NIMBO_REGISTRY set to an empty string falls through to
  // XDG_STATE_HOME.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

// Holds the flock of the lock file for one call.
class PosixRegistry::Lock {
 public:
  // Retries flock after EINTR. Any other failure sets fd_ to -1, so held() is false and the
  // destructor unlocks nothing, while errno still holds the cause for TakeLock's message.
  Lock(int fd, bool exclusive) : fd_(fd) {
    if (fd_ < 0) return;
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        fd_ = -1;
        return;
      }
    }
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  ~Lock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Example: with NIMBO_REGISTRY unset and XDG_STATE_HOME=/s, the store is /s/nimbo/registry.dat.
// With neither set and no HOME, it is ./.local/state/nimbo/registry.dat, relative to the working
// folder.
std::filesystem::path PosixRegistry::DefaultStorePath() {
  if (auto file = Env("NIMBO_REGISTRY")) return *file;
  if (auto state = Env("XDG_STATE_HOME")) return std::filesystem::path(*state) / "nimbo" / "registry.dat";
  const auto home = Env("HOME");
  return std::filesystem::path(home ? *home : std::string(".")) / ".local" / "state" / "nimbo" /
         "registry.dat";
}

PosixRegistry::PosixRegistry() : PosixRegistry(DefaultStorePath()) {}

// The lock and temporary files are named by appending to the store path (registry.dat.lock,
// registry.dat.tmp), so they share its folder and the rename in Save stays within one folder.
PosixRegistry::PosixRegistry(std::filesystem::path store_file)
    : store_file_(std::move(store_file)),
      lock_file_(store_file_.string() + ".lock"),
      temp_file_(store_file_.string() + ".tmp") {}

// The lock file descriptor stays open across calls; only TakeLock, when it finds the descriptor
// stale, and this destructor close it.
PosixRegistry::~PosixRegistry() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string PosixRegistry::last_error() const {
  std::lock_guard guard(mutex_);
  return last_error_;
}

// Runs with mutex_ and the file lock held. It reads only the header first and skips the full read
// when something is loaded, the store is not damaged, and the stamp matches; otherwise store_ is
// replaced by the file's contents.
long PosixRegistry::Refresh() {
  const int fd = ::open(store_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      // No store yet (or it was removed): an empty registry.
      if (!loaded_ || stamp_ != 0) store_ = registry::Store();
      stamp_ = 0;
      loaded_ = true;
      damaged_ = false;
      return win_error::kSuccess;
    }
    last_error_ = ErrnoText("cannot open", store_file_, errno);
    return win_error::kAccessDenied;
  }
  Bytes header(registry::kStoreHeaderSize);
  ssize_t n = 0;
  do {
    n = ::pread(fd, header.data(), header.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    last_error_ = ErrnoText("cannot read", store_file_, errno);
    ::close(fd);
    return win_error::kAccessDenied;
  }
  // A short file gives a short header. When ReadStamp finds no stamp in the bytes read, the full
  // read below always follows.
  header.resize(static_cast<std::size_t>(n));
  const auto stamp = registry::ReadStamp(header);
  if (loaded_ && !damaged_ && stamp && *stamp == stamp_) {
    ::close(fd);
    return win_error::kSuccess;
  }
  Bytes bytes;
  // pread leaves the file offset at 0, so ReadAll reads the whole file from its start.
  const bool read_ok = ReadAll(fd, bytes);
  // errno is saved before close, which may overwrite it.
  const int read_errno = errno;
  ::close(fd);
  if (!read_ok) {
    last_error_ = ErrnoText("cannot read", store_file_, read_errno);
    return win_error::kAccessDenied;
  }
  auto loaded = registry::DeserializeStore(bytes);
  if (!loaded) {
    // The message is printed once, when the damage is first seen, not on every call while the file
    // stays damaged.
    if (!damaged_) {
      std::fprintf(stderr, "nimbo: the registry store %s is damaged; reading it as empty\n",
                   store_file_.c_str());
    }
    last_error_ = "damaged registry store " + store_file_.string();
    // A damaged file reads as empty and the call succeeds. damaged_ makes every later Refresh read
    // the file again and makes the next Save move it aside.
    store_ = registry::Store();
    stamp_ = 0;
    loaded_ = true;
    damaged_ = true;
    return win_error::kSuccess;
  }
  store_ = std::move(loaded->store);
  stamp_ = loaded->stamp;
  loaded_ = true;
  damaged_ = false;
  return win_error::kSuccess;
}

// Runs under the exclusive lock. It writes the whole store with a new stamp to the temporary file,
// fsyncs it, and renames it over the store; on any failure the temporary file is removed and the
// store file is left as it was.
long PosixRegistry::Save() {
  const std::uint64_t stamp = NewStamp();
  const Bytes bytes = registry::SerializeStore(store_, stamp);
  const int fd = ::open(temp_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    last_error_ = ErrnoText("cannot create", temp_file_, errno);
    return win_error::kAccessDenied;
  }
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    // If write and fsync succeeded but close failed, the current errno is close's; otherwise the
    // errno saved before close is reported.
    last_error_ = ErrnoText("cannot write", temp_file_, written ? errno : write_errno);
    ::unlink(temp_file_.c_str());
    return win_error::kAccessDenied;
  }
  if (damaged_) {
    const std::string aside = store_file_.string() + ".damaged";
    // A failed move aside is not treated as an error; the rename below then replaces the damaged
    // file.
    if (::rename(store_file_.c_str(), aside.c_str()) == 0) {
      std::fprintf(stderr, "nimbo: the damaged registry store was kept as %s\n", aside.c_str());
    }
  }
  if (::rename(temp_file_.c_str(), store_file_.c_str()) != 0) {
    last_error_ = ErrnoText("cannot replace", store_file_, errno);
    ::unlink(temp_file_.c_str());
    return win_error::kAccessDenied;
  }
  // Make the rename itself durable.
  const std::filesystem::path dir = store_file_.has_parent_path() ? store_file_.parent_path() : ".";
  // A failure to open or sync the folder is not reported, since the store has already been
  // replaced.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  // stamp_ takes the new value only after the save succeeds, so the next Refresh recognises this
  // process's own save and skips the read.
  stamp_ = stamp;
  damaged_ = false;
  return win_error::kSuccess;
}

long PosixRegistry::TakeLock(bool exclusive, std::optional<Lock>& lock) {
  // A lock file that was removed or replaced while we held it open would
  // lock nobody else out: after locking, check that ours is still the one at
  // the path, else open the one that is.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (lock_fd_ < 0) {
      // Only a writer creates missing folders; a reader that cannot open the lock file takes the
      // lock-free path below.
      if (exclusive && store_file_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(store_file_.parent_path(), ec);
      }
      lock_fd_ = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (lock_fd_ < 0) {
        // A reader without a lock file (no folder yet, a read-only folder)
        // reads the store file as it is, if there is one.
        if (!exclusive) return win_error::kSuccess;
        last_error_ = ErrnoText("cannot open", lock_file_, errno);
        return win_error::kAccessDenied;
      }
    }
    // The Lock is built inside the caller's optional, so the flock is held until the caller's
    // scope ends.
    lock.emplace(lock_fd_, exclusive);
    if (!lock->held()) {
      lock.reset();
      last_error_ = ErrnoText("cannot lock", lock_file_, errno);
      return win_error::kAccessDenied;
    }
    struct stat held {};
    struct stat named {};
    // The same device and inode mean the file at the path is the one locked. Otherwise the stale
    // descriptor is closed, and up to 8 attempts reopen and lock again.
    if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_file_.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return win_error::kSuccess;
    }
    lock.reset();
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  last_error_ = "the lock file " + lock_file_.string() + " keeps changing";
  return win_error::kAccessDenied;
}

// A reader left without a lock file (lock stays empty) still refreshes and runs op, without a file
// lock.
long PosixRegistry::Reader(const std::function<long()>& op) {
  std::lock_guard guard(mutex_);
  std::optional<Lock> lock;
  const long locked = TakeLock(false, lock);
  if (locked != win_error::kSuccess) return locked;
  const long rc = Refresh();
  return rc != win_error::kSuccess ? rc : op();
}

// mutex_ serialises this process's threads and the flock serialises other processes; both are held
// across Refresh, op and Save.
long PosixRegistry::Writer(const std::function<long(bool& changed)>& op) {
  std::lock_guard guard(mutex_);
  std::optional<Lock> lock;
  const long locked = TakeLock(true, lock);
  if (locked != win_error::kSuccess) return locked;
  long rc = Refresh();
  if (rc != win_error::kSuccess) return rc;
  bool changed = false;
  rc = op(changed);
  // When op reports no change, nothing is written, and op's result is returned even when it is an
  // error.
  if (!changed) return rc;
  const long saved = Save();
  if (saved != win_error::kSuccess) {
    // Drop the unsaved change: the next call reads the store file again.
    loaded_ = false;
    return saved;
  }
  return rc;
}

long PosixRegistry::Read(const std::function<void(const registry::Store&)>& read) {
  return Reader([&] {
    read(store_);
    return win_error::kSuccess;
  });
}

long PosixRegistry::Change(const std::function<bool(registry::Store&)>& change) {
  return Writer([&](bool& changed) {
    changed = change(store_);
    if (!changed) loaded_ = false;  // whatever it did is not to stay
    return win_error::kSuccess;
  });
}

long PosixRegistry::OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) {
  // key is zeroed first so that a failing call leaves no earlier handle value behind.
  key = 0;
  return Reader([&] { return handles_.OpenKey(store_, root, path, access, key); });
}

long PosixRegistry::CreateKey(RegRoot root, std::string_view path, Key& key, bool* created) {
  key = 0;
  return Writer([&](bool& changed) {
    bool made = false;
    const long rc = handles_.CreateKey(store_, root, path, key, &made);
    if (created != nullptr) *created = made;
    // Only a newly made key triggers a save; opening one that already exists writes nothing.
    changed = rc == win_error::kSuccess && made;
    return rc;
  });
}

long PosixRegistry::CloseKey(Key key) {
  // Touches only the in-process handle table, so it takes neither the file lock nor a refresh.
  std::lock_guard guard(mutex_);
  return handles_.CloseKey(key);
}

long PosixRegistry::SetValue(Key key, std::string_view name, RegType type, const Bytes& data) {
  return Writer([&](bool& changed) {
    const long rc = handles_.SetValue(store_, key, name, type, data);
    // Every successful set saves the store, even when the value was already equal.
    changed = rc == win_error::kSuccess;
    return rc;
  });
}

long PosixRegistry::QueryValue(Key key, std::string_view name, RegValue& value) {
  return Reader([&] { return handles_.QueryValue(store_, key, name, value); });
}

long PosixRegistry::DeleteValue(Key key, std::string_view name) {
  return Writer([&](bool& changed) {
    const long rc = handles_.DeleteValue(store_, key, name);
    changed = rc == win_error::kSuccess;
    return rc;
  });
}

long PosixRegistry::EnumKey(Key key, std::uint32_t index, std::string& name) {
  // Each index is a separate locked call, so a save by another process between two indexes can
  // shift the listing.
  return Reader([&] { return handles_.EnumKey(store_, key, index, name); });
}

long PosixRegistry::EnumValue(Key key, std::uint32_t index, std::string& name) {
  return Reader([&] { return handles_.EnumValue(store_, key, index, name); });
}

long PosixRegistry::DeleteKey(RegRoot root, std::string_view path) {
  return Writer([&](bool& changed) {
    const long rc = handles_.DeleteKey(store_, root, path);
    changed = rc == win_error::kSuccess;
    return rc;
  });
}

}  // namespace nimbo::posix
