// The WebView2 host through the real COM calling convention: our loader finds
// the stand-in runtime where a runtime folder keeps its client library, starts
// it through the same entry, and the web-view backend drives it through the
// declared interfaces. Also pins the interface layout slot by slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "browser/console_bridge.h"
#include "platform/fake/fake_platform.h"
#include "platform/win32/desktop/win32_webview.h"

namespace nimbo::win32 {
namespace {

using namespace wv2;

// ------------------------------------------------------------ slot layout
// An object whose every vtable slot records its own index when called, so a
// call through a declared interface method shows which slot it uses.
int g_called_slot = -1;
// Each instantiation is a separate function that stores its own template index, so the slot a call
// lands in is read back from g_called_slot. Only the object pointer is declared as a parameter. It
// returns S_OK so the calling wrapper sees success.
template <int N>
HRESULT STDMETHODCALLTYPE SlotProbe(void*) {
  g_called_slot = N;
  return S_OK;
}
// Expands the index pack into an array whose position i holds the address of SlotProbe<i>, so a
// table position and the value it records agree; for example, position 5 holds SlotProbe<5> and
// records 5.
template <int... N>
constexpr std::array<void*, sizeof...(N)> MakeProbeTable(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&SlotProbe<N>)...};
}
// Laid out like a COM object: its first and only member is the vtable pointer, which is what a
// call through an interface pointer reads before indexing into the table.
struct ProbeObject {
  void* const* vtable;
};
// 80 entries cover the highest slot checked below, 60. A declared method whose slot lies past 79
// would index beyond this table.
const auto kProbeTable = MakeProbeTable(std::make_integer_sequence<int, 80>{});

// Casts the probe object to the given interface so the compiler's own virtual dispatch picks the
// slot from the interface declaration. The slot is reset to -1 first, so a call that never reaches
// a probe leaves -1 and cannot match any expected slot.
template <typename Interface>
int SlotOf(const std::function<void(Interface*)>& call) {
  // Static, so every call with the same interface type reuses one object, and its address stays
  // valid while `call` runs.
  static ProbeObject object{kProbeTable.data()};
  g_called_slot = -1;
  call(reinterpret_cast<Interface*>(&object));
  return g_called_slot;
}

// One row per method. `expected` is the published slot, and `actual` is measured by SlotOf when
// the array is built.
struct SlotCase {
  const char* method;
  int expected;
  int actual;
};

