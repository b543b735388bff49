// The first copy on a build without a window toolkit: it holds the lock,
// listens for hand-offs and says in the debug output what it would show.
#pragma once

namespace nimbo::shell {

// The debug line that opens a headless run.
inline constexpr const char* kHeadlessBanner =
    "headless: no window toolkit in this build; holding the instance lock and listening for hand-offs";

// Listens and runs the message loop until the application is asked to end.
void RunHeadless();

}  // namespace nimbo::shell
