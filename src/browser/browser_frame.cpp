/*
 * Hosts one embedded web view per browser card and ties it to the main window. BrowserCard adds a
 * tab card named after its tab id, creates its BrowserFrame once inside that card and copies page
 * titles into the card and window captions. BrowserFrame creates the view, routes the view's
 * events to its own handlers and to a bridge that passes page commands to the host, and lets
 * through only page addresses whose scheme the build kind accepts. Full-screen requests from the
 * page switch the main window to a borderless maximized state and back, restoring what was saved
 * on entry.
 */
#include "browser/browser_frame.h"

#include <cstdio>
#include <exception>

#include "browser/external_browser.h"
#include "common/debug_log.h"
#include "platform/platform.h"

namespace nimbo::browser {

namespace {

// The display figure in the navigation debug line. The platform does not
// report a display scale, so the frame logs the nominal 1.0.
constexpr double kDisplayScale = 1.0;

}  // namespace

// The bridge sends page commands to the host and asks the host whether a URL is a service origin,
// so both checks stay with the host.
BrowserFrame::BrowserFrame(BrowserHost& owner_host, platform::HostId host_window, std::string name)
    : host_(owner_host),
      host_window_(host_window),
      name_(std::move(name)),
      bridge_(
          std::string(), [this](const std::string& cmd) { host_.HandlePageCommand(cmd); },
          [this](std::string_view url) { return host_.IsServiceOrigin(url); }, owner_host.BuildKind()) {}

BrowserFrame::~BrowserFrame() = default;

void BrowserFrame::CreateAllHandles() {
  // Runs only once per frame; both BrowserCard::CreateFrame and CreateBrowser call it.
  if (browser_) return;
  platform::WebViewEvents events;
  events.on_created = [this] { OnViewCreated(); };
  events.on_initialization_error = [this](const std::string& error) { OnViewCreationFailed(error); };
  events.allow_navigation = [this](const std::string& url) { return AllowViewNavigation(name_, url); };
  events.on_log = [](const std::string& line) { common::WriteDebugLog(true, line); };
  events.on_navigation_starting = [this](const std::string& url) { OnNavigationStarting(url); };
  events.on_navigation_completed = [this](bool success) { OnNavigationCompleted(success); };
  events.on_document_title_changed = [this] { OnDocumentTitleChanged(); };
  events.on_new_window_requested = [this](const std::string& url, bool& handled) {
    OnNewWindowRequested(url, handled);
  };
  events.on_contains_full_screen_element_changed = [this] { OnFullScreenElementChanged(); };
  events.on_devtools_event = [this](int id, const std::string& params) {
    // The label is set again before each event, so the bridge always sees the current
    // browser_type.
    bridge_.SetLabel(browser_type);
    bridge_.OnEvent(id, params);
  };
  events.on_devtools_method_completed = [this](int id, std::int32_t hr, const std::string& result) {
    bridge_.OnMethodCompleted(id, hr, result);
  };
  browser_ = platform::Sys().webviews->CreateView(host_window_, "WVBrowser1", std::move(events));
  // Browser tools are turned on or off by build kind when the view is made, not on each
  // navigation.
  if (browser_) browser_->SetBrowserToolsEnabled(BrowserToolsAllowed(host_.BuildKind()));
  bridge_.Attach(browser_.get());
}

// A refused address is logged with the rule that applied: https only for a release build, http or
// https otherwise.
bool BrowserFrame::ServicePageOrLog(const std::string& url) const {
  if (IsServicePageScheme(url, host_.BuildKind())) return true;
  const bool release = host_.BuildKind() == common::SettingsKind::Release;
  common::WriteDebugLog(true, name_ + " : page address refused (" +
                                  (release ? "https only" : "http or https only") + "): " + url);
  return false;
}

void BrowserFrame::CreateBrowser() {
  CreateAllHandles();
  // An empty homepage is a card without a page yet; it stays that way.
  const std::string first_page = homepage.empty() || ServicePageOrLog(homepage) ? homepage : std::string();
  // A non-empty homepage that is refused is replaced by an empty one, so the view starts with no
  // page instead of the refused address.
  if (browser_ && !browser_->CreateBrowser(first_page)) {
    common::WriteDebugLog(false, [&] { return "CreateBrowser : " + name_ + " could not be created"; });
  }
}

bool BrowserFrame::Navigate(const std::string& url) {
  // Returns false without logging when there is no view yet; a refused scheme is logged by
  // ServicePageOrLog.
  if (!browser_ || !ServicePageOrLog(url)) return false;
  return browser_->Navigate(url);
}

void BrowserFrame::OnViewCreated() {
  // The view is fitted to the host window and the bridge is told the view exists only once
  // creation has finished.
  browser_->UpdateHostSize();
  bridge_.SetLabel(browser_type);
  bridge_.OnAfterCreated();
}

void BrowserFrame::OnViewCreationFailed(const std::string& error_message) {
  platform::Sys().ui->ShowMessage(error_message);
}

void BrowserFrame::OnNavigationStarting(const std::string& /*url*/) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "%f", kDisplayScale);
  common::WriteDebugLog(true, "NavigationStarting: WVBrowser1, dpi : " + std::string(figure) + ", " +
                                  browser_type);
}

