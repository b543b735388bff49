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

// Helpers over SoundBoostTest's fake platform that reshape the fake Audiosrv, send it a stop from
// outside, count the program's debug lines, and run an AudioServiceWatcher to its end; `fake` and
// `host` come from the base fixture.
class RestartTest : public SoundBoostTest {
 protected:
  // Replaces Audiosrv with the given spec (name filled in).
  void Audiosrv(FakeServiceSpec spec) {
    // The name is always overwritten, so a spec built with Spec() needs no name, and a loop that
    // calls this once per case replaces the same Audiosrv entry each time.
    spec.name = kAudioServiceName;
    fake.services.Add(spec);
  }
  // A stop control sent from outside the program (as net.exe would).
  void SendStopControl() {
    // One out-parameter serves both Connect and Open; it is not inspected, because the ASSERTs on
    // the returned handles already stop the test on failure.
    platform::Error error = platform::Error::kOk;
    auto manager = fake.services.Connect("", platform::service_access::kManagerConnect, error);
    ASSERT_TRUE(manager);
    auto handle = manager->Open(kAudioServiceName, platform::service_access::kStop, error);
    ASSERT_TRUE(handle);
    platform::ServiceStatus status;
    // The status that Stop fills in is dropped; the call only has to put the fake service into its
    // stop, which leaves it stop pending when stop_ms is set.
    handle->Stop(status);
  }
  std::size_t DebugCount(const std::string& message) {
    // The program's debug lines carry the "nimbo.exe : " prefix, so callers pass only the bare
    // message.
    return fake.debug.Count("nimbo.exe : " + message);
  }
  // Runs one restart thread to its end with the given receiver.
  void RunThread(AudioServiceWatcher::AudioServiceStatusHandler receiver) {
    AudioServiceWatcher thread;
    // An empty receiver is never installed, which is how WithoutAReceiverTheRestartRunsTheSame
    // checks a watcher that has nobody to report to.
    if (receiver) thread.SetOnAudioSvcInfo(std::move(receiver));
    thread.Start();
    thread.WaitFor();
    EXPECT_TRUE(thread.Finished());
  }
  void RunThreadReportingToHost() {
    RunThread([this](const std::string& status) {
      // Records which thread delivered each report, so a test can check that reports come from the
      // worker and not from the thread running the test.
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
  // A nonzero value makes the fake manager's Connect fail with that error before any service is
  // opened; expected is StopServiceAndWait's return value.
  long connect_error;
  bool expected;
};

class ServiceStopTable : public RestartTest, public ::testing::WithParamInterface<StopCase> {};

// Besides the result, every case, including each failure path, must leave no service or manager
// handle open.
TEST_P(ServiceStopTable, ReportsWhetherTheServiceEndedStoppedAndClosesItsHandles) {
  const StopCase& c = GetParam();
  Audiosrv(c.spec);
  fake.services.SetConnectError(c.connect_error);
  EXPECT_EQ(StopServiceAndWait("", kAudioServiceName), c.expected) << c.what;
  EXPECT_EQ(fake.services.OpenHandles(), 0) << c.what;
}

// Starts from a default spec, which is a running service that stops at once (the "running" case
// passes {} for the same thing), then lets the lambda change only the fields a case cares about.
FakeServiceSpec Spec(auto change) {
  FakeServiceSpec spec;
  change(spec);
  return spec;
}

// Any case that ends with the service stopped, including one that was already stopped, gives true;
// a refused stop, an unopenable service, an unreachable manager or a failing status poll gives
// false.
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
                   // The stop control is accepted and leaves the service pending for 5 s, but the
                   // first status query fails, so the wait ends with false instead of outlasting
                   // the 5 s.
                   s.stop_ms = 5000;
                   s.query_error = win_error::kAccessDenied;
                 }),
                 0, false}));

TEST_F(RestartTest, StopWaitsTheServicesWaitHintBetweenQueries) {
  Audiosrv(Spec([](auto& s) {
    s.stop_ms = 7000;
    s.stop_wait_hint_ms = 2000;
  }));
  // The clock is virtual, so the difference measures only the sleeps StopServiceAndWait took
  // between its status queries.
  const std::uint64_t start = fake.loop.Now();
  EXPECT_TRUE(StopServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.loop.Now() - start, 8000u);  // four waits of 2 s cover the 7 s
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kStopped);
}

TEST_F(RestartTest, StopOfAHungServiceEndsWhenAskedToStop) {
  Audiosrv(Spec([](auto& s) { s.never_stops = true; }));
  int asks = 0;
  // The third argument is polled while waiting; it first gives true on its 51st call, so a service
  // that never stops still ends the wait, with false, and its handles are closed.
  EXPECT_FALSE(StopServiceAndWait("", kAudioServiceName, [&] { return ++asks > 50; }));
  EXPECT_EQ(fake.services.OpenHandles(), 0);
}

