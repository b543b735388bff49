// The title view: component, browser creation, events and scripts.
#include "shell/title_view.h"

#include <utility>

#include "common/debug_log.h"

namespace nimbo::shell {

// The bridge's two callbacks forward to handlers_, which is declared first and so is already built
// when bridge_ is constructed. The creation timer polls every 300 ms once CreateWhenRuntimeReady
// enables it.
TitleView::TitleView(Handlers handlers)
    : handlers_(std::move(handlers)),
      creation_timer_(platform::Sys().loop->CreateTimer(300, [this] { OnCreationTimer(); })),
      bridge_(
          "Nimbo", [this](const std::string& cmd) { handlers_.on_page_command(cmd); },
          [this](std::string_view url) { return handlers_.is_service_origin(url); }) {}

// Takes the view pointer back out of the bridge before the members are destroyed, so the bridge
// holds no pointer to view_ from here on.
TitleView::~TitleView() { bridge_.Attach(nullptr); }

void TitleView::CreateComponent(platform::Panel& parent) {
  platform::WebViewEvents events;
  events.on_created = [this] { OnCreated(); };
  events.on_initialization_error = [](const std::string& error) { platform::Sys().ui->ShowMessage(error); };
  events.on_navigation_completed = [this](bool /*success*/) { OnNavigationCompleted(); };
  // Whether the title browser may leave for an address is decided by browser::AllowViewNavigation
  // under this view's name.
  events.allow_navigation = [](const std::string& url) { return browser::AllowViewNavigation("WVBrowser_Title", url); };
  events.on_log = [](const std::string& line) { common::WriteDebugLog(true, line); };
  events.on_devtools_event = [this](int id, const std::string& params) { bridge_.OnEvent(id, params); };
  events.on_devtools_method_completed = [this](int id, std::int32_t hr, const std::string& result) {
    bridge_.OnMethodCompleted(id, hr, result);
  };
  // CreateView may give no view. Every method here then checks view_, except OnCreated, which only
  // runs from this view's own event. The bridge is attached even when the pointer is null.
  view_ = platform::Sys().webviews->CreateView(parent.Host(), "WVBrowser_Title", std::move(events));
  if (view_) view_->SetBrowserToolsEnabled(browser::BrowserToolsAllowed(common::BuildSettingsKind()));
  bridge_.Attach(view_.get());
}

void TitleView::CreateWhenRuntimeReady() {
  platform::WebViewLoader& loader = platform::Sys().webviews->Loader();
  if (loader.InitializationError()) {
    platform::Sys().ui->ShowMessage(loader.ErrorMessage());
  } else if (loader.Initialized()) {
    CreateBrowser();
  } else {
    creation_timer_->SetEnabled(true);
  }
}

void TitleView::DisableZoomControl() {
  if (view_) view_->SetZoomControlEnabled(false);
}

void TitleView::Navigate(const std::string& url) {
  default_url_ = url;
  // Before the browser exists, only the address is stored; CreateBrowser later opens the browser
  // on it.
  if (view_ && view_->Created()) view_->Navigate(url);
}

void TitleView::RunScript(const std::string& script) {
  if (view_) view_->ExecuteScript(script);
}

void TitleView::OnParentMoved() {
  if (view_) view_->NotifyParentWindowPositionChanged();
}

void TitleView::CreateBrowser() {
  if (view_ && !view_->Created()) view_->CreateBrowser(default_url_);
}

// Disabling first and re-enabling only while the loader is not ready makes the timer fire
// repeatedly until the runtime is ready, then stop for good.
void TitleView::OnCreationTimer() {
  creation_timer_->SetEnabled(false);
  if (platform::Sys().webviews->Loader().Initialized()) {
    CreateBrowser();
  } else {
    creation_timer_->SetEnabled(true);
  }
}

// view_ is non-null here, because this handler is only wired into the view that CreateView
// returned.
void TitleView::OnCreated() {
  view_->UpdateHostSize();
  view_->FocusHost();
  bridge_.OnAfterCreated();
}

void TitleView::OnNavigationCompleted() {
  loaded_ = true;
  if (handlers_.on_navigation_completed) handlers_.on_navigation_completed();
}

}  // namespace nimbo::shell
