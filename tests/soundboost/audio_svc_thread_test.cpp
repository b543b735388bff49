// The audio-service restart: StopServiceAndWait and StartServiceAndWait against the fake
// service manager's state machine (virtual time), and the worker thread with
// its reports, its termination and its owner's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/platform.h"
#include "soundboost/audio_svc_thread.h"
#include "soundboost/soundboost_fixture.h"

namespace nimbo::soundboost::testing {
namespace {

namespace st = platform::service_state;
namespace win_error = platform::win_error;
using fake::FakeServiceSpec;

class RestartTest : public SoundBoostTest {
 protected:
  // Replaces Audiosrv with the given spec (name filled in).
  void Audiosrv(FakeServiceSpec spec) {
    spec.name = kAudioServiceName;
    fake.services.Add(spec);
  }
  // A stop control sent from outside the program (as net.exe would).
  void SendStopControl() {
    platform::Error error = platform::Error::kOk;
    auto manager = fake.services.Connect("", platform::service_access::kManagerConnect, error);
    ASSERT_TRUE(manager);
    auto handle = manager->Open(kAudioServiceName, platform::service_access::kStop, error);
    ASSERT_TRUE(handle);
    platform::ServiceStatus status;
    handle->Stop(status);
  }
  std::size_t DebugCount(const std::string& message) {
    return fake.debug.Count("nimbo.exe : " + message);
  }
  // Runs one restart thread to its end with the given receiver.
  void RunThread(AudioServiceWatcher::AudioServiceStatusHandler receiver) {
    AudioServiceWatcher thread;
    if (receiver) thread.SetOnAudioSvcInfo(std::move(receiver));
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
  }
  void RunThreadReportingToHost() {
    RunThread([this](const std::string& status) {
      report_threads.push_back(std::this_thread::get_id());
      host.OnAudioSvcInfo(status);
    });
  }
  // In WaitForMainThread mode: the worker has reached its first sleep, so the
  // main thread's clock drives it from here.
  void WaitUntilTheWorkerSleeps() {
    while (fake.loop.SleepingWorkers() == 0) std::this_thread::yield();
  }
  std::vector<std::thread::id> report_threads;  // written by the worker, read after join
};

// --- StopServiceAndWait ------------------------------------------------------------------

struct StopCase {
  const char* what;
  FakeServiceSpec spec;
  long connect_error;
  bool expected;
};

class ServiceStopTable : public RestartTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ServiceStopTable, ReportsWhetherTheServiceEndedStoppedAndClosesItsHandles) {
  const StopCase& c = GetParam();
  Audiosrv(c.spec);
  fake.services.SetConnectError(c.connect_error);
  EXPECT_EQ(StopServiceAndWait("", kAudioServiceName), c.expected) << c.what;
  EXPECT_EQ(fake.services.OpenHandles(), 0) << c.what;
}

FakeServiceSpec Spec(auto change) {
  FakeServiceSpec spec;
  change(spec);
  return spec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStopTable,
    ::testing::Values(
        StopCase{"running, stops at once", {}, 0, true},
        StopCase{"stop pending for 7 s", Spec([](auto& s) { s.stop_ms = 7000; }), 0, true},
        StopCase{"already stopped", Spec([](auto& s) { s.state = st::kStopped; }), 0, true},
        StopCase{"stop refused", Spec([](auto& s) { s.stop_refusal = win_error::kAccessDenied; }), 0,
                 false},
        StopCase{"service cannot be opened",
                 Spec([](auto& s) { s.open_error = win_error::kAccessDenied; }), 0, false},
        StopCase{"no service manager", {}, win_error::kAccessDenied, false},
        StopCase{"status query fails while pending",
                 Spec([](auto& s) {
                   s.stop_ms = 5000;
                   s.query_error = win_error::kAccessDenied;
                 }),
                 0, false}));

TEST_F(RestartTest, StopWaitsTheServicesWaitHintBetweenQueries) {
  Audiosrv(Spec([](auto& s) {
    s.stop_ms = 7000;
    s.stop_wait_hint_ms = 2000;
  }));
  const std::uint64_t start = fake.loop.Now();
  EXPECT_TRUE(StopServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.loop.Now() - start, 8000u);  // four waits of 2 s cover the 7 s
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kStopped);
}

TEST_F(RestartTest, StopOfAHungServiceEndsWhenAskedToStop) {
  Audiosrv(Spec([](auto& s) { s.never_stops = true; }));
  int asks = 0;
  EXPECT_FALSE(StopServiceAndWait("", kAudioServiceName, [&] { return ++asks > 50; }));
  EXPECT_EQ(fake.services.OpenHandles(), 0);
}

// --- StartServiceAndWait -----------------------------------------------------------------

