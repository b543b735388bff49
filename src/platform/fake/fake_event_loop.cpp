/*
 * Implements the fake event loop on a virtual millisecond clock kept in an atomic counter. Posted
 * work, timers and scheduled test actions live under mutex_, and DispatchOne picks one of them per
 * call: posted work first, then the earliest due timer or action by due time and arming sequence.
 * Drive, used by Run, RunFor and RunUntil, repeats three steps until a stop condition, the target
 * time or real-time idleness ends it: release sleeping workers, drain everything due, jump the
 * clock to the next due time. Workers in WaitForMainThread mode register with a shared WorkerSync
 * and block on a stack slot until ReleaseWorkers marks it woken.
 */
#include "platform/fake/fake_event_loop.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace nimbo::fake {

// Shared by the loop's timers_ list and the FakeTimer handle; destroyed marks the handle gone
// while the entry stays for Timers(). ArmTimer sets due and seq together, and seq breaks ties
// between equal due times in favour of the one armed first.
struct FakeEventLoop::TimerState {
  int id = 0;
  std::uint32_t interval = 0;
  bool enabled = false;
  bool destroyed = false;
  std::uint64_t due = 0;
  std::uint64_t seq = 0;
  int fire_count = 0;
  std::function<void()> handler;
};

// Workers that sleep in WaitForMainThread mode. `awake` counts the
// registered workers that are running (not inside Sleep); the main thread's
// drivers wait for it to drop to zero after waking some, so that each step of
// virtual time sees the workers settled.
struct FakeEventLoop::WorkerSync {
  // One per blocked Sleep call, living on the sleeping worker's stack; wake is the virtual time it
  // waits for, and woken is set under mutex by ReleaseWorkers or the loop's destructor.
  struct Slot {
    std::uint64_t wake = 0;
    bool woken = false;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::size_t awake = 0;
  // sleeping counts workers inside the wait, as reported by SleepingWorkers; slots points at their
  // stack slots, and each worker erases its own entry after waking.
  std::size_t sleeping = 0;
  std::vector<Slot*> slots;
};

namespace {

// Per-thread registration of a worker with one loop's WorkerSync. Its
// destructor runs at thread exit, so an ending worker stops counting as awake.
// It lives on the heap behind a thread key rather than in a thread_local
// object: with mingw-w64 the storage of a thread_local can be freed before its
// destructor runs at thread exit (GCC bug 80816), which corrupted the heap at
// the end of every worker on Windows. The key's destructor gets the pointer
// itself and touches no thread-local storage.
struct WorkerRegistration {
  // Holding the sync keeps the raw pointers below valid even when the loop is destroyed before the
  // thread ends.
  std::shared_ptr<void> owner;  // keeps the sync alive
  std::mutex* mutex = nullptr;
  std::condition_variable* cv = nullptr;
  std::size_t* awake = nullptr;
  bool is_awake = false;

  // Gives back this thread's awake count, if it holds one, and wakes a ReleaseWorkers waiting for
  // awake to reach zero, then detaches. A second call does nothing, since is_awake and owner are
  // cleared.
  void Leave() {
    if (owner && is_awake) {
      const std::lock_guard lock(*mutex);
      --*awake;
      cv->notify_all();
    }
    is_awake = false;
    owner.reset();
  }
  ~WorkerRegistration() { Leave(); }
};

// This thread's registration, made on first use.
WorkerRegistration& ThisThreadsRegistration() {
  // The key is made once, on first call (function-local static initialisation is thread-safe); its
  // destructor deletes the registration at exit of every thread that stored one.
  static const pthread_key_t key = [] {
    pthread_key_t made{};
    pthread_key_create(&made, [](void* registration) { delete static_cast<WorkerRegistration*>(registration); });
    return made;
  }();
  auto* registration = static_cast<WorkerRegistration*>(pthread_getspecific(key));
  if (registration == nullptr) {
    registration = new WorkerRegistration;
    pthread_setspecific(key, registration);
  }
  return *registration;
}

}  // namespace

// The handle given to the program; each state change takes the loop's mutex_, and only while the
// loop is alive.
class FakeEventLoop::FakeTimer : public platform::Timer {
 public:
  FakeTimer(FakeEventLoop& loop, std::shared_ptr<TimerState> state)
      : loop_(loop), state_(std::move(state)), alive_(loop.alive_) {}
  ~FakeTimer() override {
    // The loop owns the flag behind alive_; once the loop is gone the weak pointer has expired and
    // its mutex must not be touched.
    if (alive_.expired()) return;
    const std::lock_guard lock(loop_.mutex_);
    state_->destroyed = true;
    state_->enabled = false;
  }
  FakeTimer(const FakeTimer&) = delete;
  FakeTimer& operator=(const FakeTimer&) = delete;

