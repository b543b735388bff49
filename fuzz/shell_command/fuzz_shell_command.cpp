// Feeds arbitrary text to the main window's HandlePageCommand on the fake
// platform: whatever a page writes to its console, the host must neither
// crash nor leak, and every failure stays inside the dispatcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/portal_window.h"
#include "shell_world.h"

namespace {

constexpr const char* kServerConfig = R"({"info":{"scale":0,"nimbo_width":1200,"nimbo_height":800,
  "nimbo_url":"http://127.0.0.1:18080/portal","section_url":"http://127.0.0.1:18080/section",
  "soundboost_url":"http://127.0.0.1:18080/soundboost","ott_url":"http://127.0.0.1:18080/ott",
  "netflix":{"home":"https://www.netflix.com/kr/"},"bad":{"home":"-x"}}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nimbo::fuzzing::ShellWorld world(kServerConfig);
  // Dialogs answer at once; nothing runs nested inside them.
  world.fake.ui.SetModalPump({});
  world.fake.ui.SetDefaultMessageBoxAnswer(nimbo::platform::MessageResult::Cancel);
  nimbo::shell::PortalWindow window;
  window.HandlePageCommand(text);
  // The same text once more, now that the first run may have made cards.
  window.HandlePageCommand(text);
  return 0;
}
