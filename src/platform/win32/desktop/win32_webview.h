// Web views on the WebView2 runtime: one controller per host window, created
// from the loader's environment. The console bridge's DevTools calls go to
// the runtime as they are ("Console.enable", the "Console.messageAdded"
// receiver); every event reaches the program logic on the main thread, from
// the message loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/webview.h"
#include "platform/win32/desktop/webview2_loader.h"

namespace nimbo::win32 {

// The host window a web view lives in, or null when the id is unknown.
using HostWindowLookup = std::function<HWND(platform::HostId)>;

class Win32WebViews final : public platform::WebViews {
 public:
  explicit Win32WebViews(HostWindowLookup hosts);
  ~Win32WebViews() override;
  std::unique_ptr<platform::WebView> CreateView(platform::HostId host, const std::string& name,
                                                platform::WebViewEvents events) override;
  platform::WebViewLoader& Loader() override { return loader_; }
  Win32WebViewLoader& Win32Loader() { return loader_; }
  // A host window changed size: the views in it follow (the controller's
  // bounds are not tied to the parent window by the runtime).
  void HostResized(platform::HostId host);

  // The live views by host (kept by the views themselves).
  struct ViewList;

 private:
  HostWindowLookup hosts_;
  std::shared_ptr<ViewList> views_;
  Win32WebViewLoader loader_;
};

}  // namespace nimbo::win32
