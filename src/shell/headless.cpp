#include "shell/headless.h"

#include "common/debug_log.h"
#include "platform/platform.h"
#include "shell/entry.h"

namespace nimbo::shell {

void RunHeadless() {
  platform::Platform& sys = platform::Sys();
  sys.instance->Listen([](const platform::HandOffRecord& record) {
    HandleHandOff(record, [](const std::string& view_type) {
      common::WriteDebugLog(true, "headless: would show the view \"" + view_type + "\"");
    });
  });
  common::WriteDebugLog(true, kHeadlessBanner);
  sys.loop->Run();
}

}  // namespace nimbo::shell
