#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>

namespace nimbo::platform {

namespace {
Platform* g_platform = nullptr;
}  // namespace

void Install(Platform* platform) { g_platform = platform; }

Platform& Sys() {
  if (g_platform == nullptr) {
    std::fputs("nimbo: no platform installed\n", stderr);
    std::abort();
  }
  return *g_platform;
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
