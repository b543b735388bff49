/*
 * Builds the Qt Widgets side of the platform user interface. QtUi owns the single main window and
 * a table from host ids to widgets. Panels and cards register their widgets in that table, and web
 * views later look up their parent widget by id. The main window is a FormWidget laid out top to
 * bottom as category panel, title strip and card stack, and it passes close, move and session-end
 * requests to handlers the program sets. Message boxes, the pop-up menu and the status window are
 * made on demand. Calls that need the form, such as SetForegroundWindow or HideTopWindow, do
 * nothing until CreateMainWindow has run.
 */
#include "platform/qt/qt_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace nimbo::qt {

namespace {

// Converts between std::string and QString as UTF-8. The explicit length keeps embedded NUL bytes
// instead of stopping at the first one.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// A panel aligned to the top: a row of buttons (the category panel) or the
// title strip that hosts the title view.
class QtPanel final : public platform::Panel {
 public:
  // The widget is parented to the form, so Qt deletes it with the form. The id from RegisterHost
  // lets a web view find this strip as its parent later.
  QtPanel(QtUi& ui, QWidget* parent, int height) : widget_(new QWidget(parent)) {
    widget_->setFixedHeight(height);
    layout_ = new QHBoxLayout(widget_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    host_ = ui.RegisterHost(widget_);
  }

  void SetVisible(bool visible) override { widget_->setVisible(visible); }
  // Uses isHidden rather than isVisible, so a panel that was shown reports true even while the
  // main window itself is still hidden.
  bool Visible() const override { return !widget_->isHidden(); }
  void SetHeight(int height) override { widget_->setFixedHeight(height); }
  // setFixedHeight sets the minimum and maximum height together, so the maximum gives back the
  // height last set.
  int Height() const override { return widget_->maximumHeight(); }
  void AddButton(const std::string& name, const std::string& caption,
                 std::function<void()> on_click) override {
    auto* button = new QPushButton(Q(caption), widget_);
    button->setObjectName(Q(name));
    // The handler is moved into the lambda, so the button owns its copy. An empty handler makes
    // the click do nothing.
    QObject::connect(button, &QPushButton::clicked, [handler = std::move(on_click)] {
      if (handler) handler();
    });
    layout_->addWidget(button);
    // The first button adds one stretch after itself. Every later button lands after that stretch
    // and is then moved in front of it.
    if (!stretch_added_) {
      layout_->addStretch(1);
      stretch_added_ = true;
    } else {
      // Keep the stretch last so the buttons stay left-aligned.
      QLayoutItem* stretch = layout_->takeAt(layout_->count() - 2);
      layout_->addItem(stretch);
    }
  }
  platform::HostId Host() const override { return host_; }
  QWidget* widget() const { return widget_; }

 private:
  QWidget* widget_;
  QHBoxLayout* layout_;
  platform::HostId host_ = 0;
  bool stretch_added_ = false;
};

class QtCardPanel final : public platform::CardPanel {
 public:
  // A stack of cards where only the current card shows. Captions are only stored here; nothing in
  // this class draws them.
  QtCardPanel(QtUi& ui, QWidget* parent) : ui_(ui), stack_(new QStackedWidget(parent)) {}

  // Each card gets its own host id from QtUi and a zero-margin vertical layout, so a web view
  // added to it fills the whole card.
  platform::HostId AddCard(const std::string& name, const std::string& caption) override {
    auto* card = new QWidget(stack_);
    card->setObjectName(Q(name));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(card);
    stack_->setCurrentWidget(card);  // a newly added card becomes the active one
    const platform::HostId id = ui_.RegisterHost(card);
    captions_[id] = caption;
    cards_[id] = card;
    return id;
  }
  // Stores the caption even for an id that AddCard never returned.
  void SetCardCaption(platform::HostId card, const std::string& caption) override { captions_[card] = caption; }
  std::string CardCaption(platform::HostId card) const override {
    const auto it = captions_.find(card);
    // Unknown ids give an empty caption.
    return it == captions_.end() ? std::string() : it->second;
  }
  void ActivateCard(platform::HostId card) override {
    const auto it = cards_.find(card);
    // Unknown ids leave the current card as it is.
    if (it != cards_.end()) stack_->setCurrentWidget(it->second);
  }
  platform::HostId ActiveCard() const override {
    // Linear search over the cards; returns 0, which RegisterHost never hands out, when the stack
    // has no current card.
    for (const auto& [id, widget] : cards_) {
      if (widget == stack_->currentWidget()) return id;
    }
    return 0;
  }
  QWidget* widget() const { return stack_; }

