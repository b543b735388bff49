/*
 * Implements the fake UI: a main window with two panels and a card panel, status windows, message
 * boxes, messages and pop-up menus, each change logged to the shared OperationLog. Every part
 * holds a reference to the FakeUi that creates it, and uses it for logging, host ids, the event
 * loop and the main-thread check, which reports off-thread calls to the loop as violations without
 * stopping them. Modal calls record a ModalRecord with the loop's nesting depth, take the next
 * queued script of their kind if one exists, then run its while_open action or the modal pump.
 * Test drivers such as ClickButton and the Simulate methods skip the thread check.
 */
#include "platform/fake/fake_ui.h"

namespace nimbo::fake {

namespace {

// Any style other than None is reported as "Sizeable".
const char* StyleName(platform::BorderStyle style) {
  return style == platform::BorderStyle::None ? "None" : "Sizeable";
}

const char* StateName(platform::WindowState state) {
  switch (state) {
    case platform::WindowState::Normal:
      return "Normal";
    case platform::WindowState::Minimized:
      return "Minimized";
    case platform::WindowState::Maximized:
      return "Maximized";
  }
  // Reached only for a value outside the three named states.
  return "?";
}

// Any value other than Main is reported as "Application".
const char* TopName(platform::TopWindow window) {
  return window == platform::TopWindow::Main ? "Main" : "Application";
}

// Produces "left,top,right,bottom" without spaces, e.g. {10, 20, 110, 220} gives "10,20,110,220".
std::string RectText(const platform::Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Writes through to a FakeStatusWindowState that FakeUi also keeps, so tests can read the text,
// visibility and text history after the program destroys this object.
class FakeStatusWindow : public platform::StatusWindow {
 public:
  FakeStatusWindow(FakeUi& ui, std::shared_ptr<FakeStatusWindowState> state)
      : ui_(ui), state_(std::move(state)) {}
  ~FakeStatusWindow() override {
    // Destruction marks the shared state but neither logs nor checks the thread.
    state_->destroyed = true;
    state_->visible = false;
  }
  FakeStatusWindow(const FakeStatusWindow&) = delete;
  FakeStatusWindow& operator=(const FakeStatusWindow&) = delete;

  void SetText(const std::string& text) override {
    ui_.CheckThread("StatusWindow::SetText");
    state_->text = text;
    state_->texts.push_back(text);
    ui_.Log("StatusWindow SetText " + text);
  }
  void Show() override {
    ui_.CheckThread("StatusWindow::Show");
    state_->visible = true;
    ui_.Log("StatusWindow Show");
  }
  void Hide() override {
    ui_.CheckThread("StatusWindow::Hide");
    state_->visible = false;
    ui_.Log("StatusWindow Hide");
  }
  bool Visible() const override { return state_->visible; }

 private:
  FakeUi& ui_;
  std::shared_ptr<FakeStatusWindowState> state_;
};

}  // namespace

// ---- FakePanel

FakePanel::FakePanel(FakeUi& ui, std::string name, platform::HostId host)
    : ui_(ui), name_(std::move(name)), host_(host) {}

void FakePanel::SetVisible(bool visible) {
  ui_.CheckThread("Panel::SetVisible");
  visible_ = visible;
  ui_.Log(name_ + " SetVisible " + (visible ? "true" : "false"));
}

void FakePanel::SetHeight(int height) {
  ui_.CheckThread("Panel::SetHeight");
  height_ = height;
  ui_.Log(name_ + " SetHeight " + std::to_string(height));
}

void FakePanel::AddButton(const std::string& name, const std::string& caption, std::function<void()> on_click) {
  ui_.CheckThread("Panel::AddButton");
  buttons_.push_back(FakeButton{name, caption, std::move(on_click)});
  ui_.Log(name_ + " AddButton " + name + " " + caption);
}

// The first button with this name is clicked; the click is logged before the handler runs, and
// true is returned even when the button has no handler.
bool FakePanel::ClickButton(const std::string& name) {
  for (const auto& button : buttons_) {
    if (button.name == name) {
      ui_.Log(name_ + " Click " + name);
      // Copy: the handler may add buttons.
      const auto handler = button.on_click;
      if (handler) handler();
      return true;
    }
  }
  return false;
}

// ---- FakeCardPanel

platform::HostId FakeCardPanel::AddCard(const std::string& name, const std::string& caption) {
  ui_.CheckThread("CardPanel::AddCard");
  // Host ids come from the FakeUi counter that also numbers the panels, so card hosts never repeat
  // a panel's host within one FakeUi.
  const platform::HostId host = ui_.NewHost();
  cards_.push_back(FakeCard{name, caption, host});
  ui_.Log("CardPanel AddCard " + name);
  return host;
}

void FakeCardPanel::SetCardCaption(platform::HostId card, const std::string& caption) {
  ui_.CheckThread("CardPanel::SetCardCaption");
  // An unknown host changes nothing and logs nothing.
  for (auto& c : cards_) {
    if (c.host == card) {
      c.caption = caption;
      ui_.Log("CardPanel SetCardCaption " + c.name + " " + caption);
    }
  }
}

std::string FakeCardPanel::CardCaption(platform::HostId card) const {
  const FakeCard* c = FindCard(card);
  // An unknown card yields an empty caption.
  return c == nullptr ? std::string() : c->caption;
}

void FakeCardPanel::ActivateCard(platform::HostId card) {
  ui_.CheckThread("CardPanel::ActivateCard");
  const FakeCard* c = FindCard(card);
  // An unknown card leaves the active card as it was; active_ starts at 0 while host ids start at
  // 1.
  if (c == nullptr) return;
  active_ = card;
  ui_.Log("CardPanel ActivateCard " + c->name);
}

const FakeCard* FakeCardPanel::FindCard(platform::HostId host) const {
  for (const auto& c : cards_) {
    if (c.host == host) return &c;
  }
  return nullptr;
}

const FakeCard* FakeCardPanel::FindCardByName(const std::string& name) const {
  for (const auto& c : cards_) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// ---- FakeMainWindow

FakeMainWindow::FakeMainWindow(FakeUi& ui)
    : ui_(ui),
      category_panel_(ui, "CategoryPanel", ui.NewHost()),
      title_host_(ui, "TitleHost", ui.NewHost()),
      cards_(ui) {}

void FakeMainWindow::Record(const std::string& line) { ui_.Log("Window " + line); }

void FakeMainWindow::SetCaption(const std::string& caption) {
  ui_.CheckThread("MainWindow::SetCaption");
  caption_ = caption;
  Record("SetCaption " + caption);
}

void FakeMainWindow::SetClientSize(int width, int height) {
  ui_.CheckThread("MainWindow::SetClientSize");
  client_width_ = width;
  client_height_ = height;
  // The whole window is the client area plus the border on each side.
  bounds_.right = bounds_.left + width + 2 * border_width_;
  bounds_.bottom = bounds_.top + height + 2 * border_width_;
  Record("SetClientSize " + std::to_string(width) + "x" + std::to_string(height));
}

void FakeMainWindow::SetBounds(const platform::Rect& bounds) {
  ui_.CheckThread("MainWindow::SetBounds");
  bounds_ = bounds;
  // The inverse of SetClientSize: the client size is the bounds size less two borders, e.g. bounds
  // 808 wide with border 4 give client width 800.
  client_width_ = bounds.Width() - 2 * border_width_;
  client_height_ = bounds.Height() - 2 * border_width_;
  Record("SetBounds " + RectText(bounds));
}

void FakeMainWindow::CenterOnScreen() {
  ui_.CheckThread("MainWindow::CenterOnScreen");
  const platform::Rect screen = ui_.Screen();
  const int w = bounds_.Width();
  const int h = bounds_.Height();
  // Keeps the window's size and uses integer division: an 808-wide window on a screen 1920 wide at
  // left 0 gets left (1920 - 808) / 2 = 556.
  bounds_.left = screen.left + (screen.Width() - w) / 2;
  bounds_.top = screen.top + (screen.Height() - h) / 2;
  bounds_.right = bounds_.left + w;
  bounds_.bottom = bounds_.top + h;
  Record("CenterOnScreen");
}

void FakeMainWindow::SetBorderStyle(platform::BorderStyle style) {
  ui_.CheckThread("MainWindow::SetBorderStyle");
  border_style_ = style;
  Record(std::string("SetBorderStyle ") + StyleName(style));
}

void FakeMainWindow::SetBorderWidth(int width) {
  ui_.CheckThread("MainWindow::SetBorderWidth");
  // Only stored; bounds and client size are not recomputed until the next SetClientSize or
  // SetBounds.
  border_width_ = width;
  Record("SetBorderWidth " + std::to_string(width));
}

void FakeMainWindow::SetWindowState(platform::WindowState state) {
  ui_.CheckThread("MainWindow::SetWindowState");
  window_state_ = state;
  Record(std::string("SetWindowState ") + StateName(state));
}

void FakeMainWindow::Show() {
  ui_.CheckThread("MainWindow::Show");
  visible_ = true;
  Record("Show");
}

void FakeMainWindow::Hide() {
  ui_.CheckThread("MainWindow::Hide");
  visible_ = false;
  Record("Hide");
}

// The query handler starts from can_close true; a refusal returns with the window still visible
// and not closed. Otherwise the window is hidden, the close handler runs, the window is marked
// closed and the loop is terminated, so the close handler still sees Closed() as false.
void FakeMainWindow::Close() {
  ui_.CheckThread("MainWindow::Close");
  Record("Close");
  // Counts every Close call, refused ones included.
  ++close_queries_;
  bool can_close = true;
  if (on_close_query_) {
    const auto handler = on_close_query_;
    handler(can_close);
  }
  Record(std::string("CloseQuery -> ") + (can_close ? "allowed" : "refused"));
  if (!can_close) return;
  visible_ = false;
  if (on_close_) {
    const auto handler = on_close_;
    handler();
  }
  closed_ = true;
  ui_.Loop().Terminate();  // the main form closing ends the application
}

void FakeMainWindow::SetOnCloseQuery(std::function<void(bool&)> handler) { on_close_query_ = std::move(handler); }
void FakeMainWindow::SetOnClose(std::function<void()> handler) { on_close_ = std::move(handler); }
void FakeMainWindow::SetOnQueryEndSession(std::function<bool()> handler) {
  on_query_end_session_ = std::move(handler);
}
void FakeMainWindow::SetOnMove(std::function<void()> handler) { on_move_ = std::move(handler); }

bool FakeMainWindow::SimulateQueryEndSession() {
  Record("QueryEndSession");
  // Without a handler the answer is true and no result line is logged.
  if (!on_query_end_session_) return true;
  const auto handler = on_query_end_session_;
  const bool answer = handler();
  Record(std::string("QueryEndSession -> ") + (answer ? "true" : "false"));
  return answer;
}

void FakeMainWindow::SimulateMove(int left, int top) {
  const int w = bounds_.Width();
  const int h = bounds_.Height();
  // Width and height are kept: bounds {0, 0, 800, 600} moved to (50, 40) become {50, 40, 850,
  // 640}.
  bounds_ = platform::Rect{left, top, left + w, top + h};
  Record("Moved " + RectText(bounds_));
  if (on_move_) {
    const auto handler = on_move_;
    handler();
  }
}

void FakeMainWindow::SimulateMoving() {
  // Unlike SimulateMove, the bounds stay as they are.
  Record("Moving");
  if (on_move_) {
    const auto handler = on_move_;
    handler();
  }
}

// ---- FakeUi

FakeUi::FakeUi(OperationLog& log, FakeEventLoop& loop)
    : log_(log), loop_(loop), modal_pump_([&loop] { loop.ProcessMessages(); }) {}

FakeUi::~FakeUi() = default;

void FakeUi::CheckThread(const char* what) {
  if (!loop_.OnMainThread()) loop_.AddViolation(std::string(what) + " called off the main thread");
}

platform::MainWindow& FakeUi::CreateMainWindow() {
  CheckThread("Ui::CreateMainWindow");
  // Repeated calls return the same window and log "CreateMainWindow" only once.
  if (!window_) {
    window_ = std::make_unique<FakeMainWindow>(*this);
    log_.Add("CreateMainWindow");
  }
  return *window_;
}

std::unique_ptr<platform::StatusWindow> FakeUi::CreateStatusWindow() {
  CheckThread("Ui::CreateStatusWindow");
  auto state = std::make_shared<FakeStatusWindowState>();
  // FakeUi keeps its own reference, so StatusWindows() still shows the state after the caller
  // drops the window.
  status_.push_back(state);
  log_.Add("CreateStatusWindow");
  return std::make_unique<FakeStatusWindow>(*this, std::move(state));
}

// A script's while_open takes precedence over the pump; the pump is copied before the call so the
// pump may replace itself through SetModalPump. With neither, nothing runs.
void FakeUi::RunModal(std::function<void()> while_open) {
  if (while_open) {
    while_open();
  } else if (modal_pump_) {
    const auto pump = modal_pump_;
    pump();
  }
}

platform::MessageResult FakeUi::MessageBox(const std::string& text, const std::string& caption,
                                           platform::MessageButtons buttons) {
  CheckThread("Ui::MessageBox");
  log_.Add("MessageBox " + caption + " | " + text);
  ModalRecord record;
  record.kind = ModalRecord::Kind::MessageBox;
  record.text = text;
  record.caption = caption;
  record.buttons = buttons;
  // The nesting depth is recorded before anything runs while the box is open.
  record.depth = loop_.NestingDepth();
  modals_.push_back(record);
  Script script;
  // The default answer is read at call time, so SetDefaultMessageBoxAnswer affects boxes opened
  // later, not earlier ones.
  script.answer = default_answer_;
  if (!box_scripts_.empty()) {
    // Scripts are used first in, first out, one per MessageBox call, including Ok-only boxes whose
    // scripted answer is then ignored.
    script = std::move(box_scripts_.front());
    box_scripts_.pop_front();
  }
  RunModal(std::move(script.while_open));
  // An OK-only box can only answer OK.
  if (buttons == platform::MessageButtons::Ok) return platform::MessageResult::Ok;
  return script.answer;
}

void FakeUi::ShowMessage(const std::string& text) {
  CheckThread("Ui::ShowMessage");
  log_.Add("ShowMessage " + text);
  ModalRecord record;
  record.kind = ModalRecord::Kind::ShowMessage;
  record.text = text;
  record.depth = loop_.NestingDepth();
  modals_.push_back(record);
  // ShowMessage takes no script, so it runs the modal pump, if one is set.
  RunModal({});
}

void FakeUi::PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                       std::function<void(int tag)> on_click) {
  CheckThread("Ui::PopupMenu");
  log_.Add("PopupMenu " + std::to_string(screen_position.x) + "," + std::to_string(screen_position.y));
  ModalRecord record;
  record.kind = ModalRecord::Kind::PopupMenu;
  record.items = items;
  record.position = screen_position;
  record.depth = loop_.NestingDepth();
  modals_.push_back(record);
  Script script;
  // With no queued script the menu runs the pump and closes without a click.
  if (!menu_scripts_.empty()) {
    script = std::move(menu_scripts_.front());
    menu_scripts_.pop_front();
  }
  RunModal(std::move(script.while_open));
  // The click is delivered only after the menu's open phase returns; a scripted tag with no
  // on_click is neither logged nor delivered.
  if (script.tag && on_click) {
    log_.Add("PopupMenuClick " + std::to_string(*script.tag));
    on_click(*script.tag);
  }
}

void FakeUi::SetForegroundWindow(platform::TopWindow window) {
  CheckThread("Ui::SetForegroundWindow");
  top_calls_.push_back(std::string("SetForegroundWindow ") + TopName(window));
  log_.Add(top_calls_.back());
}

void FakeUi::HideTopWindow(platform::TopWindow window) {
  CheckThread("Ui::HideTopWindow");
  top_calls_.push_back(std::string("HideTopWindow ") + TopName(window));
  log_.Add(top_calls_.back());
}

void FakeUi::ScriptMessageBox(platform::MessageResult answer, std::function<void()> while_open) {
  box_scripts_.push_back(Script{answer, std::nullopt, std::move(while_open)});
}

void FakeUi::SetDefaultMessageBoxAnswer(platform::MessageResult answer) { default_answer_ = answer; }

void FakeUi::ScriptPopupMenu(std::optional<int> clicked_tag, std::function<void()> while_open) {
  // The answer field is unused for menus; PopupMenu reads only the tag and while_open.
  menu_scripts_.push_back(Script{platform::MessageResult::Ok, clicked_tag, std::move(while_open)});
}

void FakeUi::SetModalPump(std::function<void()> pump) { modal_pump_ = std::move(pump); }

// Filters modals_ to message boxes, keeping the order in which they were opened.
std::vector<ModalRecord> FakeUi::MessageBoxes() const {
  std::vector<ModalRecord> out;
  for (const auto& m : modals_) {
    if (m.kind == ModalRecord::Kind::MessageBox) out.push_back(m);
  }
  return out;
}

std::vector<std::string> FakeUi::ShownMessages() const {
  std::vector<std::string> out;
  for (const auto& m : modals_) {
    if (m.kind == ModalRecord::Kind::ShowMessage) out.push_back(m.text);
  }
  return out;
}

std::vector<ModalRecord> FakeUi::PopupMenus() const {
  std::vector<ModalRecord> out;
  for (const auto& m : modals_) {
    if (m.kind == ModalRecord::Kind::PopupMenu) out.push_back(m);
  }
  return out;
}

}  // namespace nimbo::fake
