// The process-wide set of platform services. `main` installs the real
// backends, tests install the fake; program logic reaches the system only
// through `Sys()`.
#pragma once

#include "platform/audio.h"
#include "platform/audio_engine_host.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/filesystem.h"
#include "platform/http.h"
#include "platform/instance.h"
#include "platform/payloads.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "platform/user_rights.h"
#include "platform/webview.h"

namespace nimbo::platform {

// Non-owning: the backend that fills it owns the services. A backend may leave
// a service null when its program does not use it (a tool without a window).
struct Platform {
  Registry* registry = nullptr;
  FileSystem* files = nullptr;
  Shell* shell = nullptr;
  Http* http = nullptr;
  Payloads* payloads = nullptr;
  ZipArchives* zip = nullptr;
  SystemInfo* system = nullptr;
  DebugOutput* debug = nullptr;
  Libraries* libraries = nullptr;
  InstanceChannel* instance = nullptr;
  EventLoop* loop = nullptr;
  Services* services = nullptr;
  // The audio engine's host where a backend is it (Linux: the sound server's).
  // Null where the system's audio service is the host (Windows, the fake):
  // program logic then drives that service through `services`
  // (soundboost::EngineHost).
  AudioEngineHost* engine_host = nullptr;
  AudioEndpoints* audio = nullptr;
  Ui* ui = nullptr;
  WebViews* webviews = nullptr;
  Environment* environment = nullptr;
  // File work in the desktop user's own folders (see user_rights.h).
  UserRights* user_rights = nullptr;
};

// Installs the process-wide platform (nullptr uninstalls). Not thread-safe:
// done once at start (or by a test fixture) before any other thread runs.
void Install(Platform* platform);
// The installed platform; aborts with a message when none is installed.
Platform& Sys();

// Runs `work` with the desktop user's rights through Sys().user_rights (see
// UserRights::RunAsDesktopUser). A platform without that service runs none of
// it: the line is logged, false returned.
bool RunAsDesktopUser(const std::function<void()>& work);

}  // namespace nimbo::platform
