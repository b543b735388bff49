// A stand-in for the WebView2 runtime's client library, for tests only (it is
// never shipped). Built as EmbeddedBrowserWebView.dll and placed where the
// real one sits in a runtime folder (EBWebView\x64\), it is found and started
// by the launcher's own loader through the same entry, and it serves the same
// interfaces through the same declarations, in the COM calling convention.
//
// It renders nothing real: each view is a child window that paints the
// address shown and the last script it was given. Pages are scripted by a
// rules file (NIMBO_STANDIN_PAGES), one rule a line, fields split by a tab:
//   load   <address part>  console <text>    a console message after loading
//   load   <address part>  title <text>      the document title after loading
//   load   <address part>  newwindow <url>   the page asks for a new window
//   load   <address part>  fullscreen 1|0    the page enters/leaves full screen
//   script <script part>   console <text>    a console message after a script
//   script <script part>   navigate <url>    the page navigates after a script
//   load   <address part>  download <url>    the page starts a download
// A kind with "#N" (load#2, script#1) acts only at the N-th match of its
// rule in this process, so a scenario can wait at a page the program opens
// again later.
// Everything the launcher asks of it is appended to the file named by
// NIMBO_STANDIN_LOG, one line an event. NIMBO_STANDIN_FAIL=environment or
// =controller makes that creation step report E_FAIL. NIMBO_STANDIN_OLD=1
// makes it a runtime older than ICoreWebView2_4 and ICoreWebView2Settings3
// (QueryInterface for them, and for _2, _3 and Settings2, fails).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "platform/win32/desktop/com_util.h"

using nimbo::win32::wv2::Callback;
using nimbo::win32::ComRef;
using nimbo::win32::wv2::CoTaskCopy;
using nimbo::win32::Narrow;
using nimbo::win32::Wide;

std::string nimbo::win32::wv2::DescribeHresult(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return code;
}

namespace {

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[2048];
  const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
  return n > 0 && n < 2048 ? std::wstring(buffer, n) : std::wstring();
}