 private:
  QtUi& ui_;
  QStackedWidget* stack_;
  std::map<platform::HostId, std::string> captions_;
  std::map<platform::HostId, QWidget*> cards_;
};

// The form: forwards close and move events to the program's handlers.
class FormWidget final : public QWidget {
 public:
  std::function<void(bool&)> on_close_query;
  std::function<void()> on_close;
  std::function<void()> on_move;

 protected:
  // Any handler can veto by setting its flag to false, and then the window stays open. On
  // acceptance the application loop is asked to quit here, because the host turns off quitting
  // when the last window closes.
  void closeEvent(QCloseEvent* event) override {
    bool can_close = true;
    if (on_close_query) on_close_query(can_close);
    if (!can_close) {
      event->ignore();
      return;
    }
    if (on_close) on_close();
    event->accept();
    QCoreApplication::quit();
  }
  void moveEvent(QMoveEvent* event) override {
    // The base handler runs first, so the handler sees the new position.
    QWidget::moveEvent(event);
    if (on_move) on_move();
  }
};

}  // namespace

class QtMainWindow final : public platform::MainWindow {
 public:
  // The form has no Qt parent and is owned by form_. The panels and cards are parented to it, so
  // their widgets go away with it.
  explicit QtMainWindow(QtUi& ui) : form_(std::make_unique<FormWidget>()) {
    form_->setObjectName("TfNimbo");
    form_->resize(821, 475);
    auto* layout = new QVBoxLayout(form_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The 24-pixel category row starts hidden. The 47-pixel title strip follows it, and stretch
    // factor 1 gives the card stack all the remaining height.
    category_ = std::make_unique<QtPanel>(ui, form_.get(), 24);
    category_->SetVisible(false);
    title_ = std::make_unique<QtPanel>(ui, form_.get(), 47);
    cards_ = std::make_unique<QtCardPanel>(ui, form_.get());
    layout->addWidget(category_->widget());
    layout->addWidget(title_->widget());
    layout->addWidget(cards_->widget(), 1);
    // The session manager sends this before logout or shutdown. A handler that returns false
    // cancels the session end, and with no handler the session end goes ahead.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, form_.get(),
                     [this](QSessionManager& manager) {
                       const bool allow = on_query_end_session_ ? on_query_end_session_() : true;
                       if (!allow) manager.cancel();
                     });
  }

