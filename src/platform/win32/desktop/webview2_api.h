// The part of the WebView2 COM interface set the launcher uses, declared here
// because the toolchain ships no WebView2 header and no SDK may be fetched.
//
// Reference: WebView2 SDK 1.0.1020.30, the release matching the runtime
// version the launcher asks for ("95.0.1020.44"). Every interface below is a
// published one: its id and the order of its methods never change between SDK
// releases, so the layout holds for any runtime from that version on. The
// later interfaces (ICoreWebView2_2 to _4, ICoreWebView2Settings2 and 3) are
// in that SDK too; the launcher asks for them with QueryInterface and goes on
// without them (with a log line) on a runtime that lacks them.
//
// What matters for binary compatibility, and what each declaration keeps
// exactly as the runtime has it:
//  - the interface id (stated with __CRT_UUID_DECL, since mingw ignores
//    __declspec(uuid));
//  - every method slot in order, the methods the launcher never calls
//    included: leaving one out shifts every later slot, which still compiles
//    and then calls the wrong function on a user's machine;
//  - the calling convention (STDMETHODCALLTYPE) and argument types; enums are
//    32-bit, RECT and EventRegistrationToken are passed as the runtime does.
// Interfaces the launcher only names in a signature are forward declarations.
//
// The stand-in runtime of the tests implements these same declarations, so a
// test round trip goes through exactly the slots the real runtime serves.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objidl.h>
#include <oaidl.h>
#include <unknwn.h>
#include <eventtoken.h>

// ---------------------------------------------------------------- enums
// MIDL enums travel as 32-bit integers; only the values the launcher uses
// are named.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  // MoveFocus on ICoreWebView2Controller takes one of these values. The int underlying type keeps
  // the argument 32 bits wide, so the runtime reads the value the launcher passes. PROGRAMMATIC
  // moves focus into the view with no direction. NEXT and PREVIOUS say which side the focus
  // arrives from, as Tab or Shift+Tab would.
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
// CapturePreview takes this format together with an IStream that receives the image. PNG is the
// only format named here, and its value 0 is what crosses the call.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : int {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
};
// Names the kinds of resource a WebResourceRequested filter applies to.
// AddWebResourceRequestedFilter and RemoveWebResourceRequestedFilter take it by value, and ALL is
// 0 here.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
};
// Read back through get_WebErrorStatus on the completed-navigation arguments. Only UNKNOWN is
// named, so any other status reaches the launcher as a bare int that has no name in this header.
enum COREWEBVIEW2_WEB_ERROR_STATUS : int {
  COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN = 0,
};
// The access kind taken by SetVirtualHostNameToFolderMapping on ICoreWebView2_3. DENY is the only
// value named.
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : int {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
};

// ------------------------------------------- named, never called through
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// Each of these names appears in a signature below only as a pointer, so an incomplete type is
// enough to keep the slot and its argument width. Calling into one of them first needs its full
// declaration here, with every method slot in the runtime's order.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2Deferral;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// Declared ahead because handlers, argument objects and the view refer to one another. For
// example, the navigation handlers take an ICoreWebView2* sender before ICoreWebView2 itself is
// defined near the end of the file.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2DevToolsProtocolEventReceivedEventArgs;
struct ICoreWebView2DownloadStartingEventArgs;

// ------------------------------------------------- completion handlers
// 4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  // The std::function behind Callback<this interface> takes exactly these two arguments, because
  // com_util.h deduces them from &Invoke. The environment pointer is an in-parameter borrowed for
  // the call. A handler that keeps it must take its own reference before Invoke returns, as COM
  // rules require. error_code carries the outcome of the asynchronous creation.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Environment* environment) = 0;
};

// 6c4819f3-c9b7-4260-8127-c9f5bde7f68c
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  // Completion of CreateCoreWebView2Controller. The controller pointer follows the same borrowing
  // rule as the environment above. The view itself is then reached through the controller's
  // get_CoreWebView2.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, ICoreWebView2Controller* controller) = 0;
};

// 49511172-cc67-4bca-9923-137112f4c4cc
struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
  // result_json is an LPCWSTR in-parameter that stays the runtime's, so copy its text before
  // returning. Never pass it to TakeCoTaskString, which would free memory the launcher does not
  // own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_json) = 0;
};

