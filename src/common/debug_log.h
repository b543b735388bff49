// The program's one diagnostic channel, the message-pumping wait and the
// base-name helper.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace nimbo::common {

// With enabled set, writes "<executable file name> : <message>" to the
// debugger output; with it clear, does nothing. Each call site fixes its own
// flag. Callable from any thread.
void WriteDebugLog(bool enabled, std::string_view message);

// The same, for a message that costs work to build (joined texts, numbers,
// JSON printed out): make_message() runs only when the line is written, so a
// call site with its flag clear costs nothing. Write it as
// WriteDebugLog(false, [&] { return "text: " + value; }).
template <typename MakeMessage>
  requires std::is_invocable_r_v<std::string, MakeMessage&>
void WriteDebugLog(bool enabled, MakeMessage&& make_message) {
  if (enabled) WriteDebugLog(true, std::string_view(std::string(make_message())));
}

// Keeps the main thread's messages flowing for at least `milliseconds`:
// pumps the queue, sleeps 1 ms, and repeats while the tick counter (wrap-safe)
// says the time is not up. Pumps at least once, so 0 still handles what is
// pending. Main thread only; handlers can run re-entrantly inside it.
void WaitWithMessages(std::uint32_t milliseconds);

// The file name of a path without folder and extension: "C:\p\nimbo.exe" ->
// "nimbo", "a.b.exe" -> "a.b", "C:\a.b\setup" -> "setup". Both "\" and "/"
// separate folders; the extension starts at the name's last ".".
std::string FileNameWithoutExt(std::string_view path);

// The file name of a path without its folder ("C:\p\nimbo.exe" -> "nimbo.exe").
std::string FileNameOf(std::string_view path);

}  // namespace nimbo::common