// --- StartServiceAndWait -----------------------------------------------------------------

TEST_F(RestartTest, StartOfARunningServiceStartsNothing) {
  // The default spec is already running, so true comes back without any start control being sent.
  EXPECT_TRUE(StartServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0);
  EXPECT_EQ(fake.services.OpenHandles(), 0);
}

TEST_F(RestartTest, StartOfAStoppedServiceWaitsUntilItRuns) {
  Audiosrv(Spec([](auto& s) {
    s.state = st::kStopped;
    s.start_ms = 2500;
  }));
  // The service starts 2500 ms after the single start control, and the call polls until it reports
  // running.
  EXPECT_TRUE(StartServiceAndWait("", kAudioServiceName));
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kRunning);
}

// Worked numbers: a 30000 ms hint gives 3000 ms steps; the service stops at 25000, so the first
// query to see it stopped is at 27000, which is a multiple of 3000 and below 28000.
TEST_F(RestartTest, StartWaitsOutAPendingStopInStepsOfOneToTenSeconds) {
  // wait hint -> the step between queries (a tenth, held to 1..10 s)
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {3000, 1000}, {30000, 3000}, {200000, 10000}};
  for (const auto& [hint, step] : cases) {
    // The init-capture copies the structured binding into the lambda, which then sets up that
    // case's spec.
    Audiosrv(Spec([hint = hint](auto& s) {
      s.stop_ms = 25000;
      s.stop_wait_hint_ms = hint;
    }));
    // The outside stop leaves Audiosrv stop pending for 25 s, so StartServiceAndWait must wait
    // that out and only then send its one start.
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

// Failures here are raised as ServiceError rather than returned: a disabled service maps to
// kDisabled, an unreachable manager and a failing query to kAccessDenied, and a missing service to
// kNotFound; handles are closed even when it throws.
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
      // Reached only if nothing was thrown; any exception other than ServiceError would leave the
      // test uncaught.
      ADD_FAILURE() << c.what << ": no error raised";
    } catch (const ServiceError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
    }
    EXPECT_EQ(fake.services.OpenHandles(), 0) << c.what;
  }
}

// A service that enters its start and then falls over is a plain false, not an exception, unlike
// the unreachable or disabled cases above.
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
  // The worker reports "start" when it begins and "stop" when it has finished, both on the worker
  // thread.
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  ASSERT_EQ(report_threads.size(), 2u);
  EXPECT_NE(report_threads[0], std::this_thread::get_id());

  // net.exe is launched once, hidden and not waited for, before the service manager's own stop;
  // the fixed pause after it is why the clock shows at least 1000 ms.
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
  // The handler makes net.exe stop the service itself, so the manager's stop step finds it stopped
  // and sends no stop control (StopCount 0), yet still logs its one "service stop" line.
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
  // ProgramOutcome{false, 0} makes the launch fail; that is only logged, and the stop and start
  // through the service manager go ahead.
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
  // The virtual clock must cover the 1000 ms pause, the 6000 ms stop and the 3000 ms start, one
  // after another.
  EXPECT_GE(fake.loop.Now(), 1000u + 6000u + 3000u);
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(RestartTest, ADisabledServiceEndsTheThreadWithoutTheStopReport) {
  // The stop works, but the start of a disabled service raises, so the thread ends after "start"
  // without the "stop" report and without either start line, and leaves the service stopped.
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
  // In this mode each worker sleep blocks until the test thread advances the clock, so the number
  // of tries is driven from here.
  fake.loop.SetWorkerSleepMode(fake::WorkerSleepMode::WaitForMainThread);
  AudioServiceWatcher thread;
  thread.SetOnAudioSvcInfo([this](const std::string& status) { host.OnAudioSvcInfo(status); });
  thread.Start();
  WaitUntilTheWorkerSleeps();
  // A refused stop is retried about once a second; 4 to 6 fails are accepted because the first
  // sleep may begin partway through a second.
  fake.loop.RunFor(5500);  // about five failed tries
  EXPECT_FALSE(thread.Finished());
  const std::size_t fails = DebugCount("audiosrv service stop Fail");
  EXPECT_GE(fails, 4u);
  EXPECT_LE(fails, 6u);

  // After termination the clock is advanced in 100 ms steps until the worker notices; the try in
  // progress may add at most one more fail, and the "stop" report is still sent.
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
  // A never-stopping service keeps the wait going through a full virtual minute as long as the
  // program has not been terminated.
  fake.loop.RunFor(60000);
  EXPECT_FALSE(thread.Finished()) << "a hung stop is waited for while the program runs";
  fake.loop.Terminate();
  while (!thread.Finished()) fake.loop.AdvanceTime(100);
  thread.WaitFor();
  EXPECT_EQ(host.Reports(), (std::vector<std::string>{"start", "stop"}));
  // After termination the stop and the start each log exactly one Fail, and no start control
  // reaches the service.
  EXPECT_EQ(DebugCount("audiosrv service stop Fail"), 1u);
  EXPECT_EQ(DebugCount("audiosrv service start Fail"), 1u);
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0);
}

