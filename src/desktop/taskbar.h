// The pinned-taskbar routine: a link to the portal product in the user's
// pinned-taskbar folder at start, removed again by a one-shot refresh that
// also renews the taskbar registration of the main and application windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace nimbo::desktop {

// The roaming application-data folder + "\Microsoft\Internet Explorer\Quick
// Launch\User Pinned\TaskBar\"; empty when application data is unknown.
std::filesystem::path PinnedTaskbarFolder();

// True for the portal product's executable name ("nimbo.exe", or "nimbo"
// on systems without an executable suffix), compared in lower case.
bool IsPortalExecutable(std::string_view file_name);

// Window creation's step: writes "<exe base name>.lnk" into the folder when
// running as the portal product and the folder exists. True when written.
bool WritePinnedShortcut();

// ActivateTab, SetActiveAlt, UnregisterTab on the main window; the HRESULT
// of the last call (or of the failed creation).
std::int32_t RefreshTaskbarIcon();
// The same on the application window, with SetForegroundWindow and hide;
// the HRESULT of SetActiveAlt.
std::int32_t ActivateTaskbarTab();

// The taskbar reload timer's work after the timer disabled itself: both taskbar
// operations, the 500 ms wait, then the pinned link is deleted (portal
// product, folder present). wait_ms is the message-pumping wait.
void ReloadTaskbar(const std::function<void(std::uint32_t)>& wait_ms);

}  // namespace nimbo::desktop
