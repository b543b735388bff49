/*
 * Runs a windowless main loop. Each pass runs the work posted from other threads, then fires the
 * timers that are due, then waits until the earliest timer, a new post or Terminate. Each timer's
 * TimerState is shared between the PosixTimer its caller owns and a list of weak references the
 * loop walks, so either may be destroyed first. Timer calls belong on the main thread; posting and
 * termination go through the mutex.
 */
#include "platform/posix/posix_event_loop.h"

#include <algorithm>
#include <thread>

namespace nimbo::posix {

// running marks a handler in progress, so a nested ProcessMessages inside it cannot fire it again;
// alive and enabled are cleared when the PosixTimer goes.
struct PosixEventLoop::TimerState {
  std::uint32_t interval_ms = 0;
  bool enabled = false;
  bool running = false;
  bool alive = true;
  Clock::time_point due{};
  std::function<void()> handler;
};

class PosixTimer final : public platform::Timer {
 public:
  explicit PosixTimer(std::shared_ptr<PosixEventLoop::TimerState> state) : state_(std::move(state)) {}
  PosixTimer(const PosixTimer&) = delete;
  PosixTimer& operator=(const PosixTimer&) = delete;
  // The loop may still hold a strong reference during a pass, so these flags, not freeing, are
  // what stop further firing.
  ~PosixTimer() override {
    state_->alive = false;
    state_->enabled = false;
  }

  void SetInterval(std::uint32_t milliseconds) override {
    state_->interval_ms = milliseconds;
    if (state_->enabled) Restart();
  }
  std::uint32_t Interval() const override { return state_->interval_ms; }
  void SetEnabled(bool enabled) override {
    if (enabled) {
      state_->enabled = true;
      Restart();
    } else {
      state_->enabled = false;
    }
  }
  bool Enabled() const override { return state_->enabled; }

 private:
  // Counts from now: setting 500 ms on an enabled timer at time t moves its next firing to t+500
  // ms.
  void Restart() {
    state_->due = PosixEventLoop::Clock::now() + std::chrono::milliseconds(state_->interval_ms);
  }

  std::shared_ptr<PosixEventLoop::TimerState> state_;
};

PosixEventLoop::PosixEventLoop() = default;
PosixEventLoop::~PosixEventLoop() = default;

std::uint32_t PosixEventLoop::TickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
  // Truncated to 32 bits, the count wraps after about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

void PosixEventLoop::Sleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::unique_ptr<platform::Timer> PosixEventLoop::CreateTimer(std::uint32_t interval_ms,
                                                             std::function<void()> handler) {
  auto state = std::make_shared<TimerState>();
  state->interval_ms = interval_ms;
  state->handler = std::move(handler);
  timers_.push_back(state);
  return std::make_unique<PosixTimer>(std::move(state));
}

void PosixEventLoop::RunPosted() {
  std::deque<std::function<void()>> batch;
  {
    const std::lock_guard lock(mutex_);
    // Work posted while the batch runs waits for the next pass, and a handler may post without
    // deadlocking.
    batch.swap(posted_);
  }
  for (auto& work : batch) {
    if (work) work();
  }
}

void PosixEventLoop::RunDueTimers() {
  const auto now = Clock::now();
  // A handler may create or delete timers, so walk a copy that also keeps
  // each state alive while its handler runs.
  std::erase_if(timers_, [](const std::weak_ptr<TimerState>& timer) { return timer.expired(); });
  std::vector<std::shared_ptr<TimerState>> timers;
  for (const auto& weak : timers_) {
    if (auto timer = weak.lock()) timers.push_back(std::move(timer));
  }
  for (const auto& timer : timers) {
    if (!timer->alive || !timer->enabled || timer->running || timer->due > now) continue;
    // Measured from now rather than the old due time, so a late pass fires once, not a burst; a
    // zero interval counts as 1 ms.
    timer->due = now + std::chrono::milliseconds(std::max<std::uint32_t>(timer->interval_ms, 1));
    timer->running = true;
    // Keep the handler alive even if the handler deletes its own timer.
    const auto handler = timer->handler;
    if (handler) handler();
    timer->running = false;
  }
}

void PosixEventLoop::ProcessMessages() {
  RunPosted();
  RunDueTimers();
}

void PosixEventLoop::PostToMainThread(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  wake_.notify_all();
}

PosixEventLoop::Clock::time_point PosixEventLoop::NextDue() {
  // Without an enabled timer the wait is capped at one second.
  auto next = Clock::now() + std::chrono::seconds(1);
  for (const auto& weak : timers_) {
    const auto timer = weak.lock();
    if (timer && timer->alive && timer->enabled && !timer->running) next = std::min(next, timer->due);
  }
  return next;
}

void PosixEventLoop::Run() {
  while (!terminated_.load()) {
    ProcessMessages();
    if (terminated_.load()) break;
    const auto until = NextDue();
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [this] { return !posted_.empty() || terminated_.load(); });
  }
}

void PosixEventLoop::Terminate() {
  {
    const std::lock_guard lock(mutex_);
    // Stored under the mutex so it cannot fall between Run's predicate check and its sleep, which
    // would lose the wake-up.
    terminated_.store(true);
  }
  wake_.notify_all();
}

bool PosixEventLoop::Terminated() const { return terminated_.load(); }

}  // namespace nimbo::posix
