/*
 * Keeps one running copy per name and passes text from a new copy to a running one over local
 * sockets. Every path lives in a per-user folder that PrepareFolder creates or checks: Acquire and
 * HoldMachineWide hold lock files there with flock, and each listening copy binds a socket named
 * after its pid. Listen starts an accept thread that reads a record (magic, 8-byte kind, 4-byte
 * size, both little-endian, then the text's bytes) and posts the handler to the main thread, which
 * then writes a one-byte ack. SendToRunningWindow writes the same record to another copy's socket
 * and waits for that ack; the destructor wakes the accept thread through a pipe, joins it and
 * removes the socket.
 */
#include "platform/posix/posix_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::posix {

namespace fs = std::filesystem;

namespace {

// The first four bytes of every record; a mismatch drops the connection.
constexpr std::string_view kMagic = "NMB1";
// Magic 4 + kind 8 + size 4 = 16 bytes.
constexpr std::size_t kHeaderSize = 4 + 8 + 4;
// Far above any command line; a larger record is not a hand-off.
constexpr std::uint32_t kMaxRecordBytes = 1u << 20;
// Socket files are named prefix + pid + suffix, e.g. "TfNimbo.4321.sock".
constexpr std::string_view kSocketPrefix = "TfNimbo.";
constexpr std::string_view kSocketSuffix = ".sock";

class PosixInstanceLock final : public platform::InstanceLock {
 public:
  explicit PosixInstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing it releases the flock
};

// MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE; the loop
// resends whatever a partial send left.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// recv returning 0 (peer closed), a receive time-out or any error except EINTR ends with false.
bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, bytes, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// SO_PEERCRED gives the uid of the process at the other end; only peers of this same user are
// talked to.
bool PeerIsUs(int fd) {
  struct ucred cred {};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

// sun_path must hold the path and its NUL, so a path that fills it is refused.
bool MakeAddress(const fs::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The pid in "TfNimbo.<pid>.sock", or 0.
pid_t SocketPid(std::string_view name) {
  // Example: "TfNimbo.4321.sock" gives "4321" and so 4321; "TfNimbo..sock" (no digits) and
  // "TfNimbo.12a.sock" give 0.
  if (name.size() <= kSocketPrefix.size() + kSocketSuffix.size() || name.substr(0, kSocketPrefix.size()) != kSocketPrefix ||
      name.substr(name.size() - kSocketSuffix.size()) != kSocketSuffix) {
    return 0;
  }
  const std::string_view digits =
      name.substr(kSocketPrefix.size(), name.size() - kSocketPrefix.size() - kSocketSuffix.size());
  pid_t pid = 0;
  for (const char c : digits) {
    // Once pid passes 100000000 any further digit is refused, so the value stays at most
    // 1000000009 and fits in a 32-bit pid_t.
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

// Makes the name one file name inside the folder: '/' and NUL become '_', empty becomes "_", and
// "." or ".." get a leading '_'; "a/b" gives "a_b.lock".
std::string LockFileName(const std::string& name) {
  std::string file = name.empty() ? std::string("_") : name;
  for (char& c : file) {
    if (c == '/' || c == '\0') c = '_';
  }
  if (file == "." || file == "..") file = "_" + file;
  return file + ".lock";
}

}  // namespace

PosixInstanceChannel::PosixInstanceChannel(fs::path folder) : folder_(std::move(folder)) {}

// One byte on the pipe wakes AcceptLoop's poll and ends it; joining first keeps the thread from
// polling a descriptor closed below.
PosixInstanceChannel::~PosixInstanceChannel() {
  if (accept_thread_.joinable()) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
    accept_thread_.join();
  }
  if (listen_fd_) {
    listen_fd_.Reset();
    ::unlink(socket_path_.c_str());
  }
}

// XDG_RUNTIME_DIR is used only when absolute and an existing folder; otherwise e.g. uid 1000 gives
// /tmp/nimbo-1000.
fs::path PosixInstanceChannel::DefaultFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return fs::path(runtime) / "nimbo";
  }
  return fs::path("/tmp") / ("nimbo-" + std::to_string(::getuid()));
}

// Sets folder and makes sure it exists, is a real folder owned by this user, and has no group or
// other permission bits.
bool PosixInstanceChannel::PrepareFolder(fs::path& folder) {
  folder = folder_.empty() ? DefaultFolder() : folder_;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat: a link planted in a shared folder must not redirect us.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

// A non-blocking exclusive flock: nullptr as soon as another holder is seen, never a wait.
// O_NOFOLLOW refuses a link at the lock file's name.
std::unique_ptr<platform::InstanceLock> PosixInstanceChannel::Acquire(const std::string& name) {
  fs::path folder;
  if (!PrepareFolder(folder)) return nullptr;
  const fs::path file = folder / LockFileName(name);
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return nullptr;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    return nullptr;  // another process holds it (or locks do not work here)
  }
  return std::make_unique<PosixInstanceLock>(std::move(fd));
}

// Trace: the first copy gets LOCK_EX (kFirst) and then turns it into LOCK_SH; a later copy's
// LOCK_EX fails (kOthersRun) while its LOCK_SH succeeds, so every copy ends up sharing the lock.
platform::MachineLock PosixInstanceChannel::HoldMachineWide(const std::string& name) {
  // One user's folder is this system's whole machine: every copy shares the
  // lock file; a copy that gets it exclusively is the only one, then shares it.
  platform::MachineLock result;
  fs::path folder;
  if (!PrepareFolder(folder)) return result;  // the folder is not ours: cannot tell
  UniqueFd fd(::open((folder / (LockFileName(name) + ".machine")).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return result;
  int taken = -1;
  do {
    taken = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  result.state = taken == 0 ? platform::MachineLockState::kFirst : platform::MachineLockState::kOthersRun;
  // A shared hold for as long as this copy runs; a teardown that holds it
  // exclusively lets none be taken: this copy then runs without one.
  int shared = -1;
  do {
    // On the same descriptor flock converts the exclusive lock into a shared one instead of adding
    // a second lock.
    shared = ::flock(fd.get(), LOCK_SH | LOCK_NB);
  } while (shared != 0 && errno == EINTR);
  // When both attempts failed the descriptor closes here and the result carries no hold.
  if (shared == 0 || taken == 0) result.hold = std::make_unique<PosixInstanceLock>(std::move(fd));
  return result;
}

bool PosixInstanceChannel::SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) {
  fs::path folder;
  if (!PrepareFolder(folder)) return false;
  std::vector<std::string> names;
  std::error_code ec;
  // An error while listing ends it quietly; the sockets found so far are still tried.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (SocketPid(name) != 0) names.push_back(name);
  }
  // Candidates are tried in string order, e.g. "TfNimbo.10.sock" before "TfNimbo.9.sock".
  std::sort(names.begin(), names.end());

  // The record: header, then the text with its terminating NUL.
  const platform::Bytes data = platform::Utf16ToBytes(text + u'\0');
  std::vector<char> record(kHeaderSize + data.size());
  std::memcpy(record.data(), kMagic.data(), 4);
  // Example: kind 1 is stored as 01 00 00 00 00 00 00 00.
  std::uint64_t kind = dwData;
  for (int i = 0; i < 8; ++i) record[4 + i] = static_cast<char>((kind >> (8 * i)) & 0xFF);
  const auto size = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) record[12 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  std::memcpy(record.data() + kHeaderSize, data.data(), data.size());

  // The first socket that takes the whole record ends the search with true.
  for (const std::string& name : names) {
    const pid_t pid = SocketPid(name);
    if (pid == ::getpid()) continue;  // our own window cannot answer while we wait
    const fs::path path = folder / name;
    sockaddr_un address{};
    if (!MakeAddress(path, address)) continue;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Failing to create a socket ends the whole send, not just this candidate.
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      // Left behind by a copy that did not end cleanly: clear it away.
      if ((errno == ECONNREFUSED || errno == ENOENT) && ::kill(pid, 0) != 0 && errno == ESRCH) {
        ::unlink(path.c_str());
      }
      continue;
    }
    if (!PeerIsUs(fd.get())) continue;
    if (!WriteAll(fd.get(), record.data(), record.size())) continue;
    // Blocks until the receiver's handler has run, or the receiver is gone.
    char ack = 0;
    // The result is ignored: a record written in full counts as delivered even without its ack.
    [[maybe_unused]] const bool acknowledged = ReadAll(fd.get(), &ack, 1);
    return true;
  }
  return false;
}

// Runs once: a second call returns while a socket is open, and nothing starts without a handler
// and an event loop.
void PosixInstanceChannel::Listen(std::function<void(const platform::HandOffRecord&)> handler) {
  if (listen_fd_ || !handler) return;
  platform::EventLoop* loop = platform::Sys().loop;
  if (loop == nullptr) return;
  fs::path folder;
  if (!PrepareFolder(folder)) return;
  socket_path_ = folder / (std::string(kSocketPrefix) + std::to_string(::getpid()) + std::string(kSocketSuffix));
  sockaddr_un address{};
  if (!MakeAddress(socket_path_, address)) return;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  ::unlink(socket_path_.c_str());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
  ::chmod(socket_path_.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0) {
    ::unlink(socket_path_.c_str());
    return;
  }
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ::unlink(socket_path_.c_str());
    return;
  }
  wake_read_.Reset(pipe_fds[0]);
  wake_write_.Reset(pipe_fds[1]);
  // listen_fd_ is set only after every step succeeded, so a failed Listen can be called again.
  listen_fd_ = std::move(fd);
  // Shared, so each posted task holds the same handler.
  auto shared = std::make_shared<std::function<void(const platform::HandOffRecord&)>>(std::move(handler));
  accept_thread_ = std::thread([this, shared, loop] { AcceptLoop(shared, loop); });
}

