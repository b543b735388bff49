// The Windows platform: owns every win32 service and fills a
// platform::Platform with them. The windowed program adds its user
// interface and web views (ui, webviews stay null here) and keeps this loop.
#pragma once

#include "platform/platform.h"
#include "platform/zip/zip_archive.h"
#include "platform/win32/win32_audio.h"
#include "platform/win32/win32_event_loop.h"
#include "platform/win32/win32_filesystem.h"
#include "platform/win32/win32_http.h"
#include "platform/win32/win32_instance.h"
#include "platform/win32/win32_payloads.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_user_rights.h"
#include "platform/win32/win32_util.h"

namespace nimbo::win32 {

class Win32Platform {
 public:
  // On the main thread: joins a single-threaded COM apartment there (what
  // the shell objects and the web views want) and makes the loop's window.
  Win32Platform();
  ~Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // The filled service table; install it with platform::Install(&Get()).
  platform::Platform& Get() { return platform_; }

  Win32Environment& environment() { return environment_; }
  Win32DebugOutput& debug() { return debug_; }
  Win32Registry& registry() { return registry_; }
  Win32FileSystem& files() { return files_; }
  Win32Shell& shell() { return shell_; }
  Win32Http& http() { return http_; }
  Win32EventLoop& loop() { return loop_; }
  Win32InstanceChannel& instance() { return instance_; }
  Win32Services& services() { return services_; }
  Win32AudioEndpoints& audio() { return audio_; }

 private:
  ComApartment apartment_;
  Win32Environment environment_;
  Win32DebugOutput debug_;
  Win32Registry registry_;
  Win32FileSystem files_;
  Win32Shell shell_;
  Win32Http http_;
  Win32Payloads payloads_;
  platform::ZlibZipArchives zip_;
  Win32SystemInfo system_;
  Win32Libraries libraries_;
  Win32EventLoop loop_;
  Win32InstanceChannel instance_;
  Win32Services services_;
  Win32AudioEndpoints audio_;
  Win32UserRights user_rights_{debug_};
  platform::Platform platform_;
};

}  // namespace nimbo::win32