  void SetCaption(const std::string& caption) override { form_->setWindowTitle(Q(caption)); }
  std::string Caption() const override { return S(form_->windowTitle()); }
  void SetClientSize(int width, int height) override { form_->resize(width, height); }
  int ClientWidth() const override { return form_->width(); }
  int ClientHeight() const override { return form_->height(); }
  platform::Rect Bounds() const override {
    const QRect r = form_->frameGeometry();
    // Converts position and size into left, top, right and bottom edges of the outer frame. A
    // frame at (10, 20) of size 821x475 becomes left 10, top 20, right 831, bottom 495.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  void SetBounds(const platform::Rect& bounds) override {
    form_->move(bounds.left, bounds.top);
    // The bounds are the outer size; the frame takes what the system adds.
    const QSize frame_extra = form_->frameGeometry().size() - form_->geometry().size();
    form_->resize(bounds.Width() - frame_extra.width(), bounds.Height() - frame_extra.height());
  }
  void CenterOnScreen() override {
    // Falls back to the primary screen, and returns without moving when there is no screen at all.
    QScreen* screen = form_->screen() != nullptr ? form_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = form_->frameGeometry();
    // With an available area of 1920x1040 at the origin, the center is (959, 519). A 821x475 frame
    // then moves to (549, 282).
    form_->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
  }
  void SetBorderStyle(platform::BorderStyle style) override {
    border_ = style;
    const bool visible = form_->isVisible();
    // Only None removes the frame; every other style keeps the normal decorated frame. The chosen
    // style is still stored for GetBorderStyle.
    form_->setWindowFlag(Qt::FramelessWindowHint, style == platform::BorderStyle::None);
    if (visible) form_->show();  // changing window flags hides a shown window
  }
  platform::BorderStyle GetBorderStyle() const override { return border_; }
  void SetBorderWidth(int width) override {
    border_width_ = width;
    // The width becomes the margin of the form's layout, so all three parts sit inset by that many
    // pixels.
    form_->layout()->setContentsMargins(width, width, width, width);
  }
  int BorderWidth() const override { return border_width_; }
  void SetWindowState(platform::WindowState state) override {
    switch (state) {
      case platform::WindowState::Normal:
        form_->setWindowState(Qt::WindowNoState);
        break;
      case platform::WindowState::Minimized:
        form_->setWindowState(Qt::WindowMinimized);
        break;
      case platform::WindowState::Maximized:
        form_->setWindowState(Qt::WindowMaximized);
        break;
    }
  }
  platform::WindowState GetWindowState() const override {
    const Qt::WindowStates s = form_->windowState();
    // Minimized is checked first, so a window flagged both minimized and maximized reports
    // Minimized. Full screen counts as Maximized.
    if (s & Qt::WindowMinimized) return platform::WindowState::Minimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return platform::WindowState::Maximized;
    return platform::WindowState::Normal;
  }
  void Show() override { form_->show(); }
  void Hide() override { form_->hide(); }
  bool Visible() const override { return form_->isVisible(); }
  // Goes through closeEvent, so the close-query handler can still veto.
  void Close() override { form_->close(); }

  platform::Panel& CategoryPanel() override { return *category_; }
  platform::Panel& TitleHost() override { return *title_; }
  platform::CardPanel& Cards() override { return *cards_; }

  void SetOnCloseQuery(std::function<void(bool&)> handler) override { form_->on_close_query = std::move(handler); }
  void SetOnClose(std::function<void()> handler) override { form_->on_close = std::move(handler); }
  void SetOnQueryEndSession(std::function<bool()> handler) override { on_query_end_session_ = std::move(handler); }
  void SetOnMove(std::function<void()> handler) override { form_->on_move = std::move(handler); }

  QWidget* form() const { return form_.get(); }

 private:
  std::unique_ptr<FormWidget> form_;
  std::unique_ptr<QtPanel> category_;
  std::unique_ptr<QtPanel> title_;
  std::unique_ptr<QtCardPanel> cards_;
  std::function<bool()> on_query_end_session_;
  platform::BorderStyle border_ = platform::BorderStyle::Sizeable;
  int border_width_ = 0;
};

namespace {

// A separate top-level window that stays above others. Its widget is a member, so it is destroyed
// together with this object.
class QtStatusWindow final : public platform::StatusWindow {
 public:
  QtStatusWindow() {
    widget_.setWindowTitle(QStringLiteral("Nimbo"));
    widget_.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(&widget_);
    label_ = new QLabel(&widget_);
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);
    widget_.resize(320, 96);
  }
  void SetText(const std::string& text) override { label_->setText(Q(text)); }
  void Show() override { widget_.show(); }
  void Hide() override { widget_.hide(); }
  bool Visible() const override { return widget_.isVisible(); }

 private:
  QWidget widget_;
  QLabel* label_ = nullptr;
};

// Walks the items recursively. Items with children become submenus and are never clickable
// themselves. Each leaf action calls on_click with its tag. on_click is held by reference, so it
// must outlive the menu; PopupMenu meets this because menu.exec blocks.
void AddItems(QMenu* menu, const std::vector<platform::MenuItem>& items, std::function<void(int)>& on_click) {
  for (const platform::MenuItem& item : items) {
    const QIcon icon = item.icon.empty() ? QIcon() : QIcon(QString::fromStdString(item.icon.string()));
    if (!item.children.empty()) {
      QMenu* sub = menu->addMenu(icon, Q(item.caption));
      AddItems(sub, item.children, on_click);
      continue;
    }
    QAction* action = menu->addAction(icon, Q(item.caption));
    const int tag = item.tag;
    QObject::connect(action, &QAction::triggered, [&on_click, tag] {
      if (on_click) on_click(tag);
    });
  }
}

}  // namespace

