// The service control manager through the win32 backend, the audio-service
// restart and the program's restart thread, against a service of the
// tests' own registered as "Audiosrv" (wine has no audio service of that
// name; on Windows this test is not for a real machine's audio service).
#include <gtest/gtest.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/win32/win32_platform.h"
#include "soundboost/audio_svc_thread.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace state = platform::service_state;
namespace access = platform::service_access;

// Splits the file's text at each '\n' and drops the newline itself. A final newline adds no empty
// entry, because the loop stops once start reaches the end. For example, "start\nstop\n" gives
// {"start", "stop"}, "a" without a newline gives {"a"}, and an empty file gives no lines.
std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = test::ReadText(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives the service's current state, or 0 when the query fails. Every SERVICE_* state is nonzero,
// so a failed query never satisfies any of the waits below.
DWORD QueryState(SC_HANDLE service) {
  SERVICE_STATUS status{};
  return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Registers the test service as "Audiosrv" and starts it; removes it after.
class Win32ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = dir_.path() / "service.log";
    manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    // Clears an "Audiosrv" left registered by an earlier run, since CreateServiceW fails on a name
    // that is already taken.
    RemoveService();
    const std::wstring program = test::HelperPath().parent_path() / L"win32_test_service.exe";
    // Both the program path and the log path are quoted, so spaces in the temporary directory
    // cannot split the command line; the log path is the service's only argument.
    const std::wstring command = L"\"" + program + L"\" \"" + log_.wstring() + L"\"";
    service_ = ::CreateServiceW(manager_, L"Audiosrv", L"Nimbo test audio service", SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << ::GetLastError();
    ASSERT_TRUE(::StartServiceW(service_, 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(test::WaitUntil([&] { return QueryState(service_) == SERVICE_RUNNING; }, 20s));
    // Waiting for exactly one log line makes sure the service has recorded its start before a test
    // acts; every later expectation counts from that first line.
    ASSERT_TRUE(test::WaitUntil([&] { return Lines(log_).size() == 1; }, 5s));
  }
  void TearDown() override {
    RemoveService();
    if (manager_ != nullptr) ::CloseServiceHandle(manager_);
  }
  // Opens the service by name when no handle is held, so it serves both before creation in SetUp
  // and after a test in TearDown. The stop result is ignored because the service may already be
  // stopped.
  void RemoveService() {
    if (service_ == nullptr) service_ = ::OpenServiceW(manager_, L"Audiosrv", SERVICE_ALL_ACCESS);
    if (service_ == nullptr) return;
    SERVICE_STATUS status{};
    ::ControlService(service_, SERVICE_CONTROL_STOP, &status);
    test::WaitUntil([&] { return QueryState(service_) == SERVICE_STOPPED; }, 10s);
    ::DeleteService(service_);
    ::CloseServiceHandle(service_);
    // Reset so that a second call opens by name again instead of using the closed handle.
    service_ = nullptr;
  }

  test::TempDir dir_;
  fs::path log_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(Win32ServiceTest, StopQueryAndStartGiveTheManagersAnswers) {
  Win32Services services;
  // Preset to a failure so that the kOk check proves Connect writes the error on success.
  platform::Error error = platform::Error::kFailed;
  auto manager = services.Connect("", access::kManagerConnect, error);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(error, platform::Error::kOk);
  EXPECT_EQ(manager->Open("NoSuchServiceOfNimbo", access::kQueryStatus, error), nullptr);
  EXPECT_EQ(error, platform::Error::kNotFound);

  // Lower case on purpose: the manager finds service names without regard to case.
  auto handle = manager->Open("audiosrv", access::kStop | access::kStart | access::kQueryStatus, error);
  ASSERT_NE(handle, nullptr) << platform::ErrorName(error);
  platform::ServiceStatus status;
  ASSERT_EQ(handle->Stop(status), platform::Error::kOk);
  EXPECT_TRUE(status.current_state == state::kStopPending || status.current_state == state::kStopped);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return handle->Query(status) == platform::Error::kOk && status.current_state == state::kStopped; },
      20s));
  // A second stop on a stopped service is refused with kNotRunning.
  EXPECT_EQ(handle->Stop(status), platform::Error::kNotRunning);
  EXPECT_EQ(status.current_state, state::kStopped) << "the refusal fills the status too";

  ASSERT_EQ(handle->Start(), platform::Error::kOk);
  ASSERT_TRUE(test::WaitUntil(
      [&] { return handle->Query(status) == platform::Error::kOk && status.current_state == state::kRunning; },
      20s));
  // Starting a running service is refused with kAlreadyRunning. The log now holds SetUp's start
  // plus this test's stop and start.
  EXPECT_EQ(handle->Start(), platform::Error::kAlreadyRunning);
  EXPECT_EQ(Lines(log_), (std::vector<std::string>{"start", "stop", "start"}));

  // Rights the open did not ask for are refused.
  auto query_only = manager->Open("Audiosrv", access::kQueryStatus, error);
  ASSERT_NE(query_only, nullptr);
  // The handle was opened for status queries only, so stopping through it is refused.
  EXPECT_EQ(query_only->Stop(status), platform::Error::kAccessDenied);
}

TEST(ErrorFromWin32, TheServiceManagersAnswersKeepTheirMeaning) {
  // Both "service does not exist" and "file not found" mean kNotFound. Codes without an Error of
  // their own, such as a refused control or an unreachable RPC server, fall to kFailed.
  const std::pair<DWORD, platform::Error> cases[] = {
      {ERROR_SUCCESS, platform::Error::kOk},
      {ERROR_SERVICE_DOES_NOT_EXIST, platform::Error::kNotFound},
      {ERROR_FILE_NOT_FOUND, platform::Error::kNotFound},
      {ERROR_ACCESS_DENIED, platform::Error::kAccessDenied},
      {ERROR_SERVICE_NOT_ACTIVE, platform::Error::kNotRunning},
      {ERROR_SERVICE_ALREADY_RUNNING, platform::Error::kAlreadyRunning},
      {ERROR_SERVICE_DISABLED, platform::Error::kDisabled},
      {ERROR_SERVICE_REQUEST_TIMEOUT, platform::Error::kTimeout},
      {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, platform::Error::kFailed},
      {RPC_S_SERVER_UNAVAILABLE, platform::Error::kFailed},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(ErrorFromWin32(code), expected) << code;
  }
}

TEST_F(Win32ServiceTest, RestartAudioServiceStopsThenStartsTheServiceHidden) {
  Win32Services services;
  EXPECT_EQ(services.RestartAudioService(), platform::LaunchResult::kStarted);
  // The restart adds a stop and a new start to SetUp's one line, so three lines mark its end. The
  // wait is long because stopping and starting each take their own time.
  EXPECT_TRUE(test::WaitUntil([&] { return Lines(log_).size() >= 3; }, 60s)) << test::ReadText(log_);
  EXPECT_EQ(Lines(log_), (std::vector<std::string>{"start", "stop", "start"}));
  EXPECT_TRUE(test::WaitUntil([&] { return QueryState(service_) == SERVICE_RUNNING; }, 20s));
}

TEST_F(Win32ServiceTest, TheRestartThreadReportsStartThenStopAroundAStopAndAStart) {
  Win32Platform win32;
  // The watcher reaches the services through the installed platform table, so the table must be
  // installed before the thread starts.
  platform::Install(&win32.Get());
  // The report callback runs on the watcher's thread, so the vector is guarded.
  std::mutex mutex;
  std::vector<std::string> reports;
  {
    soundboost::AudioServiceWatcher thread;
    thread.SetOnAudioSvcInfo([&](const std::string& status) {
      const std::lock_guard lock(mutex);
      reports.push_back(status);
    });
    thread.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return thread.Finished(); }, 120s));
    // Finished only says the work is done; WaitFor joins the thread before the watcher is
    // destroyed at the end of the scope.
    thread.WaitFor();
  }
  // Uninstalled after the watcher is gone, so no later test sees a table pointing into the
  // destroyed Win32Platform.
  platform::Install(nullptr);
  EXPECT_EQ(reports, (std::vector<std::string>{"start", "stop"}));
  EXPECT_EQ(Lines(log_), (std::vector<std::string>{"start", "stop", "start"}));
  EXPECT_EQ(QueryState(service_), static_cast<DWORD>(SERVICE_RUNNING));
}

}  // namespace
}  // namespace nimbo::win32
