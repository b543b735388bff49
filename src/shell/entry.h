// Process entry: the single-instance lock per executable name and the
// hand-off of a later start's first argument to the running window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/instance.h"

namespace nimbo::shell {

// dwData of the one kind of hand-off record; the receiver ignores any other.
inline constexpr std::uintptr_t kHandOffKind = 100;

// The machine-wide lock every running copy holds (InstanceChannel::
// HoldMachineWide): the uninstaller's teardown decides by it whether a copy
// still runs, in any session and under any product name.
inline constexpr char kRunningLockName[] = "nimbo running";

// "nimbo msedge <base name>": copies started under different executable
// names hold different locks and run side by side.
std::string InstanceMutexName(const std::filesystem::path& executable);

// The hand-off text {"command":"<argument>"} before the quote replacement.
// The argument is escaped as a JSON string whose escapes contain no single
// quote ('"' -> \", '\'' -> \u0027, '\\' -> \\, control characters -> \u00XX),
// so that after the sender turns every '"' into '\'' and the receiver turns
// every '\'' back into '"', the receiver parses exactly the argument given.
std::string BuildHandOffText(std::string_view argument);

// The text as it travels: every double quote replaced by a single quote.
std::u16string HandOffWireText(std::string_view hand_off_text);

// The receiving side: turns the wire text back into JSON, parses it leniently
// and hands the "command" member to switch_view. A record of another kind is
// ignored. Any failure (text that is no object, an error thrown by
// switch_view) is caught and logged; the running window stays as it is.
// Returns whether switch_view ran to its end.
bool HandleHandOff(const platform::HandOffRecord& record,
                   const std::function<void(const std::string& view_type)>& switch_view);

// The process entry on the installed platform. With the teardown switch as
// its first argument it runs the uninstall teardown (teardown.h) and returns
// its exit code, whatever else runs. Otherwise, when this start takes the
// lock, it also holds the machine-wide lock (kRunningLockName; one that
// someone else made is logged and the program runs all the same), then
// run_first_copy runs (with both held) and the entry returns 0 after it. Otherwise the first argument is handed to the running window, if any,
// and the entry returns 0 without showing anything.
int RunEntry(const std::function<void()>& run_first_copy);

}  // namespace nimbo::shell
