// Plays the user at the launcher's modal dialogs in the end-to-end run under
// wine, from a process of its own (as a user would, from outside):
//   dialog_presser press <caption> <button id> <text file> [seconds]
//     waits for a dialog box (#32770) with that caption, writes its message
//     text to <text file> (UTF-8), presses the button (1 OK, 2 Cancel).
//   dialog_presser visible <window class> [seconds]
//     exit code 0 when a visible top-level window of that class exists.
//   dialog_presser close <window class>
//     sends WM_CLOSE to that window (its close button).
//   dialog_presser shell <ready file> [seconds]
//     plays the desktop's shell: wine starts none in the tests' prefix, and
//     the launcher does its file work in the user's folders only with the
//     rights of the process that owns the shell window. Makes a window of
//     its own the shell window, writes <ready file>, and stays so until its
//     standard input closes or the seconds (600) have passed.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search {
  const wchar_t* caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  wchar_t caption[256] = {};
  GetWindowTextW(window, caption, 256);
  if (std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(window) && std::wcscmp(caption, search->caption) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectText(HWND child, LPARAM data) {
  wchar_t name[32] = {};
  GetClassNameW(child, name, 32);
  if (std::wcscmp(name, L"Static") == 0) {
    wchar_t text[2048] = {};
    GetWindowTextW(child, text, 2048);
    if (text[0] != L'\0') *reinterpret_cast<std::wstring*>(data) += text;
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring verb = argv[1];
  if (verb == L"press" && argc >= 5) {
    const int seconds = argc >= 6 ? _wtoi(argv[5]) : 60;
    Search search{argv[2]};
    for (int i = 0; i < seconds * 10 && search.found == nullptr; ++i) {
      EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
      if (search.found == nullptr) Sleep(100);
    }
    if (search.found == nullptr) return 1;
    std::wstring text;
    EnumChildWindows(search.found, CollectText, reinterpret_cast<LPARAM>(&text));
    if (FILE* out = _wfopen(argv[4], L"wb")) {
      char utf8[8192];
      const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
      if (bytes > 1) std::fwrite(utf8, 1, static_cast<size_t>(bytes - 1), out);  // an empty text: an empty file
      std::fclose(out);
    }
    const int button = _wtoi(argv[3]);
    Sleep(300);  // let the box paint for the screenshot taken meanwhile
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(search.found, button)));
    return 0;
  }
  if (verb == L"visible") {
    const int seconds = argc >= 4 ? _wtoi(argv[3]) : 10;
    for (int i = 0; i < seconds * 10; ++i) {
      HWND window = FindWindowW(argv[2], nullptr);
      if (window != nullptr && IsWindowVisible(window)) return 0;
      Sleep(100);
    }
    return 1;
  }
  if (verb == L"close") {
    HWND window = FindWindowW(argv[2], nullptr);
    if (window == nullptr) return 1;
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (verb == L"shell") {
    using SetShellWindowFn = BOOL(WINAPI*)(HWND);
    const auto set_shell = reinterpret_cast<SetShellWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
    HWND window = CreateWindowExW(0, L"STATIC", L"shell", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (set_shell == nullptr || window == nullptr || !set_shell(window)) return 1;
    if (FILE* ready = _wfopen(argv[2], L"wb")) std::fclose(ready);
    // Standard input closing is the signal to end.
    HANDLE input_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
          char byte = 0;
          DWORD read = 0;
          while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read == 1) {
          }
          SetEvent(static_cast<HANDLE>(event));
          return 0;
        },
        input_closed, 0, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 1000ULL * (argc >= 4 ? _wtoi(argv[3]) : 600);
    while (GetTickCount64() < deadline &&
           MsgWaitForMultipleObjects(1, &input_closed, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
  }
  return 2;
}
