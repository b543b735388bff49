// The process's one line logger: every diagnostic front end (the engine's
// "MivexEqualizer : " lines among them) hands its finished line here, and the
// process decides once where lines go by setting the sink. Without a sink a
// line goes to standard error. It uses no OS header and no other program
// code, so the engine library and the sound server plugin link it as well.
#pragma once

#include <functional>
#include <string_view>

namespace nimbo::common {

using LogSink = std::function<void(std::string_view line)>;

// Replaces the process-wide sink; an empty function restores standard error.
// Meant to be called once at start, before other threads log.
void SetLogSink(LogSink sink);

// Hands one finished line (without its line end) to the sink, or writes it
// with a line end to standard error. Lines from several threads never
// interleave. Callable from any thread, never from an audio callback.
void WriteLogLine(std::string_view line);

}  // namespace nimbo::common
