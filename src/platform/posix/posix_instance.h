// Single instance and hand-off on Linux: a lock file per instance name and a
// local socket per running window, in a folder only the user can enter.
//
// Folder: $XDG_RUNTIME_DIR/nimbo, or /tmp/nimbo-<uid> without a runtime folder,
// mode 0700 and owned by the user (checked; another owner makes every call fail).
// Lock: "<name>.lock" held with flock while the lock object lives.
// Window: each listening copy binds "TfNimbo.<pid>.sock"; a sender tries them
// in name order and hands its record to the first one that answers, like
// FindWindowW finding any window of the class whatever its executable.
// Wire format of one hand-off, little-endian: "NMB1", dwData (8 bytes),
// cbData (4 bytes, (units + 1) x 2), then cbData bytes of UTF-16LE text ending
// in a NUL. The receiver answers one byte once its handler has run on the main
// thread, which is when the sender returns (SendMessageW's behaviour).
// Only a peer of the same user (SO_PEERCRED) is heard.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/event_loop.h"
#include "platform/instance.h"
#include "platform/posix/posix_util.h"

namespace nimbo::posix {

class PosixInstanceChannel final : public platform::InstanceChannel {
 public:
  // folder: empty for the default folder above (looked up at each call).
  explicit PosixInstanceChannel(std::filesystem::path folder = {});
  ~PosixInstanceChannel() override;
  PosixInstanceChannel(const PosixInstanceChannel&) = delete;
  PosixInstanceChannel& operator=(const PosixInstanceChannel&) = delete;

  std::unique_ptr<platform::InstanceLock> Acquire(const std::string& name) override;
  bool SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) override;
  // Starts the listening thread; records reach the handler through
  // PostToMainThread of the installed platform's event loop. A second call
  // replaces nothing and is ignored.
  void Listen(std::function<void(const platform::HandOffRecord&)> handler) override;
  // "<name>.lock.machine" in the folder above: taken exclusively to learn
  // whether another copy holds it, then held shared. Another owner of the
  // folder: kUntrusted.
  platform::MachineLock HoldMachineWide(const std::string& name) override;

  static std::filesystem::path DefaultFolder();

 private:
  bool PrepareFolder(std::filesystem::path& folder);
  void AcceptLoop(std::shared_ptr<std::function<void(const platform::HandOffRecord&)>> handler,
                  platform::EventLoop* loop);

  std::filesystem::path folder_;
  UniqueFd listen_fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::filesystem::path socket_path_;
  std::thread accept_thread_;
};

}  // namespace nimbo::posix
