// The program the win32 backend tests start.
//
//   win32_test_helper --record OUT [args...]
//     appends one record to OUT: its own file name, then every argument as
//     the system split them, each followed by a NUL, the record ended by
//     "\n"; exits with $NIMBO_TEST_EXIT (default 0).
//   win32_test_helper --debug
//     writes known lines with the debugger output, from four threads too.
//   win32_test_helper --instance NAME OUT
//     takes the single-instance lock NAME (exit 3 when held elsewhere),
//     listens for hand-offs, creates OUT.ready, and for each record appends
//     "<dwData>\n<text as UTF-8>\n" to OUT; a record with dwData 0 ends it.
//   win32_test_helper --send DWDATA TEXT
//     hands TEXT (UTF-8) to the running window; exit 0 when one was found, 1 not.
//   win32_test_helper --malformed KIND
//     sends a malformed WM_COPYDATA to the running window: "odd" (an odd
//     byte count), "large" (just above 1 MiB, far above any command line), "unterminated" (text
//     without its NUL). Exit 0 when a window was found.
//   win32_test_helper --inherit HANDLE
//     tries to signal the event with that handle value: exit 1 when it could
//     (the handle was inherited), 0 when not.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

namespace {

using nimbo::win32::Narrow;
using nimbo::win32::Wide;

int Record(int argc, wchar_t** argv) {
  std::ofstream file(std::filesystem::path(argv[2]), std::ios::app | std::ios::binary);
  std::string record = Narrow(std::filesystem::path(argv[0]).filename().native());
  record.push_back('\0');
  for (int i = 3; i < argc; ++i) {
    record += Narrow(argv[i]);
    record.push_back('\0');
  }
  record.push_back('\n');
  file << record;
  file.close();
  const wchar_t* code = _wgetenv(L"NIMBO_TEST_EXIT");
  return code != nullptr ? _wtoi(code) : 0;
}

int Debug() {
  nimbo::win32::Win32DebugOutput debug;
  debug.Write("win32_test_helper.exe : {\"command\":\"section\"}");
  debug.Write("");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&debug, t] {
      for (int i = 0; i < 20; ++i) debug.Write("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  return 0;
}

int Instance(wchar_t** argv) {
  nimbo::win32::Win32Platform win32;
  nimbo::platform::Install(&win32.Get());
  const std::filesystem::path out(argv[3]);
  auto lock = win32.instance().Acquire(Narrow(argv[2]));
  if (!lock) return 3;
  win32.instance().Listen([&](const nimbo::platform::HandOffRecord& record) {
    std::ofstream file(out, std::ios::app | std::ios::binary);
    file << record.dwData << "\n" << nimbo::platform::Utf16ToUtf8(record.text) << "\n";
    file.close();
    if (record.dwData == 0) win32.loop().Terminate();
  });
  std::ofstream(std::filesystem::path(out.native() + L".ready")) << "ready";
  win32.loop().Run();
  nimbo::platform::Install(nullptr);
  return 0;
}

int Send(wchar_t** argv) {
  nimbo::win32::Win32DebugOutput debug;
  nimbo::win32::Win32InstanceChannel channel(debug);
  const auto dw_data = static_cast<std::uintptr_t>(_wtoi64(argv[2]));
  return channel.SendToRunningWindow(dw_data, nimbo::platform::Utf8ToUtf16(Narrow(argv[3]))) ? 0 : 1;
}

int Malformed(const std::wstring& kind) {
  const HWND window = ::FindWindowW(L"TfNimbo", nullptr);
  if (window == nullptr) return 1;
  wchar_t text[] = {L'{', L'x', L'}'};  // no NUL
  COPYDATASTRUCT record{};
  record.dwData = 100;
  if (kind == L"odd") {
    record.cbData = 3;
    record.lpData = text;
  } else if (kind == L"large") {
    static std::vector<wchar_t> large((1u << 20) / 2 + 1, L'x');
    large.back() = L'\0';
    record.cbData = static_cast<DWORD>(large.size() * 2);
    record.lpData = large.data();
  } else {
    record.cbData = sizeof text;
    record.lpData = text;
  }
  ::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
  return 0;
}

int Inherit(const wchar_t* value) {
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(_wtoi64(value)));
  return ::SetEvent(handle) ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"--record" && argc >= 3) return Record(argc, argv);
  if (mode == L"--debug") return Debug();
  if (mode == L"--instance" && argc == 4) return Instance(argv);
  if (mode == L"--send" && argc == 4) return Send(argv);
  if (mode == L"--malformed" && argc == 3) return Malformed(argv[2]);
  if (mode == L"--inherit" && argc == 3) return Inherit(argv[2]);
  std::fputs("win32_test_helper: nothing to do\n", stderr);
  return 2;
}