// 5c4889f0-5ef6-4c5a-952c-d8f1b92d0574
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : public IUnknown {
  // Same signature as the ExecuteScript handler, but a separate interface with its own id, so each
  // gets its own Callback instantiation. result_json is again borrowed for the call; it is not
  // CoTaskMem for the launcher to free.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, LPCWSTR result_json) = 0;
};

// ------------------------------------------------------ event handlers
// 9adbe429-f36d-432b-9ddc-f8881fbd76e3
struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  // Serves two events: add_NavigationStarting for the top-level document and
  // add_FrameNavigationStarting for frames both take this handler type. The arguments arrive as
  // the same interface either way, so only the registration tells the two apart.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// d33a35bf-1c49-4f98-93ab-006e0533fe1c
struct ICoreWebView2NavigationCompletedEventHandler : public IUnknown {
  // Likewise shared by add_NavigationCompleted and add_FrameNavigationCompleted. The NavigationId
  // in its arguments matches the one reported when the same navigation started.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

// d4c185fe-c81c-4989-97af-2d3fa7ab5651
struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  // Registered with add_NewWindowRequested. Through its arguments the handler can supply its own
  // view or mark the request handled.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// f5f2b923-953e-4042-9f95-f3a118e1afd4 (the arguments object carries nothing)
struct ICoreWebView2DocumentTitleChangedEventHandler : public IUnknown {
  // args is a plain IUnknown* because there is nothing to read from it. The new title comes from
  // sender->get_DocumentTitle, an out string that TakeCoTaskString turns into a std::string and
  // frees.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// e45d98b1-afef-45be-8baf-6c7728867f73 (the arguments object carries nothing)
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler : public IUnknown {
  // As with the title event, the state is read back from the sender, here as a BOOL from
  // get_ContainsFullScreenElement.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};

// e2fda4be-5456-406c-a261-3d452138362c
struct ICoreWebView2DevToolsProtocolEventReceivedEventHandler : public IUnknown {
  // Not registered on the view itself. GetDevToolsProtocolEventReceiver returns a receiver for one
  // event name, and this handler is added there with add_DevToolsProtocolEventReceived.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) = 0;
};

// efedc989-c396-41ca-83f7-07f845a55724 (ICoreWebView2_4's DownloadStarting)
struct ICoreWebView2DownloadStartingEventHandler : public IUnknown {
  // Can only be registered through add_DownloadStarting on ICoreWebView2_4. On a runtime whose
  // view refuses that QueryInterface, this handler cannot be attached at all.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

// ------------------------------------------------------ event arguments
// 5b495469-e119-438a-9b18-7604f25f2e49
struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  // get_Uri hands out a CoTaskMemAlloc'd copy that becomes the caller's. TakeCoTaskString reads
  // and frees it in one step; skipping the free leaks one string per navigation.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  // ICoreWebView2HttpRequestHeaders is only forward-declared. This getter keeps its slot, but the
  // headers object cannot be used through this header.
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  // This interface offers no deferral, so put_Cancel(TRUE) has to be called before the handler's
  // Invoke returns to affect this navigation. get_Cancel reads back the current choice.
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // A 64-bit id shared with the NavigationCompleted arguments of the same navigation. It lets a
  // handler pair a start with its end when several navigations overlap.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) = 0;
};

// 30d68b7d-20d9-4752-a9ca-ec8448fbb5c1
struct ICoreWebView2NavigationCompletedEventArgs : public IUnknown {
  // IsSuccess is FALSE for a failed navigation, and get_WebErrorStatus then gives the reason. Only
  // UNKNOWN has a name in the enum above.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigation_id) = 0;
};

// 34acb11c-fc37-4418-9132-f9c21d1eafb9
struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  // put_Handled(TRUE) tells the runtime not to open its own window for the request, while
  // put_NewWindow hands it a view to load into instead. GetDeferral postpones that choice past
  // Invoke. ICoreWebView2Deferral is only forward-declared, so completing a deferral needs its
  // full declaration here first.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* new_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** new_window) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* user_initiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  // The last slot. Its result type is forward-declared only, so the features cannot be read
  // through this header, but the slot keeps the table at the length the runtime serves.
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};

// e99bbe21-43e9-4544-a732-282764eafa60
struct ICoreWebView2DownloadStartingEventArgs : public IUnknown {
  // The download operation object is only forward-declared here. A handler can steer a download
  // through Cancel, ResultFilePath and Handled on these arguments, but cannot follow its progress.
  virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** download_operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // put_Cancel(TRUE) stops the download. put_Handled(TRUE) suppresses the runtime's own download
  // UI while the download goes on.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // get_ResultFilePath yields a CoTaskMem string for TakeCoTaskString. put_ResultFilePath takes an
  // in-parameter that the launcher keeps owning.
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* result_file_path) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR result_file_path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

// 653c2959-bb3a-4377-8632-b58ada4e66c4
struct ICoreWebView2DevToolsProtocolEventReceivedEventArgs : public IUnknown {
  // The event's parameters as JSON text in a CoTaskMem string the caller frees, so
  // TakeCoTaskString fits here too.
  virtual HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* parameters_json) = 0;
};

// b32ca51a-8371-45e9-9317-af021d080367
struct ICoreWebView2DevToolsProtocolEventReceiver : public IUnknown {
  // The token written here is the only handle for unsubscribing: store it and pass it back by
  // value to remove_DevToolsProtocolEventReceived. The same add/remove pairing holds for every
  // add_ method in this header.
  virtual HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(
      ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DevToolsProtocolEventReceived(EventRegistrationToken token) = 0;
};

// ---------------------------------------------------------- environment
// 2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5. Implemented by the launcher and read
// by the runtime; strings handed out are CoTaskMemAlloc'd and the caller's.
struct ICoreWebView2EnvironmentOptions : public IUnknown {
  // The launcher's implementation answers these getters with CoTaskCopy, whose buffer the runtime
  // then frees; a nullptr from CoTaskCopy means the allocation failed. The object reaches the
  // client entry below as a plain IUnknown*, so the runtime can only get to these methods through
  // QueryInterface for this interface's id.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // The getter through which the runtime learns the minimum browser version the launcher targets.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // Every put_ stays declared so that the getters after it keep their slots, whether or not
  // anything calls it.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// b96d755e-0319-4e92-a296-23436f46a1fc
struct ICoreWebView2Environment : public IUnknown {
  // Creation is asynchronous. A success here only means the request was accepted; the controller
  // arrives later through the handler's Invoke, delivered via the calling thread's message loop,
  // which therefore has to keep running.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent_window, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Kept for its slot. Because it is here, the three methods after it sit at the positions the
  // runtime serves.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason_phrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
  // The version string is CoTaskMem the caller frees, like the other LPWSTR* getters.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// ----------------------------------------------------------- controller
// 4d00c0d1-9434-4eb6-8078-8697a560334f
struct ICoreWebView2Controller : public IUnknown {
  // put_IsVisible(FALSE) hides the view without destroying it, and put_IsVisible(TRUE) shows it
  // again.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  // Bounds travel as a RECT by value, in the parent window's client coordinates. The RECT layout
  // comes from windows.h and matches the runtime's.
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                                          EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Updates bounds and zoom together in one call instead of two separate puts.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  // put_ParentWindow can move the view to another HWND. NotifyParentWindowPositionChanged tells
  // the runtime that the parent moved, so that windows the runtime places relative to it stay in
  // place.
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Close ends the browser content this controller hosts. The view obtained from get_CoreWebView2
  // is no longer usable after it.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The view pointer comes back with a reference the caller owns and must release, as for any COM
  // out-interface.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// ------------------------------------------------------------- settings
// e562e4f0-d7fa-43ac-8d71-c05150499f00
struct ICoreWebView2Settings : public IUnknown {
  // Properties come as get/put pairs in adjacent slots. Swapping the two lines of a pair can still
  // compile, yet a call meant as a write then lands in the getter's slot.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

// ee9a0f68-f46c-4e32-ac23-ef8cac224d2a
struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
  // Reached by QueryInterface on the settings object. Because it derives from
  // ICoreWebView2Settings, its two slots follow put_IsBuiltInErrorPageEnabled, and the base
  // methods stay callable through it.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* user_agent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;
};

// fdb5ab74-af33-4854-84f0-0a631deb5eba (runtimes from 1.0.864.35 on; asked
// for with QueryInterface on the settings object)
struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
  // Inherits Settings2, so one Settings3 pointer also reaches UserAgent. Turning browser
  // accelerator keys off keeps keys such as F5 or Ctrl+F from triggering the browser's own
  // actions.
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;
};

// ----------------------------------------------------------------- view
// 76eceacb-0462-4d94-ac83-423a6793775e
struct ICoreWebView2 : public IUnknown {
  // The settings object returned is a reference the caller owns and releases.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Navigate takes a URI; NavigateToString loads the given HTML text as the document instead.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // The first add_/remove_ pair of the view. From here on, the table mixes subscription pairs with
  // plain methods, and each pair keeps its add_ before its remove_.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                                       EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                                EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // Registers a script that runs at each document creation. The id the runtime reports for it
  // through the completion handler is what RemoveScriptToExecuteOnDocumentCreated takes.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // The script's result arrives as JSON through the ExecuteScript completion handler declared
  // above, after this call has returned.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // PostWebMessageAsJson sends text that the page receives as parsed JSON; PostWebMessageAsString
  // sends it as a plain string.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message_json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  // The method's result comes back as JSON through the completion handler declared above, and
  // parameters_json is itself JSON object text.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method_name, LPCWSTR parameters_json, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* process_id) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can_go_back) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can_go_forward) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  // Returns the receiver for one named protocol event. Its handler is attached with
  // add_DevToolsProtocolEventReceived, declared earlier.
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event_name, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // object is a VARIANT*, the type oaidl.h declares, which is one reason that header is included
  // above.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* contains) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // The const on these by-value parameters is top-level. It changes neither the slot's type nor
  // what the runtime receives.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                                  const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// 9e8f0cf8-e670-4b5e-b2bc-73e061e3184c
struct ICoreWebView2_2 : public ICoreWebView2 {
  // Derives from ICoreWebView2, so its first slot comes straight after
  // remove_WindowCloseRequested. A pointer obtained by QueryInterface for this id can still call
  // every base method.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(
      ICoreWebView2WebResourceResponseReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** cookie_manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

// a0d6df20-3b92-416d-aa0c-437a9c727857
struct ICoreWebView2_3 : public ICoreWebView2_2 {
  // The _3 methods. A runtime without this interface fails the QueryInterface instead of handing
  // out a shorter table.
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* is_suspended) = 0;
  // Maps a host name to a local folder so pages can load its files by URL. access_kind uses the
  // enum above, where only DENY is named.
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR host_name, LPCWSTR folder_path, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access_kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host_name) = 0;
};

// 20d02d59-6df2-42dc-bd06-f98a694b1302 (runtimes from 1.0.902.49 on; asked for
// with QueryInterface on the view)
struct ICoreWebView2_4 : public ICoreWebView2_3 {
  // The FrameCreated pair keeps its two slots even though its handler is only forward-declared.
  // Without them, add_DownloadStarting after it, the only way to register the download handler
  // above, would land in the wrong slot.
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// ------------------------------------------------------- interface ids
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5,
                0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d)
__CRT_UUID_DECL(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27,
                0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c)
__CRT_UUID_DECL(ICoreWebView2ExecuteScriptCompletedHandler, 0x49511172, 0xcc67, 0x4bca, 0x99, 0x23, 0x13, 0x71, 0x12,
                0xf4, 0xc4, 0xcc)
__CRT_UUID_DECL(ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, 0x5c4889f0, 0x5ef6, 0x4c5a, 0x95, 0x2c, 0xd8,
                0xf1, 0xb9, 0x2d, 0x05, 0x74)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventHandler, 0x9adbe429, 0xf36d, 0x432b, 0x9d, 0xdc, 0xf8, 0x88, 0x1f,
                0xbd, 0x76, 0xe3)
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventHandler, 0xd33a35bf, 0x1c49, 0x4f98, 0x93, 0xab, 0x00, 0x6e,
                0x05, 0x33, 0xfe, 0x1c)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventHandler, 0xd4c185fe, 0xc81c, 0x4989, 0x97, 0xaf, 0x2d, 0x3f, 0xa7,
                0xab, 0x56, 0x51)
__CRT_UUID_DECL(ICoreWebView2DocumentTitleChangedEventHandler, 0xf5f2b923, 0x953e, 0x4042, 0x9f, 0x95, 0xf3, 0xa1,
                0x18, 0xe1, 0xaf, 0xd4)
__CRT_UUID_DECL(ICoreWebView2ContainsFullScreenElementChangedEventHandler, 0xe45d98b1, 0xafef, 0x45be, 0x8b, 0xaf,
                0x6c, 0x77, 0x28, 0x86, 0x7f, 0x73)
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceivedEventHandler, 0xe2fda4be, 0x5456, 0x406c, 0xa2, 0x61, 0x3d,
                0x45, 0x21, 0x38, 0x36, 0x2c)
