// The Win32 user interface backend under wine: the main form's layout, its
// buttons, close and session messages, the centred dialogs with answers given
// by a second thread that presses their buttons, and the status window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/desktop/win32_ui.h"

namespace nimbo::win32 {
namespace {

RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

RECT PrimaryWorkArea() {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
  return info.rcWork;
}

// Finds the dialog box a thread shows and presses one of its buttons; keeps
// where the box stood.
class DialogPresser {
 public:
  DialogPresser(DWORD thread_id, int button) {
    worker_ = std::thread([this, thread_id, button] {
      for (int i = 0; i < 1000 && !done_; ++i) {
        HWND found = nullptr;
        EnumThreadWindows(
            thread_id,
            [](HWND window, LPARAM out) -> BOOL {
              wchar_t name[32] = {};
              GetClassNameW(window, name, 32);
              if (std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(out) = window;
                return FALSE;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        if (found != nullptr) {
          GetWindowRect(found, &box_);
          wchar_t text[256] = {};
          GetWindowTextW(found, text, 256);
          caption_ = text;
          PostMessageW(found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(found, button)));
          pressed_ = true;
          return;
        }
        Sleep(10);
      }
    });
  }
  ~DialogPresser() {
    done_ = true;
    worker_.join();
  }
  bool Pressed() const { return pressed_; }
  RECT Box() const { return box_; }
  std::wstring Caption() const { return caption_; }

 private:
  std::thread worker_;
  std::atomic<bool> done_{false};
  std::atomic<bool> pressed_{false};
  RECT box_{};
  std::wstring caption_;
};

class Win32UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<Win32Ui>([this] { ++ended_; });
    ui_->SetApplicationTitle("nimbo");
    ui_->SetOnHostResized([this](platform::HostId host) { resized_.push_back(host); });
  }
  void TearDown() override {
    ui_.reset();
    Pump();
  }

  std::unique_ptr<Win32Ui> ui_;
  int ended_ = 0;
  std::vector<platform::HostId> resized_;
};

TEST_F(Win32UiTest, MainFormStacksItsStripsAndCards) {
  platform::MainWindow& form = ui_->CreateMainWindow();
  EXPECT_EQ(ui_->GetMainWindow(), &form);
  HWND main = ui_->MainHandle();
  ASSERT_NE(main, nullptr);
  wchar_t class_name[32] = {};
  GetClassNameW(main, class_name, 32);
  EXPECT_EQ(std::wstring(class_name), L"TfNimbo");  // a later start finds the running copy by it
  EXPECT_EQ(form.ClientWidth(), 821);
  EXPECT_EQ(form.ClientHeight(), 475);
  EXPECT_FALSE(form.Visible());

  const platform::HostId first = form.Cards().AddCard("FCard_nimbo", "nimbo");
  const platform::HostId second = form.Cards().AddCard("card_soundboost", "발소리 증폭");
  EXPECT_EQ(form.Cards().ActiveCard(), second);  // a new card becomes the active one
  EXPECT_EQ(form.Cards().CardCaption(second), "발소리 증폭");
  form.Cards().ActivateCard(first);
  EXPECT_EQ(form.Cards().ActiveCard(), first);
  form.Show();
  Pump();
  EXPECT_TRUE(IsWindowVisible(ui_->HostWindow(first)));
  EXPECT_FALSE(IsWindowVisible(ui_->HostWindow(second)));

  struct Layout {
    bool category;
    int border;
    int title_top;
  };
  const Layout layouts[] = {{false, 0, 0}, {true, 0, 24}, {true, 3, 27}};
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.title_top);
    form.CategoryPanel().SetVisible(l.category);
    form.SetBorderWidth(l.border);
    const RECT title = ChildRect(ui_->HostWindow(form.TitleHost().Host()));
    EXPECT_EQ(title.top, l.title_top);
    EXPECT_EQ(title.left, l.border);
    EXPECT_EQ(title.bottom - title.top, 47);
    const RECT card = ChildRect(GetParent(ui_->HostWindow(first)));
    EXPECT_EQ(card.top, l.title_top + 47);
    EXPECT_EQ(card.bottom, 475 - l.border);
    EXPECT_EQ(card.right - card.left, 821 - 2 * l.border);
  }
  // Web views in the strips and cards hear of every size change.
  resized_.clear();
  form.SetClientSize(700, 400);
  Pump();
  EXPECT_NE(std::find(resized_.begin(), resized_.end(), first), resized_.end());
  EXPECT_NE(std::find(resized_.begin(), resized_.end(), form.TitleHost().Host()), resized_.end());
  EXPECT_EQ(ChildRect(ui_->HostWindow(first)).bottom, 400 - 3 - 47 - 24 - 3);
}

