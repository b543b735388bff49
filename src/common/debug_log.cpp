#include "common/debug_log.h"

#include "common/logger.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"

namespace nimbo::common {

std::string FileNameOf(std::string_view path) {
  const auto slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FileNameWithoutExt(std::string_view path) {
  std::string name = FileNameOf(path);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name;
}

void WriteDebugLog(bool enabled, std::string_view message) {
  if (!enabled) return;
  platform::Platform& sys = platform::Sys();
  if (sys.debug == nullptr) return;
  std::string line;
  if (sys.shell != nullptr) line = FileNameOf(platform::PathToUtf8(sys.shell->GetExecutablePath()));
  line += " : ";
  line += message;
  // The logger serialises the lines of every thread and hands them to the
  // platform's debug channel (platform::Install sets it as the sink).
  WriteLogLine(line);
}

void WaitWithMessages(std::uint32_t milliseconds) {
  platform::EventLoop* const event_loop = platform::Sys().loop;
  if (event_loop == nullptr) return;  // a tool without a message loop has nothing to pump
  platform::EventLoop& loop = *event_loop;
  const std::uint32_t start = loop.TickCount();
  do {
    loop.ProcessMessages();
    loop.Sleep(1);
  } while (static_cast<std::uint32_t>(loop.TickCount() - start) < milliseconds);
}

}  // namespace nimbo::common
