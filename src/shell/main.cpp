// The nimbo program on Linux: the posix platform, the entry, and the main
// window when the platform has a window toolkit (headless otherwise).
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "shell/entry.h"
#include "shell/headless.h"
#include "shell/unimbo_main.h"

int main(int argc, char** argv) {
  nimbo::posix::PosixPlatform posix(argc, argv);
  nimbo::platform::Install(&posix.Get());
  const int exit_code = nimbo::shell::RunEntry([] {
    const nimbo::platform::Platform& sys = nimbo::platform::Sys();
    if (sys.ui == nullptr || sys.webviews == nullptr) {
      nimbo::shell::RunHeadless();
    } else {
      nimbo::shell::RunMainWindow();
    }
  });
  nimbo::platform::Install(nullptr);
  return exit_code;
}
