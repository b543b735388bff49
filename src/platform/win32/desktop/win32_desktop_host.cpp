/*
 * Installs the Win32 user interface and web views into a platform table and undoes that on
 * destruction. The constructor keeps a copy of the table and wires Win32Ui and Win32WebViews
 * together through callbacks: the web views find host windows through the UI, and the UI reports
 * host resizes to the web views. It then points the table at them, and the destructor restores the
 * saved pointers before freeing both.
 */
#include "platform/win32/desktop/win32_desktop_host.h"

#include <filesystem>

namespace nimbo::win32 {

using namespace wv2;

namespace {
using SetDpiContextFn = BOOL(WINAPI*)(HANDLE);
using SetDpiAwarenessFn = HRESULT(WINAPI*)(int);
}  // namespace

// Tries the per-monitor V2 context first, looked up at run time so the program still loads where
// the function is absent. It falls back to shcore's SetProcessDpiAwareness only when that lookup
// or call fails.
void Win32DesktopHost::EnablePerMonitorDpi() {
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is (HANDLE)-4.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto set_context = reinterpret_cast<SetDpiContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context != nullptr && set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    auto set_awareness = reinterpret_cast<SetDpiAwarenessFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    if (set_awareness != nullptr) set_awareness(2 /* PROCESS_PER_MONITOR_DPI_AWARE */);
  }
}

Win32DesktopHost::Win32DesktopHost(platform::Platform& platform,
                                   std::function<LRESULT(const COPYDATASTRUCT*)> copy_data)
    : platform_(platform), saved_(platform) {
  platform::EventLoop* loop = platform.loop;
  ui_ = std::make_unique<Win32Ui>([loop] {
    if (loop != nullptr) loop->Terminate();
  });
  ui_->SetOnCopyData(std::move(copy_data));
  if (platform.shell != nullptr) {
    // ShowMessage's caption is the executable's name, as the application title.
    const std::u8string stem = platform.shell->GetExecutablePath().stem().u8string();
    // The stem's UTF-8 bytes are copied unchanged into the std::string.
    if (!stem.empty()) ui_->SetApplicationTitle(std::string(stem.begin(), stem.end()));
  }
  Win32Ui* ui = ui_.get();
  webviews_ = std::make_unique<Win32WebViews>([ui](platform::HostId host) { return ui->HostWindow(host); });
  Win32WebViews* webviews = webviews_.get();
  ui_->SetOnHostResized([webviews](platform::HostId host) { webviews->HostResized(host); });
  platform_.ui = ui_.get();
  platform_.webviews = webviews_.get();
}

Win32DesktopHost::~Win32DesktopHost() {
  platform_.ui = saved_.ui;
  platform_.webviews = saved_.webviews;
  // The views are freed before the UI because their host lookup calls into it.
  webviews_.reset();
  ui_.reset();
}

}  // namespace nimbo::win32
