// The binary contract of our WebView2 declarations, checked against the
// published SDK rather than against our own stand-in runtime (which is built
// from the same declarations, so a wrong id or a missing method would pass
// every round trip through it and fail only on a user's machine).
//
// The expected values below are written down from the public SDK header
// WebView2.h (the interface ids of its MIDL_INTERFACE declarations, the slot
// of a method = its position in the interface's C vtable, IUnknown's three
// methods being slots 0 to 2). These interfaces are published ones, frozen
// since their first release, so SDK 1.0.1020.30 (the version our header
// names) and every later SDK carry the same values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/desktop/webview2_api.h"

namespace {

// IidText prints a GUID as five lowercase hex groups of 8, 4, 4, 4 and 12 digits, the form of the
// published strings below, so the id check is a plain string comparison. Data1 fills the first
// group and Data2 and Data3 the next two. The first two Data4 bytes form the fourth group and its
// remaining six the last.
std::string IidText(const GUID& id) {
  // The widest output is 32 hex digits plus 4 dashes, 36 characters, so with the terminating null
  // it fits in 40. snprintf would truncate rather than write past the buffer.
  char text[40];
  // Data1 is cast to unsigned long to match %08lx. The 16-bit and 8-bit fields are promoted to
  // int, which %x reads, and the zero padding keeps each group at its fixed width.
  std::snprintf(text, sizeof(text), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  // The char array converts to std::string here, so the caller gets an owned copy and the local
  // buffer can go out of scope.
  return text;
}

// The vtable slot a virtual method occupies, read from the pointer to it.
// mingw-w64's g++ follows the Itanium C++ ABI: a pointer to a virtual member
// function holds 1 + the method's byte offset in the vtable (odd, unlike an
// address), then the this-adjustment.
template <typename Method>
int SlotOf(Method method) {
  // The two-word layout of 1 + offset followed by the this-adjustment is what the memcpy below
  // relies on. Any other size stops the build here rather than misreading bytes.
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t), "an Itanium ABI pointer to member function");
  std::uintptr_t words[2];
  // memcpy reads the member pointer's object representation as two plain words, with no cast
  // between unrelated types.
  std::memcpy(words, &method, sizeof(words));
  // Only a virtual method's first word is odd. An even word is the address of a non-virtual
  // function, which has no slot.
  if ((words[0] & 1) == 0) {
    // A -1 never equals a published slot, so a method declared non-virtual fails its check and
    // shows -1 as the declared value.
    return -1;  // not a virtual method
  }
  // For example, on 64-bit a method in slot 4 sits at byte offset 32, so the word holds 33 and (33
  // - 1) / 8 = 4. On 32-bit the offset is 16, the word 17, and (17 - 1) / 4 is again 4.
  return static_cast<int>((words[0] - 1) / sizeof(void*));
}

// Slot pairs one method's slot in our declaration, read by SlotOf at table-building time, with the
// number taken from the SDK header.
struct Slot {
  const char* method;
  // It is -1 when the member is not virtual.
  int declared;   // the slot in our declaration
  int published;  // the slot in the SDK header
};

// Interface holds one interface's expected binary contract: its id and the slots of the methods
// listed for it.
struct Interface {
  const char* name;
  // declared_iid is __uuidof of our declaration run through IidText, so it is text in the same
  // format as published_iid.
  std::string declared_iid;
  const char* published_iid;
  // Only the methods listed here are checked. A method left out of this list can sit in any slot
  // without failing a test.
  std::vector<Slot> slots;
};

// Iid turns the id attached to T by __uuidof into the same text form as the published strings.
template <typename T>
std::string Iid() {
  // Iid turns the id attached to T by __uuidof into the same text form as the published strings.
  return IidText(__uuidof(T));
}