void Log(const std::string& line) {
  const std::wstring path = Env(L"NIMBO_STANDIN_LOG");
  if (path.empty()) return;
  FILE* file = _wfopen(path.c_str(), L"ab");
  if (file == nullptr) return;
  std::fputs(line.c_str(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

bool FailStep(const wchar_t* step) { return Env(L"NIMBO_STANDIN_FAIL") == step; }

bool OldRuntime() { return Env(L"NIMBO_STANDIN_OLD") == L"1"; }

struct Rule {
  std::string kind;     // load / script
  std::string match;    // part of the address or script
  std::string action;   // console / title / newwindow / fullscreen / navigate
  std::string argument;
  int occurrence = 0;   // 0: every match; N: only the N-th
  std::string line;     // the rule as written, which names its match count
};

// Matches so far per rule (keyed by its line); every view and every event
// runs on the one UI thread.
std::map<std::string, int>& MatchCounts() {
  static std::map<std::string, int> counts;
  return counts;
}

// Whether a matching rule acts this time.
bool Due(const Rule& rule) {
  const int count = ++MatchCounts()[rule.line];
  return rule.occurrence == 0 || rule.occurrence == count;
}

std::vector<Rule> LoadRules() {
  std::vector<Rule> rules;
  const std::wstring path = Env(L"NIMBO_STANDIN_PAGES");
  if (path.empty()) return rules;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return rules;
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
  std::fclose(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t tab = line.find('\t', from);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    fields.push_back(line.substr(from));
    if (fields.size() != 4) continue;
    Rule rule{fields[0], fields[1], fields[2], fields[3], 0, line};
    if (const size_t hash = rule.kind.find('#'); hash != std::string::npos) {
      rule.occurrence = std::atoi(rule.kind.c_str() + hash + 1);
      rule.kind.erase(hash);
      if (rule.occurrence <= 0) continue;
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          out += u;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// Work posted to this thread's message loop, as the runtime answers.
constexpr UINT kRunWork = WM_APP + 0x51;
HWND g_dispatcher = nullptr;
HINSTANCE g_module = nullptr;

LRESULT CALLBACK DispatcherProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunWork) {
    std::unique_ptr<std::function<void()>> work(reinterpret_cast<std::function<void()>*>(lparam));
    (*work)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Post(std::function<void()> work) {
  if (g_dispatcher == nullptr) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DispatcherProc;
    wc.hInstance = g_module;
    wc.lpszClassName = L"NimboStandInDispatcher";
    RegisterClassW(&wc);
    g_dispatcher = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
  }
  auto* heap = new std::function<void()>(std::move(work));
  if (!PostMessageW(g_dispatcher, kRunWork, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

template <typename... Interfaces>
class Object : public Interfaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, __uuidof(IUnknown))) {
      *out = static_cast<First*>(this);
    } else {
      ((IsEqualIID(iid, __uuidof(Interfaces)) && *out == nullptr ? (*out = static_cast<Interfaces*>(this)) : nullptr),
       ...);
    }
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<ULONG> references_{1};
};

template <typename I>
ComRef<I> Own(I* raw) {
  return ComRef<I>(raw);
}

// ---------------------------------------------------------- event arguments
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationStartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = CoTaskCopy(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { *v = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { *v = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { *v = cancel_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { cancel_ = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { *id = 1; return S_OK; }
  BOOL cancel_ = FALSE;

 private:
  std::wstring uri_;
};

class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { *v = TRUE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    *v = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override { *id = 1; return S_OK; }
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = CoTaskCopy(uri_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** v) override { *v = nullptr; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { handled_ = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { *v = handled_; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { *v = TRUE; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  BOOL handled_ = FALSE;

 private:
  std::wstring uri_;
};

class DevToolsEventArgs final : public Object<ICoreWebView2DevToolsProtocolEventReceivedEventArgs> {
 public:
  explicit DevToolsEventArgs(std::wstring json) : json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* json) override {
    return (*json = CoTaskCopy(json_)) ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring json_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** v) override {
    *v = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { *v = cancel_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { cancel_ = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override {
    return (*v = CoTaskCopy(L"C:\\users\\public\\Downloads\\file")) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override { *v = handled_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override { handled_ = v; return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

class EmptyArgs final : public Object<IUnknown> {};

// ------------------------------------------------------------ handler lists
template <typename Handler>
class Handlers {
 public:
  HRESULT Add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_INVALIDARG;
    token->value = ++next_;
    list_.emplace_back(token->value, ComRef<Handler>::Share(handler));
    return S_OK;
  }
  HRESULT Remove(EventRegistrationToken token) {
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->first == token.value) {
        list_.erase(it);
        return S_OK;
      }
    }
    return S_OK;
  }
  template <typename... Args>
  void Fire(Args... args) {
    auto copy = list_;
    for (auto& [id, handler] : copy) handler->Invoke(args...);
  }
  bool Empty() const { return list_.empty(); }

 private:
  __int64 next_ = 0;
  std::vector<std::pair<__int64, ComRef<Handler>>> list_;
};

class View;

class DevToolsReceiver final : public Object<ICoreWebView2DevToolsProtocolEventReceiver> {
 public:
  DevToolsReceiver(View* view, std::string event_name) : view_(view), event_name_(std::move(event_name)) {}
  HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(ICoreWebView2DevToolsProtocolEventReceivedEventHandler* h,
                                                             EventRegistrationToken* token) override {
    Log("subscribe " + event_name_);
    return handlers_.Add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DevToolsProtocolEventReceived(EventRegistrationToken token) override {
    return handlers_.Remove(token);
  }
  void Fire(ICoreWebView2* sender, const std::string& json) {
    auto args = Own(new DevToolsEventArgs(Wide(json)));
    handlers_.Fire(sender, args.get());
  }
  const std::string& Name() const { return event_name_; }

 private:
  View* view_;
  std::string event_name_;
  Handlers<ICoreWebView2DevToolsProtocolEventReceivedEventHandler> handlers_;
};

class Settings final : public Object<ICoreWebView2Settings3> {
 public:
  // One object serves the settings interface and, unless the runtime plays
  // an old one, its later versions.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && (IsEqualIID(iid, __uuidof(ICoreWebView2Settings)) ||
                           (!OldRuntime() && (IsEqualIID(iid, __uuidof(ICoreWebView2Settings2)) ||
                                              IsEqualIID(iid, __uuidof(ICoreWebView2Settings3)))))) {
      *out = static_cast<ICoreWebView2Settings3*>(this);
      AddRef();
      return S_OK;
    }
    if (out != nullptr && IsEqualIID(iid, __uuidof(ICoreWebView2Settings3))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* v) override {
    return (*v = CoTaskCopy(L"stand-in")) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override { return S_OK; }
#define NIMBO_STANDIN_FLAG(Name, initial)                                     \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {                    \
    *v = Name##_;                                                             \
    return S_OK;                                                              \
  }                                                                           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {                     \
    Name##_ = v;                                                              \
    Log(std::string("setting " #Name " ") + (v ? "1" : "0"));                 \
    return S_OK;                                                              \
  }                                                                           \
  BOOL Name##_ = initial;
  NIMBO_STANDIN_FLAG(IsScriptEnabled, TRUE)
  NIMBO_STANDIN_FLAG(IsWebMessageEnabled, TRUE)
  NIMBO_STANDIN_FLAG(AreDefaultScriptDialogsEnabled, TRUE)
  NIMBO_STANDIN_FLAG(IsStatusBarEnabled, TRUE)
  NIMBO_STANDIN_FLAG(AreDevToolsEnabled, TRUE)
  NIMBO_STANDIN_FLAG(AreDefaultContextMenusEnabled, TRUE)
  NIMBO_STANDIN_FLAG(AreHostObjectsAllowed, TRUE)
  NIMBO_STANDIN_FLAG(IsZoomControlEnabled, TRUE)
  NIMBO_STANDIN_FLAG(IsBuiltInErrorPageEnabled, TRUE)
  NIMBO_STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled, TRUE)
#undef NIMBO_STANDIN_FLAG
};

// ------------------------------------------------------------------- view
class View final : public Object<ICoreWebView2_4> {
 public:
  explicit View(HWND child) : child_(child), settings_(Own(new Settings())) {}

  // One object serves ICoreWebView2 and, unless the runtime plays an old
  // one, its later versions up to _4.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && (IsEqualIID(iid, __uuidof(ICoreWebView2)) ||
                           (!OldRuntime() && (IsEqualIID(iid, __uuidof(ICoreWebView2_2)) ||
                                              IsEqualIID(iid, __uuidof(ICoreWebView2_3)) ||
                                              IsEqualIID(iid, __uuidof(ICoreWebView2_4)))))) {
      *out = static_cast<ICoreWebView2_4*>(this);
      AddRef();
      return S_OK;
    }
    if (out != nullptr && IsEqualIID(iid, __uuidof(ICoreWebView2_4))) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(iid, out);
  }

  HWND Child() const { return child_; }
  const std::wstring& Address() const { return source_; }
  const std::wstring& LastScript() const { return last_script_; }
  void Detach() { child_ = nullptr; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = settings_.get();
    settings_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return (*uri = CoTaskCopy(source_)) ? S_OK : E_OUTOFMEMORY; }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (uri == nullptr) return E_INVALIDARG;
    Log("navigate " + Narrow(uri));
    std::wstring target = uri;
    AddRef();
    Post([this, target] {
      RunNavigation(target);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return starting_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override { return starting_.Remove(t); }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completed_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override { return completed_.Remove(t); }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*,
                                                        EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler*,
                                                         EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    if (script == nullptr) return E_INVALIDARG;
    Log("script " + Narrow(script));
    last_script_ = script;
    Repaint();
    auto done = ComRef<ICoreWebView2ExecuteScriptCompletedHandler>::Share(handler);
    const std::string text = Narrow(script);
    AddRef();
    Post([this, done, text] {
      if (done) done->Invoke(S_OK, L"null");
      for (const Rule& rule : LoadRules()) {
        if (rule.kind == "script" && text.find(rule.match) != std::string::npos && Due(rule)) Act(rule);
      }
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return Navigate(source_.c_str()); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR parameters, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override {
    if (method == nullptr || handler == nullptr) return E_INVALIDARG;
    const std::string name = Narrow(method);
    Log("devtools " + name + " " + Narrow(parameters));
    HRESULT result = S_OK;
    if (name == "Console.enable") {
      console_enabled_ = true;
    } else if (name == "Console.disable") {
      console_enabled_ = false;
    } else {
      result = E_INVALIDARG;  // the runtime answers unknown methods with an error
    }
    auto done = ComRef<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>::Share(handler);
    Post([done, result] { done->Invoke(result, L"{}"); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* id) override { *id = GetCurrentProcessId(); return S_OK; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override { *v = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override { *v = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR event_name,
                                                             ICoreWebView2DevToolsProtocolEventReceiver** out) override {
    if (event_name == nullptr || out == nullptr) return E_INVALIDARG;
    const std::string name = Narrow(event_name);
    for (auto& receiver : receivers_) {
      if (receiver->Name() == name) {
        *out = receiver.get();
        receiver->AddRef();
        return S_OK;
      }
    }
    receivers_.push_back(Own(new DevToolsReceiver(this, name)));
    *out = receivers_.back().get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return new_window_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return new_window_.Remove(t); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return title_changed_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) override {
    return title_changed_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return (*title = CoTaskCopy(title_)) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, EventRegistrationToken* t) override {
    return full_screen_changed_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
    return full_screen_changed_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override { *v = full_screen_; return S_OK; }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR,
                                                             const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  // ICoreWebView2_2 .. _4: only DownloadStarting does something here.
  HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler*,
                                                            EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler*,
                                                 EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* v) override { *v = FALSE; return S_OK; }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* t) override {
    return download_starting_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken t) override {
    return download_starting_.Remove(t);
  }

 private:
  void Repaint() {
    if (child_ != nullptr) InvalidateRect(child_, nullptr, TRUE);
  }

  void RunNavigation(const std::wstring& target) {
    auto starting = Own(new NavigationStartingArgs(target));
    starting_.Fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(starting.get()));
    if (static_cast<NavigationStartingArgs*>(starting.get())->cancel_) {
      Log("navigation cancelled " + Narrow(target));
      return;
    }
    source_ = target;
    title_ = target;
    Repaint();
    title_changed_.Fire(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    auto completed = Own(new NavigationCompletedArgs());
    completed_.Fire(static_cast<ICoreWebView2*>(this),
                    static_cast<ICoreWebView2NavigationCompletedEventArgs*>(completed.get()));
    const std::string address = Narrow(target);
    for (const Rule& rule : LoadRules()) {
      if (rule.kind == "load" && address.find(rule.match) != std::string::npos && Due(rule)) Act(rule);
    }
  }

  void Act(const Rule& rule) {
    if (rule.action == "console") {
      if (!console_enabled_) {
        Log("console dropped (not enabled) " + rule.argument);
        return;
      }
      const std::string json = "{\"message\":{\"source\":\"console-api\",\"level\":\"log\",\"text\":\"" +
                               JsonEscape(rule.argument) + "\",\"url\":\"" + JsonEscape(Narrow(source_)) +
                               "\",\"line\":1,\"column\":1}}";
      Log("console " + rule.argument);
      for (auto& receiver : receivers_) {
        if (receiver->Name() == "Console.messageAdded") receiver->Fire(this, json);
      }
    } else if (rule.action == "title") {
      title_ = Wide(rule.argument);
      title_changed_.Fire(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    } else if (rule.action == "newwindow") {
      auto args = Own(new NewWindowArgs(Wide(rule.argument)));
      new_window_.Fire(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
      Log(std::string("newwindow ") + rule.argument + " handled=" +
          (static_cast<NewWindowArgs*>(args.get())->handled_ ? "1" : "0"));
    } else if (rule.action == "fullscreen") {
      full_screen_ = rule.argument == "1" ? TRUE : FALSE;
      full_screen_changed_.Fire(static_cast<ICoreWebView2*>(this), static_cast<IUnknown*>(nullptr));
    } else if (rule.action == "navigate") {
      Navigate(Wide(rule.argument).c_str());
    } else if (rule.action == "download") {
      auto args = Own(new DownloadStartingArgs());
      download_starting_.Fire(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2DownloadStartingEventArgs*>(args.get()));
      const auto* download = static_cast<DownloadStartingArgs*>(args.get());
      Log(std::string("download ") + rule.argument + " cancel=" + (download->cancel_ ? "1" : "0") +
          " handled=" + (download->handled_ ? "1" : "0"));
    }
  }

  HWND child_;
  ComRef<Settings> settings_;
  std::wstring source_ = L"about:blank";
  std::wstring title_;
  std::wstring last_script_;
  BOOL full_screen_ = FALSE;
  bool console_enabled_ = false;
  std::vector<ComRef<DevToolsReceiver>> receivers_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> title_changed_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_;
  Handlers<ICoreWebView2DownloadStartingEventHandler> download_starting_;
};

// The child window: paints what the view shows.
LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT area;
    GetClientRect(window, &area);
    HBRUSH background = CreateSolidBrush(RGB(0xF4, 0xF6, 0xFB));
    FillRect(dc, &area, background);
    DeleteObject(background);
    auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    std::wstring text = L"stand-in WebView2 runtime\n";
    if (view != nullptr) text += L"address: " + view->Address() + L"\nlast script: " + view->LastScript();
    SetBkMode(dc, TRANSPARENT);
    InflateRect(&area, -8, -8);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_TOP | DT_WORDBREAK);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// ------------------------------------------------------------- controller
class Controller final : public Object<ICoreWebView2Controller> {
 public:
  Controller(HWND parent, HWND child) : parent_(parent), child_(child), view_(Own(new View(child))) {
    SetWindowLongPtrW(child_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view_.get()));
  }
  ~Controller() override { Close(); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { *v = visible_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    Log(std::string("visible ") + (v ? "1" : "0"));
    if (child_ != nullptr) ShowWindow(child_, v ? SW_SHOW : SW_HIDE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* b) override { *b = bounds_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT b) override {
    bounds_ = b;
    char line[96];
    std::snprintf(line, sizeof line, "bounds %ld %ld %ld %ld", b.left, b.top, b.right, b.bottom);
    Log(line);
    if (child_ != nullptr) MoveWindow(child_, b.left, b.top, b.right - b.left, b.bottom - b.top, TRUE);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* f) override { *f = 1.0; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT b, double) override { return put_Bounds(b); }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    Log("focus " + std::to_string(static_cast<int>(reason)));
    if (child_ != nullptr) SetFocus(child_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler*,
                                                      EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* p) override { *p = parent_; return S_OK; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND p) override {
    parent_ = p;
    if (child_ != nullptr) SetParent(child_, p);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Log("parent moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (child_ == nullptr) return S_OK;
    Log("close");
    static_cast<View*>(view_.get())->Detach();
    SetWindowLongPtrW(child_, GWLP_USERDATA, 0);
    DestroyWindow(child_);
    child_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    if (child_ == nullptr) return E_UNEXPECTED;
    *v = view_.get();
    view_->AddRef();
    return S_OK;
  }

 private:
  HWND parent_;
  HWND child_;
  ComRef<View> view_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
};

// ------------------------------------------------------------ environment
class Environment final : public Object<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_INVALIDARG;
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    Log("controller requested");
    auto done = ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler);
    Post([parent, done] {
      if (FailStep(L"controller") || !IsWindow(parent)) {
        done->Invoke(FailStep(L"controller") ? E_FAIL : E_ABORT, nullptr);
        return;
      }
      static bool registered = false;
      if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ViewWindowProc;
        wc.hInstance = g_module;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"NimboStandInView";
        RegisterClassW(&wc);
        registered = true;
      }
      HWND child = CreateWindowExW(0, L"NimboStandInView", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                                   nullptr, g_module, nullptr);
      auto controller = Own(new Controller(parent, child));
      done->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return (*version = CoTaskCopy(L"95.0.1020.44 stand-in")) ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

std::string ReadOption(ICoreWebView2EnvironmentOptions* options,
                       HRESULT (STDMETHODCALLTYPE ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "<error>";
  return nimbo::win32::wv2::TakeCoTaskString(value);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options_unknown,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_INVALIDARG;
  std::string line = std::string("environment check_running=") + (check_running_instance ? "1" : "0") +
                     " kind=" + std::to_string(runtime_kind) + " user_data=" + Narrow(user_data_folder);
  ComRef<ICoreWebView2EnvironmentOptions> options;
  if (options_unknown != nullptr &&
      SUCCEEDED(options_unknown->QueryInterface(__uuidof(ICoreWebView2EnvironmentOptions),
                                                reinterpret_cast<void**>(options.Put())))) {
    BOOL sso = TRUE;
    options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sso);
    line += " target=" + ReadOption(options.get(), &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion) +
            " arguments=[" + ReadOption(options.get(), &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments) +
            "] language=[" + ReadOption(options.get(), &ICoreWebView2EnvironmentOptions::get_Language) +
            "] sso=" + (sso ? "1" : "0");
    // A newer options interface is asked for the way the runtime does; the
    // launcher's object must refuse it.
    static const GUID kNewerOptions = {0xff85c98a, 0x1ba7, 0x4a6b, {0x90, 0xc8, 0x2b, 0x75, 0x2c, 0x89, 0xe9, 0xe2}};
    void* newer = nullptr;
    const HRESULT asked = options_unknown->QueryInterface(kNewerOptions, &newer);
    if (SUCCEEDED(asked) && newer != nullptr) static_cast<IUnknown*>(newer)->Release();
    line += std::string(" newer_options=") + (asked == E_NOINTERFACE ? "refused" : "answered");
  } else {
    line += " options=none";
  }
  Log(line);
  if (user_data_folder != nullptr) CreateDirectoryW(user_data_folder, nullptr);
  auto done = ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(handler);
  Post([done] {
    if (FailStep(L"environment")) {
      done->Invoke(E_FAIL, nullptr);
      return;
    }
    auto environment = Own(new Environment());
    done->Invoke(S_OK, environment.get());
  });
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}