// Every `actual` is computed while the cases array is initialised, before any expectation runs.
// The lambdas pass nullptr or dummy values, because the probes never read their arguments.
TEST(WebView2Layout, MethodsUseTheRuntimesSlots) {
  // Only there to satisfy the signatures of the add_ and remove_ methods; the probes never touch
  // them.
  EventRegistrationToken token{};
  RECT rect{};
  // Slots as published for each interface (IUnknown holds 0 to 2).
  const SlotCase cases[] = {
      {"ICoreWebView2::get_Settings", 3, SlotOf<ICoreWebView2>([](auto* i) { i->get_Settings(nullptr); })},
      {"ICoreWebView2::get_Source", 4, SlotOf<ICoreWebView2>([](auto* i) { i->get_Source(nullptr); })},
      {"ICoreWebView2::Navigate", 5, SlotOf<ICoreWebView2>([](auto* i) { i->Navigate(nullptr); })},
      {"ICoreWebView2::add_NavigationStarting", 7,
       SlotOf<ICoreWebView2>([&](auto* i) { i->add_NavigationStarting(nullptr, &token); })},
      {"ICoreWebView2::add_NavigationCompleted", 15,
       SlotOf<ICoreWebView2>([&](auto* i) { i->add_NavigationCompleted(nullptr, &token); })},
      {"ICoreWebView2::ExecuteScript", 29, SlotOf<ICoreWebView2>([](auto* i) { i->ExecuteScript(nullptr, nullptr); })},
      {"ICoreWebView2::CallDevToolsProtocolMethod", 36,
       SlotOf<ICoreWebView2>([](auto* i) { i->CallDevToolsProtocolMethod(nullptr, nullptr, nullptr); })},
      {"ICoreWebView2::GetDevToolsProtocolEventReceiver", 42,
       SlotOf<ICoreWebView2>([](auto* i) { i->GetDevToolsProtocolEventReceiver(nullptr, nullptr); })},
      {"ICoreWebView2::add_NewWindowRequested", 44,
       SlotOf<ICoreWebView2>([&](auto* i) { i->add_NewWindowRequested(nullptr, &token); })},
      {"ICoreWebView2::add_DocumentTitleChanged", 46,
       SlotOf<ICoreWebView2>([&](auto* i) { i->add_DocumentTitleChanged(nullptr, &token); })},
      {"ICoreWebView2::get_DocumentTitle", 48, SlotOf<ICoreWebView2>([](auto* i) { i->get_DocumentTitle(nullptr); })},
      {"ICoreWebView2::add_ContainsFullScreenElementChanged", 52,
       SlotOf<ICoreWebView2>([&](auto* i) { i->add_ContainsFullScreenElementChanged(nullptr, &token); })},
      {"ICoreWebView2::get_ContainsFullScreenElement", 54,
       SlotOf<ICoreWebView2>([](auto* i) { i->get_ContainsFullScreenElement(nullptr); })},
      {"ICoreWebView2::remove_WindowCloseRequested", 60,
       SlotOf<ICoreWebView2>([&](auto* i) { i->remove_WindowCloseRequested(token); })},
      {"ICoreWebView2Controller::put_IsVisible", 4,
       SlotOf<ICoreWebView2Controller>([](auto* i) { i->put_IsVisible(TRUE); })},
      {"ICoreWebView2Controller::put_Bounds", 6, SlotOf<ICoreWebView2Controller>([&](auto* i) { i->put_Bounds(rect); })},
      {"ICoreWebView2Controller::MoveFocus", 12,
       SlotOf<ICoreWebView2Controller>([](auto* i) { i->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); })},
      {"ICoreWebView2Controller::NotifyParentWindowPositionChanged", 23,
       SlotOf<ICoreWebView2Controller>([](auto* i) { i->NotifyParentWindowPositionChanged(); })},
      {"ICoreWebView2Controller::Close", 24, SlotOf<ICoreWebView2Controller>([](auto* i) { i->Close(); })},
      {"ICoreWebView2Controller::get_CoreWebView2", 25,
       SlotOf<ICoreWebView2Controller>([](auto* i) { i->get_CoreWebView2(nullptr); })},
      {"ICoreWebView2Settings::put_IsZoomControlEnabled", 18,
       SlotOf<ICoreWebView2Settings>([](auto* i) { i->put_IsZoomControlEnabled(FALSE); })},
      {"ICoreWebView2Environment::CreateCoreWebView2Controller", 3,
       SlotOf<ICoreWebView2Environment>([](auto* i) { i->CreateCoreWebView2Controller(nullptr, nullptr); })},
      {"ICoreWebView2Environment::remove_NewBrowserVersionAvailable", 7,
       SlotOf<ICoreWebView2Environment>([&](auto* i) { i->remove_NewBrowserVersionAvailable(token); })},
      {"ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion", 7,
       SlotOf<ICoreWebView2EnvironmentOptions>([](auto* i) { i->get_TargetCompatibleBrowserVersion(nullptr); })},
      {"ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount", 10,
       SlotOf<ICoreWebView2EnvironmentOptions>([](auto* i) { i->put_AllowSingleSignOnUsingOSPrimaryAccount(FALSE); })},
      {"ICoreWebView2NavigationStartingEventArgs::put_Cancel", 8,
       SlotOf<ICoreWebView2NavigationStartingEventArgs>([](auto* i) { i->put_Cancel(FALSE); })},
      {"ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess", 3,
       SlotOf<ICoreWebView2NavigationCompletedEventArgs>([](auto* i) { i->get_IsSuccess(nullptr); })},
      {"ICoreWebView2NewWindowRequestedEventArgs::put_Handled", 6,
       SlotOf<ICoreWebView2NewWindowRequestedEventArgs>([](auto* i) { i->put_Handled(TRUE); })},
      {"ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures", 10,
       SlotOf<ICoreWebView2NewWindowRequestedEventArgs>([](auto* i) { i->get_WindowFeatures(nullptr); })},
      {"ICoreWebView2DevToolsProtocolEventReceiver::remove_DevToolsProtocolEventReceived", 4,
       SlotOf<ICoreWebView2DevToolsProtocolEventReceiver>([&](auto* i) { i->remove_DevToolsProtocolEventReceived(token); })},
      {"ICoreWebView2DevToolsProtocolEventReceivedEventArgs::get_ParameterObjectAsJson", 3,
       SlotOf<ICoreWebView2DevToolsProtocolEventReceivedEventArgs>([](auto* i) { i->get_ParameterObjectAsJson(nullptr); })},
      {"ICoreWebView2CallDevToolsProtocolMethodCompletedHandler::Invoke", 3,
       SlotOf<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>([](auto* i) { i->Invoke(S_OK, nullptr); })},
  };
  // The method name is streamed with the failure, so a wrong slot names the interface method it
  // belongs to.
  for (const SlotCase& c : cases) EXPECT_EQ(c.actual, c.expected) << c.method;
}

// The IUnknown every one-interface object of the host shares (callback
// objects, the environment options, the audio notification bridge).
class ComProbe final : public ComObject<ComProbe, ICoreWebView2ExecuteScriptCompletedHandler> {
 public:
  // Holds a reference to the caller's flag, so the test can watch destruction happen even after
  // the object is gone.
  explicit ComProbe(bool& ended) : ended_(ended) {}
  // Returns S_FALSE rather than the S_OK of the probes, so the test can tell that the slot reaches
  // this override.
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override { return S_FALSE; }

 private:
  // The friend declaration lets the ComObject base reach the private destructor.
  friend class ComObject<ComProbe, ICoreWebView2ExecuteScriptCompletedHandler>;
  // Being private, the destructor cannot be reached by outside code through delete or a stack
  // object, which leaves the final Release as the way the object ends. It sets the caller's flag.
  ~ComProbe() { ended_ = true; }
  bool& ended_;
};