__CRT_UUID_DECL(ICoreWebView2NavigationStartingEventArgs, 0x5b495469, 0xe119, 0x438a, 0x9b, 0x18, 0x76, 0x04, 0xf2,
                0x5f, 0x2e, 0x49)
__CRT_UUID_DECL(ICoreWebView2NavigationCompletedEventArgs, 0x30d68b7d, 0x20d9, 0x4752, 0xa9, 0xca, 0xec, 0x84, 0x48,
                0xfb, 0xb5, 0xc1)
__CRT_UUID_DECL(ICoreWebView2NewWindowRequestedEventArgs, 0x34acb11c, 0xfc37, 0x4418, 0x91, 0x32, 0xf9, 0xc2, 0x1d,
                0x1e, 0xaf, 0xb9)
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceivedEventArgs, 0x653c2959, 0xbb3a, 0x4377, 0x86, 0x32, 0xb5,
                0x8a, 0xda, 0x4e, 0x66, 0xc4)
__CRT_UUID_DECL(ICoreWebView2DevToolsProtocolEventReceiver, 0xb32ca51a, 0x8371, 0x45e9, 0x93, 0x17, 0xaf, 0x02, 0x1d,
                0x08, 0x03, 0x67)
__CRT_UUID_DECL(ICoreWebView2EnvironmentOptions, 0x2fde08a8, 0x1e9a, 0x4766, 0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1,
                0xc5)