TEST_F(RestartTest, StartOfARunningServiceStartsNothing) {
  EXPECT_TRUE(StartServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0);
  EXPECT_EQ(fake.services.OpenHandles(), 0);
}

TEST_F(RestartTest, StartOfAStoppedServiceWaitsUntilItRuns) {
  Audiosrv(Spec([](auto& s) {
    s.state = st::kStopped;
    s.start_ms = 2500;
  }));
  EXPECT_TRUE(StartServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kRunning);
}

TEST_F(RestartTest, StartWaitsOutAPendingStopInStepsOfOneToTenSeconds) {
  // wait hint -> the step between queries (a tenth, held to 1..10 s)
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {3000, 1000}, {30000, 3000}, {200000, 10000}};
  for (const auto& [hint, step] : cases) {
    Audiosrv(Spec([hint = hint](auto& s) {
      s.stop_ms = 25000;
      s.stop_wait_hint_ms = hint;
    }));
    SendStopControl();
    const std::uint64_t start = fake.loop.Now();
    EXPECT_TRUE(StartServiceAndWait("", kAudioServiceName)) << hint;
    const std::uint64_t waited = fake.loop.Now() - start;
    EXPECT_EQ(waited % step, 0u) << hint;
    EXPECT_GE(waited, 25000u) << hint;
    EXPECT_LT(waited, 25000u + step) << hint;
    EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1) << hint;
  }
}

TEST_F(RestartTest, StartRaisesWhenTheServiceCannotBeReachedOrStarted) {
  struct Case {
    const char* what;
    FakeServiceSpec spec;
    long connect_error;
    platform::Error code;
  };
  const Case cases[] = {
      {"disabled", Spec([](auto& s) { s.state = st::kStopped; s.disabled = true; }), 0,
       platform::Error::kDisabled},
      {"no manager", Spec([](auto& s) { s.state = st::kStopped; }), win_error::kAccessDenied,
       platform::Error::kAccessDenied},
      {"cannot open", Spec([](auto& s) { s.state = st::kStopped; s.open_error = win_error::kServiceDoesNotExist; }),
       0, platform::Error::kNotFound},
      {"query fails", Spec([](auto& s) { s.query_error = win_error::kAccessDenied; }), 0,
       platform::Error::kAccessDenied},
  };
  for (const Case& c : cases) {
    Audiosrv(c.spec);
    fake.services.SetConnectError(c.connect_error);
    try {
      StartServiceAndWait("", kAudioServiceName);
      ADD_FAILURE() << c.what << ": no error raised";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
    }
    EXPECT_EQ(fake.services.OpenHandles(), 0) << c.what;
  }
}

TEST_F(RestartTest, StartOfAServiceThatFallsOverGivesFalse) {
  Audiosrv(Spec([](auto& s) {
    s.state = st::kStopped;
    s.crashes_on_start = true;
    s.start_ms = 1500;
  }));
  EXPECT_FALSE(StartServiceAndWait("", kAudioServiceName));
}

// --- the thread ----------------------------------------------------------------------

TEST_F(RestartTest, RestartStopsAndStartsTheServiceAndReportsOnTheWorkerThread) {
  RunThreadReportingToHost();
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  ASSERT_EQ(report_threads.size(), 2u);
  EXPECT_NE(report_threads[0], std::this_thread::get_id());

  const auto net = fake.shell.CallsOf("net.exe");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].verb, "open");
  EXPECT_EQ(net[0].parameters, "stop Audiosrv /y");
  EXPECT_EQ(net[0].show, platform::ShowCommand::Hide);
  EXPECT_FALSE(net[0].waited);

  EXPECT_EQ(DebugCount("audiosrv service stop"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service start"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service stop Fail"), 0u);
  EXPECT_EQ(DebugCount("audiosrv dependents stop could not be started"), 0u);
  EXPECT_EQ(fake.services.StopCount(kAudioServiceName), 1);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kRunning);
  EXPECT_GE(fake.loop.Now(), 1000u) << "the fixed pause after net.exe";
  EXPECT_TRUE(fake.log.Before("ShellExecute open net.exe", "ServiceStop Audiosrv"));
}

