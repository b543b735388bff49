/*
 * Implements the Win32 user interface: a main window whose client area stacks a category strip, a
 * title strip and a panel of cards, plus a status window, message boxes and popup menus. Each
 * panel and card is registered with Win32Ui, which maps the returned host id to its window so
 * other code can place content in it. Layout reports each host's resize through the
 * on_host_resized callback. Button clicks reach their handlers through the panel window procedure,
 * which finds the panel object in GWLP_USERDATA, and the main window procedure finds its object
 * the same way. RegisterClasses must run before any of these windows is created.
 */
#include "platform/win32/desktop/win32_ui.h"

#include <commctrl.h>
#undef CreateStatusWindow

#include <algorithm>
#include <vector>

namespace nimbo::win32 {

using namespace wv2;

namespace {

constexpr wchar_t kPanelClass[] = L"NimboPanel";
constexpr wchar_t kStatusClass[] = L"TfStatus";
constexpr wchar_t kApplicationClass[] = L"TNimboApplication";
// Child button ids start here, so a WM_COMMAND id minus this value is the button's index in its
// panel.
constexpr int kFirstButtonId = 1000;
// The main form's design size and the strip heights of the Qt host.
constexpr int kDesignClientWidth = 821;
constexpr int kDesignClientHeight = 475;
constexpr int kCategoryHeight = 24;
constexpr int kTitleHeight = 47;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// The function is looked up once per process; a null window, a missing function or a zero answer
// all give 96.
UINT WindowDpi(HWND window) {
  // Windows 10 1607 and later; older systems are treated as 96 DPI here.
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi != nullptr && window != nullptr) {
    const UINT dpi = get_dpi(window);
    if (dpi != 0) return dpi;
  }
  return 96;
}

// Without a window, the monitor at point (0,0), the primary one, is used; rcWork leaves out the
// taskbar.
RECT WorkAreaOf(HWND window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = window != nullptr ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                       : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  GetMonitorInfoW(monitor, &info);
  return info.rcWork;
}

// Keeps the window's size and moves it to the middle of area_of's monitor work area. For example,
// an 800-pixel-wide window in a work area spanning 0 to 1920 gets x = 560.
void CenterInWorkArea(HWND window, HWND area_of) {
  RECT frame{};
  GetWindowRect(window, &frame);
  const RECT area = WorkAreaOf(area_of);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int x = area.left + ((area.right - area.left) - width) / 2;
  const int y = area.top + ((area.bottom - area.top) - height) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A negative height asks GDI for the character height rather than the cell height, scaled to the
// window's DPI: 12 at 144 DPI gives 18.
HFONT MakeUiFont(HWND window, int pixel_height) {
  return CreateFontW(-ScaleForWindow(window, pixel_height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     L"Segoe UI");
}

// Message boxes are centred on the screen the main form is on: the box is
// moved as it is activated (a CBT hook of this thread, for the one call).
thread_local HHOOK g_center_hook = nullptr;
thread_local HWND g_center_over = nullptr;

// The first window activated on this thread after the hook is set is taken to be the message box.
// The hook removes itself there, so later activations pass untouched, and returning 0 lets the
// activation go on.
LRESULT CALLBACK CenterBoxHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    CenterInWorkArea(reinterpret_cast<HWND>(wparam), g_center_over);
    UnhookWindowsHookEx(g_center_hook);
    g_center_hook = nullptr;
    return 0;
  }
  return CallNextHookEx(g_center_hook, code, wparam, lparam);
}

int CenteredMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  g_center_over = owner;
  g_center_hook = SetWindowsHookExW(WH_CBT, CenterBoxHook, nullptr, GetCurrentThreadId());
  const int result = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
  // If the box was never activated, the hook is still installed and is removed here, so it never
  // outlives the call.
  if (g_center_hook != nullptr) {
    UnhookWindowsHookEx(g_center_hook);
    g_center_hook = nullptr;
  }
  return result;
}

class PanelWindowBase {
 public:
  virtual ~PanelWindowBase() = default;
  virtual void OnCommand(int id) { (void)id; }
};