__CRT_UUID_DECL(ICoreWebView2Environment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc)
__CRT_UUID_DECL(ICoreWebView2Controller, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f)
__CRT_UUID_DECL(ICoreWebView2Settings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00)
__CRT_UUID_DECL(ICoreWebView2, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e)
__CRT_UUID_DECL(ICoreWebView2Settings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a)
__CRT_UUID_DECL(ICoreWebView2Settings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba)
__CRT_UUID_DECL(ICoreWebView2_2, 0x9e8f0cf8, 0xe670, 0x4b5e, 0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c)
__CRT_UUID_DECL(ICoreWebView2_3, 0xa0d6df20, 0x3b92, 0x416d, 0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57)
__CRT_UUID_DECL(ICoreWebView2_4, 0x20d02d59, 0x6df2, 0x42dc, 0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02)
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventHandler, 0xefedc989, 0xc396, 0x41ca, 0x83, 0xf7, 0x07, 0xf8, 0x45,
                0xa5, 0x57, 0x24)
__CRT_UUID_DECL(ICoreWebView2DownloadStartingEventArgs, 0xe99bbe21, 0x43e9, 0x4544, 0xa7, 0x32, 0x28, 0x27, 0x64,
                0xea, 0xfa, 0x60)

// ------------------------------------------- the runtime's client entry
// The runtime folder's EBWebView\<arch>\EmbeddedBrowserWebView.dll exports
// this function; it is what Microsoft's loader library ends up calling. The
// first argument asks the runtime to look for a browser process already
// running on the same user data folder; the second says how the runtime was
// found (0: an installed Evergreen runtime, 1: a folder given by the caller).
// Calling convention: the platform's COM convention (the x64 one on x64).
enum WebView2RuntimeKind : int { kWebView2RuntimeInstalled = 0, kWebView2RuntimeFromFolder = 1 };
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, WebView2RuntimeKind runtime_kind, PCWSTR user_data_folder,
    IUnknown* environment_options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// The export name passed to GetProcAddress, which takes a narrow string; the result is cast to
// CreateWebViewEnvironmentWithOptionsInternalFn. Environment creation then completes through the
// handler's Invoke, like the other asynchronous calls here.
inline constexpr char kWebView2ClientEntryName[] = "CreateWebViewEnvironmentWithOptionsInternal";