// Interfaces builds the whole table on every call, and both table-driven tests call it. Each Iid
// and SlotOf therefore runs while the vector is built, and the tests only compare numbers and
// strings. The using aliases only shorten the member pointers below.
std::vector<Interface> Interfaces() {
  using Env = ICoreWebView2Environment;
  using Ctl = ICoreWebView2Controller;
  using View = ICoreWebView2;
  using Set = ICoreWebView2Settings;
  using Opt = ICoreWebView2EnvironmentOptions;
  using Start = ICoreWebView2NavigationStartingEventArgs;
  using Done = ICoreWebView2NavigationCompletedEventArgs;
  using NewWin = ICoreWebView2NewWindowRequestedEventArgs;
  using DevArgs = ICoreWebView2DevToolsProtocolEventReceivedEventArgs;
  using Receiver = ICoreWebView2DevToolsProtocolEventReceiver;
  using View2 = ICoreWebView2_2;
  using View3 = ICoreWebView2_3;
  using View4 = ICoreWebView2_4;
  using Set2 = ICoreWebView2Settings2;
  using Set3 = ICoreWebView2Settings3;
  using Download = ICoreWebView2DownloadStartingEventArgs;
  // Derived interfaces keep counting from their base's last slot. ICoreWebView2Settings2 starts at
  // 21, after ICoreWebView2Settings' slot 20. The "through it" entries take an inherited method
  // through the derived type and expect its base slot, here get_Settings at 3 and
  // put_AreDevToolsEnabled at 12. This checks that inheritance, not a redeclaration, puts it
  // there. Every handler's Invoke expects slot 3, directly after IUnknown's three methods.
  return {
      // The later views continue ICoreWebView2's vtable (its last slot is 60).
      {"ICoreWebView2_2",
       Iid<View2>(),
       "9e8f0cf8-e670-4b5e-b2bc-73e061e3184c",
       {{"add_WebResourceResponseReceived", SlotOf(&View2::add_WebResourceResponseReceived), 61},
        {"NavigateWithWebResourceRequest", SlotOf(&View2::NavigateWithWebResourceRequest), 63},
        {"get_CookieManager", SlotOf(&View2::get_CookieManager), 66},
        {"get_Environment", SlotOf(&View2::get_Environment), 67}}},
      {"ICoreWebView2_3",
       Iid<View3>(),
       "a0d6df20-3b92-416d-aa0c-437a9c727857",
       {{"TrySuspend", SlotOf(&View3::TrySuspend), 68},
        {"SetVirtualHostNameToFolderMapping", SlotOf(&View3::SetVirtualHostNameToFolderMapping), 71},
        {"ClearVirtualHostNameToFolderMapping", SlotOf(&View3::ClearVirtualHostNameToFolderMapping), 72}}},
      {"ICoreWebView2_4",
       Iid<View4>(),
       "20d02d59-6df2-42dc-bd06-f98a694b1302",
       {{"add_FrameCreated", SlotOf(&View4::add_FrameCreated), 73},
        {"add_DownloadStarting", SlotOf(&View4::add_DownloadStarting), 75},
        {"remove_DownloadStarting", SlotOf(&View4::remove_DownloadStarting), 76},
        {"ICoreWebView2::get_Settings through it", SlotOf(&View4::get_Settings), 3}}},
      {"ICoreWebView2Settings2",
       Iid<Set2>(),
       "ee9a0f68-f46c-4e32-ac23-ef8cac224d2a",
       {{"get_UserAgent", SlotOf(&Set2::get_UserAgent), 21}, {"put_UserAgent", SlotOf(&Set2::put_UserAgent), 22}}},
      {"ICoreWebView2Settings3",
       Iid<Set3>(),
       "fdb5ab74-af33-4854-84f0-0a631deb5eba",
       {{"get_AreBrowserAcceleratorKeysEnabled", SlotOf(&Set3::get_AreBrowserAcceleratorKeysEnabled), 23},
        {"put_AreBrowserAcceleratorKeysEnabled", SlotOf(&Set3::put_AreBrowserAcceleratorKeysEnabled), 24},
        {"ICoreWebView2Settings::put_AreDevToolsEnabled through it", SlotOf(&Set3::put_AreDevToolsEnabled), 12}}},
      {"ICoreWebView2DownloadStartingEventArgs",
       Iid<Download>(),
       "e99bbe21-43e9-4544-a732-282764eafa60",
       {{"get_DownloadOperation", SlotOf(&Download::get_DownloadOperation), 3},
        {"put_Cancel", SlotOf(&Download::put_Cancel), 5},
        {"put_ResultFilePath", SlotOf(&Download::put_ResultFilePath), 7},
        {"put_Handled", SlotOf(&Download::put_Handled), 9},
        {"GetDeferral", SlotOf(&Download::GetDeferral), 10}}},
      {"ICoreWebView2DownloadStartingEventHandler",
       Iid<ICoreWebView2DownloadStartingEventHandler>(),
       "efedc989-c396-41ca-83f7-07f845a55724",
       {{"Invoke", SlotOf(&ICoreWebView2DownloadStartingEventHandler::Invoke), 3}}},
      {"ICoreWebView2",
       Iid<View>(),
       "76eceacb-0462-4d94-ac83-423a6793775e",
       {{"get_Settings", SlotOf(&View::get_Settings), 3},
        {"Navigate", SlotOf(&View::Navigate), 5},
        {"add_NavigationCompleted", SlotOf(&View::add_NavigationCompleted), 15},
        {"ExecuteScript", SlotOf(&View::ExecuteScript), 29},
        {"CallDevToolsProtocolMethod", SlotOf(&View::CallDevToolsProtocolMethod), 36},
        {"GetDevToolsProtocolEventReceiver", SlotOf(&View::GetDevToolsProtocolEventReceiver), 42},
        {"add_NewWindowRequested", SlotOf(&View::add_NewWindowRequested), 44},
        {"get_DocumentTitle", SlotOf(&View::get_DocumentTitle), 48},
        {"get_ContainsFullScreenElement", SlotOf(&View::get_ContainsFullScreenElement), 54},
        {"remove_WindowCloseRequested", SlotOf(&View::remove_WindowCloseRequested), 60}}},
      {"ICoreWebView2Controller",
       Iid<Ctl>(),
       "4d00c0d1-9434-4eb6-8078-8697a560334f",
       {{"put_IsVisible", SlotOf(&Ctl::put_IsVisible), 4},
        {"put_Bounds", SlotOf(&Ctl::put_Bounds), 6},
        {"MoveFocus", SlotOf(&Ctl::MoveFocus), 12},
        {"Close", SlotOf(&Ctl::Close), 24},
        {"get_CoreWebView2", SlotOf(&Ctl::get_CoreWebView2), 25}}},
      {"ICoreWebView2Environment",
       Iid<Env>(),
       "b96d755e-0319-4e92-a296-23436f46a1fc",
       {{"CreateCoreWebView2Controller", SlotOf(&Env::CreateCoreWebView2Controller), 3},
        {"get_BrowserVersionString", SlotOf(&Env::get_BrowserVersionString), 5},
        {"remove_NewBrowserVersionAvailable", SlotOf(&Env::remove_NewBrowserVersionAvailable), 7}}},
      {"ICoreWebView2Settings",
       Iid<Set>(),
       "e562e4f0-d7fa-43ac-8d71-c05150499f00",
       {{"put_IsScriptEnabled", SlotOf(&Set::put_IsScriptEnabled), 4},
        {"put_AreDevToolsEnabled", SlotOf(&Set::put_AreDevToolsEnabled), 12},
        {"put_AreDefaultContextMenusEnabled", SlotOf(&Set::put_AreDefaultContextMenusEnabled), 14},
        {"put_IsBuiltInErrorPageEnabled", SlotOf(&Set::put_IsBuiltInErrorPageEnabled), 20}}},
      {"ICoreWebView2EnvironmentOptions",
       Iid<Opt>(),
       "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5",
       {{"get_AdditionalBrowserArguments", SlotOf(&Opt::get_AdditionalBrowserArguments), 3},
        {"get_Language", SlotOf(&Opt::get_Language), 5},
        {"get_TargetCompatibleBrowserVersion", SlotOf(&Opt::get_TargetCompatibleBrowserVersion), 7},
        {"put_AllowSingleSignOnUsingOSPrimaryAccount", SlotOf(&Opt::put_AllowSingleSignOnUsingOSPrimaryAccount), 10}}},
      {"ICoreWebView2NavigationStartingEventArgs",
       Iid<Start>(),
       "5b495469-e119-438a-9b18-7604f25f2e49",
       {{"get_Uri", SlotOf(&Start::get_Uri), 3},
        {"put_Cancel", SlotOf(&Start::put_Cancel), 8},
        {"get_NavigationId", SlotOf(&Start::get_NavigationId), 9}}},
      {"ICoreWebView2NavigationCompletedEventArgs",
       Iid<Done>(),
       "30d68b7d-20d9-4752-a9ca-ec8448fbb5c1",
       {{"get_IsSuccess", SlotOf(&Done::get_IsSuccess), 3},
        {"get_WebErrorStatus", SlotOf(&Done::get_WebErrorStatus), 4},
        {"get_NavigationId", SlotOf(&Done::get_NavigationId), 5}}},
      {"ICoreWebView2NewWindowRequestedEventArgs",
       Iid<NewWin>(),
       "34acb11c-fc37-4418-9132-f9c21d1eafb9",
       {{"get_Uri", SlotOf(&NewWin::get_Uri), 3},
        {"put_Handled", SlotOf(&NewWin::put_Handled), 6},
        {"GetDeferral", SlotOf(&NewWin::GetDeferral), 9},
        {"get_WindowFeatures", SlotOf(&NewWin::get_WindowFeatures), 10}}},
      {"ICoreWebView2DevToolsProtocolEventReceivedEventArgs",
       Iid<DevArgs>(),
       "653c2959-bb3a-4377-8632-b58ada4e66c4",
       {{"get_ParameterObjectAsJson", SlotOf(&DevArgs::get_ParameterObjectAsJson), 3}}},
      {"ICoreWebView2DevToolsProtocolEventReceiver",
       Iid<Receiver>(),
       "b32ca51a-8371-45e9-9317-af021d080367",
       {{"add_DevToolsProtocolEventReceived", SlotOf(&Receiver::add_DevToolsProtocolEventReceived), 3},
        {"remove_DevToolsProtocolEventReceived", SlotOf(&Receiver::remove_DevToolsProtocolEventReceived), 4}}},
      // The callbacks we implement: one method each, right after IUnknown's.
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       Iid<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(),
       "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d",
       {{"Invoke", SlotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3}}},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       Iid<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(),
       "6c4819f3-c9b7-4260-8127-c9f5bde7f68c",
       {{"Invoke", SlotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3}}},
      {"ICoreWebView2ExecuteScriptCompletedHandler",
       Iid<ICoreWebView2ExecuteScriptCompletedHandler>(),
       "49511172-cc67-4bca-9923-137112f4c4cc",
       {{"Invoke", SlotOf(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3}}},
      {"ICoreWebView2CallDevToolsProtocolMethodCompletedHandler",
       Iid<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(),
       "5c4889f0-5ef6-4c5a-952c-d8f1b92d0574",
       {{"Invoke", SlotOf(&ICoreWebView2CallDevToolsProtocolMethodCompletedHandler::Invoke), 3}}},
      {"ICoreWebView2NavigationStartingEventHandler",
       Iid<ICoreWebView2NavigationStartingEventHandler>(),
       "9adbe429-f36d-432b-9ddc-f8881fbd76e3",
       {{"Invoke", SlotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3}}},
      {"ICoreWebView2NavigationCompletedEventHandler",
       Iid<ICoreWebView2NavigationCompletedEventHandler>(),
       "d33a35bf-1c49-4f98-93ab-006e0533fe1c",
       {{"Invoke", SlotOf(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3}}},
      {"ICoreWebView2NewWindowRequestedEventHandler",
       Iid<ICoreWebView2NewWindowRequestedEventHandler>(),
       "d4c185fe-c81c-4989-97af-2d3fa7ab5651",
       {{"Invoke", SlotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3}}},
      {"ICoreWebView2DocumentTitleChangedEventHandler",
       Iid<ICoreWebView2DocumentTitleChangedEventHandler>(),
       "f5f2b923-953e-4042-9f95-f3a118e1afd4",
       {{"Invoke", SlotOf(&ICoreWebView2DocumentTitleChangedEventHandler::Invoke), 3}}},
      {"ICoreWebView2ContainsFullScreenElementChangedEventHandler",
       Iid<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(),
       "e45d98b1-afef-45be-8baf-6c7728867f73",
       {{"Invoke", SlotOf(&ICoreWebView2ContainsFullScreenElementChangedEventHandler::Invoke), 3}}},
      {"ICoreWebView2DevToolsProtocolEventReceivedEventHandler",
       Iid<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>(),
       "e2fda4be-5456-406c-a261-3d452138362c",
       {{"Invoke", SlotOf(&ICoreWebView2DevToolsProtocolEventReceivedEventHandler::Invoke), 3}}},
  };
}