// The taskbar routine hides the application window a few seconds after the
// start: the main form must stay on screen.
TEST_F(Win32UiTest, HidingTheApplicationWindowLeavesTheMainFormShown) {
  platform::MainWindow& form = ui_->CreateMainWindow();
  form.Show();
  Pump();
  HWND application = ui_->ApplicationHandle();
  ASSERT_NE(application, nullptr);
  EXPECT_NE(application, ui_->MainHandle());
  EXPECT_EQ(ui_->ApplicationHandle(), application);  // one window for the run
  EXPECT_EQ(GetParent(application), nullptr);
  EXPECT_NE(GetWindowLongPtrW(application, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);  // no taskbar button
  EXPECT_FALSE(IsWindowVisible(application));
  ui_->HideTopWindow(platform::TopWindow::Application);
  Pump();
  EXPECT_TRUE(form.Visible());
  ui_->HideTopWindow(platform::TopWindow::Main);
  Pump();
  EXPECT_FALSE(form.Visible());
}

TEST_F(Win32UiTest, PanelButtonsRunTheirHandlers) {
  platform::MainWindow& form = ui_->CreateMainWindow();
  form.CategoryPanel().SetVisible(true);
  std::vector<std::string> clicked;
  form.CategoryPanel().AddButton("Button_nimbo", "nimbo", [&] { clicked.push_back("nimbo"); });
  form.CategoryPanel().AddButton("button_soundboost", "발소리 증폭", [&] { clicked.push_back("soundboost"); });
  HWND panel = ui_->HostWindow(form.CategoryPanel().Host());
  HWND nimbo = FindWindowExW(panel, nullptr, L"Button", L"nimbo");
  HWND boost = FindWindowExW(panel, nullptr, L"Button", L"발소리 증폭");
  ASSERT_NE(nimbo, nullptr);
  ASSERT_NE(boost, nullptr);
  EXPECT_LT(ChildRect(nimbo).right, ChildRect(boost).left + 1);  // left to right
  EXPECT_EQ(ChildRect(boost).bottom - ChildRect(boost).top, 24);
  SendMessageW(boost, BM_CLICK, 0, 0);
  SendMessageW(nimbo, BM_CLICK, 0, 0);
  EXPECT_EQ(clicked, (std::vector<std::string>{"soundboost", "nimbo"}));
}

TEST_F(Win32UiTest, CloseQueryDecidesAndAClosedMainFormEndsTheApplication) {
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    ui_ = std::make_unique<Win32Ui>([this] { ++ended_; });
    ended_ = 0;
    platform::MainWindow& form = ui_->CreateMainWindow();
    int queries = 0;
    int closes = 0;
    form.SetOnCloseQuery([&](bool& can_close) {
      ++queries;
      can_close = allow;
    });
    form.SetOnClose([&] { ++closes; });
    form.Show();
    form.Close();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(closes, allow ? 1 : 0);
    EXPECT_EQ(ended_, allow ? 1 : 0);
    EXPECT_EQ(form.Visible(), !allow);
  }
}

