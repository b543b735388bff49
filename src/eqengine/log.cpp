#include "eqengine/log.h"

#include <string>
#include <utility>

#include "common/logger.h"

namespace nimbo::eqengine {

void SetLogSink(LogSink sink) { common::SetLogSink(std::move(sink)); }

void Log(std::string_view message) {
  std::string line = "MivexEqualizer : ";
  line.append(message);
  common::WriteLogLine(line);
}

void LogQuietly(std::string_view first, std::string_view second) noexcept {
  try {
    std::string message(first);
    message.append(second);
    Log(message);
  } catch (...) {
    // Nothing to do where even a debug line cannot be written.
  }
}

}  // namespace nimbo::eqengine