// Each interface's declared id must equal the published one. A wrong id makes the runtime's
// QueryInterface refuse the interface even when every slot is right.
TEST(WebView2Abi, InterfaceIdsAreThePublishedOnes) {
  for (const Interface& entry : Interfaces()) {
    // EXPECT_EQ keeps the loop going after a mismatch, so one run reports every wrong id. The
    // streamed name says which interface failed.
    EXPECT_EQ(entry.declared_iid, entry.published_iid) << entry.name;
  }
}

// Every listed method must occupy the SDK's slot. A call through a shifted slot would reach a
// different method of the same object.
TEST(WebView2Abi, MethodsSitInThePublishedSlots) {
  for (const Interface& entry : Interfaces()) {
    for (const Slot& slot : entry.slots) {
      // The failure message names the method as Interface::method. A declared value of -1 means
      // our declaration of that method is not virtual.
      EXPECT_EQ(slot.declared, slot.published) << entry.name << "::" << slot.method;
    }
  }
}

// The slot reader itself: IUnknown's own methods, whose slots every COM
// header fixes, and a method one place further down.
TEST(WebView2Abi, SlotReaderCountsFromIUnknown) {
  // These expected slots do not depend on the WebView2 declarations, so a failure here points at
  // SlotOf itself rather than at the header. The QueryInterface case is cast to the (REFIID,
  // void**) signature so the address names that one function. get_Source expects 4, the place
  // after get_Settings at 3.
  const struct {
    const char* method;
    int slot;
    int expected;
  } cases[] = {
      {"QueryInterface", SlotOf(static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
                             &IUnknown::QueryInterface)),
       0},
      {"AddRef", SlotOf(&IUnknown::AddRef), 1},
      {"Release", SlotOf(&IUnknown::Release), 2},
      {"ICoreWebView2::get_Source", SlotOf(&ICoreWebView2::get_Source), 4},
  };
  // Each case streams its method name, so a failing slot reader shows which method it misread and
  // the value it produced.
  for (const auto& c : cases) {
    EXPECT_EQ(c.slot, c.expected) << c.method;
  }
}

}  // namespace