TEST_F(Win32UiTest, WindowMessagesReachTheirHandlers) {
  platform::MainWindow& form = ui_->CreateMainWindow();
  HWND main = ui_->MainHandle();
  bool answer = true;
  int queries = 0;
  form.SetOnQueryEndSession([&] {
    ++queries;
    return answer;
  });
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);
  answer = false;
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), FALSE);
  EXPECT_EQ(queries, 2);

  int moves = 0;
  form.SetOnMove([&] { ++moves; });
  form.Show();
  SetWindowPos(main, nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  RECT moving{40, 50, 400, 300};
  SendMessageW(main, WM_MOVING, 0, reinterpret_cast<LPARAM>(&moving));
  EXPECT_GE(moves, 2);

  std::u16string received;
  ui_->SetOnCopyData([&](const COPYDATASTRUCT* record) -> LRESULT {
    received.assign(static_cast<const char16_t*>(record->lpData), record->cbData / 2 - 1);
    return 0;
  });
  std::u16string text = u"{'command':'ott'}";
  COPYDATASTRUCT record{100, static_cast<DWORD>((text.size() + 1) * 2), text.data()};
  EXPECT_EQ(SendMessageW(main, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 0);
  EXPECT_EQ(received, text);
}

TEST_F(Win32UiTest, FullScreenBoundsAndBorderAreRestored) {
  platform::MainWindow& form = ui_->CreateMainWindow();
  form.Show();
  const platform::Rect saved = form.Bounds();
  form.SetBorderStyle(platform::BorderStyle::None);
  form.SetBounds({0, 0, ui_->PrimaryScreenWidth(), ui_->PrimaryScreenHeight()});
  EXPECT_EQ(form.GetBorderStyle(), platform::BorderStyle::None);
  EXPECT_EQ(GetWindowLongPtrW(ui_->MainHandle(), GWL_STYLE) & WS_CAPTION, 0);
  EXPECT_EQ(form.ClientWidth(), ui_->PrimaryScreenWidth());
  form.SetBorderStyle(platform::BorderStyle::Sizeable);
  form.SetBounds(saved);
  EXPECT_NE(GetWindowLongPtrW(ui_->MainHandle(), GWL_STYLE) & WS_CAPTION, 0);
  const platform::Rect back = form.Bounds();
  EXPECT_EQ(back.left, saved.left);
  EXPECT_EQ(back.Width(), saved.Width());
  EXPECT_EQ(back.Height(), saved.Height());
}

TEST_F(Win32UiTest, MessageBoxesAreCentredAndAnsweredByTheirButtons) {
  ui_->CreateMainWindow().Show();
  // The form stands in a corner: the boxes still come up at the screen centre.
  SetWindowPos(ui_->MainHandle(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  struct Case {
    platform::MessageButtons buttons;
    int press;
    platform::MessageResult expected;
  };
  const Case cases[] = {
      {platform::MessageButtons::OkCancel, IDCANCEL, platform::MessageResult::Cancel},
      {platform::MessageButtons::OkCancel, IDOK, platform::MessageResult::Ok},
      {platform::MessageButtons::Ok, IDOK, platform::MessageResult::Ok},
  };
  const RECT area = PrimaryWorkArea();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press);
    DialogPresser presser(GetCurrentThreadId(), c.press);
    EXPECT_EQ(ui_->MessageBox("종료 하시겠습니까?", "nimbo", c.buttons), c.expected);
    ASSERT_TRUE(presser.Pressed());
    EXPECT_EQ(presser.Caption(), L"nimbo");
    const RECT box = presser.Box();
    EXPECT_NEAR((box.left + box.right) / 2, (area.left + area.right) / 2, 2);
    EXPECT_NEAR((box.top + box.bottom) / 2, (area.top + area.bottom) / 2, 2);
  }
  DialogPresser presser(GetCurrentThreadId(), IDOK);
  ui_->ShowMessage("The WebView2 runtime could not be found.");
  ASSERT_TRUE(presser.Pressed());
  EXPECT_EQ(presser.Caption(), L"nimbo");
}

// Chooses in the pop-up menu a thread shows, with the keyboard: `downs`
// times down, then Enter (or Escape when downs is negative).
class MenuChooser {
 public:
  explicit MenuChooser(int downs) {
    worker_ = std::thread([this, downs] {
      for (int i = 0; i < 500 && !done_; ++i) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu != nullptr && IsWindowVisible(menu)) {
          Sleep(100);
          for (int d = 0; d < downs; ++d) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
          PostMessageW(menu, WM_KEYDOWN, downs < 0 ? VK_ESCAPE : VK_RETURN, 0);
          shown_ = true;
          return;
        }
        Sleep(10);
      }
    });
  }
  ~MenuChooser() {
    done_ = true;
    worker_.join();
  }
  bool Shown() const { return shown_; }

 private:
  std::thread worker_;
  std::atomic<bool> done_{false};
  std::atomic<bool> shown_{false};
};

TEST_F(Win32UiTest, PopupMenuHandsTheChosenItemsTag) {
  ui_->CreateMainWindow().Show();
  const std::vector<platform::MenuItem> items = {
      {"넷플릭스", {}, 0, {}}, {"웨이브", {}, 7, {}}, {"티빙", {}, 3, {}}};
  struct Case {
    int downs;
    int expected;  // -1: nothing chosen
  };
  for (const Case c : {Case{1, 0}, Case{2, 7}, Case{-1, -1}}) {
    SCOPED_TRACE(c.downs);
    // On a busy machine wine's headless X server now and then takes the
    // focus from a menu before anyone has seen it, and the menu closes with
    // nothing chosen. That says nothing about the choice, so such a round is
    // shown again (a few times at most); a round whose menu was seen counts.
    bool shown = false;
    int chosen = -1;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
      MenuChooser chooser(c.downs);
      chosen = -1;
      ui_->PopupMenu(items, {100, 100}, [&](int tag) { chosen = tag; });
      shown = chooser.Shown();
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(chosen, c.expected);
  }
}

TEST_F(Win32UiTest, StatusWindowShowsItsTextCentred) {
  ui_->CreateMainWindow();
  auto status = ui_->CreateStatusWindow();
  EXPECT_FALSE(status->Visible());
  status->SetText("업데이트 중입니다.\n잠시만 기다려 주세요.");
  status->Show();
  Pump();
  EXPECT_TRUE(status->Visible());
  HWND window = FindWindowW(L"TfStatus", nullptr);
  ASSERT_NE(window, nullptr);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  EXPECT_EQ(std::wstring(caption), L"nimbo Status");
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_SYSMENU, 0);  // no close box
  RECT r{};
  GetWindowRect(window, &r);
  EXPECT_EQ(r.right - r.left, ScaleForWindow(window, 344));
  EXPECT_EQ(r.bottom - r.top, ScaleForWindow(window, 194));
  const RECT area = PrimaryWorkArea();
  EXPECT_NEAR((r.left + r.right) / 2, (area.left + area.right) / 2, 1);
  HWND memo = FindWindowExW(window, nullptr, L"Edit", nullptr);
  ASSERT_NE(memo, nullptr);
  wchar_t text[128] = {};
  GetWindowTextW(memo, text, 128);
  EXPECT_EQ(std::wstring(text), L"업데이트 중입니다.\r\n잠시만 기다려 주세요.");
  status->Hide();
  EXPECT_FALSE(status->Visible());
}

}  // namespace
}  // namespace nimbo::win32