  void SetInterval(std::uint32_t milliseconds) override {
    if (!loop_.OnMainThread()) {
      loop_.AddViolation("Timer::SetInterval called off the main thread");
      return;
    }
    const std::lock_guard lock(loop_.mutex_);
    // An unchanged interval does not re-arm. Example: armed at 100 with 50, due 150;
    // SetInterval(50) at 120 keeps 150, while SetInterval(60) re-arms it to 180.
    if (state_->interval == milliseconds) return;
    state_->interval = milliseconds;
    // The VCL restarts an enabled timer when its interval changes.
    if (state_->enabled) loop_.ArmTimer(*state_);
  }
  std::uint32_t Interval() const override {
    const std::lock_guard lock(loop_.mutex_);
    return state_->interval;
  }
  void SetEnabled(bool enabled) override {
    if (!loop_.OnMainThread()) {
      // SetTimer on a window of another thread fails: the timer never runs.
      loop_.AddViolation("Timer::SetEnabled called off the main thread");
      return;
    }
    const std::lock_guard lock(loop_.mutex_);
    if (enabled) {
      // Enabling an enabled timer re-arms it as well, moving its due time to now + interval.
      state_->enabled = true;
      loop_.ArmTimer(*state_);
    } else {
      // due and seq stay as they were; the next enable re-arms anyway.
      state_->enabled = false;
    }
  }
  bool Enabled() const override {
    const std::lock_guard lock(loop_.mutex_);
    return state_->enabled;
  }

