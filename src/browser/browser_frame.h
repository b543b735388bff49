// BrowserFrame: one web view filling a card of the main window, with the
// console bridge, the title, new-window and full-screen handling.
// BrowserCard: the card of the card panel that owns one frame.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "browser/browser_host.h"
#include "browser/console_bridge.h"
#include "platform/types.h"
#include "platform/ui.h"
#include "platform/webview.h"

namespace nimbo::browser {

class BrowserFrame;
using TitleChangeHandler = std::function<void(BrowserFrame& sender, const std::string& title)>;

class BrowserFrame {
 public:
  // A frame named `name` whose host window is `host_window` (the card it fills).
  BrowserFrame(BrowserHost& owner_host, platform::HostId host_window, std::string name);
  BrowserFrame(const BrowserFrame&) = delete;
  BrowserFrame& operator=(const BrowserFrame&) = delete;
  ~BrowserFrame();

  const std::string& Name() const { return name_; }

  // Creates the frame's browser component in its host window (not the browser
  // itself); idempotent.
  void CreateAllHandles();
  // Creates the browser with homepage as its first address; a homepage that is
  // not a service page for this kind of build (IsServicePageScheme) is refused
  // with a debug line, and the browser starts on no page.
  void CreateBrowser();
  // Navigates the created browser to a service page; others are refused the
  // same way. False when nothing was navigated.
  bool Navigate(const std::string& url);
  // Enters or leaves full screen for the main window (see the .cpp).
  void SetFullScreen(bool full_screen);

  // The browser component, or null before CreateAllHandles.
  platform::WebView* View() const { return browser_.get(); }

  std::string homepage;
  std::string browser_type;  // "nimbo" or "section"
  TitleChangeHandler on_title_change;

  bool DocumentLoaded() const { return document_loaded_; }
  bool IsFullScreen() const { return is_full_screen_; }

 private:
  bool ServicePageOrLog(const std::string& url) const;
  void OnViewCreated();
  void OnViewCreationFailed(const std::string& error_message);
  void OnNavigationStarting(const std::string& url);
  void OnNavigationCompleted(bool success);
  void OnDocumentTitleChanged();
  void OnNewWindowRequested(const std::string& url, bool& handled);
  void OnFullScreenElementChanged();

  BrowserHost& host_;
  platform::HostId host_window_;
  std::string name_;
  std::unique_ptr<platform::WebView> browser_;
  ConsoleBridge bridge_;

  platform::BorderStyle saved_border_style_ = platform::BorderStyle::Sizeable;
  platform::WindowState saved_window_state_ = platform::WindowState::Normal;
  platform::Rect saved_bounds_;
  int saved_border_width_ = 0;
  bool is_full_screen_ = false;
  bool saved_category_panel_ = false;
  bool document_loaded_ = false;
};

class BrowserCard {
 public:
  // Adds a card to the main window's card panel with the caption caption.
  BrowserCard(BrowserHost& owner, std::uint32_t tab_id, const std::string& caption = {});
  BrowserCard(const BrowserCard&) = delete;
  BrowserCard& operator=(const BrowserCard&) = delete;

  // CreateFrame, then the frame's CreateBrowser.
  void CreateBrowser(const std::string& homepage_url);
  // Creates the frame "BrowserFrame<id>" on first use; sets its homepage.
  void CreateFrame(const std::string& homepage_url);
  // Card caption := title; main caption := title + " (" + PortalHome + ")".
  void BrowserTitleChange(BrowserFrame& sender, const std::string& title);

  BrowserFrame* Frame() const { return frame_.get(); }
  std::uint32_t TabId() const { return tab_id_; }
  platform::HostId Card() const { return card_; }

 private:
  BrowserHost& owner_;
  std::uint32_t tab_id_;
  platform::HostId card_;
  std::unique_ptr<BrowserFrame> frame_;
};

}  // namespace nimbo::browser
