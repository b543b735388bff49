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

TBrowserFrame::TBrowserFrame(BrowserHost& owner_host, platform::HostId host_window, std::string name)
    : host_(owner_host),
      host_window_(host_window),
      name_(std::move(name)),
      bridge_(
          std::string(), [this](const std::string& cmd) { host_.Process_Command(cmd); },
          [this](std::string_view url) { return host_.IsServiceOrigin(url); }) {}

TBrowserFrame::~TBrowserFrame() = default;

void TBrowserFrame::CreateAllHandles() {
  if (browser_) return;
  platform::WebViewEvents events;
  events.on_created = [this] { WVBrowser1AfterCreated(); };
  events.on_initialization_error = [this](const std::string& error) { WVBrowser1InitializationError(error); };
  events.on_navigation_starting = [this](const std::string& url) { WVBrowser1NavigationStarting(url); };
  events.on_navigation_completed = [this](bool success) { WVBrowser1NavigationCompleted(success); };
  events.on_document_title_changed = [this] { WVBrowser1DocumentTitleChanged(); };
  events.on_new_window_requested = [this](const std::string& url, bool& handled) {
    WVBrowser1NewWindowRequested(url, handled);
  };
  events.on_contains_full_screen_element_changed = [this] { WVBrowser1ContainsFullScreenElementChanged(); };
  events.on_devtools_event = [this](int id, const std::string& params) {
    bridge_.SetLabel(FBrowserType);
    bridge_.OnEvent(id, params);
  };
  events.on_devtools_method_completed = [this](int id, std::int32_t hr, const std::string& result) {
    bridge_.OnMethodCompleted(id, hr, result);
  };
  browser_ = platform::Sys().webviews->CreateView(host_window_, "WVBrowser1", std::move(events));
  bridge_.Attach(browser_.get());
}

void TBrowserFrame::CreateBrowser() {
  CreateAllHandles();
  if (browser_ && !browser_->CreateBrowser(FHomepage)) {
    common::WriteDebugLog(false, [&] { return "CreateBrowser : " + name_ + " could not be created"; });
  }
}

void TBrowserFrame::WVBrowser1AfterCreated() {
  browser_->UpdateHostSize();
  bridge_.SetLabel(FBrowserType);
  bridge_.OnAfterCreated();
}

void TBrowserFrame::WVBrowser1InitializationError(const std::string& error_message) {
  platform::Sys().ui->ShowMessage(error_message);
}

void TBrowserFrame::WVBrowser1NavigationStarting(const std::string& /*url*/) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "%f", kDisplayScale);
  common::WriteDebugLog(true, "NavigationStarting: WVBrowser1, dpi : " + std::string(figure) + ", " +
                                  FBrowserType);
}

void TBrowserFrame::WVBrowser1NavigationCompleted(bool /*success*/) {
  doc_comp_ = true;
  common::WriteDebugLog(true, "NavigationCompleted: WVBrowser1, " + FBrowserType);
}

void TBrowserFrame::WVBrowser1DocumentTitleChanged() {
  if (FOnBrowserTitleChange) FOnBrowserTitleChange(*this, browser_->DocumentTitle());
}

void TBrowserFrame::WVBrowser1NewWindowRequested(const std::string& url, bool& handled) {
  handled = true;
  OpenInExternalBrowser(url);
}

void TBrowserFrame::WVBrowser1ContainsFullScreenElementChanged() {
  if (browser_ && browser_->Created()) SetFullScreen(browser_->ContainsFullScreenElement());
}

void TBrowserFrame::SetFullScreen(bool aValue) {
  if (aValue == is_full_screen_) return;
  is_full_screen_ = aValue;
  platform::MainWindow& window = host_.MainWindow();
  if (aValue) {
    saved_border_style_ = window.GetBorderStyle();
    saved_window_state_ = window.GetWindowState();
    saved_bounds_ = window.Bounds();
    saved_border_width_ = window.BorderWidth();
    window.SetBorderStyle(platform::BorderStyle::None);
    if (window.GetWindowState() == platform::WindowState::Maximized) {
      window.SetWindowState(platform::WindowState::Normal);
    }
    window.SetWindowState(platform::WindowState::Maximized);
    window.SetBorderWidth(0);
    window.TitleHost().SetVisible(false);
    if (host_.TestMode() && window.CategoryPanel().Visible()) {
      saved_category_panel_ = true;
      window.CategoryPanel().SetVisible(false);
    }
  } else {
    window.SetBorderStyle(saved_border_style_);
    window.SetBorderWidth(saved_border_width_);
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

TBrowserTab::TBrowserTab(BrowserHost& owner, std::uint32_t aTabID, const std::string& aCaption)
    : owner_(owner),
      tab_id_(aTabID),
      card_(owner.MainWindow().Cards().AddCard("BrowserTab" + std::to_string(aTabID), aCaption)) {}

void TBrowserTab::CreateBrowser(const std::string& aHomepage) {
  CreateFrame(aHomepage);
  if (frame_) frame_->CreateBrowser();
}

void TBrowserTab::CreateFrame(const std::string& aHomepage) {
  if (!frame_) {
    frame_ = std::make_unique<TBrowserFrame>(owner_, card_, "BrowserFrame" + std::to_string(tab_id_));
    frame_->FOnBrowserTitleChange = [this](TBrowserFrame& sender, const std::string& title) {
      BrowserTitleChange(sender, title);
    };
    frame_->CreateAllHandles();
  }
  frame_->FHomepage = aHomepage;
}

void TBrowserTab::BrowserTitleChange(TBrowserFrame& /*Sender*/, const std::string& aTitle) {
  owner_.MainWindow().Cards().SetCardCaption(card_, aTitle);
  owner_.MainWindow().SetCaption(aTitle + " (" + owner_.PortalHome() + ")");
}

}  // namespace nimbo::browser