// Checks that QueryInterface answers exactly two IIDs, that each success adds a reference, and
// that the object is destroyed at the release that brings the count to zero.
TEST(ComObjectTest, AnswersItsInterfaceAndIUnknownAndEndsAtTheLastRelease) {
  bool ended = false;
  auto* probe = new ComProbe(ended);
  // Implicit conversion to the one interface; every call below goes through this pointer.
  ICoreWebView2ExecuteScriptCompletedHandler* handler = probe;
  struct QueryCase {
    const char* name;
    IID iid;
    HRESULT result;
  };
  const QueryCase cases[] = {
      {"its interface", __uuidof(ICoreWebView2ExecuteScriptCompletedHandler), S_OK},
      {"IUnknown", __uuidof(IUnknown), S_OK},
      {"another handler interface", __uuidof(ICoreWebView2NavigationCompletedEventHandler), E_NOINTERFACE},
      {"an unrelated interface", __uuidof(ICoreWebView2Settings), E_NOINTERFACE},
  };
  // The count the test expects right after `new`. Each successful query adds one.
  ULONG references = 1;
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a non-null value, so the failing cases prove that QueryInterface writes nullptr
    // instead of leaving the output untouched.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(handler->QueryInterface(c.iid, &out), c.result);
    // Two of the four cases succeed, so `references` ends at 3.
    if (c.result == S_OK) {
      // One object identity, and the answer holds a reference of its own.
      EXPECT_EQ(out, static_cast<void*>(handler));
      ++references;
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // A null output pointer must give E_POINTER, and no reference is counted for it.
  EXPECT_EQ(handler->QueryInterface(__uuidof(IUnknown), nullptr), E_POINTER);
  // AddRef returns the new count: 1 from creation, plus 2 from queries, plus this one, gives 4.
  EXPECT_EQ(handler->AddRef(), references + 1);
  EXPECT_EQ(handler->Invoke(S_OK, nullptr), S_FALSE);  // the derived method in its slot
  // Releases from 4 down, expecting 3, 2, 1. The loop stops while one reference is left, so the
  // object must still exist afterwards.
  for (ULONG left = references + 1; left > 1; --left) EXPECT_EQ(handler->Release(), left - 1);
  EXPECT_FALSE(ended);
  // The last reference: Release must return 0 and run the destructor, which sets `ended`.
  EXPECT_EQ(handler->Release(), 0U);
  EXPECT_TRUE(ended);
}

// Compares each declared interface ID with its published text form. Converting through
// StringFromGUID2 keeps failures readable in the usual braced form.
TEST(WebView2Layout, InterfaceIdsAreTheRuntimes) {
  struct IdCase {
    const char* name;
    GUID actual;
    const wchar_t* expected;
  };
  const IdCase cases[] = {
      {"ICoreWebView2", __uuidof(ICoreWebView2), L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
      {"ICoreWebView2Controller", __uuidof(ICoreWebView2Controller), L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
      {"ICoreWebView2Environment", __uuidof(ICoreWebView2Environment), L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
      {"ICoreWebView2EnvironmentOptions", __uuidof(ICoreWebView2EnvironmentOptions),
       L"{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}"},
      {"ICoreWebView2Settings", __uuidof(ICoreWebView2Settings), L"{E562E4F0-D7FA-43AC-8D71-C05150499F00}"},
      {"environment completed handler", __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
       L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {"controller completed handler", __uuidof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
       L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {"devtools event handler", __uuidof(ICoreWebView2DevToolsProtocolEventReceivedEventHandler),
       L"{E2FDA4BE-5456-406C-A261-3D452138362C}"},
      {"new window args", __uuidof(ICoreWebView2NewWindowRequestedEventArgs), L"{34ACB11C-FC37-4418-9132-F9C21D1EAFB9}"},
  };
  for (const IdCase& c : cases) {
    // 64 characters hold the 38-character braced GUID and its terminator with room to spare.
    wchar_t text[64] = {};
    StringFromGUID2(c.actual, text, 64);
    EXPECT_EQ(std::wstring(text), std::wstring(c.expected)) << c.name;
  }
}

// ------------------------------------------------------------- round trip
std::wstring ModuleFolder() {
  // Path of the running test executable. The folder is everything before the last slash or
  // backslash; without a separator, substr returns the whole string.
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

// Reads the whole file as bytes. A missing file leaves the string empty, so the callers' find()
// returns npos instead of throwing.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Saves a window's client area as a 24-bit BMP (the test artifacts) and
// returns how many different colours it holds.
size_t SaveWindowBitmap(HWND window, const std::filesystem::path& file) {
  // The client rectangle starts at 0,0, so right and bottom are the width and height.
  RECT client{};
  GetClientRect(window, &client);
  const int width = client.right;
  const int height = client.bottom;
  // A window with no client area, such as a minimised one, counts as 0 colours and no file is
  // written.
  if (width <= 0 || height <= 0) return 0;
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A positive height gives a bottom-up DIB, the row order a BMP file expects, so the bits are
  // written unchanged.
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  // A DIB section hands back a direct pointer to its pixels, which the sampling loop reads without
  // GetDIBits.
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // The children (the runtime's view windows) are in the picture too.
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // Makes sure GDI has finished the BitBlt before the pixels are read through the raw pointer.
  GdiFlush();
  // Each 24-bit row is padded to a multiple of 4 bytes. For example, width 641 gives 1923 bytes,
  // which rounds up to 1924.
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t size = stride * static_cast<size_t>(height);
  std::vector<unsigned> colours;
  const auto* pixels = static_cast<const unsigned char*>(bits);
  // Samples every second pixel in both directions, a quarter of the picture, which is enough to
  // tell a blank window from a painted one.
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      const unsigned char* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
      // DIB pixels are stored blue, green, red; the three bytes are packed into one value per
      // colour.
      colours.push_back(p[0] | (p[1] << 8) | (p[2] << 16));
    }
  }
  std::sort(colours.begin(), colours.end());
  // Sorting puts equal colours side by side, so std::unique's new end minus the start is the
  // number of distinct colours.
  const size_t distinct = static_cast<size_t>(std::unique(colours.begin(), colours.end()) - colours.begin());
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // A 24-bit BMP has no colour table, so the pixels start right after the two headers.
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = static_cast<DWORD>(header.bfOffBits + size);
  out.write(reinterpret_cast<const char*>(&header), sizeof header);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof(BITMAPINFOHEADER));
  out.write(static_cast<const char*>(bits), static_cast<std::streamsize>(size));
  // The original bitmap is selected back before the DIB is deleted, because GDI will not delete a
  // bitmap that is still selected into a DC.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return distinct;
}

// NIMBO_ARTIFACTS wins when it is set and fits. GetEnvironmentVariableW returns the required size,
// 1024 or more, when the buffer is too small, and 0 when the variable is unset; both fall back to
// an artifacts folder beside the executable.
std::filesystem::path Artifacts() {
  wchar_t value[1024];
  const DWORD n = GetEnvironmentVariableW(L"NIMBO_ARTIFACTS", value, 1024);
  if (n > 0 && n < 1024) return std::filesystem::path(value);
  return std::filesystem::path(ModuleFolder()) / L"artifacts";
}

// The host window only needs default handling; the web view's own windows are its children.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

// Each test gets a private temporary tree holding a copy of the runtime library, a log and a pages
// file, plus a 640 by 480 host window known as host 7.
class WebView2Host : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id and a per-process counter make the root unique across parallel test processes
    // and across the tests of one run.
    root_ = std::filesystem::path(temp) / (L"nimbo-wv2-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(++counter_));
    // Clears anything left under the same name before the tree is rebuilt.
    std::filesystem::remove_all(root_);
    // The folder is named like a runtime version; the first loader test expects this name as
    // `target=` in the log.
    runtime_ = root_ / L"runtime" / L"95.0.1020.44";
    // ClientLibraryIn gives the place where a runtime folder keeps its client library. The library
    // built beside the test executable is copied there.
    std::filesystem::create_directories(ClientLibraryIn(runtime_).parent_path());
    std::filesystem::copy_file(std::filesystem::path(ModuleFolder()) / L"EmbeddedBrowserWebView.dll",
                               ClientLibraryIn(runtime_));
    log_ = root_ / L"standin.log";
    pages_ = root_ / L"pages.txt";
    // Environment variables are process-wide, so FAIL and OLD are cleared here, and a value set by
    // an earlier test cannot leak into this one.
    SetEnvironmentVariableW(L"NIMBO_STANDIN_LOG", log_.c_str());
    SetEnvironmentVariableW(L"NIMBO_STANDIN_PAGES", pages_.c_str());
    SetEnvironmentVariableW(L"NIMBO_STANDIN_FAIL", nullptr);
    SetEnvironmentVariableW(L"NIMBO_STANDIN_OLD", nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"NimboTestHost";
    // After the first test the class is already registered and this call fails; the existing
    // registration with the same procedure is used instead.
    RegisterClassW(&wc);
    // WS_CLIPCHILDREN keeps the host from painting over the runtime's child windows.
    host_ = CreateWindowExW(0, L"NimboTestHost", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 480,
                            nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(host_, nullptr);
    // Only id 7 maps to the host window. Any other id gets nullptr, which
    // ViewWithoutHostOrEnvironmentIsNotCreated uses with 99.
    webviews_ = std::make_unique<Win32WebViews>([this](platform::HostId id) { return id == 7 ? host_ : nullptr; });
  }

  // Views go before their host window is destroyed. The short pump lets pending messages run
  // before the tree is removed.
  void TearDown() override {
    webviews_.reset();
    if (host_ != nullptr) DestroyWindow(host_);
    Pump([] { return false; }, 50);
    std::error_code ignored;
    // The error_code overload keeps a file that is still locked from throwing out of TearDown.
    std::filesystem::remove_all(root_, ignored);
  }

  // Runs the message loop until `done` holds or the time is up; the runtime
  // answers through it.
  static bool Pump(const std::function<bool()>& done, DWORD limit_ms = 10000) {
    const DWORD start = GetTickCount();
    while (!done()) {
      if (GetTickCount() - start > limit_ms) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // With no handles, this waits up to 10 ms for new input, so the loop does not spin while the
      // runtime is busy.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }

  // Overwrites the rules file named by NIMBO_STANDIN_PAGES. As the tests write them, lines are
  // tab-separated: when (load path or script function), what to match, an action, and its payload.
  void WritePages(const std::string& rules) {
    std::ofstream out(pages_, std::ios::binary);
    out << rules;
  }
  std::string Log() const { return ReadText(log_); }

  // Returns false only when Start refuses at once. Otherwise it pumps until the loader reports
  // either success or an error, so true can still mean initialization failed, which the failure
  // test relies on.
  bool StartLoader(const std::filesystem::path& folder) {
    platform::WebViewEnvironmentOptions options;
    options.browser_executable_folder = folder;
    options.user_data_folder = root_ / L"nimbo_Cache";
    options.loader_dll_path = root_ / L"WebView2Loader.dll";
    options.allow_extensions = true;
    // Extensions are allowed here; the log checks below cover the folder, cache and target values.
    if (!webviews_->Loader().Start(options)) return false;
    auto& loader = webviews_->Loader();
    return Pump([&] { return loader.Initialized() || loader.InitializationError(); });
  }

  // The counter is shared by all fixtures in the process and only grows.
  static inline int counter_ = 0;

 public:
  // Public so that the failure table's lambdas, which receive the fixture as a parameter, can
  // reach the paths and the host.
  std::filesystem::path root_, runtime_, log_, pages_;
  HWND host_ = nullptr;
  std::unique_ptr<Win32WebViews> webviews_;
};

// Starting from an explicit runtime folder must pick that folder's client library and pass the
// cache folder and target version through to the environment.
TEST_F(WebView2Host, LoaderStartsTheRuntimeOfTheGivenFolderWithTheLaunchersOptions) {
  ASSERT_TRUE(StartLoader(runtime_));
  ASSERT_TRUE(webviews_->Loader().Initialized()) << webviews_->Loader().ErrorMessage();
  EXPECT_FALSE(webviews_->Loader().InitializationError());
  EXPECT_EQ(webviews_->Win32Loader().ClientLibrary(), ClientLibraryIn(runtime_));
  const std::string log = Log();
  // The whole options line must appear exactly, including the cache path narrowed to the log's
  // encoding.
  EXPECT_NE(log.find("environment check_running=1 kind=1 user_data=" + Narrow((root_ / L"nimbo_Cache").wstring()) +
                     " target=95.0.1020.44 arguments=[] language=[] sso=0 newer_options=refused"),
            std::string::npos)
      << log;
}

TEST_F(WebView2Host, LoaderFallsBackToTheInstalledRuntimeOfTheClientStateKey) {
  // Writing under HKEY_LOCAL_MACHINE needs administrative rights; without them, the assertion
  // below stops the test. KEY_WOW64_32KEY pins the 32-bit registry view for both the write and the
  // delete.
  const wchar_t* key = L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = runtime_.wstring();
  // The REG_SZ size is in bytes and includes the terminating null: (characters + 1) * 2.
  RegSetValueExW(handle, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  // The given folder does not exist, so a successful start can only come from the registry value.
  const bool started = StartLoader(root_ / L"no-such-folder");
  // The key is deleted before any assertion, so a failure does not leave it behind for later runs.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key, KEY_WOW64_32KEY, 0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(webviews_->Loader().Initialized()) << webviews_->Loader().ErrorMessage();
  // The log's `kind=0` differs from the `kind=1` of the explicit-folder test, showing which path
  // the loader took.
  EXPECT_NE(Log().find("kind=0"), std::string::npos) << Log();
}

// Each failure must end as an initialization error whose message holds the given phrase, never as
// a refused start.
TEST_F(WebView2Host, LoaderReportsEachFailureAsAnInitializationError) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(WebView2Host&)> prepare;
    const char* message_part;
  };
  const Case cases[] = {
      {"no runtime anywhere", [](WebView2Host& t) { return t.root_ / L"missing"; }, "could not be found"},
      {"client library is not a library",
       [](WebView2Host& t) {
         // Plain text stands where the client library should be, so the file is found but cannot
         // be loaded.
         const auto folder = t.root_ / L"broken";
         std::filesystem::create_directories(ClientLibraryIn(folder).parent_path());
         std::ofstream(ClientLibraryIn(folder), std::ios::binary) << "not a PE image";
         return folder;
       },
       "could not be loaded"},
      {"runtime refuses the environment",
       [](WebView2Host& t) {
         // Asks the runtime library to refuse environment creation; it is cleared again at the end
         // of each case.
         SetEnvironmentVariableW(L"NIMBO_STANDIN_FAIL", L"environment");
         return t.runtime_;
       },
       "environment could not be created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Win32WebViews per case, so the loader state of the previous case does not carry
    // over. Here every id maps to the host.
    webviews_ = std::make_unique<Win32WebViews>([this](platform::HostId) { return host_; });
    const std::filesystem::path folder = c.prepare(*this);
    ASSERT_TRUE(StartLoader(folder));
    EXPECT_FALSE(webviews_->Loader().Initialized());
    EXPECT_TRUE(webviews_->Loader().InitializationError());
    EXPECT_NE(webviews_->Loader().ErrorMessage().find(c.message_part), std::string::npos)
        << webviews_->Loader().ErrorMessage();
    SetEnvironmentVariableW(L"NIMBO_STANDIN_FAIL", nullptr);
  }
}

// Everything a view reports through its events, collected for the assertions.
struct Recorded {
  bool created = false;
  std::string init_error;
  std::vector<std::string> starting;
  // Counts successful completions only; failed ones add 0.
  int completed = 0;
  int titles = 0;
  std::vector<std::string> new_windows;
  int full_screen_changes = 0;
  std::vector<std::pair<int, std::string>> devtools_events;
  // Pairs of execution id and result code, in completion order.
  std::vector<std::pair<int, std::int32_t>> methods;
};

// Each lambda captures `r` by reference, so the Recorded object must outlive any view that uses
// these events.
platform::WebViewEvents RecordInto(Recorded& r) {
  platform::WebViewEvents e;
  e.on_created = [&r] { r.created = true; };
  e.on_initialization_error = [&r](const std::string& m) { r.init_error = m; };
  e.on_navigation_starting = [&r](const std::string& url) { r.starting.push_back(url); };
  e.on_navigation_completed = [&r](bool ok) { r.completed += ok ? 1 : 0; };
  e.on_document_title_changed = [&r] { ++r.titles; };
  e.on_new_window_requested = [&r](const std::string& url, bool& handled) {
    r.new_windows.push_back(url);
    // Always claims the request; the runtime's log then shows handled=1.
    handled = true;
  };
  e.on_contains_full_screen_element_changed = [&r] { ++r.full_screen_changes; };
  e.on_devtools_event = [&r](int id, const std::string& json) { r.devtools_events.emplace_back(id, json); };
  e.on_devtools_method_completed = [&r](int id, std::int32_t code, const std::string&) {
    r.methods.emplace_back(id, code);
  };
  return e;
}

// A full view lifetime: creation, DevTools calls and events, a new-window request, a script, a
// full-screen element, settings, bounds and close, all checked against the runtime's log.
TEST_F(WebView2Host, ViewRoundTripThroughTheRuntimesInterfaces) {
  // The portal page sends a console message and a new-window request, the video page a full-screen
  // element, and fn_load answers with a console message.
  WritePages(
      "load\t/portal\tconsole\t{\"command\":\"open\",\"param\":\"soundboost\"}\n"
      "load\t/portal\tnewwindow\thttps://example.test/event\n"
      "load\t/video\tfullscreen\t1\n"
      "script\tfn_load\tconsole\t{\"command\":\"loaded\"}\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  auto view = webviews_->CreateView(7, "title", RecordInto(r));
  // Navigate before CreateBrowser has nothing to drive and returns false.
  EXPECT_FALSE(view->Navigate("http://127.0.0.1:9/early"));  // nothing before the browser exists
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/title"));
  // Both creation and the first successful navigation must arrive. On a timeout, any
  // initialization error is printed.
  ASSERT_TRUE(Pump([&] { return r.created && r.completed >= 1; })) << r.init_error;
  EXPECT_TRUE(view->Created());
  EXPECT_EQ(view->Source(), "http://127.0.0.1:9/title");
  // The expected title is the page address itself.
  EXPECT_EQ(view->DocumentTitle(), "http://127.0.0.1:9/title");
  ASSERT_EQ(r.starting.size(), 1u);
  EXPECT_EQ(r.starting[0], "http://127.0.0.1:9/title");
  EXPECT_GE(r.titles, 1);

  // The console bridge's two calls: enable with execution id 1, then the event.
  ASSERT_TRUE(view->CallDevToolsProtocolMethod("Console.enable", "{}", 1));
  ASSERT_TRUE(Pump([&] { return !r.methods.empty(); }));
  EXPECT_EQ(r.methods[0], std::make_pair(1, std::int32_t{0}));
  ASSERT_TRUE(view->SubscribeToDevToolsProtocolEvent("Console.messageAdded", 2));
  // An unknown method still completes, with its id and a negative code.
  ASSERT_TRUE(view->CallDevToolsProtocolMethod("Console.nonsense", "{}", 5));
  ASSERT_TRUE(Pump([&] { return r.methods.size() >= 2; }));
  EXPECT_EQ(r.methods[1].first, 5);
  EXPECT_LT(r.methods[1].second, 0);  // a failure code reaches the program

  ASSERT_TRUE(view->Navigate("http://127.0.0.1:9/portal"));
  ASSERT_TRUE(Pump([&] { return !r.devtools_events.empty() && !r.new_windows.empty(); }));
  // Events carry the subscription id given to SubscribeToDevToolsProtocolEvent, here 2.
  EXPECT_EQ(r.devtools_events[0].first, 2);
  // The page's JSON arrives escaped inside the event's parameters, next to the address of the page
  // that sent it.
  EXPECT_NE(r.devtools_events[0].second.find(R"(\"command\":\"open\")"), std::string::npos)
      << r.devtools_events[0].second;
  EXPECT_NE(r.devtools_events[0].second.find(R"("url":"http://127.0.0.1:9/portal")"), std::string::npos);
  EXPECT_EQ(r.new_windows[0], "https://example.test/event");
  // The runtime logs the handled flag only after the handler returns, so the test waits for the
  // log line.
  ASSERT_TRUE(Pump([&] { return Log().find("newwindow https://example.test/event handled=1") != std::string::npos; }))
      << Log();

  // ExecuteScript is fire and forget; the page's answer comes as a console message.
  ASSERT_TRUE(view->ExecuteScript("fn_load('sound');"));
  ASSERT_TRUE(Pump([&] { return r.devtools_events.size() >= 2; }));
  EXPECT_NE(r.devtools_events[1].second.find("loaded"), std::string::npos);
  EXPECT_NE(Log().find("script fn_load('sound');"), std::string::npos);
  // The stand-in paints the address and the last script into its window.
  ShowWindow(host_, SW_SHOW);
  Pump([] { return false; }, 300);
  EXPECT_GT(SaveWindowBitmap(host_, Artifacts() / L"win32-webview2-round-trip.bmp"), 2u);

  EXPECT_FALSE(view->ContainsFullScreenElement());
  ASSERT_TRUE(view->Navigate("http://127.0.0.1:9/video"));
  // The full-screen change event comes asynchronously, after the video page loads.
  ASSERT_TRUE(Pump([&] { return r.full_screen_changes >= 1; }));
  EXPECT_TRUE(view->ContainsFullScreenElement());

  view->SetZoomControlEnabled(false);
  view->NotifyParentWindowPositionChanged();
  // The host is resized first; UpdateHostSize must then pass the new client rectangle to the
  // runtime as bounds.
  SetWindowPos(host_, nullptr, 0, 0, 500, 400, SWP_NOZORDER | SWP_NOMOVE);
  view->UpdateHostSize();
  RECT client{};
  GetClientRect(host_, &client);
  const std::string log = Log();
  EXPECT_NE(log.find("setting IsZoomControlEnabled 0"), std::string::npos) << log;
  EXPECT_NE(log.find("parent moved"), std::string::npos);
  EXPECT_NE(log.find("bounds 0 0 " + std::to_string(client.right) + " " + std::to_string(client.bottom)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("visible 1"), std::string::npos);
  // Destroying the view must close the runtime side, which shows as `close` in the log.
  view.reset();
  EXPECT_NE(Log().find("close"), std::string::npos);
}

// The program's console bridge on the WebView2 backend, as the shell wires
// it: "Console.enable" (execution id 1), then the "Console.messageAdded"
// subscription; a command counts only from a page of the service.
TEST_F(WebView2Host, ConsoleBridgeTakesCommandsOnlyFromTheServicesPages) {
  // The FakePlatform collects the debug log the program logic writes.
  nimbo::fake::FakePlatform fake;  // the debug log of the program logic
  // Three pages: a command from a service page, a command from another page, and a message that is
  // not a command.
  WritePages(
      "load\t/portal/index.html\tconsole\t{\"command\":\"soundbooster\"}\n"
      "load\t/elsewhere.html\tconsole\t{\"command\":\"close\"}\n"
      "load\t/portal/index.html\tconsole\tnot a command\n");
  ASSERT_TRUE(StartLoader(runtime_));
  browser::ServiceOrigins origins;
  // Only pages under this origin count as the service.
  origins.Add("http://127.0.0.1:9");
  std::vector<std::string> commands;
  // The bridge hands accepted commands to the first callback and asks the second whether a page
  // URL belongs to the service.
  browser::ConsoleBridge bridge(
      "Nimbo", [&](const std::string& command) { commands.push_back(command); },
      [&](std::string_view url) { return origins.Contains(url); });
  platform::WebViewEvents events;
  events.on_created = [&] { bridge.OnAfterCreated(); };
  events.on_devtools_method_completed = [&](int id, std::int32_t code, const std::string& json) {
    bridge.OnMethodCompleted(id, code, json);
  };
  events.on_devtools_event = [&](int id, const std::string& json) { bridge.OnEvent(id, json); };
  auto view = webviews_->CreateView(7, "title", std::move(events));
  // Attached before CreateBrowser, so OnAfterCreated can already issue Console.enable through the
  // view.
  bridge.Attach(view.get());
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/portal/index.html"));
  ASSERT_TRUE(Pump([&] { return !commands.empty(); })) << Log();
  // Only the well-formed command from a service page gets through.
  EXPECT_EQ(commands, std::vector<std::string>{R"({"command":"soundbooster"})"});
  const std::string log = Log();
  EXPECT_NE(log.find("devtools Console.enable {}"), std::string::npos);
  // Console.enable must be logged before the subscription.
  EXPECT_LT(log.find("devtools Console.enable {}"), log.find("subscribe Console.messageAdded"));
  ASSERT_TRUE(view->Navigate("http://127.0.0.2:9/elsewhere.html"));
  // Waits until the runtime has sent the foreign command, then pumps 200 ms more so a late
  // delivery would still have been counted.
  ASSERT_TRUE(Pump([&] { return Log().find(R"(console {"command":"close"})") != std::string::npos; }));
  Pump([] { return false; }, 200);
  EXPECT_EQ(commands.size(), 1u);  // the foreign page's "close" was dropped
  bridge.Attach(nullptr);
}

// Without a Console.enable call, the runtime drops the page's console message, and no DevTools
// event reaches the program.
TEST_F(WebView2Host, ConsoleMessagesWaitForConsoleEnable) {
  WritePages("load\t/portal\tconsole\t{\"command\":\"early\"}\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  auto view = webviews_->CreateView(7, "card", RecordInto(r));
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/portal"));
  ASSERT_TRUE(Pump([&] { return Log().find("console dropped") != std::string::npos; })) << Log();
  EXPECT_TRUE(r.devtools_events.empty());
}

TEST_F(WebView2Host, NewWindowRequestsOfAViewWithoutHandlerKeepTheRuntimesBehaviour) {
  WritePages("load\t/title\tnewwindow\thttps://example.test/popup\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  platform::WebViewEvents events = RecordInto(r);
  // With no handler, the view must leave the request unhandled (handled=0), so the runtime keeps
  // its own behaviour.
  events.on_new_window_requested = nullptr;  // as the title view
  auto view = webviews_->CreateView(7, "title", std::move(events));
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/title"));
  ASSERT_TRUE(Pump([&] { return Log().find("newwindow https://example.test/popup") != std::string::npos; }))
      << Log();
  EXPECT_NE(Log().find("newwindow https://example.test/popup handled=0"), std::string::npos) << Log();
}

TEST_F(WebView2Host, ControllerFailureIsReportedToTheView) {
  ASSERT_TRUE(StartLoader(runtime_));
  // Set after the loader has started, so only controller creation fails.
  SetEnvironmentVariableW(L"NIMBO_STANDIN_FAIL", L"controller");
  Recorded r;
  auto view = webviews_->CreateView(7, "card", RecordInto(r));
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/portal"));
  // The controller error arrives asynchronously through on_initialization_error.
  ASSERT_TRUE(Pump([&] { return !r.init_error.empty(); }));
  EXPECT_FALSE(view->Created());
  EXPECT_FALSE(r.created);
  SetEnvironmentVariableW(L"NIMBO_STANDIN_FAIL", nullptr);
}

TEST_F(WebView2Host, ViewWithoutHostOrEnvironmentIsNotCreated) {
  Recorded r;
  // Before the loader has started there is no environment, so creation is refused at once.
  auto before_start = webviews_->CreateView(7, "card", RecordInto(r));
  EXPECT_FALSE(before_start->CreateBrowser("http://127.0.0.1:9/"));
  ASSERT_TRUE(StartLoader(runtime_));
  // Id 99 maps to no host window.
  auto no_host = webviews_->CreateView(99, "card", RecordInto(r));
  EXPECT_FALSE(no_host->CreateBrowser("http://127.0.0.1:9/"));
}

// The views of a release build: the browser's tools off through the
// runtime's settings, downloads cancelled as they start, navigations the
// program refuses cancelled, and the console bridge's DevTools protocol calls
// still answered.
TEST_F(WebView2Host, BrowserToolsOffReachTheRuntimeAndDownloadsAreCancelled) {
  WritePages(
      "load\t/portal\tdownload\thttps://example.test/setup.exe\n"
      "load\t/portal\tconsole\t{\"command\":\"ott\"}\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  std::vector<std::string> notes;
  platform::WebViewEvents events = RecordInto(r);
  // A prefix test: rfind with position 0 only matches at the start, so only addresses starting
  // with "http" are allowed.
  events.allow_navigation = [](const std::string& url) { return url.rfind("http", 0) == 0; };
  events.on_log = [&](const std::string& line) { notes.push_back(line); };
  auto view = webviews_->CreateView(7, "card", std::move(events));
  // Set before creation; the settings must reach the runtime before the first navigation, as the
  // order check below shows.
  view->SetBrowserToolsEnabled(false);  // before creation, as the frames do
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/title"));
  ASSERT_TRUE(Pump([&] { return r.created && r.completed >= 1; })) << r.init_error;
  std::string log = Log();
  for (const char* line : {"setting AreDevToolsEnabled 0", "setting AreDefaultContextMenusEnabled 0",
                           "setting AreBrowserAcceleratorKeysEnabled 0"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The settings are in place before the first page loads.
  EXPECT_LT(log.find("setting AreDevToolsEnabled 0"), log.find("navigate http://127.0.0.1:9/title"));

  ASSERT_TRUE(view->CallDevToolsProtocolMethod("Console.enable", "{}", 1));
  ASSERT_TRUE(Pump([&] { return !r.methods.empty(); }));
  EXPECT_EQ(r.methods[0], std::make_pair(1, std::int32_t{0}));
  ASSERT_TRUE(view->SubscribeToDevToolsProtocolEvent("Console.messageAdded", 2));
  ASSERT_TRUE(view->Navigate("http://127.0.0.1:9/portal"));
  ASSERT_TRUE(Pump([&] { return !r.devtools_events.empty(); })) << Log();
  ASSERT_TRUE(Pump([&] { return Log().find("download https://example.test/setup.exe") != std::string::npos; }));
  // With the tools off, the download must be both cancelled and handled.
  EXPECT_NE(Log().find("download https://example.test/setup.exe cancel=1 handled=1"), std::string::npos) << Log();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "WebView2 card : download cancelled"), notes.end());

  // A scheme the program refuses never starts: cancelled, and no
  // on_navigation_starting for it.
  const std::size_t starts = r.starting.size();
  ASSERT_TRUE(view->Navigate("ms-settings:privacy"));
  ASSERT_TRUE(Pump([&] { return Log().find("navigation cancelled ms-settings:privacy") != std::string::npos; }))
      << Log();
  EXPECT_EQ(r.starting.size(), starts);
  // The refused navigation leaves the previous page as the source.
  EXPECT_EQ(view->Source(), "http://127.0.0.1:9/portal");

  // Turned on again (a test build's default), the runtime hears it at once.
  view->SetBrowserToolsEnabled(true);
  log = Log();
  EXPECT_NE(log.find("setting AreDevToolsEnabled 1"), std::string::npos) << log;
  EXPECT_NE(log.find("setting AreBrowserAcceleratorKeysEnabled 1"), std::string::npos) << log;
}

// With the tools left at their default, downloads are neither cancelled nor handled, and no
// AreDevToolsEnabled setting is written at all.
TEST_F(WebView2Host, WithTheToolsOnDownloadsAreTheRuntimesOwn) {
  WritePages("load\t/files\tdownload\thttps://example.test/a.zip\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  auto view = webviews_->CreateView(7, "card", RecordInto(r));
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/files"));
  ASSERT_TRUE(Pump([&] { return Log().find("download https://example.test/a.zip") != std::string::npos; })) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("download https://example.test/a.zip cancel=0 handled=0"), std::string::npos) << log;
  EXPECT_EQ(log.find("setting AreDevToolsEnabled"), std::string::npos) << log;
}

// A runtime older than ICoreWebView2Settings3 and ICoreWebView2_4: the
// DevTools window and the context menu still go off; what cannot is logged.
TEST_F(WebView2Host, AnOlderRuntimeWithoutTheLaterInterfacesIsNamedInTheLog) {
  // Makes the runtime act as one without the later settings and web view interfaces.
  SetEnvironmentVariableW(L"NIMBO_STANDIN_OLD", L"1");
  WritePages("load\t/files\tdownload\thttps://example.test/a.zip\n");
  ASSERT_TRUE(StartLoader(runtime_));
  Recorded r;
  std::vector<std::string> notes;
  platform::WebViewEvents events = RecordInto(r);
  events.on_log = [&](const std::string& line) { notes.push_back(line); };
  auto view = webviews_->CreateView(7, "title", std::move(events));
  view->SetBrowserToolsEnabled(false);
  ASSERT_TRUE(view->CreateBrowser("http://127.0.0.1:9/files"));
  ASSERT_TRUE(Pump([&] { return Log().find("download https://example.test/a.zip") != std::string::npos; })) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("setting AreDevToolsEnabled 0"), std::string::npos) << log;
  EXPECT_NE(log.find("setting AreDefaultContextMenusEnabled 0"), std::string::npos) << log;
  // No accelerator-key setting is written, because the interface that carries it is missing.
  EXPECT_EQ(log.find("setting AreBrowserAcceleratorKeysEnabled"), std::string::npos) << log;
  // Each missing interface is named in a note through on_log, prefixed with the view's name.
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "WebView2 title : the runtime has no ICoreWebView2Settings3; the browser's accelerator keys "
                      "stay on"),
            notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(),
                      "WebView2 title : the runtime has no ICoreWebView2_4; downloads are not intercepted"),
            notes.end());
  // Cleared, so later tests in the process see a full runtime.
  SetEnvironmentVariableW(L"NIMBO_STANDIN_OLD", nullptr);
}

}  // namespace
}  // namespace nimbo::win32
