// The fake user interface: a main window whose every property is recorded,
// its panels and card panel, scripted message boxes and pop-up menu, the
// status window and the cursor.
//
// Modal calls (MessageBox, ShowMessage, PopupMenu) "stay open" by running,
// in this order: the scripted answer's while_open action if it has one, else
// the modal pump (by default one ProcessMessages of the fake loop; a test can
// replace it, e.g. to deliver a page command while the dialog is open). So
// nested re-entry through a modal dialog can be tested.
//
// Close() runs the close query handler; when it allows, hides the window,
// runs the close handler and ends the application (the loop's Terminate).
//
// Operation log lines: "Window <Setter> <value>" for every property change
// (SetCaption, SetClientSize WxH, SetBounds l,t,r,b, CenterOnScreen,
// SetBorderStyle Sizeable|None, SetBorderWidth n, SetWindowState
// Normal|Minimized|Maximized, Show, Hide), "Window CloseQuery -> allowed|refused",
// "Window Close", "CategoryPanel|TitleHost SetVisible true|false",
// "CategoryPanel|TitleHost SetHeight n", "CardPanel AddCard <name>",
// "CardPanel ActivateCard <name>", "MessageBox <caption> | <text>",
// "ShowMessage <text>", "PopupMenu x,y", "PopupMenuClick <tag>",
// "StatusWindow SetText <text>", "StatusWindow Show|Hide",
// "SetForegroundWindow Main|Application", "HideTopWindow Main|Application".
//
// Main thread only: calls from another thread are recorded as violations
// of the event loop.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_event_loop.h"
#include "platform/fake/operation_log.h"
#include "platform/ui.h"

namespace nimbo::fake {

class FakeUi;

struct FakeButton {
  std::string name;
  std::string caption;
  std::function<void()> on_click;
};

class FakePanel : public platform::Panel {
 public:
  FakePanel(FakeUi& ui, std::string name, platform::HostId host);
  void SetVisible(bool visible) override;
  bool Visible() const override { return visible_; }
  void SetHeight(int height) override;
  int Height() const override { return height_; }
  void AddButton(const std::string& name, const std::string& caption, std::function<void()> on_click) override;
  platform::HostId Host() const override { return host_; }

  // Test driver: clicks the button with this name; false when there is none.
  bool ClickButton(const std::string& name);
  const std::vector<FakeButton>& Buttons() const { return buttons_; }

 private:
  FakeUi& ui_;
  std::string name_;
  platform::HostId host_;
  bool visible_ = true;
  int height_ = 0;
  std::vector<FakeButton> buttons_;
};

struct FakeCard {
  std::string name;
  std::string caption;
  platform::HostId host = 0;
};

class FakeCardPanel : public platform::CardPanel {
 public:
  explicit FakeCardPanel(FakeUi& ui) : ui_(ui) {}
  platform::HostId AddCard(const std::string& name, const std::string& caption) override;
  void SetCardCaption(platform::HostId card, const std::string& caption) override;
  std::string CardCaption(platform::HostId card) const override;
  void ActivateCard(platform::HostId card) override;
  platform::HostId ActiveCard() const override { return active_; }

  const std::vector<FakeCard>& Cards() const { return cards_; }
  const FakeCard* FindCard(platform::HostId host) const;
  const FakeCard* FindCardByName(const std::string& name) const;

 private:
  FakeUi& ui_;
  std::vector<FakeCard> cards_;
  platform::HostId active_ = 0;
};

class FakeMainWindow : public platform::MainWindow {
 public:
  explicit FakeMainWindow(FakeUi& ui);

  void SetCaption(const std::string& caption) override;
  std::string Caption() const override { return caption_; }
  void SetClientSize(int width, int height) override;
  int ClientWidth() const override { return client_width_; }
  int ClientHeight() const override { return client_height_; }
  platform::Rect Bounds() const override { return bounds_; }
  void SetBounds(const platform::Rect& bounds) override;
  void CenterOnScreen() override;
  void SetBorderStyle(platform::BorderStyle style) override;
  platform::BorderStyle GetBorderStyle() const override { return border_style_; }
  void SetBorderWidth(int width) override;
  int BorderWidth() const override { return border_width_; }
  void SetWindowState(platform::WindowState state) override;
  platform::WindowState GetWindowState() const override { return window_state_; }
  void Show() override;
  void Hide() override;
  bool Visible() const override { return visible_; }
  void Close() override;
  platform::Panel& CategoryPanel() override { return category_panel_; }
  platform::Panel& TitleHost() override { return title_host_; }
  platform::CardPanel& Cards() override { return cards_; }
  void SetOnCloseQuery(std::function<void(bool& can_close)> handler) override;
  void SetOnClose(std::function<void()> handler) override;
  void SetOnQueryEndSession(std::function<bool()> handler) override;
  void SetOnMove(std::function<void()> handler) override;

  // --- test drivers ---------------------------------------------------------
  // Windows asks to end the session (WM_QUERYENDSESSION): returns the answer
  // (true without a handler).
  bool SimulateQueryEndSession();
  // The user moves the window to (left, top) (WM_MOVE): bounds move, the move
  // handler runs.
  void SimulateMove(int left, int top);
  // WM_MOVING: the move handler runs, bounds unchanged.
  void SimulateMoving();

