// A plain main-thread loop for programs without a window (tools, tests): timers
// on the steady clock and a queue of work posted from any thread. The windowed
// program uses its toolkit's loop instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event_loop.h"

namespace nimbo::posix {

class PosixEventLoop final : public platform::EventLoop {
 public:
  PosixEventLoop();
  ~PosixEventLoop() override;

  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  std::unique_ptr<platform::Timer> CreateTimer(std::uint32_t interval_ms, std::function<void()> handler) override;
  // Runs the work posted so far, then the timers that are due. A timer whose
  // handler is still running (a nested wait inside it) is not fired again.
  void ProcessMessages() override;
  void PostToMainThread(std::function<void()> work) override;
  // Processes messages and sleeps until the next timer or posted work, until
  // Terminate.
  void Run() override;
  void Terminate() override;
  bool Terminated() const override;

  struct TimerState;
  using Clock = std::chrono::steady_clock;

 private:
  void RunPosted();
  void RunDueTimers();
  Clock::time_point NextDue();

  // Timers: main thread only. Each Timer object owns its state, so either of
  // the loop and a timer may go first.
  std::vector<std::weak_ptr<TimerState>> timers_;
  // Posted work: any thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
  std::atomic<bool> terminated_{false};
};

}  // namespace nimbo::posix