// Clicks of child buttons arrive at their parent panel as WM_COMMAND with BN_CLICKED. The panel
// object is read back as PanelWindowBase*, the type it was stored as. Windows of this class that
// store no object, such as cards, ignore the click.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
    auto* owner = reinterpret_cast<PanelWindowBase*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (owner != nullptr) owner->OnCommand(LOWORD(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterClasses();

}  // namespace

// MulDiv rounds to nearest: 20 pixels at 120 DPI give 25.
int ScaleForWindow(HWND window, int pixels_at_96_dpi) { return MulDiv(pixels_at_96_dpi, WindowDpi(window), 96); }

namespace {

class Win32Panel final : public platform::Panel, public PanelWindowBase {
 public:
  // The panel window is created without WS_VISIBLE, matching visible_ = false, and is registered
  // as a host at once.
  Win32Panel(Win32Ui& ui, HWND parent, int height, std::function<void()> relayout)
      : height_(height), relayout_(std::move(relayout)) {
    window_ = CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                              nullptr, Instance(), nullptr);
    // Stored as the PanelWindowBase* base pointer, because PanelProc reads it back as that type
    // and the class has two bases.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(static_cast<PanelWindowBase*>(this)));
    host_ = ui.RegisterHost(window_);
  }
  ~Win32Panel() override {
    if (font_ != nullptr) DeleteObject(font_);
  }

  void SetVisible(bool visible) override {
    visible_ = visible;
    ShowWindow(window_, visible ? SW_SHOW : SW_HIDE);
    if (relayout_) relayout_();
  }
  bool Visible() const override { return visible_; }
  void SetHeight(int height) override {
    height_ = height;
    if (relayout_) relayout_();
  }
  int Height() const override { return height_; }

  // Buttons are placed left to right from next_x_, each with the next id; since buttons are never
  // removed, id minus kFirstButtonId stays the index. For example, a caption measuring 60 pixels
  // at 96 DPI gets a button 80 wide, and the next button starts 80 pixels further right.
  void AddButton(const std::string& name, const std::string& caption, std::function<void()> on_click) override {
    const int id = kFirstButtonId + static_cast<int>(buttons_.size());
    const std::wstring text = Wide(caption);
    // The font is made for the first button and shared by all of them; the destructor deletes it.
    if (font_ == nullptr) font_ = MakeUiFont(window_, 12);
    // The button is as wide as its caption needs (as an auto-sized TButton).
    HDC dc = GetDC(window_);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    const int width = extent.cx + ScaleForWindow(window_, 20);
    HWND button = CreateWindowExW(0, WC_BUTTONW, text.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, next_x_, 0,
                                  width, height_, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                  Instance(), nullptr);
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    SetPropW(button, L"NimboName", nullptr);
    SetWindowTextW(button, text.c_str());
    next_x_ += width;
    buttons_.push_back({Wide(name), button, std::move(on_click)});
  }
  platform::HostId Host() const override { return host_; }

  void OnCommand(int id) override {
    const int index = id - kFirstButtonId;
    // Ids outside this panel's buttons are ignored.
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return;
    auto handler = buttons_[index].on_click;  // a handler may add buttons
    if (handler) handler();
  }

  HWND Handle() const { return window_; }
  // Keeps each button's left edge and width and only sets its height to the panel's. The button's
  // screen rectangle is converted into panel coordinates first.
  void ResizeButtons() {
    for (const Button& b : buttons_) {
      RECT r{};
      GetWindowRect(b.window, &r);
      MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
      MoveWindow(b.window, r.left, 0, r.right - r.left, height_, TRUE);
    }
  }

 private:
  struct Button {
    std::wstring name;
    HWND window;
    std::function<void()> on_click;
  };
  HWND window_ = nullptr;
  platform::HostId host_ = 0;
  int height_;
  bool visible_ = false;
  int next_x_ = 0;
  HFONT font_ = nullptr;
  std::vector<Button> buttons_;
  std::function<void()> relayout_;
};

class Win32CardPanel final : public platform::CardPanel {
 public:
  // The container is visible from the start; each card is a child filling it, and only the active
  // card is shown.
  Win32CardPanel(Win32Ui& ui, HWND parent, std::function<void(platform::HostId)> resized)
      : ui_(ui), resized_(std::move(resized)) {
    window_ = CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0,
                              0, 0, parent, nullptr, Instance(), nullptr);
  }

  // The card starts at the container's current client size and becomes a host the web views can
  // find by the returned id.
  platform::HostId AddCard(const std::string& name, const std::string& caption) override {
    RECT area{};
    GetClientRect(window_, &area);
    HWND card = CreateWindowExW(0, kPanelClass, Wide(name).c_str(), WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0,
                                0, area.right, area.bottom, window_, nullptr, Instance(), nullptr);
    const platform::HostId id = ui_.RegisterHost(card);
    cards_.push_back({id, card, caption});
    ActivateCard(id);  // a newly added card becomes the active one
    return id;
  }
  void SetCardCaption(platform::HostId card, const std::string& caption) override {
    for (Card& c : cards_) {
      if (c.id == card) c.caption = caption;
    }
  }
  std::string CardCaption(platform::HostId card) const override {
    for (const Card& c : cards_) {
      if (c.id == card) return c.caption;
    }
    return std::string();
  }
  // An id that is not a card here is ignored, and the active card stays as it was.
  void ActivateCard(platform::HostId card) override {
    bool known = false;
    for (const Card& c : cards_) known = known || c.id == card;
    if (!known) return;
    active_ = card;
    for (const Card& c : cards_) ShowWindow(c.window, c.id == card ? SW_SHOW : SW_HIDE);
  }
  platform::HostId ActiveCard() const override { return active_; }

  HWND Handle() const { return window_; }
  // Every card is resized, hidden ones included, and the resize callback runs for each, so a
  // card's content already fits when the card is activated later.
  void Resize(int x, int y, int width, int height) {
    MoveWindow(window_, x, y, width, height, TRUE);
    for (const Card& c : cards_) {
      MoveWindow(c.window, 0, 0, width, height, TRUE);
      if (resized_) resized_(c.id);
    }
  }

 private:
  struct Card {
    platform::HostId id;
    HWND window;
    std::string caption;
  };
  Win32Ui& ui_;
  std::function<void(platform::HostId)> resized_;
  HWND window_ = nullptr;
  std::vector<Card> cards_;
  platform::HostId active_ = 0;
};

}  // namespace

