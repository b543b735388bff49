// Web views on the WebView2 runtime: one controller per host window, created
// from the loader's environment. The console bridge's DevTools calls go to
// the runtime as they are ("Console.enable", the "Console.messageAdded"
// receiver); every event reaches the program logic on the main thread, from
// the message loop.
#pragma once

#include <functional>
#include <memory>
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

 private:
  HostWindowLookup hosts_;
  Win32WebViewLoader loader_;
};

}  // namespace nimbo::win32
