// The event loop's behaviour as one suite that each real backend runs (the
// fake drives its loop from a virtual clock and has its own tests). A test
// binary instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Backends, EventLoopContract,
//                            ::testing::Values(LoopBackend{"posix", [] { return ...; }}), LoopBackendName);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"

namespace nimbo::event_loop_contract {

struct LoopBackend {
  std::string name;
  // Made on the test's thread, which is the loop's main thread.
  std::function<std::unique_ptr<platform::EventLoop>()> make;
};

inline std::string LoopBackendName(const ::testing::TestParamInfo<LoopBackend>& info) { return info.param.name; }

class EventLoopContract : public ::testing::TestWithParam<LoopBackend> {
 protected:
  void SetUp() override { loop_ = GetParam().make(); }
  // Pumps until the condition holds or about two seconds have gone by.
  bool PumpUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 400 && !condition(); ++i) {
      loop_->Sleep(5);
      loop_->ProcessMessages();
    }
    return condition();
  }
  std::unique_ptr<platform::EventLoop> loop_;
};

TEST_P(EventLoopContract, TimersPostedWorkAndTerminate) {
  platform::EventLoop& loop = *loop_;
  std::vector<std::string> events;
  int ticks = 0;
  auto repeating = loop.CreateTimer(10, [&] {
    events.push_back("tick");
    if (++ticks == 3) loop.Terminate();
  });
  auto never = loop.CreateTimer(10, [&] { events.push_back("disabled timer fired"); });
  EXPECT_FALSE(repeating->Enabled());
  repeating->SetEnabled(true);
  std::thread poster([&] { loop.PostToMainThread([&] { events.push_back("posted"); }); });
  poster.join();
  loop.Run();
  EXPECT_TRUE(loop.Terminated());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "posted");  // posted work runs before timers
  EXPECT_EQ(std::count(events.begin(), events.end(), "tick"), 3);
}

TEST_P(EventLoopContract, HandlersMayDeleteTimersAndNestedPumpingSkipsTheRunningOne) {
  platform::EventLoop& loop = *loop_;
  std::unique_ptr<platform::Timer> self;
  int nested_calls = 0;
  int fired = 0;
  self = loop.CreateTimer(1, [&] {
    ++fired;
    // A wait inside a handler pumps messages; the timer must not re-enter.
    loop.Sleep(30);
    loop.ProcessMessages();
    ++nested_calls;
    self.reset();  // a handler may delete its own timer
  });
  self->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return fired > 0; }));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(nested_calls, 1);
  EXPECT_EQ(self, nullptr);
  loop.Sleep(30);
  loop.ProcessMessages();  // nothing left to fire
  EXPECT_EQ(fired, 1);
  const std::uint32_t start = loop.TickCount();
  loop.Sleep(50);
  // GetTickCount moves in steps of the system timer (up to ~16 ms).
  EXPECT_GE(static_cast<std::uint32_t>(loop.TickCount() - start), 30u);
}

TEST_P(EventLoopContract, DisabledTimersStayQuietAndDisablingTwiceIsHarmless) {
  platform::EventLoop& loop = *loop_;
  int fired = 0;
  auto timer = loop.CreateTimer(5, [&] { ++fired; });
  timer->SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return fired > 0; }));
  timer->SetEnabled(false);
  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Enabled());
  const int seen = fired;
  loop.Sleep(40);
  loop.ProcessMessages();
  EXPECT_EQ(fired, seen);
  timer->SetInterval(7);
  EXPECT_EQ(timer->Interval(), 7u);
  EXPECT_FALSE(timer->Enabled()) << "a new interval does not enable the timer";
}

TEST_P(EventLoopContract, ReEnablingRestartsTheInterval) {
  platform::EventLoop& loop = *loop_;
  int fired = 0;
  auto timer = loop.CreateTimer(300, [&] { ++fired; });
  timer->SetEnabled(true);
  for (int i = 0; i < 6; ++i) {
    // Every 100 ms the interval starts again, so 300 ms never pass.
    loop.Sleep(100);
    timer->SetEnabled(true);
    loop.ProcessMessages();
  }
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(PumpUntil([&] { return fired > 0; }));
}

TEST_P(EventLoopContract, WorkPostedFromManyThreadsAllRunsOnTheMainThreadInOrderPerThread) {
  platform::EventLoop& loop = *loop_;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<std::pair<int, int>> done;
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        loop.PostToMainThread([&, t, i] {
          if (std::this_thread::get_id() != main_thread) ++off_main;
          done.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 200; }));
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const auto& [thread, index] : done) {
      if (thread != t) continue;
      EXPECT_EQ(index, last + 1);
      last = index;
    }
  }
}

TEST_P(EventLoopContract, TerminateFromAnotherThreadEndsRun) {
  platform::EventLoop& loop = *loop_;
  EXPECT_FALSE(loop.Terminated());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Terminate();
  });
  loop.Run();  // would block for good if the request were lost
  stopper.join();
  EXPECT_TRUE(loop.Terminated());
}

}  // namespace nimbo::event_loop_contract