class Win32MainWindow final : public platform::MainWindow {
 public:
  // Order matters here. Classes are registered before the window is created, and this object is
  // passed as the creation parameter for MainProc to store. The strips are built before the card
  // panel, so the layout calls they trigger return early; SetClientSize then resizes the window
  // and lays everything out at the design size.
  explicit Win32MainWindow(Win32Ui& ui, std::function<void(platform::HostId)> host_resized)
      : ui_(ui), host_resized_(std::move(host_resized)) {
    RegisterClasses();
    window_ = CreateWindowExW(0, kMainWindowClass, L"", kSizeableStyle, CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, nullptr,
                              nullptr, Instance(), this);
    category_ = std::make_unique<Win32Panel>(ui, window_, kCategoryHeight, [this] { Layout(); });
    title_ = std::make_unique<Win32Panel>(ui, window_, kTitleHeight, [this] { Layout(); });
    title_->SetVisible(true);
    cards_ = std::make_unique<Win32CardPanel>(ui, window_, host_resized_);
    SetClientSize(kDesignClientWidth, kDesignClientHeight);
    CenterOnScreen();
  }
  // The object pointer is cleared first, so messages sent during destruction get default
  // processing instead of reaching this object.
  ~Win32MainWindow() override {
    if (window_ != nullptr) {
      SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      DestroyWindow(window_);
    }
  }

