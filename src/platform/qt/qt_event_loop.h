// The main thread's message loop on Qt: QTimer for timers, queued
// invocations for posted work, processEvents for message-pumping waits.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/event_loop.h"

namespace nimbo::qt {

class QtEventLoop final : public platform::EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  std::uint32_t TickCount() override;
  void Sleep(std::uint32_t milliseconds) override;
  std::unique_ptr<platform::Timer> CreateTimer(std::uint32_t interval_ms,
                                               std::function<void()> handler) override;
  void ProcessMessages() override;
  void PostToMainThread(std::function<void()> work) override;
  void Run() override;
  void Terminate() override;
  bool Terminated() const override;

 private:
  const std::chrono::steady_clock::time_point start_;
  std::atomic<bool> terminated_{false};
};

}  // namespace nimbo::qt
