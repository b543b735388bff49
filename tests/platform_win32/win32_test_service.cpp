// A stand-in for the audio service in the tests' own wine prefix: a Windows
// service process that appends "start" and "stop" to the log named on its
// command line, with a short start-pending and stop-pending phase as a real
// service has.
//
//   win32_test_service.exe LOG   (started by the service control manager)
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::wstring g_log;
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
DWORD g_check_point = 0;

void Log(const char* event) {
  std::ofstream out(std::filesystem::path(g_log), std::ios::app | std::ios::binary);
  out << event << "\n";
}

void Report(DWORD state, DWORD wait_hint_ms) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++g_check_point;
  status.dwWaitHint = wait_hint_ms;
  ::SetServiceStatus(g_status, &status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING, 2000);
      ::SetEvent(g_stop);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status = ::RegisterServiceCtrlHandlerExW(L"Audiosrv", Handler, nullptr);
  if (g_status == nullptr) return;
  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_START_PENDING, 2000);
  ::Sleep(200);
  Log("start");
  Report(SERVICE_RUNNING, 0);
  ::WaitForSingleObject(g_stop, INFINITE);
  // Kept short: wine's net.exe stop may return while the service is still
  // stop-pending, and its net.exe start then finds it not yet stopped.
  ::Sleep(50);
  Log("stop");
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  g_log = argv[1];
  wchar_t name[] = L"Audiosrv";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