  void SetCaption(const std::string& caption) override { SetWindowTextW(window_, Wide(caption).c_str()); }
  // Captions longer than 511 characters are cut to fit the buffer.
  std::string Caption() const override {
    wchar_t text[512] = {};
    GetWindowTextW(window_, text, 512);
    return Narrow(text);
  }
  // The size is given for the client area; AdjustWindowRectEx adds the frame of the current
  // styles, with no menu bar.
  void SetClientSize(int width, int height) override {
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE)));
    SetWindowPos(window_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  int ClientWidth() const override {
    RECT r{};
    GetClientRect(window_, &r);
    return r.right;
  }
  int ClientHeight() const override {
    RECT r{};
    GetClientRect(window_, &r);
    return r.bottom;
  }
  platform::Rect Bounds() const override {
    RECT r{};
    GetWindowRect(window_, &r);
    return {r.left, r.top, r.right, r.bottom};
  }
  void SetBounds(const platform::Rect& bounds) override {
    SetWindowPos(window_, nullptr, bounds.left, bounds.top, bounds.Width(), bounds.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void CenterOnScreen() override { CenterInWorkArea(window_, window_); }
  // The new base style keeps the window's WS_VISIBLE and WS_MAXIMIZE bits. SWP_FRAMECHANGED makes
  // the system recompute the frame for the new style.
  void SetBorderStyle(platform::BorderStyle style) override {
    border_ = style;
    const LONG_PTR visible = GetWindowLongPtrW(window_, GWL_STYLE) & WS_VISIBLE;
    const LONG_PTR maximized = GetWindowLongPtrW(window_, GWL_STYLE) & WS_MAXIMIZE;
    const DWORD base = style == platform::BorderStyle::None ? kNoBorderStyle : kSizeableStyle;
    SetWindowLongPtrW(window_, GWL_STYLE, static_cast<LONG_PTR>(base) | visible | maximized);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  platform::BorderStyle GetBorderStyle() const override { return border_; }
  void SetBorderWidth(int width) override {
    border_width_ = width;
    Layout();
  }
  int BorderWidth() const override { return border_width_; }
  // The state is always remembered for Show; a hidden window is not shown by this call.
  void SetWindowState(platform::WindowState state) override {
    state_ = state;
    if (!IsWindowVisible(window_)) return;  // applied when shown
    ShowWindow(window_, ShowCommand(state));
  }
  // The live state wins while the window is iconic, zoomed or visible; a hidden window reports the
  // state stored for its next Show.
  platform::WindowState GetWindowState() const override {
    if (IsIconic(window_)) return platform::WindowState::Minimized;
    if (IsZoomed(window_)) return platform::WindowState::Maximized;
    return IsWindowVisible(window_) ? platform::WindowState::Normal : state_;
  }
  void Show() override {
    ShowWindow(window_, ShowCommand(state_));
    UpdateWindow(window_);
  }
  void Hide() override { ShowWindow(window_, SW_HIDE); }
  bool Visible() const override { return IsWindowVisible(window_) != FALSE; }
  void Close() override { SendMessageW(window_, WM_CLOSE, 0, 0); }

  platform::Panel& CategoryPanel() override { return *category_; }
  platform::Panel& TitleHost() override { return *title_; }
  platform::CardPanel& Cards() override { return *cards_; }

  void SetOnCloseQuery(std::function<void(bool&)> handler) override { on_close_query_ = std::move(handler); }
  void SetOnClose(std::function<void()> handler) override { on_close_ = std::move(handler); }
  void SetOnQueryEndSession(std::function<bool()> handler) override { on_query_end_session_ = std::move(handler); }
  void SetOnMove(std::function<void()> handler) override { on_move_ = std::move(handler); }

  HWND Handle() const { return window_; }

  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        Layout();
        return 0;
      case WM_CLOSE:
        OnCloseRequest();
        return 0;
      case WM_QUERYENDSESSION: {
        // The answer is the close query's; the program never refuses.
        bool allow = true;
        if (on_query_end_session_) allow = on_query_end_session_();
        return allow ? TRUE : FALSE;
      }
      // Default processing runs before the move callback, and its result is returned.
      case WM_MOVE:
      case WM_MOVING: {
        const LRESULT result = DefWindowProcW(window_, message, wparam, lparam);
        if (on_move_) on_move_();
        return result;
      }
      case WM_COPYDATA:
        // Handled here, never passed on to default processing; result 0.
        if (ui_.OnCopyData()) return ui_.OnCopyData()(reinterpret_cast<const COPYDATASTRUCT*>(lparam));
        return 0;
      // The rectangle the system suggests for the new DPI is applied as given.
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        if (suggested != nullptr) {
          SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
      }
      default:
        return DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  static constexpr DWORD kSizeableStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  static constexpr DWORD kNoBorderStyle = WS_POPUP | WS_CLIPCHILDREN;

 private:
  static int ShowCommand(platform::WindowState state) {
    switch (state) {
      case platform::WindowState::Minimized:
        return SW_SHOWMINIMIZED;
      case platform::WindowState::Maximized:
        return SW_SHOWMAXIMIZED;
      case platform::WindowState::Normal:
        break;
    }
    return SW_SHOWNORMAL;
  }

  // The close query may veto the close. Otherwise the close callback runs, and the window is only
  // hidden, not destroyed, before the end-application callback runs.
  void OnCloseRequest() {
    bool can_close = true;
    if (on_close_query_) on_close_query_(can_close);
    if (!can_close) return;
    if (on_close_) on_close_();
    ShowWindow(window_, SW_HIDE);
    // The main form ends the application when it closes.
    if (ui_.EndApplication()) ui_.EndApplication()();
  }

  // Stacks the visible strips from the top inside the border inset and gives the card panel the
  // rest. For example, an 821x475 client with inset 0, category hidden and a title of height 47
  // puts the title at y 0 and the cards at 0,47 sized 821x428. With inset 4 the width is 813 and
  // the cards get 475 - 4 - 51 = 420. Returns early until all three parts exist.
  void Layout() {
    if (window_ == nullptr || !category_ || !title_ || !cards_) return;
    RECT client{};
    GetClientRect(window_, &client);
    const int inset = border_width_;
    const int width = std::max(0, static_cast<int>(client.right) - 2 * inset);
    int y = inset;
    if (category_->Visible()) {
      MoveWindow(category_->Handle(), inset, y, width, category_->Height(), TRUE);
      category_->ResizeButtons();
      y += category_->Height();
    }
    if (title_->Visible()) {
      MoveWindow(title_->Handle(), inset, y, width, title_->Height(), TRUE);
      if (host_resized_) host_resized_(title_->Host());
      y += title_->Height();
    }
    cards_->Resize(inset, y, width, std::max(0, static_cast<int>(client.bottom) - inset - y));
  }

  Win32Ui& ui_;
  std::function<void(platform::HostId)> host_resized_;
  HWND window_ = nullptr;
  std::unique_ptr<Win32Panel> category_;
  std::unique_ptr<Win32Panel> title_;
  std::unique_ptr<Win32CardPanel> cards_;
  std::function<void(bool&)> on_close_query_;
  std::function<void()> on_close_;
  std::function<bool()> on_query_end_session_;
  std::function<void()> on_move_;
  platform::BorderStyle border_ = platform::BorderStyle::Sizeable;
  platform::WindowState state_ = platform::WindowState::Normal;
  int border_width_ = 0;
};

namespace {

// The object pointer from CreateWindowExW is stored on WM_NCCREATE. Messages that come earlier, or
// that arrive during creation while the object's window_ is still null, get default processing.
LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr || form->Handle() == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return form->Handle(message, wparam, lparam);
}

class Win32StatusWindow final : public platform::StatusWindow {
 public:
  // Created hidden and zero-sized; Show gives the window its size and position.
  Win32StatusWindow(HWND owner, const std::string& caption) {
    RegisterClasses();
    // A fixed border with a caption but no system menu: no close box.
    window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kStatusClass, Wide(caption).c_str(), WS_POPUP | WS_CAPTION, 0, 0,
                              0, 0, owner, nullptr, Instance(), nullptr);
    memo_ = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0, 0,
                            0, 0, window_, nullptr, Instance(), nullptr);
    font_ = MakeUiFont(window_, 12);
    SendMessageW(memo_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  ~Win32StatusWindow() override {
    if (window_ != nullptr) DestroyWindow(window_);
    if (font_ != nullptr) DeleteObject(font_);
  }
  // Line feeds become CR LF because a multiline edit control breaks lines only at CR LF, so 'a\nb'
  // shows as two lines.
  void SetText(const std::string& text) override {
    std::wstring wide;
    for (wchar_t c : Wide(text)) {
      if (c == L'\n') wide += L'\r';
      wide += c;
    }
    SetWindowTextW(memo_, wide.c_str());
  }
  // Sized to 344x194 at 96 DPI, scaled for the window's DPI, with the memo filling the client
  // area. The window is then centred on its owner's monitor, or on the primary monitor when there
  // is no owner.
  void Show() override {
    SetWindowPos(window_, HWND_TOP, 0, 0, ScaleForWindow(window_, 344), ScaleForWindow(window_, 194),
                 SWP_NOMOVE | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(window_, &client);
    MoveWindow(memo_, 0, 0, client.right, client.bottom, TRUE);
    CenterInWorkArea(window_, GetWindow(window_, GW_OWNER));
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
  }
  void Hide() override { ShowWindow(window_, SW_HIDE); }
  bool Visible() const override { return IsWindowVisible(window_) != FALSE; }

 private:
  HWND window_ = nullptr;
  HWND memo_ = nullptr;
  HFONT font_ = nullptr;
};

// Runs once per process. One WNDCLASSEXW is reused, so all four classes share the instance, cursor
// and button-face background. Only the main class gets icon resource 1, and the status and
// application classes use plain default processing.
void RegisterClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpfnWndProc = MainProc;
  wc.lpszClassName = kMainWindowClass;
  wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(1));
  RegisterClassExW(&wc);
  wc.hIcon = nullptr;
  wc.lpfnWndProc = PanelProc;
  wc.lpszClassName = kPanelClass;
  RegisterClassExW(&wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kStatusClass;
  RegisterClassExW(&wc);
  wc.lpszClassName = kApplicationClass;
  RegisterClassExW(&wc);
}

// Builds menu items recursively, appending each at the end. Each small icon loaded from file keeps
// only its colour bitmap, which is added to bitmaps for the caller to delete after the menu is
// gone. The mask bitmap and the icon itself are freed here, since GetIconInfo returned copies.
void AppendItems(HMENU menu, const std::vector<platform::MenuItem>& items, std::vector<HBITMAP>& bitmaps) {
  for (const platform::MenuItem& item : items) {
    const std::wstring caption = Wide(item.caption);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID;
    info.dwTypeData = const_cast<LPWSTR>(caption.c_str());
    // Menu ids are the tags shifted by one: TrackPopupMenu reports 0 for "no
    // choice", and a tag may be 0.
    info.wID = static_cast<UINT>(item.tag + 1);
    if (!item.children.empty()) {
      HMENU sub = CreatePopupMenu();
      AppendItems(sub, item.children, bitmaps);
      info.fMask |= MIIM_SUBMENU;
      info.hSubMenu = sub;
    }
    if (!item.icon.empty()) {
      HICON icon = static_cast<HICON>(LoadImageW(nullptr, item.icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
      if (icon != nullptr) {
        ICONINFO icon_info{};
        if (GetIconInfo(icon, &icon_info)) {
          info.fMask |= MIIM_BITMAP;
          info.hbmpItem = icon_info.hbmColor;
          bitmaps.push_back(icon_info.hbmColor);
          if (icon_info.hbmMask != nullptr) DeleteObject(icon_info.hbmMask);
        }
        DestroyIcon(icon);
      }
    }
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &info);
  }
}

}  // namespace

Win32Ui::Win32Ui(std::function<void()> end_application) : end_application_(std::move(end_application)) {}
Win32Ui::~Win32Ui() {
  if (application_ != nullptr) DestroyWindow(application_);
}

// Made once; later calls return the same window. The host-resize callback is copied at this point,
// so SetOnHostResized must be called first.
platform::MainWindow& Win32Ui::CreateMainWindow() {
  if (!main_) main_ = std::make_unique<Win32MainWindow>(*this, on_host_resized_);
  return *main_;
}

platform::MainWindow* Win32Ui::GetMainWindow() { return main_.get(); }

HWND Win32Ui::MainHandle() const { return main_ ? main_->Handle() : nullptr; }

// Created on first request with the title set at that moment; later title changes don't rename it.
HWND Win32Ui::ApplicationHandle() {
  if (application_ == nullptr) {
    RegisterClasses();
    // Zero-sized, a tool window (no taskbar button of its own) and never shown.
    application_ = CreateWindowExW(WS_EX_TOOLWINDOW, kApplicationClass, Wide(application_title_).c_str(), WS_POPUP,
                                   0, 0, 0, 0, nullptr, nullptr, Instance(), nullptr);
  }
  return application_;
}

std::unique_ptr<platform::StatusWindow> Win32Ui::CreateStatusWindow() {
  // The owner is the main window, or none before one exists.
  return std::make_unique<Win32StatusWindow>(MainHandle(), application_title_ + " Status");
}

platform::MessageResult Win32Ui::MessageBox(const std::string& text, const std::string& caption,
                                            platform::MessageButtons buttons) {
  const UINT type = buttons == platform::MessageButtons::OkCancel ? MB_OKCANCEL : MB_OK;
  const int answer = CenteredMessageBox(MainHandle(), Wide(text), Wide(caption), type);
  // Any answer other than IDOK, such as IDCANCEL from Esc, counts as Cancel.
  return answer == IDOK ? platform::MessageResult::Ok : platform::MessageResult::Cancel;
}

void Win32Ui::ShowMessage(const std::string& text) {
  CenteredMessageBox(MainHandle(), Wide(text), Wide(application_title_), MB_OK | MB_ICONINFORMATION);
}

void Win32Ui::PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                        std::function<void(int tag)> on_click) {
  HMENU menu = CreatePopupMenu();
  std::vector<HBITMAP> bitmaps;
  AppendItems(menu, items, bitmaps);
  HWND owner = MainHandle();
  // The owner is brought to the front before tracking so the menu closes when the user clicks
  // elsewhere.
  if (owner != nullptr) ::SetForegroundWindow(owner);
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and returns 0 when nothing
  // was chosen. Subtracting one gives back the tag, so tag 0 travels as id 1.
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN,
                                                       screen_position.x, screen_position.y, 0, owner, nullptr));
  DestroyMenu(menu);
  for (HBITMAP bitmap : bitmaps) DeleteObject(bitmap);
  if (chosen != 0 && on_click) on_click(static_cast<int>(chosen) - 1);
}

