#include "eqengine/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace nimbo::eqengine {

namespace {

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

void Log(std::string_view message) {
  std::string line = "MivexEqualizer : ";
  line.append(message);
  const std::scoped_lock lock(SinkMutex());
  if (Sink()) {
    Sink()(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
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
