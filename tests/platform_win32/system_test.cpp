// Environment, command line and debugger output. Libraries and the machine's
// identity run the shared suite (contract/system_contract.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "contract/system_contract.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_system.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;

// Unset, empty and Korean values run in the shared suite (SystemContract).
TEST(Win32EnvironmentTest, NamesCompareWithoutRegardToCase) {
  Win32Environment environment;
  const std::string long_value(1000, 'x');
  // Set under an upper-case name with a long value.
  test::ScopedEnv korean("NIMBO_TEST_SETTING", "발소리 증폭 " + long_value);
  // It is read back under the lower-case name.
  EXPECT_EQ(environment.GetVariable("nimbo_test_setting"), "발소리 증폭 " + long_value)
      << "names compare without regard to case on Windows";
}

TEST(Win32EnvironmentTest, CommandLineStartsWithTheProgram) {
  Win32Environment environment;
  const std::vector<std::string> arguments = environment.CommandLine();
  ASSERT_FALSE(arguments.empty());
  // The first argument names the running test binary.
  EXPECT_NE(arguments[0].find("platform_win32_test"), std::string::npos) << arguments[0];
}

// Runs the helper under a debugger loop and collects what it writes with
// OutputDebugStringW.
std::vector<std::string> DebugLinesOf(const std::wstring& arguments) {
  // Starts the helper with DEBUG_ONLY_THIS_PROCESS, so this thread is its debugger and receives
  // every OUTPUT_DEBUG_STRING_EVENT. The loop ends on the exit event, or when no event comes
  // within 20 seconds; then the helper is terminated.
  std::wstring command = test::HelperPath().wstring();
  command = L"\"" + command + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::vector<std::string> lines;
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr,
                        &startup, &info)) {
    ADD_FAILURE() << "cannot start the helper";
    return lines;
  }
  for (;;) {
    DEBUG_EVENT event{};
    if (!::WaitForDebugEvent(&event, 20000)) {
      ADD_FAILURE() << "no debug event in time";
      ::TerminateProcess(info.hProcess, 1);
      break;
    }
    DWORD status = DBG_CONTINUE;
    if (event.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT) {
      const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
      // The reported length counts characters, so it is scaled to bytes for wide text.
      const std::size_t unit = text.fUnicode ? 2 : 1;
      std::vector<char> buffer(static_cast<std::size_t>(text.nDebugStringLength) * unit);
      SIZE_T got = 0;
      ::ReadProcessMemory(info.hProcess, text.lpDebugStringData, buffer.data(), buffer.size(), &got);
      std::string line;
      if (text.fUnicode) {
        // Only the bytes actually read are used, two per wide character.
        std::wstring wide(reinterpret_cast<const wchar_t*>(buffer.data()), got / 2);
        line = Narrow(wide);
      } else {
        // The system converts wide debugger text to the ANSI code page for
        // debuggers that read the narrow form.
        line.assign(buffer.data(), got);
        const int needed = ::MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(needed), L'\0');
        ::MultiByteToWideChar(CP_ACP, 0, line.data(), static_cast<int>(line.size()), wide.data(), needed);
        line = Narrow(wide);
      }
      while (!line.empty() && line.back() == '\0') line.pop_back();
      lines.push_back(line);
    } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT &&
               event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
      // Exceptions other than breakpoints are passed back unhandled, so the helper handles them
      // itself. Breakpoints, such as the loader's first one, are simply continued.
      status = DBG_EXCEPTION_NOT_HANDLED;
    } else if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
      // The debugger receives an open handle to the image file and must close it itself; the same
      // holds for each loaded DLL below.
      if (event.u.CreateProcessInfo.hFile != nullptr) ::CloseHandle(event.u.CreateProcessInfo.hFile);
    } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
      if (event.u.LoadDll.hFile != nullptr) ::CloseHandle(event.u.LoadDll.hFile);
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) break;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return lines;
}

TEST(Win32DebugOutputTest, EachWriteIsOneDebuggerLineAsGiven) {
  const std::vector<std::string> lines = DebugLinesOf(L"--debug");
  // The helper writes these two lines and then 4 threads x 20 numbered ones.
  ASSERT_GE(lines.size(), 2u);
  // The first write appears as one line, prefixed with the helper's file name.
  EXPECT_EQ(lines[0], "win32_test_helper.exe : {\"command\":\"section\"}");
  // An empty write still gives one empty debugger line.
  EXPECT_EQ(lines[1], "");
  std::set<std::string> seen;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    // rfind at position 0 tests that the line starts with "thread ".
    EXPECT_EQ(lines[i].rfind("thread ", 0), 0u) << lines[i];
    seen.insert(lines[i]);
  }
  // 80 distinct lines, from 4 threads with 20 each, show that no write was lost or merged with
  // another.
  EXPECT_EQ(seen.size(), 80u);
}

using system_contract::SystemBackend;
using system_contract::SystemContract;

// Windows 7 (6.1) is the oldest system served.
INSTANTIATE_TEST_SUITE_P(
    Backends, SystemContract,
    ::testing::Values(SystemBackend{"win32", [] { return std::make_unique<Win32Libraries>(); },
                                    [] { return std::make_unique<Win32SystemInfo>(); },
                                    test::HelperPath().parent_path() / "win32_test_library.dll",
                                    test::HelperPath().parent_path() / "no-such-MivexEqualizer.dll", 6, 1,
                                    /*exact_version=*/false, [] { return std::make_unique<Win32Environment>(); }}),
    system_contract::SystemBackendName);

TEST(Win32PlatformTest, FillsTheServiceTable) {
  Win32Platform win32;
  platform::Platform& table = win32.Get();
  EXPECT_NE(table.registry, nullptr);
  EXPECT_NE(table.files, nullptr);
  EXPECT_NE(table.shell, nullptr);
  EXPECT_NE(table.http, nullptr);
  EXPECT_NE(table.payloads, nullptr);
  EXPECT_NE(table.zip, nullptr);
  EXPECT_NE(table.system, nullptr);
  EXPECT_NE(table.debug, nullptr);
  EXPECT_NE(table.libraries, nullptr);
  EXPECT_NE(table.instance, nullptr);
  EXPECT_NE(table.loop, nullptr);
  EXPECT_NE(table.services, nullptr);
  EXPECT_NE(table.audio, nullptr);
  EXPECT_NE(table.environment, nullptr);
  // The user interface and web view entries are left unfilled by the win32 platform.
  EXPECT_EQ(table.ui, nullptr);
  EXPECT_EQ(table.webviews, nullptr);
}

}  // namespace
}  // namespace nimbo::win32