 private:
  FakeEventLoop& loop_;
  std::shared_ptr<TimerState> state_;
  std::weak_ptr<bool> alive_;
};

FakeEventLoop::FakeEventLoop(OperationLog& log)
    : log_(log), main_thread_(std::this_thread::get_id()), workers_(std::make_shared<WorkerSync>()) {}

FakeEventLoop::~FakeEventLoop() {
  // Wake every sleeping worker so none stays blocked on a dead loop.
  const std::lock_guard lock(workers_->mutex);
  for (auto* slot : workers_->slots) slot->woken = true;
  workers_->cv.notify_all();
}

std::uint32_t FakeEventLoop::TickCount() {
  // Example: Now() = 2^32 + 5 gives 5, so a program comparing tick counts sees the wrap.
  return static_cast<std::uint32_t>(now_.load() & 0xFFFFFFFFu);
}

void FakeEventLoop::Sleep(std::uint32_t milliseconds) {
  if (OnMainThread()) {
    AdvanceTime(milliseconds);
    return;
  }
  if (worker_mode_.load() == WorkerSleepMode::AdvanceClock) {
    now_.fetch_add(milliseconds);
    clock_cv_.notify_all();
    std::this_thread::yield();
    return;
  }
  // WaitForMainThread: block until the main thread's drivers pass the wake-up.
  WorkerSync& sync = *workers_;
  WorkerRegistration& tl_worker = ThisThreadsRegistration();
  std::unique_lock lock(sync.mutex);
  // First Sleep of this thread on this loop, or the thread was registered with another loop: the
  // old registration is dropped with this mutex released, so no two loops' mutexes are held at
  // once, and the thread is then counted as awake here.
  if (tl_worker.owner != workers_) {
    lock.unlock();
    tl_worker.Leave();
    lock.lock();
    tl_worker.owner = workers_;
    tl_worker.mutex = &sync.mutex;
    tl_worker.cv = &sync.cv;
    tl_worker.awake = &sync.awake;
    tl_worker.is_awake = true;
    ++sync.awake;
  }
  // The slot lives until it is erased at the end of this call; every access to it is made under
  // sync.mutex.
  WorkerSync::Slot slot;
  slot.wake = now_.load() + milliseconds;
  sync.slots.push_back(&slot);
  ++sync.sleeping;
  // Counting this worker as asleep and notifying lets a ReleaseWorkers waiting for awake == 0
  // return.
  if (tl_worker.is_awake) {
    --sync.awake;
    tl_worker.is_awake = false;
  }
  sync.cv.notify_all();
  sync.cv.wait(lock, [&] { return slot.woken; });
  // The releaser counted this worker as awake again.
  tl_worker.is_awake = true;
  --sync.sleeping;
  sync.slots.erase(std::find(sync.slots.begin(), sync.slots.end(), &slot));
}

std::unique_ptr<platform::Timer> FakeEventLoop::CreateTimer(std::uint32_t interval_ms,
                                                           std::function<void()> handler) {
  // Off the main thread a violation is recorded but the timer is still made. A new timer is
  // disabled with due 0 and fires only after SetEnabled(true) arms it.
  CheckMainThread("CreateTimer");
  auto state = std::make_shared<TimerState>();
  state->interval = interval_ms;
  state->handler = std::move(handler);
  {
    const std::lock_guard lock(mutex_);
    // Ids start at 1 and are never reused; timers_ keeps every timer, destroyed ones included.
    state->id = next_timer_id_++;
    timers_.push_back(state);
  }
  return std::make_unique<FakeTimer>(*this, std::move(state));
}

void FakeEventLoop::ArmTimer(TimerState& timer) {
  // mutex_ held by the caller.
  timer.due = now_.load() + timer.interval;
  // seq_ is shared with At, so timers and scheduled actions with equal due times run in arming
  // order.
  timer.seq = ++seq_;
}

void FakeEventLoop::ProcessMessages() {
  if (!OnMainThread()) {
    AddViolation("ProcessMessages called off the main thread");
    return;
  }
  // A handler that calls ProcessMessages again raises depth_; max_depth_ records the deepest
  // level.
  ++depth_;
  max_depth_ = std::max(max_depth_, depth_);
  // A posted item that keeps re-posting itself would spin for ever here, as
  // it would on Windows; stop after a generous bound and say so.
  constexpr int kMaxDispatches = 1'000'000;
  int n = 0;
  while (DispatchOne()) {
    if (++n >= kMaxDispatches) {
      AddViolation("ProcessMessages: more than a million messages in one call (a post loop?)");
      break;
    }
  }
  --depth_;
}

bool FakeEventLoop::DispatchOne() {
  std::function<void()> work;
  std::shared_ptr<TimerState> timer;
  {
    const std::lock_guard lock(mutex_);
    // A timer or scheduled action is considered only when no posted work is left.
    if (!posted_.empty()) {
      work = std::move(posted_.front());
      posted_.pop_front();
      ++posts_run_;
    } else {
      const std::uint64_t now = now_.load();
      std::uint64_t best_due = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t best_seq = std::numeric_limits<std::uint64_t>::max();
      TimerState* best_timer = nullptr;
      // best_scheduled == size() means no scheduled action has been chosen.
      std::size_t best_scheduled = scheduled_.size();
      auto better = [&](std::uint64_t due, std::uint64_t seq) {
        return due < best_due || (due == best_due && seq < best_seq);
      };
      for (const auto& t : timers_) {
        // Example at now 120: timer A due 100 seq 3 and timer B due 100 seq 2, so B wins by seq; a
        // scheduled action due 90 would beat both.
        if (t->enabled && !t->destroyed && t->interval > 0 && t->due <= now && better(t->due, t->seq)) {
          best_due = t->due;
          best_seq = t->seq;
          best_timer = t.get();
          timer = t;
        }
      }
      for (std::size_t i = 0; i < scheduled_.size(); ++i) {
        const auto& s = scheduled_[i];
        if (s.due <= now && better(s.due, s.seq)) {
          best_due = s.due;
          best_seq = s.seq;
          best_scheduled = i;
          // A scheduled action that beats the chosen timer clears best_timer; the timer shared_ptr
          // is reset below.
          best_timer = nullptr;
        }
      }
      if (best_timer != nullptr) {
        ArmTimer(*best_timer);
        ++best_timer->fire_count;
      } else if (best_scheduled < scheduled_.size()) {
        timer.reset();
        work = std::move(scheduled_[best_scheduled].action);
        scheduled_.erase(scheduled_.begin() + static_cast<std::ptrdiff_t>(best_scheduled));
      } else {
        return false;
      }
    }
  }
  // The handler or work runs with mutex_ released, so it can post, arm timers or nest
  // ProcessMessages without deadlock.
  if (timer) {
    timer->handler();
  } else if (work) {
    work();
  }
  return true;
}

void FakeEventLoop::PostToMainThread(std::function<void()> work) {
  {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Wakes a Drive in run mode that is waiting for a post from another thread.
  posted_cv_.notify_all();
}

bool FakeEventLoop::NextDue(std::uint64_t& due) const {
  const std::lock_guard lock(mutex_);
  // Posted work counts as due now.
  bool any = !posted_.empty();
  due = any ? now_.load() : std::numeric_limits<std::uint64_t>::max();
  for (const auto& t : timers_) {
    // Same filter as DispatchOne without the due <= now test, so an overdue timer gives a due time
    // at or before now.
    if (t->enabled && !t->destroyed && t->interval > 0) {
      due = std::min(due, t->due);
      any = true;
    }
  }
  for (const auto& s : scheduled_) {
    due = std::min(due, s.due);
    any = true;
  }
  return any;
}

bool FakeEventLoop::NextWorkerWakeup(std::uint64_t& due) const {
  const std::lock_guard lock(workers_->mutex);
  bool any = false;
  // Only slots not yet woken count; a woken slot stays listed until its worker erases it.
  for (const auto* slot : workers_->slots) {
    if (!slot->woken) {
      due = any ? std::min(due, slot->wake) : slot->wake;
      any = true;
    }
  }
  return any;
}

void FakeEventLoop::ReleaseWorkers() {
  WorkerSync& sync = *workers_;
  std::unique_lock lock(sync.mutex);
  const std::uint64_t now = now_.load();
  bool woke = false;
  for (auto* slot : sync.slots) {
    // Example: at now 1000, slots waking at 900 and 1500: only the first is woken, and awake rises
    // by one.
    if (!slot->woken && slot->wake <= now) {
      slot->woken = true;
      ++sync.awake;
      woke = true;
    }
  }
  if (woke) sync.cv.notify_all();
  // Let the woken workers run up to their next Sleep (or their end). A worker
  // that blocks on something else is given up on after a while.
  sync.cv.wait_for(lock, std::chrono::seconds(5), [&] { return sync.awake == 0; });
}

void FakeEventLoop::SetClock(std::uint64_t now_ms) {
  now_.store(now_ms);
  clock_cv_.notify_all();
}

void FakeEventLoop::AdvanceTime(std::uint64_t ms) {
  // Called off the main thread it only moves the clock and wakes no worker.
  SetClock(now_.load() + ms);
  if (OnMainThread()) ReleaseWorkers();
}

RunEnd FakeEventLoop::Drive(std::uint64_t target, const std::function<bool()>* done,
                            bool run_mode) {
  // done() is checked before terminated_, so a condition met on the same step is reported as
  // Condition.
  auto stop = [&]() -> std::optional<RunEnd> {
    if (done != nullptr && (*done)()) return RunEnd::Condition;
    if (terminated_.load()) return RunEnd::Terminated;
    return std::nullopt;
  };
  for (;;) {
    // Each round first wakes the workers due at the current time and waits for them to settle, so
    // what they post is dispatched in this round.
    ReleaseWorkers();
    ++depth_;
    max_depth_ = std::max(max_depth_, depth_);
    std::optional<RunEnd> end;
    while (DispatchOne()) {
      if ((end = stop())) break;
    }
    --depth_;
    if (end || (end = stop())) return *end;

    std::uint64_t next = 0;
    bool has = NextDue(next);
    // Example: now 0, target 1000, a timer due 300 and a worker waking at 200: the clock jumps to
    // 200, then to 300, and so on.
    std::uint64_t wake = 0;
    if (NextWorkerWakeup(wake)) {
      next = has ? std::min(next, wake) : wake;
      has = true;
    }
    const std::uint64_t now = now_.load();
    // Something is already due (a handler slept past it, or work was posted meanwhile): go round
    // again without moving the clock.
    if (has && next <= now) continue;
    if (has && next <= target) {
      SetClock(next);
      continue;
    }
    if (now >= target) return RunEnd::TimeLimit;
    if (run_mode && !has) {
      // Nothing armed: only a post from another thread can still come.
      std::unique_lock lock(mutex_);
      // Returns false only when the wait timed out with nothing posted and no Terminate.
      const bool got = posted_cv_.wait_for(lock, idle_wait_, [&] {
        return !posted_.empty() || terminated_.load();
      });
      if (!got) return RunEnd::Idle;
      continue;
    }
    // The next event lies past the target: the clock stops at the target, the next round
    // dispatches what is due there, and the pass after it returns TimeLimit.
    SetClock(target);
  }
}

void FakeEventLoop::Run() {
  CheckMainThread("Run");
  // Off the main thread only the violation is recorded.
  if (!OnMainThread()) return;
  log_.Add("Run");
  std::uint64_t limit = 0;
  {
    const std::lock_guard lock(mutex_);
    limit = run_limit_;
  }
  // Run mode, so real-time idleness ends the run as well as the limit.
  const RunEnd end = Drive(now_.load() + limit, nullptr, true);
  const std::lock_guard lock(mutex_);
  last_run_end_ = end;
}

void FakeEventLoop::Terminate() {
  // Only the first call logs "Terminate"; later calls only notify.
  if (!terminated_.exchange(true)) log_.Add("Terminate");
  posted_cv_.notify_all();
}

bool FakeEventLoop::Terminated() const { return terminated_.load(); }

std::uint64_t FakeEventLoop::Now() const { return now_.load(); }

void FakeEventLoop::SetNow(std::uint64_t now_ms) {
  SetClock(now_ms);
  if (OnMainThread()) ReleaseWorkers();
}

void FakeEventLoop::RunFor(std::uint64_t ms) {
  CheckMainThread("RunFor");
  if (!OnMainThread()) return;
  if (terminated_.load()) return;  // the application has ended: nothing runs any more
  Drive(now_.load() + ms, nullptr, false);
}

void FakeEventLoop::RunUntilIdle() {
  CheckMainThread("RunUntilIdle");
  if (!OnMainThread()) return;
  // Wakes the workers due at the current time, then drains without moving the clock.
  ReleaseWorkers();
  ProcessMessages();
}

RunEnd FakeEventLoop::RunUntil(const std::function<bool()>& done, std::uint64_t max_ms) {
  CheckMainThread("RunUntil");
  // Off the main thread it returns Idle and leaves last_run_end_ unchanged.
  if (!OnMainThread()) return RunEnd::Idle;
  const RunEnd end = Drive(now_.load() + max_ms, &done, true);
  const std::lock_guard lock(mutex_);
  last_run_end_ = end;
  return end;
}

void FakeEventLoop::After(std::uint64_t delay_ms, std::function<void()> action) {
  // The delay counts from the clock at the time of the call; an At time already in the past runs
  // at the next dispatch.
  At(now_.load() + delay_ms, std::move(action));
}

void FakeEventLoop::At(std::uint64_t time_ms, std::function<void()> action) {
  const std::lock_guard lock(mutex_);
  // Scheduled actions take their seq from the same counter as timers.
  scheduled_.push_back(Scheduled{time_ms, ++seq_, std::move(action)});
}

void FakeEventLoop::SetIdleWait(std::chrono::milliseconds wait) {
  const std::lock_guard lock(mutex_);
  idle_wait_ = wait;
}

std::chrono::milliseconds FakeEventLoop::IdleWait() const {
  const std::lock_guard lock(mutex_);
  return idle_wait_;
}

void FakeEventLoop::SetRunLimit(std::uint64_t max_ms) {
  const std::lock_guard lock(mutex_);
  run_limit_ = max_ms;
}

RunEnd FakeEventLoop::LastRunEnd() const {
  const std::lock_guard lock(mutex_);
  return last_run_end_;
}

void FakeEventLoop::SetWorkerSleepMode(WorkerSleepMode mode) { worker_mode_.store(mode); }

WorkerSleepMode FakeEventLoop::GetWorkerSleepMode() const { return worker_mode_.load(); }

std::size_t FakeEventLoop::PendingPosts() const {
  const std::lock_guard lock(mutex_);
  return posted_.size();
}

std::vector<FakeEventLoop::TimerInfo> FakeEventLoop::Timers() const {
  const std::lock_guard lock(mutex_);
  std::vector<TimerInfo> out;
  for (const auto& t : timers_) {
    out.push_back(TimerInfo{t->id, t->interval, t->enabled, t->destroyed, t->fire_count});
  }
  return out;
}

std::uint64_t FakeEventLoop::PostsRun() const {
  const std::lock_guard lock(mutex_);
  return posts_run_;
}

std::vector<std::string> FakeEventLoop::Violations() const {
  const std::lock_guard lock(mutex_);
  return violations_;
}

void FakeEventLoop::AddViolation(std::string text) {
  std::fprintf(stderr, "nimbo fake: %s\n", text.c_str());
  log_.Add("VIOLATION " + text);
  const std::lock_guard lock(mutex_);
  violations_.push_back(std::move(text));
}

std::size_t FakeEventLoop::SleepingWorkers() const {
  const std::lock_guard lock(workers_->mutex);
  return workers_->sleeping;
}

void FakeEventLoop::CheckMainThread(const char* what) {
  if (!OnMainThread()) AddViolation(std::string(what) + " called off the main thread");
}

}  // namespace nimbo::fake
