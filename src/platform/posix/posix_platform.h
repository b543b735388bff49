// The Linux platform for programs without a window: owns every posix service
// and fills a platform::Platform with them. The windowed program adds its
// toolkit's loop, dialogs, web views and audio on top (they stay null here).
#pragma once

#include <memory>

#include "platform/platform.h"
#include "platform/posix/posix_event_loop.h"
#include "platform/posix/posix_filesystem.h"
#include "platform/posix/posix_http.h"
#include "platform/posix/posix_instance.h"
#include "platform/posix/posix_payloads.h"
#include "platform/posix/posix_shell.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/posix_user_rights.h"

namespace nimbo::posix {

class PosixPlatform {
 public:
  // argc/argv as main received them.
  PosixPlatform(int argc, char** argv);
  ~PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // The filled service table; install it with platform::Install(&Get()).
  platform::Platform& Get() { return platform_; }

  PosixEnvironment& environment() { return environment_; }
  PosixDebugOutput& debug() { return debug_; }
  PosixFileSystem& files() { return files_; }
  PosixShell& shell() { return shell_; }
  PosixHttp& http() { return http_; }
  PosixEventLoop& loop() { return loop_; }
  PosixInstanceChannel& instance() { return instance_; }

 private:
  PosixEnvironment environment_;
  PosixDebugOutput debug_;
  PosixFileSystem files_;
  PosixShell shell_;
  PosixHttp http_;
  PosixPayloads payloads_;
  PosixZipArchives zip_;
  PosixSystemInfo system_;
  PosixLibraries libraries_;
  PosixEventLoop loop_;
  PosixInstanceChannel instance_;
  PosixUserRights user_rights_;
  std::unique_ptr<platform::Registry> registry_;
  platform::Platform platform_;
};

}  // namespace nimbo::posix