  // --- inspection -------------------------------------------------------------
  FakePanel& FakeCategoryPanel() { return category_panel_; }
  FakePanel& FakeTitleHost() { return title_host_; }
  FakeCardPanel& FakeCards() { return cards_; }
  bool Closed() const { return closed_; }
  int CloseQueryCount() const { return close_queries_; }
  bool HasCloseQueryHandler() const { return static_cast<bool>(on_close_query_); }

 private:
  void Record(const std::string& line);
  FakeUi& ui_;
  std::string caption_;
  int client_width_ = 0;
  int client_height_ = 0;
  platform::Rect bounds_{};
  platform::BorderStyle border_style_ = platform::BorderStyle::Sizeable;
  int border_width_ = 0;
  platform::WindowState window_state_ = platform::WindowState::Normal;
  bool visible_ = false;
  bool closed_ = false;
  int close_queries_ = 0;
  FakePanel category_panel_;
  FakePanel title_host_;
  FakeCardPanel cards_;
  std::function<void(bool&)> on_close_query_;
  std::function<void()> on_close_;
  std::function<bool()> on_query_end_session_;
  std::function<void()> on_move_;
};

// What the status window showed; outlives the window object.
struct FakeStatusWindowState {
  std::string text;
  bool visible = false;
  bool destroyed = false;
  std::vector<std::string> texts;  // every SetText, in order
};

struct ModalRecord {
  enum class Kind { MessageBox, ShowMessage, PopupMenu } kind = Kind::MessageBox;
  std::string text;
  std::string caption;
  platform::MessageButtons buttons = platform::MessageButtons::Ok;
  std::vector<platform::MenuItem> items;  // PopupMenu
  platform::Point position;               // PopupMenu
  int depth = 0;                          // message-loop nesting when it opened
};

class FakeUi : public platform::Ui {
 public:
  FakeUi(OperationLog& log, FakeEventLoop& loop);
  ~FakeUi() override;

  platform::MainWindow& CreateMainWindow() override;
  platform::MainWindow* GetMainWindow() override { return window_.get(); }
  std::unique_ptr<platform::StatusWindow> CreateStatusWindow() override;
  platform::MessageResult MessageBox(const std::string& text, const std::string& caption,
                                     platform::MessageButtons buttons) override;
  void ShowMessage(const std::string& text) override;
  void PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                 std::function<void(int tag)> on_click) override;
  platform::Point CursorPosition() override { return cursor_; }
  // The screen's size (Screen()).
  int PrimaryScreenWidth() override { return screen_.Width(); }
  int PrimaryScreenHeight() override { return screen_.Height(); }
  void SetForegroundWindow(platform::TopWindow window) override;
  void HideTopWindow(platform::TopWindow window) override;

  // --- test drivers ---------------------------------------------------------
  // Queues the answer of the next MessageBox; while_open runs while that box
  // is open (instead of the modal pump).
  void ScriptMessageBox(platform::MessageResult answer, std::function<void()> while_open = {});
  // Answer when the queue is empty (default Ok).
  void SetDefaultMessageBoxAnswer(platform::MessageResult answer);
  // Queues the next PopupMenu's outcome: the tag clicked, or nullopt for a
  // menu dismissed without a click; while_open as above.
  void ScriptPopupMenu(std::optional<int> clicked_tag, std::function<void()> while_open = {});
  // What every modal call runs while open when its script has no while_open
  // (default: one ProcessMessages of the loop). Empty: nothing.
  void SetModalPump(std::function<void()> pump);
  void SetCursorPosition(platform::Point position) { cursor_ = position; }
  // The primary screen (default 0,0,1920,1080): its size for
  // PrimaryScreenWidth/Height, and what CenterOnScreen centres on.
  platform::Rect Screen() const { return screen_; }

  // --- inspection -------------------------------------------------------------
  FakeMainWindow* Window() { return window_.get(); }
  const std::vector<ModalRecord>& Modals() const { return modals_; }
  std::vector<ModalRecord> MessageBoxes() const;   // MessageBox calls only
  std::vector<std::string> ShownMessages() const;  // ShowMessage texts
  std::vector<ModalRecord> PopupMenus() const;
  // Status windows ever created (state survives the window).
  const std::vector<std::shared_ptr<FakeStatusWindowState>>& StatusWindows() const { return status_; }
  std::vector<std::string> TopWindowCalls() const { return top_calls_; }

  // --- used by the fake's own parts -----------------------------------------
  platform::HostId NewHost() { return next_host_++; }
  void Log(const std::string& line) { log_.Add(line); }
  void CheckThread(const char* what);
  FakeEventLoop& Loop() { return loop_; }

 private:
  struct Script {
    platform::MessageResult answer = platform::MessageResult::Ok;
    std::optional<int> tag;
    std::function<void()> while_open;
  };
  void RunModal(std::function<void()> while_open);

  OperationLog& log_;
  FakeEventLoop& loop_;
  std::unique_ptr<FakeMainWindow> window_;
  platform::HostId next_host_ = 1;
  std::deque<Script> box_scripts_;
  std::deque<Script> menu_scripts_;
  platform::MessageResult default_answer_ = platform::MessageResult::Ok;
  std::function<void()> modal_pump_;
  platform::Point cursor_{100, 100};
  platform::Rect screen_{0, 0, 1920, 1080};
  std::vector<ModalRecord> modals_;
  std::vector<std::shared_ptr<FakeStatusWindowState>> status_;
  std::vector<std::string> top_calls_;
};

}  // namespace nimbo::fake
