// The user interface on Win32: the main form "TfNimbo" with its category
// panel, title strip and card panel (child windows laid out top to bottom),
// MessageBoxW dialogs centred on the screen, TrackPopupMenu, the update status
// window, full-screen save and restore, and the window messages the program
// handles (WM_COPYDATA, WM_QUERYENDSESSION, WM_ENDSESSION, WM_MOVE, WM_MOVING,
// WM_DPICHANGED). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/ui.h"
#include "platform/win32/desktop/com_util.h"

// <windows.h> renames these two to their wide forms; here they are the
// program's own operation names.
#undef MessageBox
#undef CreateStatusWindow

namespace nimbo::win32 {

class Win32MainWindow;

// The main form's window class: a later start finds the running copy by it.
inline constexpr wchar_t kMainWindowClass[] = L"TfNimbo";

class Win32Ui final : public platform::Ui {
 public:
  // end_application: asked when the main form has closed (the message loop's
  // Terminate, as Application.Terminate).
  explicit Win32Ui(std::function<void()> end_application);
  ~Win32Ui() override;
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  platform::MainWindow& CreateMainWindow() override;
  platform::MainWindow* GetMainWindow() override;
  std::unique_ptr<platform::StatusWindow> CreateStatusWindow() override;
  platform::MessageResult MessageBox(const std::string& text, const std::string& caption,
                                     platform::MessageButtons buttons) override;
  void ShowMessage(const std::string& text) override;
  void PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                 std::function<void(int tag)> on_click) override;
  platform::Point CursorPosition() override;
  int PrimaryScreenWidth() override;
  int PrimaryScreenHeight() override;
  void SetForegroundWindow(platform::TopWindow window) override;
  void HideTopWindow(platform::TopWindow window) override;

  // The window behind a host id (a web view's parent), or null.
  HWND HostWindow(platform::HostId host) const;
  platform::HostId RegisterHost(HWND window);
  // The main form's window, or null before CreateMainWindow.
  HWND MainHandle() const;
  // The application window: a hidden top-level window of its own, made on
  // first use and never shown. The taskbar calls and the hiding that name the
  // application window reach it, never the main form, which keeps its own
  // taskbar button and stays on screen.
  HWND ApplicationHandle();
  // A WM_COPYDATA a later start sent to the main form, handed on as it came
  // (the instance channel checks and reads the record); the result is the
  // message's.
  void SetOnCopyData(std::function<LRESULT(const COPYDATASTRUCT*)> handler);
  // The application's caption for ShowMessage (the executable's base name).
  // A host window changed size (the web view inside follows it). Set before
  // CreateMainWindow.
  void SetOnHostResized(std::function<void(platform::HostId)> handler);
  void SetApplicationTitle(const std::string& title) { application_title_ = title; }

  const std::function<void()>& EndApplication() const { return end_application_; }
  const std::function<LRESULT(const COPYDATASTRUCT*)>& OnCopyData() const { return on_copy_data_; }

 private:
  std::function<void()> end_application_;
  std::function<LRESULT(const COPYDATASTRUCT*)> on_copy_data_;
  std::function<void(platform::HostId)> on_host_resized_;
  std::unique_ptr<Win32MainWindow> main_;
  HWND application_ = nullptr;
  std::map<platform::HostId, HWND> hosts_;
  platform::HostId next_host_ = 1;
  std::string application_title_ = "nimbo";
};

// Pixels at 96 DPI scaled to the DPI of a window's monitor (1:1 on systems
// without per-monitor DPI).
int ScaleForWindow(HWND window, int pixels_at_96_dpi);

}  // namespace nimbo::win32
