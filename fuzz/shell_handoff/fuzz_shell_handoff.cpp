// Feeds arbitrary UTF-16 text, as a hand-off record of a later start, to the
// running main window's receiver on the fake platform. Also checks the
// sender's side: any argument built into a hand-off text arrives unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/text.h"
#include "shell/entry.h"
#include "shell/portal_window.h"
#include "shell_world.h"

namespace {

constexpr const char* kServerConfig = R"({"info":{"scale":80,"nimbo_width":1200,"nimbo_height":800,
  "section_url":"http://127.0.0.1:18080/section","soundboost_url":"http://127.0.0.1:18080/soundboost",
  "ott_url":"http://127.0.0.1:18080/ott"}})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const auto nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);  // lpData up to its first NUL

  nimbo::fuzzing::ShellWorld world(kServerConfig);
  {
    nimbo::shell::PortalWindow window;
    window.OnHandOff({nimbo::shell::kHandOffKind, text});
  }

  // The sender's escaping: the same input read as an argument round-trips.
  const std::string argument = nimbo::platform::Utf16ToUtf8(text);
  std::optional<std::string> received;
  nimbo::shell::HandleHandOff(
      {nimbo::shell::kHandOffKind,
       nimbo::shell::HandOffWireText(nimbo::shell::BuildHandOffText(argument))},
      [&](const std::string& view) { received = view; });
  if (received != argument) std::abort();
  return 0;
}
