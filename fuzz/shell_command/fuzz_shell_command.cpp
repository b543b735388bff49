// Feeds arbitrary text to the main window's Process_Command on the fake
// platform: whatever a page writes to its console, the host must neither
// crash nor leak, and every failure stays inside the dispatcher.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/shared_state.h"
#include "platform/fake/fake_platform.h"
#include "shell/unimbo_main.h"
#include "soundboost/equalizer.h"

namespace {

constexpr const char* kServerConfig = R"({"info":{"scale":0,"nimbo_width":1200,"nimbo_height":800,
  "nimbo_url":"http://127.0.0.1:18080/portal","section_url":"http://127.0.0.1:18080/section",
  "soundboost_url":"http://127.0.0.1:18080/soundboost","ott_url":"http://127.0.0.1:18080/ott",
  "netflix":{"home":"https://www.netflix.com/kr/"},"bad":{"home":"-x"}}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  nimbo::fake::FakePlatform fake;
  nimbo::common::State().Reset();
  nimbo::soundboost::ResetState();
  nimbo::common::State().AppDir = "/Program Files/Nimbo/";
  nimbo::common::State().ServerConfig = nimbo::json::ParseStrict(kServerConfig);
  fake.webviews.FakeLoader().CompleteInitialization();
  // Dialogs answer at once; nothing runs nested inside them.
  fake.ui.SetModalPump({});
  fake.ui.SetDefaultMessageBoxAnswer(nimbo::platform::MessageResult::Cancel);
  {
    nimbo::shell::TfNimbo window;
    window.Process_Command(text);
    // The same text once more, now that the first run may have made cards.
    window.Process_Command(text);
  }
  nimbo::soundboost::ResetState();
  nimbo::common::State().Reset();
  return 0;
}
