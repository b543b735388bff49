#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

#include "common/logger.h"

namespace nimbo::platform {

namespace {
Platform* g_platform = nullptr;
}  // namespace

void Install(Platform* platform) {
  g_platform = platform;
  // The process's log lines (the program's debug log, the sound server
  // backend's lines) go to the installed platform's debug channel; without a
  // platform, to standard error.
  if (platform == nullptr) {
    common::SetLogSink({});
    return;
  }
  common::SetLogSink([platform](std::string_view line) {
    if (platform->debug != nullptr) platform->debug->Write(line);
  });
}

Platform& Sys() {
  if (g_platform == nullptr) {
    std::fputs("nimbo: no platform installed\n", stderr);
    std::abort();
  }
  return *g_platform;
}

bool RunAsDesktopUser(const std::function<void()>& work) {
  UserRights* rights = Sys().user_rights;
  if (rights == nullptr) {
    common::WriteLogLine("platform: no service for the desktop user's rights, the file work is skipped");
    return false;
  }
  return rights->RunAsDesktopUser(work);
}

std::string_view RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
  }
  return "";
}

}  // namespace nimbo::platform
