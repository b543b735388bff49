/*
 * Embeds Qt WebEngine views in widgets registered with QtUi and maps the platform WebView
 * interface onto QWebEnginePage signals. QtWebViewLoader creates one profile that every view
 * shares. CreateBrowser builds each view with a BridgePage, which reports console messages and
 * main-frame navigations, and a ZoomBlocker event filter. It then reports creation through a
 * queued call, so events arrive after CreateBrowser has returned. Console messages reach the
 * program as DevTools-style JSON events only after Console.enable and a Console.messageAdded
 * subscription. When NIMBO_SCREENSHOT is set, QtWebViews grabs the top-level window once two
 * different views have finished a load.
 */
#include "platform/qt/qt_webview.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <QDir>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QMetaObject>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/qt_ui.h"

namespace nimbo::qt {

namespace {

// UTF-8 conversions; the explicit size keeps embedded NUL bytes.
QString Q(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string S(const QString& text) { return text.toUtf8().toStdString(); }

const char* LevelName(QWebEnginePage::JavaScriptConsoleMessageLevel level) {
  switch (level) {
    case QWebEnginePage::InfoMessageLevel:
      return "info";
    case QWebEnginePage::WarningMessageLevel:
      return "warning";
    case QWebEnginePage::ErrorMessageLevel:
      return "error";
  }
  // Any level outside the three listed is reported as "log".
  return "log";
}

// The page forwards every console message to its view, and asks it about
// every navigation of the page itself (the frame WebView2's NavigationStarting
// reports).
class BridgePage final : public QWebEnginePage {
 public:
  using ConsoleHook = std::function<void(QWebEnginePage::JavaScriptConsoleMessageLevel, const QString&,
                                         int, const QString&)>;
  BridgePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
  ConsoleHook console_hook;
  std::function<bool(const QUrl&)> navigation_hook;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
    // Only main-frame navigations are put to the hook; subframes go straight to the base class. A
    // false answer rejects the navigation.
    if (is_main_frame && navigation_hook && !navigation_hook(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    // The base class is not called, so without a hook the message is dropped.
    if (console_hook) console_hook(level, message, line, source);
  }
};

// Swallows Ctrl+wheel and the zoom shortcuts while zooming is switched off.
class ZoomBlocker final : public QObject {
 public:
  using QObject::QObject;
  bool enabled = true;

 protected:
  // Returning true consumes the event. Only wheel events with Ctrl held are stopped, and only
  // while disabled.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!enabled) {
      if (event->type() == QEvent::Wheel &&
          (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

class QtWebView final : public platform::WebView {
 public:
  QtWebView(QtUi& ui, QtWebViewLoader& loader, platform::HostId host, const std::string& name,
            platform::WebViewEvents events)
      : ui_(ui), loader_(loader), host_(host), name_(name), events_(std::move(events)) {}

  ~QtWebView() override {
    // view_ is null if Qt has already deleted the widget. The page is a child of the view, so
    // deleting the view also deletes it.
    if (view_) {
      view_->setPage(nullptr);
      delete view_.data();
    }
  }

  // Fails if the loader has not started or the host id is unknown. A second call after success
  // changes nothing and returns true.
  bool CreateBrowser(const std::string& default_url) override {
    if (!loader_.Initialized()) return false;
    QWidget* parent = ui_.HostWidget(host_);
    if (parent == nullptr) return false;
    if (view_) return true;
    view_ = new QWebEngineView(parent);
    view_->setObjectName(Q(name_));
    // In a card's layout the view fills the card; without a layout, UpdateHostSize has to size it.
    if (parent->layout() != nullptr) parent->layout()->addWidget(view_);
    page_ = new BridgePage(loader_.Profile(), view_);
    page_->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    view_->setPage(page_);
    zoom_ = new ZoomBlocker(view_);
    view_->installEventFilter(zoom_);
    // Applies a zoom setting made before the browser existed.
    zoom_->enabled = zoom_enabled_;

    page_->console_hook = [this](QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& text,
                                 int line, const QString& source) { OnConsole(level, text, line, source); };
    page_->navigation_hook = [this](const QUrl& url) {
      // With no allow_navigation handler every navigation is allowed.
      return !events_.allow_navigation || events_.allow_navigation(S(url.toString()));
    };
    // Downloads of this view's pages: Qt WebEngine starts none that is not
    // accepted; with the browser's tools off each is cancelled outright.
    QObject::connect(loader_.Profile(), &QWebEngineProfile::downloadRequested, view_,
                     [this](QWebEngineDownloadRequest* download) {
                       // The profile is shared, so each view sees every view's downloads and acts
                       // only on those from its own page.
                       if (download != nullptr && download->page() == page_ && !tools_enabled_) download->cancel();
                     });
    ApplyBrowserTools();
    QObject::connect(page_, &QWebEnginePage::loadStarted, view_, [this] {
      if (events_.on_navigation_starting) events_.on_navigation_starting(S(page_->requestedUrl().toString()));
    });
    QObject::connect(page_, &QWebEnginePage::loadFinished, view_, [this](bool ok) {
      if (events_.on_navigation_completed) events_.on_navigation_completed(ok);
    });
    QObject::connect(page_, &QWebEnginePage::titleChanged, view_, [this](const QString&) {
      if (events_.on_document_title_changed) events_.on_document_title_changed();
    });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, view_,
                     [this](QWebEngineNewWindowRequest& request) {
                       bool handled = false;
                       if (events_.on_new_window_requested) {
                         events_.on_new_window_requested(S(request.requestedUrl().toString()), handled);
                       }
                       // Never a second browser window: a request nobody took is dropped.
                     });
    QObject::connect(page_, &QWebEnginePage::fullScreenRequested, view_,
                     [this](QWebEngineFullScreenRequest request) {
                       // Every request is accepted. Only the flag and the event change here; the
                       // widget is not resized.
                       request.accept();
                       full_screen_ = request.toggleOn();
                       if (events_.on_contains_full_screen_element_changed) {
                         events_.on_contains_full_screen_element_changed();
                       }
                     });
    view_->show();
    // The runtime creates its browser asynchronously; so do we, so callers see
    // the same order of events as with WebView2.
    QPointer<QWebEngineView> guard = view_;
    QMetaObject::invokeMethod(
        view_,
        [this, guard, url = default_url] {
          if (!guard) return;
          // Set only here, so Navigate, ExecuteScript and the other created_ checks fail until
          // this queued call has run.
          created_ = true;
          if (events_.on_created) events_.on_created();
          // An empty default URL creates the browser without loading anything.
          if (!url.empty()) page_->load(QUrl(Q(url)));
        },
        Qt::QueuedConnection);
    return true;
  }

  bool Created() const override { return created_; }

  bool Navigate(const std::string& url) override {
    if (!created_) return false;
    page_->load(QUrl(Q(url)));
    return true;
  }

  std::string Source() const override { return created_ ? S(page_->url().toString()) : std::string(); }

  bool ExecuteScript(const std::string& script, int) override {
    if (!created_) return false;
    // The second parameter is ignored, and the script's result is never reported.
    page_->runJavaScript(Q(script));
    return true;
  }

  bool CallDevToolsProtocolMethod(const std::string& method, const std::string&, int execution_id) override {
    if (!created_) return false;
    if (method == "Console.enable") console_enabled_ = true;
    // Only Console.enable and Console.disable are understood; they switch the console bridge on or
    // off. Every other method still completes, with a nonzero failure code. The result text is
    // always "{}", and it arrives through a queued call after this returns.
    const bool known = method == "Console.enable" || method == "Console.disable";
    if (method == "Console.disable") console_enabled_ = false;
    QPointer<QWebEngineView> guard = view_;
    QMetaObject::invokeMethod(
        view_,
        [this, guard, execution_id, known] {
          if (!guard) return;
          if (events_.on_devtools_method_completed) {
            events_.on_devtools_method_completed(execution_id, known ? 0 : static_cast<std::int32_t>(0x80004001),
                                                 "{}");
          }
        },
        Qt::QueuedConnection);
    return true;
  }

  bool SubscribeToDevToolsProtocolEvent(const std::string& event_name, int event_id) override {
    // Only Console.messageAdded is accepted. A later subscription replaces the earlier event id.
    if (!created_ || event_name != "Console.messageAdded") return false;
    console_event_id_ = event_id;
    return true;
  }

  std::string DocumentTitle() const override { return created_ ? S(page_->title()) : std::string(); }
  // Reflects the last full-screen request, whether on or off.
  bool ContainsFullScreenElement() const override { return full_screen_; }

  void SetZoomControlEnabled(bool enabled) override {
    zoom_enabled_ = enabled;
    if (zoom_ != nullptr) zoom_->enabled = enabled;
  }
  void SetBrowserToolsEnabled(bool enabled) override {
    tools_enabled_ = enabled;
    ApplyBrowserTools();
  }
  // The view is a child widget, so it moves with its window.
  void NotifyParentWindowPositionChanged() override {}
  void UpdateHostSize() override {
    // Matches the view to its host widget's current size.
    if (view_ && view_->parentWidget() != nullptr) view_->resize(view_->parentWidget()->size());
  }
  void FocusHost() override {
    if (view_) view_->setFocus();
  }

 private:
  // The context menu (back, reload, save page, view source) goes with the
  // tools. Qt WebEngine has no DevTools window of its own (only a remote
  // debugging port the environment asks for; the console bridge uses the
  // page's console hook, not that port) and no print or save accelerators.
  void ApplyBrowserTools() {
    // Runs both at creation and on each later change. Before the view exists, only the flag is
    // kept.
    if (view_) view_->setContextMenuPolicy(tools_enabled_ ? Qt::DefaultContextMenu : Qt::NoContextMenu);
  }

  void OnConsole(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& text, int line,
                 const QString& source) {
    // Needs all three: Console.enable, a subscribed event id and a handler.
    if (!console_enabled_ || console_event_id_ < 0 || !events_.on_devtools_event) return;
    // Sends {"message":{"source":"console-api","level":…,"text":…,"url":…,"line":…}} as compact
    // JSON.
    QJsonObject message;
    message.insert("source", "console-api");
    message.insert("level", LevelName(level));
    message.insert("text", text);
    message.insert("url", source);
    message.insert("line", line);
    QJsonObject params;
    params.insert("message", message);
    events_.on_devtools_event(console_event_id_,
                              S(QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))));
  }

  QtUi& ui_;
  QtWebViewLoader& loader_;
  platform::HostId host_;
  std::string name_;
  platform::WebViewEvents events_;
  // A QPointer, so it turns null if Qt deletes the view through its parent.
  QPointer<QWebEngineView> view_;
  BridgePage* page_ = nullptr;
  ZoomBlocker* zoom_ = nullptr;
  bool created_ = false;
  bool zoom_enabled_ = true;
  bool tools_enabled_ = true;
  bool full_screen_ = false;
  bool console_enabled_ = false;
  // -1 means no subscription yet.
  int console_event_id_ = -1;
};

}  // namespace

bool QtWebViewLoader::Start(const platform::WebViewEnvironmentOptions& options) {
  // Runs only once. After a success or a failure, later calls return the first result and do not
  // retry.
  if (initialized_ || failed_) return initialized_;
  if (QCoreApplication::instance() == nullptr) {
    failed_ = true;
    error_ = "Qt WebEngine needs the application object first";
    return false;
  }
  // One persistent profile kept in the user data folder ("nimbo_Cache").
  const QString folder = QString::fromStdString(options.user_data_folder.string());
  // The profile is parented to the application object, so it lives until the application is
  // destroyed.
  profile_ = new QWebEngineProfile(QStringLiteral("nimbo"), QCoreApplication::instance());
  // With an empty folder the named profile keeps Qt's default storage location.
  if (!folder.isEmpty()) {
    QDir().mkpath(folder);
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(folder + QStringLiteral("/cache"));
  }
  // The HTTP cache is kept in memory, even when a folder is given.
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  initialized_ = true;
  return true;
}

QtWebViews::QtWebViews(QtUi& ui) : ui_(ui) {}
QtWebViews::~QtWebViews() = default;

std::unique_ptr<platform::WebView> QtWebViews::CreateView(platform::HostId host, const std::string& name,
                                                          platform::WebViewEvents events) {
  if (std::getenv("NIMBO_SCREENSHOT") != nullptr) {
    // The program's own handler runs first, then the screenshot check.
    events.on_navigation_completed = [this, name, next = std::move(events.on_navigation_completed)](bool ok) {
      if (next) next(ok);
      OnFirstLoad(name);
    };
  }
  return std::make_unique<QtWebView>(ui_, loader_, host, name, std::move(events));
}

void QtWebViews::OnFirstLoad(const std::string& view_name) {
  // Once the shot is scheduled, further loads are ignored.
  if (screenshot_scheduled_) return;
  if (std::find(loaded_views_.begin(), loaded_views_.end(), view_name) == loaded_views_.end()) {
    loaded_views_.push_back(view_name);
  }
  // Two distinct view names are needed. A title view and a card view loading once each trigger the
  // shot, but one view loading twice counts only once.
  if (loaded_views_.size() < 2) return;
  screenshot_scheduled_ = true;
  // Give the page a moment to paint its first frame.
  QTimer::singleShot(1500, [this] {
    // The variable is read again when the timer fires. If it is gone, or there is no main form,
    // nothing is saved.
    const char* path = std::getenv("NIMBO_SCREENSHOT");
    QWidget* window = ui_.TopLevel();
    if (path == nullptr || window == nullptr) return;
    const bool saved = window->grab().save(QString::fromUtf8(path), "PNG");
    std::fprintf(stdout, saved ? "screenshot: %s\n" : "screenshot could not be written: %s\n", path);
    std::fflush(stdout);
    const char* exit_after = std::getenv("NIMBO_EXIT_AFTER_SCREENSHOT");
    // Closing goes through the form's closeEvent, so the close-query handler can still keep the
    // window open.
    if (exit_after != nullptr && std::string(exit_after) == "1") window->close();
  });
}

}  // namespace nimbo::qt