TEST_F(RestartTest, TheOwnersStopEndsTheThreadAndNoReportFollows) {
  Audiosrv(Spec([](auto& s) { s.never_stops = true; }));
  // Uses the fixture's own watcher and host; the never-stopping service keeps the worker busy, so
  // it is still running when the first report arrives.
  StartAudioServiceRestart();
  // The worker runs on through virtual time; wait (real time) for its start.
  while (host.Reports().empty()) std::this_thread::yield();
  EXPECT_TRUE(AudioServiceRestartRunning());
  // The owner's stop ends the worker with only "start" reported, and it is not an application
  // termination, as the Terminated check shows.
  SetHost(nullptr);  // stops and joins the thread before the host may go
  EXPECT_FALSE(AudioServiceRestartRunning());
  EXPECT_EQ(host.Reports(), std::vector<std::string>{"start"});
  EXPECT_FALSE(fake.loop.Terminated());
}

TEST_F(RestartTest, ANewRestartReplacesAFinishedOne) {
  StartAudioServiceRestart();
  while (AudioServiceRestartRunning()) std::this_thread::yield();
  // A second start after the first finished must replace it; StopAudioServiceRestart then joins
  // the new worker.
  StartAudioServiceRestart();
  StopAudioServiceRestart();
  EXPECT_GE(fake.services.StartCount(kAudioServiceName), 1);
  EXPECT_EQ(host.Reports().front(), "start");
}


// --- the thread over an engine host of the platform's own -----------------------------

// A host that answers from a script and notes each intent it is asked.
// Written by the worker, read after the join.
class ScriptedHost final : public platform::AudioEngineHost {
 public:
  // Each answer is taken by the worker during the run and read back only after the join.
  platform::LaunchResult leave = platform::LaunchResult::kStarted;
  std::vector<bool> disengaged;                  // one answer per try; the last repeats
  std::vector<platform::EngageResult> engaged;   // one answer per try; the last repeats
  std::vector<std::string> calls;

  platform::LaunchResult LeaveWithDependents() override {
    calls.push_back("leave");
    return leave;
  }
  bool Disengage(const StopRequested&) override {
    calls.push_back("disengage");
    return Next(disengaged, disengage_tries_);
  }
  platform::EngageResult Engage(const StopRequested&) override {
    calls.push_back("engage");
    return Next(engaged, engage_tries_);
  }
  platform::LaunchResult Restart() override {
    calls.push_back("restart");
    return platform::LaunchResult::kStarted;
  }
  bool Engaged() override { return false; }

 private:
  template <typename T>
  static T Next(const std::vector<T>& answers, std::size_t& tries) {
    // The try count picks the answer and sticks at the last one: with {false, false, true}, tries
    // 0, 1, 2 give false, false, true, and any further try gives true again; each vector needs at
    // least one answer.
    return answers.at(std::min(tries++, answers.size() - 1));
  }
  std::size_t disengage_tries_ = 0;
  std::size_t engage_tries_ = 0;
};

struct HostCase {
  const char* what;
  platform::LaunchResult leave;
  std::vector<bool> disengaged;
  std::vector<platform::EngageResult> engaged;
  // The host calls in the order the thread must make them, then the expected reports, and below,
  // log lines with their expected counts.
  std::vector<std::string> calls;
  std::vector<std::string> reports;
  // {log line, how often}
  std::vector<std::pair<std::string, std::size_t>> lines;
};

class InstalledHostTable : public RestartTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(InstalledHostTable, TheThreadAsksTheInstalledHostAndNeverTheServiceManager) {
  const HostCase& c = GetParam();
  ScriptedHost scripted;
  scripted.leave = c.leave;
  scripted.disengaged = c.disengaged;
  scripted.engaged = c.engaged;
  // The scripted host is a local, so it is installed on the fake platform only for this run and
  // removed before it goes out of scope.
  fake.platform().engine_host = &scripted;
  RunThreadReportingToHost();
  fake.platform().engine_host = nullptr;

