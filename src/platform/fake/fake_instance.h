// The fake single-instance lock and hand-off channel.
//
// Two roles, as a test needs them:
//  - this process is the later start: HoldElsewhere(name) makes Acquire fail
//    (another copy holds the lock), and SetRunningWindow(receiver) stands for
//    the running copy's window: SendToRunningWindow hands it the record
//    synchronously and returns true (false without a running window).
//  - the machine-wide lock: HoldMachineWideElsewhere(name, maker) says which
//    kind of process holds it elsewhere (an administrator's copy, or a
//    standard user who made one first, which wine cannot show: it keeps no
//    owners). A lock of this process counts as held too.
//  - this process is the running copy: Listen(handler) registers the window;
//    DeliverFromLaterStart(dwData, text) (test driver, any thread) posts the
//    record to the main thread, where the handler runs from the loop.
//    SendToRunningWindow from this process with no SetRunningWindow also
//    reaches the listener: called directly on the main thread (SendMessage
//    to one's own window), posted and waited for from another thread.
//
// Operation log lines: "InstanceAcquire <name> -> held|refused",
// "InstanceMachineWide <name> -> first|others run|untrusted",
// "InstanceSend <dwData> <text> -> delivered|no window",
// "InstanceReceive <dwData> <text>".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fake/fake_event_loop.h"
#include "platform/fake/operation_log.h"
#include "platform/instance.h"

namespace nimbo::fake {

class FakeInstanceChannel : public platform::InstanceChannel {
 public:
  FakeInstanceChannel(OperationLog& log, FakeEventLoop& loop);

  std::unique_ptr<platform::InstanceLock> Acquire(const std::string& name) override;
  bool SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) override;
  void Listen(std::function<void(const platform::HandOffRecord&)> handler) override;
  platform::MachineLock HoldMachineWide(const std::string& name) override;

  // Who made the machine-wide lock that another process holds.
  enum class Maker { kNobody, kAdministrator, kStandardUser };

  // --- test drivers ---------------------------------------------------------
  // Another process holds (true) or released (false) the named lock.
  void HoldElsewhere(const std::string& name, bool held = true);
  // Another process holds the machine-wide lock, made by maker (kNobody: none).
  void HoldMachineWideElsewhere(const std::string& name, Maker maker);
  // The running copy's window (receives SendToRunningWindow); empty: none.
  void SetRunningWindow(std::function<void(const platform::HandOffRecord&)> receiver);
  // A later start sends a record to this copy: posted to the main thread.
  // False when this copy does not listen.
  bool DeliverFromLaterStart(std::uintptr_t dwData, const std::u16string& text);

  // --- inspection ---------------------------------------------------------------
  std::vector<platform::HandOffRecord> Sent() const;  // SendToRunningWindow calls
  bool Listening() const;
  bool HeldHere(const std::string& name) const;  // a lock of this process is alive
  bool MachineWideHeldHere(const std::string& name) const;

 private:
  class Lock;
  class MachineHold;
  OperationLog& log_;
  FakeEventLoop& loop_;
  mutable std::mutex mutex_;
  std::set<std::string> elsewhere_;
  std::set<std::string> here_;
  std::map<std::string, Maker> machine_elsewhere_;
  std::multiset<std::string> machine_here_;
  std::function<void(const platform::HandOffRecord&)> running_window_;
  std::function<void(const platform::HandOffRecord&)> listener_;
  std::vector<platform::HandOffRecord> sent_;
  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbo::fake