void PosixInstanceChannel::AcceptLoop(std::shared_ptr<std::function<void(const platform::HandOffRecord&)>> handler,
                                      platform::EventLoop* loop) {
  for (;;) {
    std::array<pollfd, 2> fds{{{listen_fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Shared, so the posted task keeps the connection open until it writes the ack.
    auto connection = std::make_shared<UniqueFd>(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!*connection) continue;
    if (!PeerIsUs(connection->get())) continue;  // closes it unheard
    // A sender that stalls must not hold the channel for long.
    const timeval timeout{5, 0};
    ::setsockopt(connection->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::array<unsigned char, kHeaderSize> header{};
    if (!ReadAll(connection->get(), header.data(), header.size())) continue;
    if (std::memcmp(header.data(), kMagic.data(), 4) != 0) continue;
    std::uint64_t kind = 0;
    for (int i = 7; i >= 0; --i) kind = (kind << 8) | header[4 + static_cast<std::size_t>(i)];
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) size = (size << 8) | header[12 + static_cast<std::size_t>(i)];
    // A size above 1 MiB drops the connection unread.
    if (size > kMaxRecordBytes) continue;
    platform::Bytes data(size);
    if (size > 0 && !ReadAll(connection->get(), data.data(), data.size())) continue;
    platform::HandOffRecord record;
    record.dwData = static_cast<std::uintptr_t>(kind);
    record.text = platform::BytesToUtf16(data);
    // lpData up to its first NUL; cbData is not consulted beyond reading.
    if (const std::size_t nul = record.text.find(u'\0'); nul != std::u16string::npos) record.text.resize(nul);
    // The ack is written only after the handler ran, so the sender's wait ends then; meanwhile the
    // accept loop goes on with the next connection.
    loop->PostToMainThread([handler, record, connection] {
      (*handler)(record);
      const char ack = 1;
      WriteAll(connection->get(), &ack, 1);
    });
  }
}

}  // namespace nimbo::posix