TEST_F(RestartTest, AServiceThatNetExeAlreadyStoppedCountsAsStoppedAtTheFirstTry) {
  fake.shell.OnProgram("net.exe", [this](const fake::ShellExecuteCall&) {
    fake.services.SetState(kAudioServiceName, st::kStopped);
    return fake::ProgramOutcome{};
  });
  RunThreadReportingToHost();
  EXPECT_EQ(DebugCount("audiosrv service stop"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service stop Fail"), 0u);
  EXPECT_EQ(fake.services.StopCount(kAudioServiceName), 0);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(RestartTest, ANetExeThatCannotBeStartedIsLoggedAndTheServiceStillRestarts) {
  fake.shell.OnProgram("net.exe", [](const fake::ShellExecuteCall&) { return fake::ProgramOutcome{false, 0}; });
  RunThreadReportingToHost();
  EXPECT_EQ(DebugCount("audiosrv dependents stop could not be started"), 1u);
  EXPECT_EQ(fake.services.StopCount(kAudioServiceName), 1);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(RestartTest, AStopPendingServiceIsWaitedForThenStarted) {
  Audiosrv(Spec([](auto& s) {
    s.stop_ms = 6000;
    s.start_ms = 3000;
  }));
  RunThreadReportingToHost();
  EXPECT_EQ(DebugCount("audiosrv service stop"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service start"), 1u);
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kRunning);
  EXPECT_GE(fake.loop.Now(), 1000u + 6000u + 3000u);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(RestartTest, ADisabledServiceEndsTheThreadWithoutTheStopReport) {
  Audiosrv(Spec([](auto& s) { s.disabled = true; }));
  RunThreadReportingToHost();
  EXPECT_EQ(host.Reports(), std::vector<std::string>{"start"});
  EXPECT_EQ(DebugCount("audiosrv service stop"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service start"), 0u);
  EXPECT_EQ(DebugCount("audiosrv service start Fail"), 0u);
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kStopped);
}

TEST_F(RestartTest, WithoutAReceiverTheRestartRunsTheSame) {
  RunThread(nullptr);
  EXPECT_TRUE(host.Reports().empty());
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(DebugCount("audiosrv service start"), 1u);
}

TEST_F(RestartTest, ApplicationTerminationEndsTheStopLoopAfterItsTryAndStillReportsStop) {
  // The stop control is refused: every try fails and waits a second.
  Audiosrv(Spec([](auto& s) { s.stop_refusal = win_error::kAccessDenied; }));
  fake.loop.SetWorkerSleepMode(fake::WorkerSleepMode::WaitForMainThread);
  AudioServiceWatcher thread;
  thread.SetOnAudioSvcInfo([this](const std::string& status) { host.OnAudioSvcInfo(status); });
  thread.Start();
  WaitUntilTheWorkerSleeps();
  fake.loop.RunFor(5500);  // about five failed tries
  EXPECT_FALSE(thread.Finished());
  const std::size_t fails = DebugCount("audiosrv service stop Fail");
  EXPECT_GE(fails, 4u);
  EXPECT_LE(fails, 6u);

  fake.loop.Terminate();
  while (!thread.Finished()) fake.loop.AdvanceTime(100);
  thread.WaitFor();
  // The service kept running, so the start loop's one try finds it running.
  EXPECT_EQ(DebugCount("audiosrv service start"), 1u);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_LE(DebugCount("audiosrv service stop Fail"), fails + 1);
}

TEST_F(RestartTest, ApplicationTerminationEndsTheWaitOnAHungService) {
  Audiosrv(Spec([](auto& s) { s.never_stops = true; }));
  fake.loop.SetWorkerSleepMode(fake::WorkerSleepMode::WaitForMainThread);
  AudioServiceWatcher thread;
  thread.SetOnAudioSvcInfo([this](const std::string& status) { host.OnAudioSvcInfo(status); });
  thread.Start();
  WaitUntilTheWorkerSleeps();
  fake.loop.RunFor(60000);
  EXPECT_FALSE(thread.Finished()) << "a hung stop is waited for while the program runs";
  fake.loop.Terminate();
  while (!thread.Finished()) fake.loop.AdvanceTime(100);
  thread.WaitFor();
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(DebugCount("audiosrv service stop Fail"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service start Fail"), 1u);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0);
}

TEST_F(RestartTest, TheOwnersStopEndsTheThreadAndNoReportFollows) {
  Audiosrv(Spec([](auto& s) { s.never_stops = true; }));
  StartAudioServiceRestart();
  // The worker runs on through virtual time; wait (real time) for its start.
  while (host.Reports().empty()) std::this_thread::yield();
  EXPECT_TRUE(AudioServiceRestartRunning());
  SetHost(nullptr);  // stops and joins the thread before the host may go
  EXPECT_FALSE(AudioServiceRestartRunning());
  EXPECT_EQ(host.Reports(), std::vector<std::string>{"start"});
  EXPECT_FALSE(fake.loop.Terminated());
}

TEST_F(RestartTest, ANewRestartReplacesAFinishedOne) {
  StartAudioServiceRestart();
  while (AudioServiceRestartRunning()) std::this_thread::yield();
  StartAudioServiceRestart();
  StopAudioServiceRestart();
  EXPECT_GE(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(host.Reports().front(), "start");
}

}  // namespace
}  // namespace nimbo::soundboost::testing
