// The user interface the program needs: the main form with its panels and
// card panel, message dialogs, the pop-up menu, the status window and the
// cursor (VCL forms and controls over user32 on Windows, Qt Widgets on Linux).
// Everything here is main-thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/types.h"

namespace nimbo::platform {

// A child window that can hold a web view (a WebView2 host window).
using HostId = std::uint32_t;

enum class BorderStyle { Sizeable, None };                 // framed and resizable / no frame
enum class WindowState { Normal, Minimized, Maximized };

enum class MessageButtons { Ok, OkCancel };                // MB_OK, MB_OKCANCEL
enum class MessageResult { Ok = 1, Cancel = 2 };           // IDOK, IDCANCEL

// A panel aligned to the top of the main form.
class Panel {
 public:
  virtual ~Panel() = default;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  virtual void SetHeight(int height) = 0;
  virtual int Height() const = 0;
  // A push button laid out left to right (TButton with its OnClick).
  virtual void AddButton(const std::string& name, const std::string& caption,
                         std::function<void()> on_click) = 0;
  // The host window inside the panel that a web view can be created in.
  virtual HostId Host() const = 0;
};

// The card panel: cards stacked in the rest of the client area, one active.
class CardPanel {
 public:
  virtual ~CardPanel() = default;
  // Adds a card (TCard with the main form as owner) and returns its host.
  virtual HostId AddCard(const std::string& name, const std::string& caption) = 0;
  virtual void SetCardCaption(HostId card, const std::string& caption) = 0;
  virtual std::string CardCaption(HostId card) const = 0;
  // Makes `card` the one shown.
  virtual void ActivateCard(HostId card) = 0;
  virtual HostId ActiveCard() const = 0;
};

struct MenuItem {
  std::string caption;
  std::filesystem::path icon;      // empty: no image
  int tag = 0;                     // handed to the click handler
  std::vector<MenuItem> children;  // a sub-menu
};

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetClientSize(int width, int height) = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  // Position and size of the whole window (GetWindowRect / SetWindowPos).
  virtual Rect Bounds() const = 0;
  virtual void SetBounds(const Rect& bounds) = 0;
  // poScreenCenter: centres the window on the screen it is on.
  virtual void CenterOnScreen() = 0;
  virtual void SetBorderStyle(BorderStyle style) = 0;
  virtual BorderStyle GetBorderStyle() const = 0;
  virtual void SetBorderWidth(int width) = 0;
  virtual int BorderWidth() const = 0;
  virtual void SetWindowState(WindowState state) = 0;
  virtual WindowState GetWindowState() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
  // Runs the close query handler, then (when it allows) the close
  // handler, and ends the application when this is the main form.
  virtual void Close() = 0;

  // The form's regions, top to bottom.
  virtual Panel& CategoryPanel() = 0;
  virtual Panel& TitleHost() = 0;
  virtual CardPanel& Cards() = 0;

  // Form events (OnCloseQuery, OnClose, WM_QUERYENDSESSION, WM_MOVE / WM_MOVING).
  virtual void SetOnCloseQuery(std::function<void(bool& can_close)> handler) = 0;
  virtual void SetOnClose(std::function<void()> handler) = 0;
  // Windows asks to end the session; the answer is what the handler returns.
  virtual void SetOnQueryEndSession(std::function<bool()> handler) = 0;
  virtual void SetOnMove(std::function<void()> handler) = 0;
};

// UpdateStatusWindow: a small window that says an update is in progress.
class StatusWindow {
 public:
  virtual ~StatusWindow() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool Visible() const = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // The one main window, created hidden until Show.
  virtual MainWindow& CreateMainWindow() = 0;
  // The main form, or null before CreateMainWindow.
  virtual MainWindow* GetMainWindow() = 0;
  virtual std::unique_ptr<StatusWindow> CreateStatusWindow() = 0;

  // MessageBoxW(application window, text, caption, buttons): modal, pumps messages.
  virtual MessageResult MessageBox(const std::string& text, const std::string& caption,
                                   MessageButtons buttons) = 0;
  // ShowMessage / MessageDlg(mtInformation, [mbOK]) at the screen centre: modal.
  virtual void ShowMessage(const std::string& text) = 0;

  // Shows a pop-up menu at (x, y): modal; on_click gets the clicked item's tag.
  virtual void PopupMenu(const std::vector<MenuItem>& items, Point screen_position,
                         std::function<void(int tag)> on_click) = 0;
  // GetCursorPos.
  virtual Point CursorPosition() = 0;
  // Screen.Width / Screen.Height of the primary display, in pixels.
  virtual int PrimaryScreenWidth() = 0;
  virtual int PrimaryScreenHeight() = 0;

  // SetForegroundWindow / ShowWindow(SW_HIDE) of a top-level window.
  virtual void SetForegroundWindow(TopWindow window) = 0;
  virtual void HideTopWindow(TopWindow window) = 0;
};

}  // namespace nimbo::platform