QtUi::QtUi() = default;
QtUi::~QtUi() = default;

platform::MainWindow& QtUi::CreateMainWindow() {
  // The window is built once; later calls return the same one.
  if (!main_) main_ = std::make_unique<QtMainWindow>(*this);
  return *main_;
}

// Null until CreateMainWindow has run.
platform::MainWindow* QtUi::GetMainWindow() { return main_.get(); }

// A new window on every call, owned by the caller.
std::unique_ptr<platform::StatusWindow> QtUi::CreateStatusWindow() {
  return std::make_unique<QtStatusWindow>();
}

namespace {

// The window is Korean, so are its dialogs' buttons (the texts a Korean
// Windows shows on a message box); Qt's own texts would read "OK / Cancel".
void UseKoreanButtons(QMessageBox& box) {
  if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setText(QString::fromUtf8("확인"));
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) cancel->setText(QString::fromUtf8("취소"));
}

}  // namespace

// Parented to the main form when one exists. Any result other than Ok, such as closing the box,
// counts as Cancel.
platform::MessageResult QtUi::MessageBox(const std::string& text, const std::string& caption,
                                         platform::MessageButtons buttons) {
  QMessageBox box(QMessageBox::NoIcon, Q(caption), Q(text),
                  buttons == platform::MessageButtons::OkCancel
                      ? QMessageBox::Ok | QMessageBox::Cancel
                      : QMessageBox::StandardButtons(QMessageBox::Ok),
                  main_ ? main_->form() : nullptr);
  box.setObjectName("NimboMessageBox");
  UseKoreanButtons(box);
  return box.exec() == QMessageBox::Ok ? platform::MessageResult::Ok : platform::MessageResult::Cancel;
}

void QtUi::ShowMessage(const std::string& text) {
  // Has no parent and uses the application name as its title.
  QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), Q(text),
                  QMessageBox::Ok, nullptr);
  box.setObjectName("NimboShowMessage");
  UseKoreanButtons(box);
  box.exec();
}

void QtUi::PopupMenu(const std::vector<platform::MenuItem>& items, platform::Point screen_position,
                     std::function<void(int tag)> on_click) {
  // exec blocks until an item is chosen or the menu is dismissed, and the menu is destroyed on
  // return.
  QMenu menu(main_ ? main_->form() : nullptr);
  menu.setObjectName("PopupMenu_shortcut");
  AddItems(&menu, items, on_click);
  menu.exec(QPoint(screen_position.x, screen_position.y));
}

platform::Point QtUi::CursorPosition() {
  const QPoint p = QCursor::pos();
  return {p.x(), p.y()};
}

int QtUi::PrimaryScreenWidth() {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Full screen size including any taskbar area, or 0 when Qt reports no screen.
  return screen != nullptr ? screen->geometry().width() : 0;
}

int QtUi::PrimaryScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().height() : 0;
}

void QtUi::SetForegroundWindow(platform::TopWindow window) {
  // Other windows are ignored, as is the main window before it exists.
  if (window == platform::TopWindow::Main && main_) {
    main_->form()->raise();
    main_->form()->activateWindow();
  }
}

void QtUi::HideTopWindow(platform::TopWindow window) {
  // Qt has no hidden application window; only the main form can be hidden.
  if (window == platform::TopWindow::Main && main_) main_->form()->hide();
}

QWidget* QtUi::HostWidget(platform::HostId host) const {
  // Null for ids that were never registered.
  const auto it = hosts_.find(host);
  return it == hosts_.end() ? nullptr : it->second;
}

// Ids start at 1 and only count up, so none is reused and 0 never names a host. The map holds
// plain pointers; the widgets belong to their Qt parents.
platform::HostId QtUi::RegisterHost(QWidget* widget) {
  const platform::HostId id = next_host_++;
  hosts_[id] = widget;
  return id;
}

QWidget* QtUi::TopLevel() const { return main_ ? main_->form() : nullptr; }

}  // namespace nimbo::qt
