// The fake single-instance lock and hand-off channel.
//
// Two roles, as a test needs them:
//  - this process is the later start: HoldElsewhere(name) makes Acquire fail
//    (another copy holds the lock), and SetRunningWindow(receiver) stands for
//    the running copy's window: SendToRunningWindow hands it the record
//    synchronously and returns true (false without a running window).
//  - this process is the running copy: Listen(handler) registers the window;
//    DeliverFromLaterStart(dwData, text) (test driver, any thread) posts the
//    record to the main thread, where the handler runs from the loop.
//    SendToRunningWindow from this process with no SetRunningWindow also
//    reaches the listener: called directly on the main thread (SendMessage
//    to one's own window), posted and waited for from another thread.
//
// Operation log lines: "InstanceAcquire <name> -> held|refused",
// "InstanceSend <dwData> <text> -> delivered|no window",
// "InstanceReceive <dwData> <text>".
#pragma once

#include <functional>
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

  // --- test drivers ---------------------------------------------------------
  // Another process holds (true) or released (false) the named lock.
  void HoldElsewhere(const std::string& name, bool held = true);
  // The running copy's window (receives SendToRunningWindow); empty: none.
  void SetRunningWindow(std::function<void(const platform::HandOffRecord&)> receiver);
  // A later start sends a record to this copy: posted to the main thread.
  // False when this copy does not listen.
  bool DeliverFromLaterStart(std::uintptr_t dwData, const std::u16string& text);

  // --- inspection ---------------------------------------------------------------
  std::vector<platform::HandOffRecord> Sent() const;  // SendToRunningWindow calls
  bool Listening() const;
  bool HeldHere(const std::string& name) const;  // a lock of this process is alive

 private:
  class Lock;
  OperationLog& log_;
  FakeEventLoop& loop_;
  mutable std::mutex mutex_;
  std::set<std::string> elsewhere_;
  std::set<std::string> here_;
  std::function<void(const platform::HandOffRecord&)> running_window_;
  std::function<void(const platform::HandOffRecord&)> listener_;
  std::vector<platform::HandOffRecord> sent_;
  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nimbo::fake
