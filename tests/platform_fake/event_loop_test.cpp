// The virtual clock and message loop of the fake: other tests rely on its
// ordering, nesting and thread hand-over being exact.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_platform_test.h"

namespace nimbo::fake {
namespace {

using namespace std::chrono_literals;

class EventLoopTest : public testing::FakePlatformTest {
 protected:
  // The program's message-pumping wait, as program logic writes it.
  void WaitWithMessages(std::uint32_t ms) {
    // The difference is cast to 32 bits so the wait also ends correctly across a TickCount wrap.
    // The do-while pumps messages at least once, even for 0 ms.
    const std::uint32_t start = fake.loop.TickCount();
    do {
      fake.loop.ProcessMessages();
      fake.loop.Sleep(1);
    } while (static_cast<std::uint32_t>(fake.loop.TickCount() - start) < ms);
  }
};

TEST_F(EventLoopTest, TimersFireInDueOrderAndOnlyWhenTimePasses) {
  std::vector<std::string> fired;
  // Timers count from the moment they are enabled. fast fires at 100, 200 and 300, and slow at
  // 300. At the tie, slow goes first because it was enabled first.
  auto slow = fake.loop.CreateTimer(300, [&] { fired.push_back("300@" + std::to_string(fake.loop.Now())); });
  auto fast = fake.loop.CreateTimer(100, [&] { fired.push_back("100@" + std::to_string(fake.loop.Now())); });
  auto idle = fake.loop.CreateTimer(50, [&] { fired.push_back("never"); });
  slow->SetEnabled(true);
  fast->SetEnabled(true);
  fake.loop.RunFor(99);
  EXPECT_TRUE(fired.empty());
  fake.loop.RunFor(201);
  EXPECT_EQ(fired, (std::vector<std::string>{"100@100", "100@200", "300@300", "100@300"}));
  // Disabled timers, and the 50 ms one that was never enabled, stay quiet.
  slow->SetEnabled(false);
  fast->SetEnabled(false);
  fired.clear();
  fake.loop.RunFor(10'000);
  EXPECT_TRUE(fired.empty());
  // Virtual time advances with nothing due: 300 + 10000 = 10300.
  EXPECT_EQ(fake.loop.Now(), 10'300u);
}

TEST_F(EventLoopTest, OneShotTimerWaitsWithMessagesThenDeletesFile) {
  fake.files.AddFile("/data/old.txt", "x");
  std::vector<std::string> steps;
  std::unique_ptr<platform::Timer> timer;
  timer = fake.loop.CreateTimer(2000, [&] {
    // The timer disables itself before its nested wait, so it cannot fire again inside that wait.
    timer->SetEnabled(false);
    steps.push_back("fired@" + std::to_string(fake.loop.Now()));
    WaitWithMessages(500);
    steps.push_back("waited@" + std::to_string(fake.loop.Now()));
    fake.files.DeleteFile("/data/old.txt");
  });
  timer->SetEnabled(true);
  // A posted item arriving during the wait runs inside it.
  fake.loop.At(2200, [&] { steps.push_back("posted@" + std::to_string(fake.loop.Now())); });
  // This stops at 1999, one tick short of the timer. The next RunFor reaches 2999, and the
  // callback's wait covers 2000 to 2500, running the 2200 post inside it.
  fake.loop.RunFor(1999);
  EXPECT_TRUE(fake.files.Exists("/data/old.txt"));
  fake.loop.RunFor(1000);
  EXPECT_EQ(steps, (std::vector<std::string>{"fired@2000", "posted@2200", "waited@2500"}));
  EXPECT_FALSE(fake.files.Exists("/data/old.txt"));
  EXPECT_TRUE(fake.log.Contains("DeleteFile /data/old.txt"));
}

TEST_F(EventLoopTest, NestedPumpingRunsOtherTimersAndTheSameTimerOnlyAfterItsInterval) {
  std::vector<std::string> events;
  int outer_runs = 0;
  auto depth = [&] { return " depth " + std::to_string(fake.loop.NestingDepth()); };
  auto outer = fake.loop.CreateTimer(1000, [&] {
    if (++outer_runs > 1) {
      events.push_back("outer-nested@" + std::to_string(fake.loop.Now()) + depth());
      return;
    }
    events.push_back("outer-begin@" + std::to_string(fake.loop.Now()) + depth());
    WaitWithMessages(1500);  // longer than its own interval: it re-enters once
    events.push_back("outer-end@" + std::to_string(fake.loop.Now()));
  });
  auto inner = fake.loop.CreateTimer(400, [&] {
    events.push_back("inner@" + std::to_string(fake.loop.Now()) + depth());
  });
  outer->SetEnabled(true);
  inner->SetEnabled(true);
  // RunFor(1000) only reaches the outer timer's first firing. Its nested 1500 ms wait carries
  // virtual time on to 2500 before RunFor returns. Inside that wait, inner fires at depth 2, and
  // outer fires again at 2000 (its interval after 1000), taking the early-return branch.
  fake.loop.RunFor(1000);
  // At 2000 both are due; the outer one was armed first, so it goes first.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "inner@400 depth 1", "inner@800 depth 1", "outer-begin@1000 depth 1",
                        "inner@1200 depth 2", "inner@1600 depth 2", "outer-nested@2000 depth 2",
                        "inner@2000 depth 2", "inner@2400 depth 2", "outer-end@2500"}));
  EXPECT_EQ(fake.loop.MaxNestingDepth(), 2);
  EXPECT_EQ(fake.loop.NestingDepth(), 0);
}

TEST_F(EventLoopTest, IntervalChangeRestartsAnEnabledTimer) {
  int fired = 0;
  auto timer = fake.loop.CreateTimer(1000, [&] { ++fired; });
  timer->SetEnabled(true);
  fake.loop.RunFor(900);
  // Set at 900, the new 500 ms interval counts from now. The timer is not due at 1300 (RunFor 400)
  // and fires at 1400 (100 more).
  timer->SetInterval(500);  // restarts: due at 1400, not at 1000
  fake.loop.RunFor(400);
  EXPECT_EQ(fired, 0);
  fake.loop.RunFor(100);
  EXPECT_EQ(fired, 1);
  // Enabling at 1400 restarts the count, so the next firing is 1900, and RunFor(499) stops at
  // 1899.
  timer->SetEnabled(true);  // enabling again restarts as well
  fake.loop.RunFor(499);
  EXPECT_EQ(fired, 1);
}

TEST_F(EventLoopTest, PostsFromOtherThreadsRunOnTheMainThreadInOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        fake.loop.PostToMainThread([&, t, i] {
          if (!fake.loop.OnMainThread()) ++off_main;
          seen[t].push_back(i);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  // All 800 posts stay queued until the main thread runs the loop. Order is checked only within
  // each thread; posts from different threads may interleave.
  EXPECT_EQ(fake.loop.PendingPosts(), static_cast<std::size_t>(kThreads * kPosts));
  fake.loop.RunUntilIdle();
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST_F(EventLoopTest, RunUntilWaitsForAPostFromAWorker) {
  bool done = false;
  std::thread worker([&] {
    // Sleep here costs no real time. The main thread's RunUntil advances virtual time past 1000,
    // which wakes the worker.
    fake.loop.Sleep(1000);  // virtual: costs no real second
    fake.loop.PostToMainThread([&] { done = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fake.loop.RunUntil([&] { return done; }), RunEnd::Condition);
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_GE(fake.loop.Now(), 1000u);
}

TEST_F(EventLoopTest, WorkerSleepsFollowTheMainThreadInWaitMode) {
  fake.loop.SetWorkerSleepMode(WorkerSleepMode::WaitForMainThread);
  std::atomic<int> tries{0};
  std::thread worker([&] {
    do {
      ++tries;
      fake.loop.Sleep(1000);
    } while (!fake.loop.Terminated());
  });
  // The worker's first try happens before its first sleep; wait for it.
  while (fake.loop.SleepingWorkers() == 0) std::this_thread::yield();
  EXPECT_EQ(tries.load(), 1);
  // Each wake-up brings one more try: 1 + 3 = 4.
  fake.loop.RunFor(3500);  // wake-ups at 1000, 2000, 3000
  EXPECT_EQ(tries.load(), 4);
  fake.loop.Terminate();
  // Time reaches 4500, waking the sleep that was due at 4000. The worker sees Terminated and exits
  // without a fifth try.
  fake.loop.AdvanceTime(1000);  // the sleep ends, the loop sees the flag
  worker.join();
  EXPECT_EQ(tries.load(), 4);
  EXPECT_EQ(fake.loop.SleepingWorkers(), 0u);
}

TEST_F(EventLoopTest, RunReturnsOnTerminateFromATimer) {
  int fired = 0;
  auto timer = fake.loop.CreateTimer(300, [&] {
    // At a 300 ms interval, the third firing comes at 900 and ends Run.
    if (++fired == 3) fake.loop.Terminate();
  });
  timer->SetEnabled(true);
  fake.loop.Run();
  EXPECT_EQ(fake.loop.LastRunEnd(), RunEnd::Terminated);
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(fake.loop.Now(), 900u);
  EXPECT_TRUE(fake.loop.Terminated());
}

TEST_F(EventLoopTest, RunEndsWhenNothingCanHappen) {
  // With no timers and no posts, Run ends as Idle after this idle wait.
  fake.loop.SetIdleWait(10ms);
  fake.loop.Run();
  EXPECT_EQ(fake.loop.LastRunEnd(), RunEnd::Idle);
}

TEST_F(EventLoopTest, TickCountWrapsAt32Bits) {
  // 0xFFFFFF00 + 0x200 overflows 32 bits to 0x100, and the unsigned difference still comes out as
  // 0x200.
  fake.loop.SetNow(0xFFFFFF00u);
  const std::uint32_t start = fake.loop.TickCount();
  fake.loop.Sleep(0x200);
  EXPECT_EQ(fake.loop.TickCount(), 0x100u);
  EXPECT_EQ(static_cast<std::uint32_t>(fake.loop.TickCount() - start), 0x200u);
}

TEST(EventLoopViolations, TimerArmedFromAnotherThreadIsRecordedAndNeverFires) {
  FakePlatform fake;
  int fired = 0;
  auto timer = fake.loop.CreateTimer(1, [&] { ++fired; });
  // Arming from another thread is recorded as exactly one violation naming SetEnabled, and the
  // timer never fires.
  std::thread([&] { timer->SetEnabled(true); }).join();
  fake.loop.RunFor(100);
  EXPECT_EQ(fired, 0);
  ASSERT_EQ(fake.Violations().size(), 1u);
  EXPECT_NE(fake.Violations()[0].find("SetEnabled"), std::string::npos);
}

}  // namespace
}  // namespace nimbo::fake

namespace nimbo::fake {
namespace {

// A program global may keep a timer, the instance lock or another handed-out
// object until after the test's fake is gone; destroying it then must be
// harmless (ASan reports it otherwise).
TEST(FakeLifetime, HandedOutObjectsMayOutliveThePlatform) {
  // Declared outside the block so each object outlives the FakePlatform. The service is reset
  // before the manager that opened it.
  std::unique_ptr<platform::Timer> timer;
  std::unique_ptr<platform::InstanceLock> lock;
  std::unique_ptr<platform::TaskbarList> taskbar;
  std::unique_ptr<platform::LoadedLibrary> library;
  std::unique_ptr<platform::ServiceManager> manager;
  std::unique_ptr<platform::ServiceHandle> service;
  {
    FakePlatform fake;
    timer = fake.loop.CreateTimer(10, [] {});
    timer->SetEnabled(true);
    lock = fake.instance.Acquire("nimbo msedge nimbo");
    std::int32_t hr = 0;
    taskbar = fake.shell.CreateTaskbarList(hr);
    fake.libraries.Register("engine.dll", {"DllRegisterServer"}, 0, false);
    library = fake.libraries.Load("/x/engine.dll");
    platform::Error error = platform::Error::kOk;
    manager = fake.services.Connect("", platform::service_access::kManagerConnect, error);
    service = manager->Open("Audiosrv", platform::service_access::kQueryStatus, error);
    ASSERT_TRUE(timer && lock && taskbar && library && manager && service);
  }
  timer.reset();
  lock.reset();
  taskbar.reset();
  library.reset();
  service.reset();
  manager.reset();
}

}  // namespace
}  // namespace nimbo::fake
