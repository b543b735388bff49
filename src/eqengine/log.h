// The engine's front end to the process's line logger (common/logger.h).
// The engine runs inside a host it does not own (the audio service, the
// renderer, a test), so where its lines go is the host's choice: the sink it
// sets, else standard error.
#pragma once

#include <string_view>

#include "common/logger.h"

namespace nimbo::eqengine {

using common::LogSink;

// Replaces the sink; an empty function restores the standard-error default.
// Meant to be called once at start, before audio runs.
void SetLogSink(LogSink sink);

// One line, prefixed with "MivexEqualizer : ". Callable from any thread.
void Log(std::string_view message);
// Log(first + second) for the catch blocks at the engine's boundaries: never
// throws (a line that cannot be built for lack of memory is lost).
void LogQuietly(std::string_view first, std::string_view second) noexcept;

}  // namespace nimbo::eqengine