platform::Point Win32Ui::CursorPosition() {
  POINT p{};
  GetCursorPos(&p);
  return {p.x, p.y};
}

int Win32Ui::PrimaryScreenWidth() { return GetSystemMetrics(SM_CXSCREEN); }
int Win32Ui::PrimaryScreenHeight() { return GetSystemMetrics(SM_CYSCREEN); }

void Win32Ui::SetForegroundWindow(platform::TopWindow window) {
  // Only the main window is handled; other values do nothing.
  if (window == platform::TopWindow::Main && MainHandle() != nullptr) ::SetForegroundWindow(MainHandle());
}

void Win32Ui::HideTopWindow(platform::TopWindow window) {
  // Any window other than Main means the application window, which is created here if it does not
  // exist yet.
  const HWND handle = window == platform::TopWindow::Main ? MainHandle() : ApplicationHandle();
  if (handle != nullptr) ShowWindow(handle, SW_HIDE);
}

HWND Win32Ui::HostWindow(platform::HostId host) const {
  const auto it = hosts_.find(host);
  return it == hosts_.end() ? nullptr : it->second;
}

// Ids come from a counter and are never reused or removed from the map, so a host id stays valid
// for lookups; HostWindow gives null for unknown ids.
platform::HostId Win32Ui::RegisterHost(HWND window) {
  const platform::HostId id = next_host_++;
  hosts_[id] = window;
  return id;
}

void Win32Ui::SetOnCopyData(std::function<LRESULT(const COPYDATASTRUCT*)> handler) {
  on_copy_data_ = std::move(handler);
}

void Win32Ui::SetOnHostResized(std::function<void(platform::HostId)> handler) {
  on_host_resized_ = std::move(handler);
}

}  // namespace nimbo::win32
