#include "platform/fake/fake_instance.h"

#include <condition_variable>
#include <memory>

#include "platform/text.h"

namespace nimbo::fake {

class FakeInstanceChannel::Lock : public platform::InstanceLock {
 public:
  Lock(FakeInstanceChannel& owner, std::string name)
      : owner_(owner), name_(std::move(name)), alive_(owner.alive_) {}
  ~Lock() override {
    if (alive_.expired()) return;
    const std::lock_guard lock(owner_.mutex_);
    owner_.here_.erase(name_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  FakeInstanceChannel& owner_;
  std::string name_;
  std::weak_ptr<bool> alive_;
};

class FakeInstanceChannel::MachineHold : public platform::InstanceLock {
 public:
  MachineHold(FakeInstanceChannel& owner, std::string name)
      : owner_(owner), name_(std::move(name)), alive_(owner.alive_) {}
  ~MachineHold() override {
    if (alive_.expired()) return;
    const std::lock_guard lock(owner_.mutex_);
    const auto it = owner_.machine_here_.find(name_);
    if (it != owner_.machine_here_.end()) owner_.machine_here_.erase(it);
  }
  MachineHold(const MachineHold&) = delete;
  MachineHold& operator=(const MachineHold&) = delete;

 private:
  FakeInstanceChannel& owner_;
  std::string name_;
  std::weak_ptr<bool> alive_;
};

FakeInstanceChannel::FakeInstanceChannel(OperationLog& log, FakeEventLoop& loop) : log_(log), loop_(loop) {}

std::unique_ptr<platform::InstanceLock> FakeInstanceChannel::Acquire(const std::string& name) {
  bool ok = false;
  {
    const std::lock_guard lock(mutex_);
    // A named mutex that exists already (here or elsewhere) is the later start.
    ok = elsewhere_.count(name) == 0 && here_.count(name) == 0;
    if (ok) here_.insert(name);
  }
  log_.Add("InstanceAcquire " + name + (ok ? " -> held" : " -> refused"));
  if (!ok) return nullptr;
  return std::make_unique<Lock>(*this, name);
}

platform::MachineLock FakeInstanceChannel::HoldMachineWide(const std::string& name) {
  platform::MachineLock result;
  {
    const std::lock_guard lock(mutex_);
    const auto elsewhere = machine_elsewhere_.find(name);
    const Maker maker = elsewhere == machine_elsewhere_.end() ? Maker::kNobody : elsewhere->second;
    if (maker == Maker::kStandardUser) {
      result.state = platform::MachineLockState::kUntrusted;
    } else {
      result.state = maker == Maker::kAdministrator || machine_here_.count(name) != 0
                         ? platform::MachineLockState::kOthersRun
                         : platform::MachineLockState::kFirst;
      machine_here_.insert(name);
    }
  }
  if (result.state != platform::MachineLockState::kUntrusted) result.hold = std::make_unique<MachineHold>(*this, name);
  const char* said = result.state == platform::MachineLockState::kFirst       ? "first"
                     : result.state == platform::MachineLockState::kOthersRun ? "others run"
                                                                              : "untrusted";
  log_.Add("InstanceMachineWide " + name + " -> " + said);
  return result;
}

bool FakeInstanceChannel::SendToRunningWindow(std::uintptr_t dwData, const std::u16string& text) {
  platform::HandOffRecord record{dwData, text};
  std::function<void(const platform::HandOffRecord&)> receiver;
  std::function<void(const platform::HandOffRecord&)> listener;
  {
    const std::lock_guard lock(mutex_);
    sent_.push_back(record);
    receiver = running_window_;
    listener = listener_;
  }
  const std::string head = "InstanceSend " + std::to_string(dwData) + " " + platform::Utf16ToUtf8(text);
  if (receiver) {
    log_.Add(head + " -> delivered");
    receiver(record);
    return true;
  }
  if (!listener) {
    log_.Add(head + " -> no window");
    return false;
  }
  log_.Add(head + " -> delivered");
  if (loop_.OnMainThread()) {
    log_.Add("InstanceReceive " + std::to_string(dwData) + " " + platform::Utf16ToUtf8(text));
    listener(record);
    return true;
  }
  // From another thread: the window's thread handles it, the sender waits.
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  loop_.PostToMainThread([this, listener, record, done] {
    log_.Add("InstanceReceive " + std::to_string(record.dwData) + " " + platform::Utf16ToUtf8(record.text));
    listener(record);
    const std::lock_guard lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
  return true;
}

void FakeInstanceChannel::Listen(std::function<void(const platform::HandOffRecord&)> handler) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(handler);
}

void FakeInstanceChannel::HoldElsewhere(const std::string& name, bool held) {
  const std::lock_guard lock(mutex_);
  if (held) {
    elsewhere_.insert(name);
  } else {
    elsewhere_.erase(name);
  }
}

void FakeInstanceChannel::HoldMachineWideElsewhere(const std::string& name, Maker maker) {
  const std::lock_guard lock(mutex_);
  if (maker == Maker::kNobody) {
    machine_elsewhere_.erase(name);
  } else {
    machine_elsewhere_[name] = maker;
  }
}

void FakeInstanceChannel::SetRunningWindow(std::function<void(const platform::HandOffRecord&)> receiver) {
  const std::lock_guard lock(mutex_);
  running_window_ = std::move(receiver);
}

bool FakeInstanceChannel::DeliverFromLaterStart(std::uintptr_t dwData, const std::u16string& text) {
  std::function<void(const platform::HandOffRecord&)> listener;
  {
    const std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (!listener) return false;
  const platform::HandOffRecord record{dwData, text};
  loop_.PostToMainThread([this, listener, record] {
    log_.Add("InstanceReceive " + std::to_string(record.dwData) + " " + platform::Utf16ToUtf8(record.text));
    listener(record);
  });
  return true;
}

std::vector<platform::HandOffRecord> FakeInstanceChannel::Sent() const {
  const std::lock_guard lock(mutex_);
  return sent_;
}

bool FakeInstanceChannel::Listening() const {
  const std::lock_guard lock(mutex_);
  return static_cast<bool>(listener_);
}

bool FakeInstanceChannel::HeldHere(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  return here_.count(name) != 0;
}

bool FakeInstanceChannel::MachineWideHeldHere(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  return machine_here_.count(name) != 0;
}

}  // namespace nimbo::fake