  EXPECT_EQ(scripted.calls, c.calls) << c.what;
  EXPECT_EQ(host.Reports(), c.reports) << c.what;
  for (const auto& [line, count] : c.lines) EXPECT_EQ(DebugCount(line), count) << c.what << ": " << line;
  // With a host installed, neither net.exe nor the service manager is used, and Audiosrv stays
  // running and untouched.
  EXPECT_TRUE(fake.shell.CallsOf("net.exe").empty()) << c.what;
  EXPECT_EQ(fake.services.StopCount(kAudioServiceName), 0) << c.what;
  EXPECT_EQ(fake.services.StartCount(kAudioServiceName), 0) << c.what;
  EXPECT_EQ(fake.services.State(kAudioServiceName), st::kRunning) << c.what;
}

using platform::EngageResult;
using platform::LaunchResult;

// A false disengage logs one "service stop Fail" and is retried; kNotYet from an engage logs
// "service start Fail" and is retried; kUnavailable ends the restart without the stop report; a
// leave that cannot launch only logs the dependents line.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledHostTable,
    ::testing::Values(
        HostCase{"all goes well",
                 LaunchResult::kStarted, {true}, {EngageResult::kEngaged},
                 {"leave", "disengage", "engage"}, {"start", "stop"},
                 {{"audiosrv service stop", 1}, {"audiosrv service start", 1},
                  {"audiosrv dependents stop could not be started", 0}}},
        HostCase{"leaving with the dependents cannot be started",
                 LaunchResult::kNotFound, {true}, {EngageResult::kEngaged},
                 {"leave", "disengage", "engage"}, {"start", "stop"},
                 {{"audiosrv dependents stop could not be started", 1}, {"audiosrv service start", 1}}},
        HostCase{"the disengage succeeds at the third try",
                 LaunchResult::kStarted, {false, false, true}, {EngageResult::kEngaged},
                 {"leave", "disengage", "disengage", "disengage", "engage"}, {"start", "stop"},
                 {{"audiosrv service stop Fail", 2}, {"audiosrv service stop", 1}}},
        HostCase{"the engage succeeds at the second try",
                 LaunchResult::kStarted, {true}, {EngageResult::kNotYet, EngageResult::kEngaged},
                 {"leave", "disengage", "engage", "engage"}, {"start", "stop"},
                 {{"audiosrv service start Fail", 1}, {"audiosrv service start", 1}}},
        HostCase{"a host that cannot come up ends the restart without its stop report",
                 LaunchResult::kStarted, {true}, {EngageResult::kNotYet, EngageResult::kUnavailable},
                 {"leave", "disengage", "engage", "engage"}, {"start"},
                 {{"audiosrv service start Fail", 1}, {"audiosrv service start", 0}}}));

TEST_F(RestartTest, WithoutAHostOrAServiceManagerTheRestartEndsAfterItsStartReport) {
  // With no service manager, EngineHost gives null, so the worker has nothing to stop or start: it
  // reports "start" and ends.
  fake.platform().services = nullptr;
  EXPECT_EQ(EngineHost(), nullptr);
  RunThreadReportingToHost();
  // Restores the fake manager so later checks and teardown see it again.
  fake.platform().services = &fake.services;
  EXPECT_EQ(host.Reports(), std::vector<std::string>{"start"});
  EXPECT_EQ(DebugCount("audiosrv service stop"), 0u);
  EXPECT_EQ(DebugCount("audiosrv dependents stop could not be started"), 0u);
  EXPECT_TRUE(fake.shell.CallsOf("net.exe").empty());
}

// Where the audio service is the host, its state is the engine's.
TEST_F(RestartTest, TheServiceHostIsEngagedWhileTheAudioServiceRuns) {
  struct Case {
    const char* what;
    FakeServiceSpec spec;
    long connect_error;
    bool engaged;
  };
  const Case cases[] = {
      {"running", {}, 0, true},
      {"stopped", Spec([](auto& s) { s.state = st::kStopped; }), 0, false},
      {"stop pending", Spec([](auto& s) { s.state = st::kStopPending; }), 0, false},
      {"cannot be opened", Spec([](auto& s) { s.open_error = win_error::kAccessDenied; }), 0, false},
      {"status query fails", Spec([](auto& s) { s.query_error = win_error::kAccessDenied; }), 0, false},
      {"no service manager", {}, win_error::kAccessDenied, false},
  };
  for (const Case& c : cases) {
    Audiosrv(c.spec);
    fake.services.SetConnectError(c.connect_error);
    // With a service manager present, a host is always given; its Engaged answer follows the audio
    // service's state, true only while it runs, and it leaves no handle open.
    platform::AudioEngineHost* service_host = EngineHost();
    ASSERT_NE(service_host, nullptr);
    EXPECT_EQ(service_host->Engaged(), c.engaged) << c.what;
    EXPECT_EQ(fake.services.OpenHandles(), 0) << c.what;
  }
  // The last case left Connect failing, so the error is cleared after the loop.
  fake.services.SetConnectError(0);
}

}  // namespace
}  // namespace nimbo::soundboost::testing
