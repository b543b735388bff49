// update_: started by the launcher with -update "<launcher>" "<package>".
// Waits until the launcher has released its single-instance lock, installs
// the package over the program folder and starts the launcher again.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_platform.h"
#include "updater.h"

int main(int argc, char** argv) {
  nimbo::posix::PosixPlatform posix(argc, argv);
  nimbo::platform::Install(&posix.Get());
  return nimbo::updater::RunUpdaterProgram(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
