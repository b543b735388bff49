#include "common/logger.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace nimbo::common {

namespace {

// Guards the sink and serialises the writes, so a sink needs no lock of its
// own. A sink must not log through WriteLogLine itself.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& Sink() {
  static LogSink sink;
  return sink;
}

}  // namespace

void SetLogSink(LogSink sink) {
  const std::scoped_lock lock(SinkMutex());
  Sink() = std::move(sink);
}

void WriteLogLine(std::string_view line) {
  const std::scoped_lock lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace nimbo::common