void BrowserFrame::OnNavigationCompleted(bool /*success*/) {
  document_loaded_ = true;
  common::WriteDebugLog(true, "NavigationCompleted: WVBrowser1, " + browser_type);
}

void BrowserFrame::OnDocumentTitleChanged() {
  if (on_title_change) on_title_change(*this, browser_->DocumentTitle());
}

void BrowserFrame::OnNewWindowRequested(const std::string& url, bool& handled) {
  // Marking the request handled stops the view from opening its own window; the URL goes to the
  // external browser.
  handled = true;
  OpenInExternalBrowser(url);
}

void BrowserFrame::OnFullScreenElementChanged() {
  // Ignored until the view reports that it is created.
  if (browser_ && browser_->Created()) SetFullScreen(browser_->ContainsFullScreenElement());
}

void BrowserFrame::SetFullScreen(bool full_screen) {
  // Repeated notices with the same state change nothing, so the saved window settings are never
  // overwritten while in full screen.
  if (full_screen == is_full_screen_) return;
  is_full_screen_ = full_screen;
  platform::MainWindow& window = host_.MainWindow();
  if (full_screen) {
    saved_border_style_ = window.GetBorderStyle();
    saved_window_state_ = window.GetWindowState();
    saved_bounds_ = window.Bounds();
    saved_border_width_ = window.BorderWidth();
    window.SetBorderStyle(platform::BorderStyle::None);
    // Dropping to Normal first makes the Maximized call below take effect again, now without a
    // border.
    if (window.GetWindowState() == platform::WindowState::Maximized) {
      window.SetWindowState(platform::WindowState::Normal);
    }
    window.SetWindowState(platform::WindowState::Maximized);
    window.SetBorderWidth(0);
    window.TitleHost().SetVisible(false);
    // The category panel is hidden only in test mode and only when it was visible, and the flag
    // records this so that leaving full screen shows it again.
    if (host_.TestMode() && window.CategoryPanel().Visible()) {
      saved_category_panel_ = true;
      window.CategoryPanel().SetVisible(false);
    }
  } else {
    window.SetBorderStyle(saved_border_style_);
    window.SetBorderWidth(saved_border_width_);
    // The window is set to Normal before restoring, so the saved bounds apply to a normal window,
    // or the window is maximized again from a known state.
    window.SetWindowState(platform::WindowState::Normal);
    window.TitleHost().SetVisible(true);
    if (host_.TestMode() && saved_category_panel_) window.CategoryPanel().SetVisible(true);
    if (saved_window_state_ == platform::WindowState::Maximized) {
      window.SetWindowState(platform::WindowState::Maximized);
    } else {
      window.SetBounds(saved_bounds_);
    }
  }
}

BrowserCard::BrowserCard(BrowserHost& owner, std::uint32_t tab_id, const std::string& caption)
    : owner_(owner),
      tab_id_(tab_id),
      card_(owner.MainWindow().Cards().AddCard("BrowserTab" + std::to_string(tab_id), caption)) {}

void BrowserCard::CreateBrowser(const std::string& homepage_url) {
  CreateFrame(homepage_url);
  if (frame_) frame_->CreateBrowser();
}

void BrowserCard::CreateFrame(const std::string& homepage_url) {
  if (!frame_) {
    // The frame is created only once, inside this card; later calls only change the homepage.
    frame_ = std::make_unique<BrowserFrame>(owner_, card_, "BrowserFrame" + std::to_string(tab_id_));
    frame_->on_title_change = [this](BrowserFrame& sender, const std::string& title) {
      BrowserTitleChange(sender, title);
    };
    frame_->CreateAllHandles();
  }
  frame_->homepage = homepage_url;
}

void BrowserCard::BrowserTitleChange(BrowserFrame& /*sender*/, const std::string& title) {
  owner_.MainWindow().Cards().SetCardCaption(card_, title);
  // The window caption adds the portal home in parentheses, e.g. title "News" and home "start"
  // give "News (start)".
  owner_.MainWindow().SetCaption(title + " (" + owner_.PortalHome() + ")");
}

}  // namespace nimbo::browser
