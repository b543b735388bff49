// The fake message loop, timers and clock, driven by a virtual clock.
//
// Time. Now() is a 64-bit millisecond count that starts at 0 (SetNow moves it,
// e.g. next to 2^32 to test the tick-counter wrap); TickCount() is its low 32
// bits. Time only moves when something moves it:
//  - the test drivers RunFor / RunUntil / Run / AdvanceTime;
//  - Sleep on the main thread: advances the clock by the given time and
//    returns at once. Like the real Sleep it dispatches nothing; timers that
//    became due fire at the next ProcessMessages.
//  - Sleep on any other thread: see WorkerSleepMode. By default
//    (AdvanceClock) it advances the shared clock by the given time and yields,
//    so a worker's 1000 ms sleeps cost nothing real; the main thread sees the
//    later time at once and fires the timers that passed when it next pumps.
//    In WaitForMainThread mode the worker instead blocks until the main
//    thread's drivers (RunFor, RunUntil, Run, AdvanceTime, main-thread Sleep)
//    have moved the clock past its wake-up time, which gives a test exact
//    control over the interleaving ("after 5 s of stop tries, terminate").
//    Each time the drivers wake workers they wait (real time, at most 5 s)
//    until every woken worker sleeps again or has ended, so each step of
//    virtual time sees the workers settled. A worker takes part from its
//    first Sleep on.
//
// The main thread is the thread that constructed the loop. ProcessMessages,
// Run, CreateTimer and Timer::SetEnabled belong to it; calling them from
// another thread is recorded in Violations() (and the FakePlatformTest
// fixture fails the test), because the real loop would misbehave there.
//
// ProcessMessages runs, until none is left: posted work first (FIFO, as the
// posted-message queue comes before WM_TIMER), then the earliest due timer or
// scheduled test action (by due time, then by the order they were armed). A
// timer that fires is re-armed for now + interval before its handler runs,
// so a handler that pumps messages (nested ProcessMessages) sees the timer
// again only once its interval has passed, as with real WM_TIMER messages.
// Enabled timers with interval 0 never fire (VCL behaviour).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/fake/operation_log.h"

namespace nimbo::fake {

enum class WorkerSleepMode {
  AdvanceClock,       // default: a worker's Sleep adds its time to the clock
  WaitForMainThread,  // a worker's Sleep waits for the main thread's drivers
};

// Why Run() or RunUntil() returned.
enum class RunEnd { Terminated, Condition, Idle, TimeLimit };

class FakeEventLoop : public platform::EventLoop {
 public:
  explicit FakeEventLoop(OperationLog& log);
  ~FakeEventLoop() override;
  FakeEventLoop(const FakeEventLoop&) = delete;
  FakeEventLoop& operator=(const FakeEventLoop&) = delete;

  // platform::EventLoop
  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  std::unique_ptr<platform::Timer> CreateTimer(std::uint32_t interval_ms,
                                               std::function<void()> handler) override;
  void ProcessMessages() override;
  void PostToMainThread(std::function<void()> work) override;
  // Runs like RunUntil(never) within RunLimit(): returns when Terminate was
  // asked for, when nothing can ever happen any more (no timer enabled, no
  // scheduled action, no posted work, and no post arrived from another thread
  // within IdleWait() of real time), or at the virtual time limit.
  void Run() override;
  void Terminate() override;
  bool Terminated() const override;

  // --- test drivers (main thread) ---------------------------------------

