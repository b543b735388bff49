// The nimbo program on Linux: the posix platform and the entry. The first
// copy opens the main window on the Qt desktop host when the build has it
// and a display is there; otherwise it runs headless (lock, hand-offs, log).
#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "shell/entry.h"
#include "shell/headless.h"
#include "shell/unimbo_main.h"
#ifdef NIMBO_WITH_QT
#include "platform/qt/qt_host.h"
#endif

int main(int argc, char** argv) {
  nimbo::posix::PosixPlatform posix(argc, argv);
  nimbo::platform::Install(&posix.Get());
  const int exit_code = nimbo::shell::RunEntry([&] {
#ifdef NIMBO_WITH_QT
    if (nimbo::qt::QtHost::DisplayAvailable()) {
      nimbo::qt::QtHost host(argc, argv, posix.Get());
      nimbo::shell::RunMainWindow();
      return;
    }
#endif
    nimbo::shell::RunHeadless();
  });
  nimbo::platform::Install(nullptr);
  return exit_code;
}
