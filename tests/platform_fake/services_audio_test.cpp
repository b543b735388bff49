// The service manager's state machine, the audio notifications from another
// thread and the instance channel: the fakes behind the worker-thread parts
// of the program.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_platform_test.h"

namespace nimbo::fake {
namespace {

namespace ss = platform::service_state;
namespace sa = platform::service_access;
namespace we = platform::win_error;
using platform::Error;

class ServicesTest : public testing::FakePlatformTest {
 protected:
  // Each call connects a new manager and stores it in manager_, replacing the one from any earlier
  // call. If the connect fails, it returns null and leaves the connect's error in error, so
  // callers can tell a refused connect from a refused open.
  std::unique_ptr<platform::ServiceHandle> Open(const std::string& name, std::uint32_t access, Error& error) {
    manager_ = fake.services.Connect("", sa::kManagerConnect, error);
    if (!manager_) return nullptr;
    return manager_->Open(name, access, error);
  }
  // Kept in the fixture so the manager connection stays alive after Open returns the service
  // handle.
  std::unique_ptr<platform::ServiceManager> manager_;
};

TEST_F(ServicesTest, StopTakesVirtualTimeOnAWorkerThread) {
  // With stop_ms 2500 and a 1000 ms wait hint, the worker below polls at virtual times 1000, 2000
  // and 3000. Only the third poll is past 2500, so it is the first to see the service stopped.
  fake.services.Update("Audiosrv", [](FakeServiceSpec& s) {
    s.stop_ms = 2500;
    s.stop_wait_hint_ms = 1000;
  });
  std::vector<std::uint32_t> states;
  std::vector<std::uint32_t> check_points;
  std::thread worker([&] {
    Error error = Error::kOk;
    auto manager = fake.services.Connect("", sa::kManagerConnect, error);
    auto service = manager->Open("audiosrv", sa::kStop | sa::kQueryStatus, error);
    platform::ServiceStatus status;
    // Stop fills status with the first state. If Stop fails, the worker returns at once and the
    // expectations after join fail on the empty vectors.
    if (service->Stop(status) != Error::kOk) return;
    states.push_back(status.current_state);
    // Same polling pattern as real stop waits: sleep the reported wait hint, then query, until the
    // state reads stopped.
    while (status.current_state != ss::kStopped) {
      fake.loop.Sleep(status.wait_hint_ms);
      if (service->Query(status) != Error::kOk) break;
      states.push_back(status.current_state);
      check_points.push_back(status.check_point);
    }
  });
  worker.join();
  // The first entry comes from Stop itself and the other three from the queries. The check points
  // 2 and 3 come from the two pending polls, and the stopped state reports 0.
  EXPECT_EQ(states, (std::vector<std::uint32_t>{ss::kStopPending, ss::kStopPending, ss::kStopPending, ss::kStopped}));
  EXPECT_EQ(check_points, (std::vector<std::uint32_t>{2, 3, 0}));
  // 3000 rather than 2500, because the worker sleeps whole wait hints: three sleeps of 1000 ms.
  EXPECT_EQ(fake.loop.Now(), 3000u);
  // Both handles were closed when the worker's unique_ptrs went out of scope at the end of the
  // lambda.
  EXPECT_EQ(fake.services.OpenHandles(), 0);
  EXPECT_TRUE(fake.log.Before("ServiceStop audiosrv -> 0", "ServiceClose audiosrv"));
}

// One row per refused operation: the service's starting state, the access asked for, and the error
// expected on each side of the seam.
struct RefusalCase {
  const char* what;
  std::uint32_t state;
  bool disabled;
  bool stop;  // true: send the stop control, false: start
  std::uint32_t access;
  Error expected;
  long windows_code;  // what the operation log shows, as the Windows call would fail
};

// The fake stands for the Windows service manager: its log names the Windows
// error, and the seam answers with the same refusal in platform::Error.
TEST_F(ServicesTest, RefusalsCarryTheWindowsErrorsIntoTheSeamsVocabulary) {
  const RefusalCase cases[] = {
      {"stop a stopped service", ss::kStopped, false, true, sa::kStop, Error::kNotRunning, we::kServiceNotActive},
      {"stop a start-pending service", ss::kStartPending, false, true, sa::kStop, Error::kFailed,
       kServiceCannotAcceptCtrl},
      {"stop without the right", ss::kRunning, false, true, sa::kQueryStatus, Error::kAccessDenied,
       we::kAccessDenied},
      {"start a disabled service", ss::kStopped, true, false, sa::kStart, Error::kDisabled, we::kServiceDisabled},
      {"start a running service", ss::kRunning, false, false, sa::kStart, Error::kAlreadyRunning,
       we::kServiceAlreadyRunning},
      {"start without the right", ss::kStopped, false, false, sa::kStop, Error::kAccessDenied, we::kAccessDenied},
  };
  // Each row re-adds "Svc" with that row's state and disabled flag before opening it with that
  // row's access.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServiceSpec spec;
    spec.name = "Svc";
    spec.state = c.state;
    spec.disabled = c.disabled;
    fake.services.Add(spec);
    // Preset to a failure so the next check proves Open itself wrote kOk.
    Error error = Error::kFailed;
    auto service = Open("Svc", c.access, error);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(error, Error::kOk);
    // Cleared after the open so the log check below sees only the refused call's entry.
    fake.log.Clear();
    platform::ServiceStatus status;
    EXPECT_EQ(c.stop ? service->Stop(status) : service->Start(), c.expected);
    EXPECT_TRUE(fake.log.Contains(std::string(c.stop ? "ServiceStop" : "ServiceStart") + " Svc -> " +
                                  std::to_string(c.windows_code)))
        << fake.log.Dump();
    EXPECT_EQ(fake.services.State("Svc"), c.state) << "a refusal changes nothing";
    // Only the refused stop of a stopped service is checked for the status it reports.
    if (c.stop && c.expected == Error::kNotRunning) {
      EXPECT_EQ(status.current_state, ss::kStopped) << "the refusal reports the state";
    }
  }
  // Beyond the table, an unknown service name, a scripted open error and a scripted connect error
  // each fail with their mapped error.
  Error error = Error::kOk;
  EXPECT_EQ(Open("NoSuchService", sa::kStart, error), nullptr);
  EXPECT_EQ(error, Error::kNotFound);
  fake.services.Update("Audiosrv", [](FakeServiceSpec& s) { s.open_error = we::kAccessDenied; });
  error = Error::kOk;
  EXPECT_EQ(Open("Audiosrv", sa::kStart, error), nullptr);
  EXPECT_EQ(error, Error::kAccessDenied);
  fake.services.SetConnectError(we::kServiceDisabled);
  error = Error::kOk;
  EXPECT_EQ(fake.services.Connect("", sa::kManagerConnect, error), nullptr);
  EXPECT_EQ(error, Error::kDisabled);
  error = Error::kOk;
  // A non-empty machine name fails to connect, and its error maps to the generic kFailed.
  EXPECT_EQ(fake.services.Connect("elsewhere", sa::kManagerConnect, error), nullptr);
  EXPECT_EQ(error, Error::kFailed) << "RPC_S_SERVER_UNAVAILABLE has no word of its own";
}

TEST_F(ServicesTest, HungServiceFreezesItsCheckPointAndStartCanCrash) {
  // never_stops keeps the service in stop-pending with a frozen check point of 1, even after 30 s
  // of virtual time. Start on it answers kAlreadyRunning.
  fake.services.Update("Audiosrv", [](FakeServiceSpec& s) { s.never_stops = true; });
  Error error = Error::kOk;
  auto service = Open("Audiosrv", sa::kStop | sa::kQueryStatus | sa::kStart, error);
  platform::ServiceStatus status;
  ASSERT_EQ(service->Stop(status), Error::kOk);
  for (int i = 0; i < 3; ++i) {
    fake.loop.Sleep(10'000);
    ASSERT_EQ(service->Query(status), Error::kOk);
    EXPECT_EQ(status.current_state, ss::kStopPending);
    EXPECT_EQ(status.check_point, 1u);
  }
  EXPECT_EQ(service->Start(), Error::kAlreadyRunning);

  // Forces the state directly so the crash case can start from stopped.
  fake.services.SetState("Audiosrv", ss::kStopped);
  fake.services.Update("Audiosrv", [](FakeServiceSpec& s) {
    s.crashes_on_start = true;
    s.start_ms = 2000;
  });
  // Start succeeds and leaves the service start-pending. After start_ms of virtual time, the crash
  // drops it back to stopped.
  ASSERT_EQ(service->Start(), Error::kOk);
  EXPECT_EQ(fake.services.State("Audiosrv"), ss::kStartPending);
  fake.loop.Sleep(2000);
  EXPECT_EQ(fake.services.State("Audiosrv"), ss::kStopped);
}

// Only the default-device callback does work; the others return kNotImpl. The callback records
// which thread called it and defers its real work to the main loop.
class NotifyingClient : public platform::AudioNotificationClient {
 public:
  explicit NotifyingClient(FakePlatform& fake) : fake_(fake) {}
  std::int32_t OnDeviceStateChanged(const std::string&, std::uint32_t) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDeviceAdded(const std::string&) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDeviceRemoved(const std::string&) override { return platform::hresult::kNotImpl; }
  std::int32_t OnDefaultDeviceChanged(platform::DataFlow, platform::DeviceRole,
                                      const std::string& id) override {
    thread = std::this_thread::get_id();
    // As the program must: hand the work to the main thread.
    fake_.loop.PostToMainThread([this, id] { handled.push_back(id); });
    return platform::hresult::kOk;
  }
  std::int32_t OnPropertyValueChanged(const std::string&) override { return platform::hresult::kNotImpl; }

  // Written on the notifying thread and read by the test only after the fire call has returned.
  std::thread::id thread;
  std::vector<std::string> handled;

 private:
  FakePlatform& fake_;
};

using AudioTest = testing::FakePlatformTest;

TEST_F(AudioTest, NotificationsArriveOnAnotherThreadAndStopAtUnregister) {
  fake.audio.SetEndpoints({{"{0.0.0.00000000}.{aaa}", "Speakers"}, {"{0.0.0.00000000}.{bbb}", "Headset"}});
  std::string id;
  // No default has been set yet, so the lookup fails with kHrNotFound.
  EXPECT_EQ(fake.audio.GetDefaultEndpoint(platform::DataFlow::Render, platform::DeviceRole::Console, id), kHrNotFound);
  fake.audio.SetDefault("{0.0.0.00000000}.{aaa}");
  EXPECT_EQ(fake.audio.GetDefaultEndpoint(platform::DataFlow::Render, platform::DeviceRole::Console, id), 0);
  EXPECT_EQ(id, "{0.0.0.00000000}.{aaa}");

  NotifyingClient client(fake);
  ASSERT_EQ(fake.audio.RegisterNotificationClient(&client), 0);
  // The result vector holds one return code per registered client, here only client.
  const auto results = fake.audio.FireDefaultDeviceChanged(platform::DataFlow::Render,
                                                           platform::DeviceRole::Multimedia, "{bbb}");
  EXPECT_EQ(results, std::vector<std::int32_t>{platform::hresult::kOk});
  EXPECT_NE(client.thread, std::this_thread::get_id());
  EXPECT_EQ(client.thread, fake.audio.LastNotificationThread());
  EXPECT_TRUE(client.handled.empty()) << "nothing runs on the main thread before it pumps";
  // Draining the main loop runs the task posted from the notifying thread.
  fake.loop.RunUntilIdle();
  EXPECT_EQ(client.handled, std::vector<std::string>{"{bbb}"});

  ASSERT_EQ(fake.audio.UnregisterNotificationClient(&client), 0);
  // With no client registered, a fire reaches no one and returns no results.
  EXPECT_TRUE(fake.audio.FireDefaultDeviceChanged(platform::DataFlow::Render, platform::DeviceRole::Multimedia,
                                                  "{aaa}").empty());
  // Unregistering a client that is already gone fails with kHrInvalidArg.
  EXPECT_EQ(fake.audio.UnregisterNotificationClient(&client), kHrInvalidArg);
  // Forces enumeration to fail, and the output vector stays empty.
  fake.audio.SetEnumResult(platform::hresult::kFail);
  std::vector<platform::AudioEndpoint> endpoints;
  EXPECT_EQ(fake.audio.EnumActiveRenderEndpoints(endpoints), platform::hresult::kFail);
  EXPECT_TRUE(endpoints.empty());
}

using InstanceTest = testing::FakePlatformTest;

TEST_F(InstanceTest, LaterStartHandsOffAndRunningCopyReceivesThroughTheLoop) {
  auto lock = fake.instance.Acquire("nimbo msedge nimbo");
  ASSERT_NE(lock, nullptr);
  // While this process holds the lock, a second acquire of the same name fails.
  EXPECT_EQ(fake.instance.Acquire("nimbo msedge nimbo"), nullptr) << "held by this process";
  lock.reset();
  // Stands in for another process holding the name. Acquire still fails, and a send finds no
  // window because nothing is listening yet.
  fake.instance.HoldElsewhere("nimbo msedge nimbo");
  EXPECT_EQ(fake.instance.Acquire("nimbo msedge nimbo"), nullptr);
  EXPECT_FALSE(fake.instance.SendToRunningWindow(100, u"soundbooster")) << "no window found";

  std::vector<std::u16string> received;
  // The listener must run on the main thread, which the expectation inside it checks.
  fake.instance.Listen([&](const platform::HandOffRecord& r) {
    EXPECT_TRUE(fake.loop.OnMainThread());
    received.push_back(r.text);
  });
  // Delivery only queues the record; it reaches the listener when the loop runs.
  ASSERT_TRUE(fake.instance.DeliverFromLaterStart(100, u"{\"command\":\"ott\"}"));
  EXPECT_TRUE(received.empty());
  fake.loop.RunUntilIdle();
  EXPECT_EQ(received, std::vector<std::u16string>{u"{\"command\":\"ott\"}"});

  // From a worker the send waits until the main thread has handled it.
  std::atomic<bool> returned{false};
  // The send blocks until the main thread has handled the record, so returned turns true only
  // after the loop delivers it.
  std::thread sender([&] {
    fake.instance.SendToRunningWindow(100, u"game");
    returned = true;
  });
  // Pumps the loop until the second record arrives, which is what lets the blocked sender return
  // before the join.
  EXPECT_EQ(fake.loop.RunUntil([&] { return received.size() == 2; }), RunEnd::Condition);
  sender.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(received.back(), u"game");
}

}  // namespace
}  // namespace nimbo::fake