  // Virtual milliseconds since the start (64 bits, never wraps).
  std::uint64_t Now() const;
  // Sets the clock (only forwards is sensible; timers keep their due times).
  void SetNow(std::uint64_t now_ms);
  // Moves the clock forward WITHOUT dispatching anything (wakes waiting workers).
  void AdvanceTime(std::uint64_t ms);
  // Advances virtual time by `ms`, stopping at each due timer / scheduled
  // action / worker wake-up on the way and dispatching everything due
  // (ProcessMessages) at each stop, and once more at the end. Once Terminate
  // has been asked for, the application's loop is over: RunFor stops there
  // and does nothing more. Handlers that
  // sleep or wait can carry the clock past the end.
  void RunFor(std::uint64_t ms);
  // Dispatches posted work and whatever is due now, until nothing is left.
  // Does not move the clock.
  void RunUntilIdle();
  // Moves time from event to event (as RunFor) until `done()` is true
  // (checked after each dispatch), Terminate is asked for, `max_ms` of virtual
  // time have passed, or nothing is pending and no post from another thread
  // arrives within IdleWait() of real time. Returns why it stopped.
  RunEnd RunUntil(const std::function<bool()>& done, std::uint64_t max_ms = 600'000);
  // Runs `action` on the main thread, from the loop, once virtual time
  // reaches Now() + delay_ms (e.g. "the page's console message arrives
  // 700 ms from now", possibly inside a message-pumping wait).
  void After(std::uint64_t delay_ms, std::function<void()> action);
  // The same at an absolute virtual time.
  void At(std::uint64_t time_ms, std::function<void()> action);

  // Real time Run/RunUntil wait for a post from another thread when nothing
  // else is pending (default 2 s). Virtual limit of Run (default 10 min).
  void SetIdleWait(std::chrono::milliseconds wait);
  std::chrono::milliseconds IdleWait() const;
  void SetRunLimit(std::uint64_t max_ms);
  RunEnd LastRunEnd() const;

  void SetWorkerSleepMode(WorkerSleepMode mode);
  WorkerSleepMode GetWorkerSleepMode() const;

  // --- inspection -------------------------------------------------------

  std::thread::id MainThreadId() const { return main_thread_; }
  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }
  // Work posted and not yet run.
  std::size_t PendingPosts() const;
  // Every timer ever created: interval, enabled, how often it fired.
  struct TimerInfo {
    int id = 0;
    std::uint32_t interval_ms = 0;
    bool enabled = false;
    bool destroyed = false;
    int fire_count = 0;
  };
  std::vector<TimerInfo> Timers() const;
  // Total posted work items run so far.
  std::uint64_t PostsRun() const;
  // Current depth of ProcessMessages nesting (0 outside).
  int NestingDepth() const { return depth_; }
  // Deepest nesting seen so far.
  int MaxNestingDepth() const { return max_depth_; }
  // Calls made from the wrong thread (text, one per call).
  std::vector<std::string> Violations() const;
  void AddViolation(std::string text);
  // Workers currently blocked in Sleep (WaitForMainThread mode).
  std::size_t SleepingWorkers() const;

 private:
  struct TimerState;
  class FakeTimer;
  struct Scheduled {
    std::uint64_t due = 0;
    std::uint64_t seq = 0;
    std::function<void()> action;
  };

  // The earliest due time of anything armed, or none.
  bool NextDue(std::uint64_t& due) const;
  // Pops and runs one due thing; false when nothing was due.
  bool DispatchOne();
  void ArmTimer(TimerState& timer);
  void SetClock(std::uint64_t now_ms);
  void CheckMainThread(const char* what);
  // Wakes the workers whose wake-up time has come and waits (real time,
  // bounded) until each of them sleeps again or has ended.
  void ReleaseWorkers();
  bool NextWorkerWakeup(std::uint64_t& due) const;
  // Advances to `target` event by event, dispatching; stops early on done().
  RunEnd Drive(std::uint64_t target, const std::function<bool()>* done, bool wait_for_posts);

  OperationLog& log_;
  const std::thread::id main_thread_;
  std::atomic<std::uint64_t> now_{0};
  std::atomic<bool> terminated_{false};
  std::atomic<WorkerSleepMode> worker_mode_{WorkerSleepMode::AdvanceClock};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable posted_cv_;  // a post arrived
  std::condition_variable clock_cv_;   // the clock moved
  std::deque<std::function<void()>> posted_;
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::vector<Scheduled> scheduled_;
  std::vector<std::string> violations_;
  std::uint64_t seq_ = 0;
  std::uint64_t posts_run_ = 0;
  int next_timer_id_ = 1;
  // Workers sleeping in WaitForMainThread mode; shared with the workers'
  // thread-exit hooks, which may run after the loop is gone.
  struct WorkerSync;
  std::shared_ptr<WorkerSync> workers_;
  std::chrono::milliseconds idle_wait_{2000};
  std::uint64_t run_limit_ = 600'000;
  RunEnd last_run_end_ = RunEnd::Idle;

  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int depth_ = 0;      // main thread only
  int max_depth_ = 0;  // main thread only
};

}  // namespace nimbo::fake
