#include "shell/entry.h"

#include <exception>
#include <memory>

#include "common/debug_log.h"
#include "common/json.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "shell/teardown.h"

namespace nimbo::shell {

namespace {

void ReplaceAll(std::string& text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
}

}  // namespace

std::string InstanceMutexName(const std::filesystem::path& executable) {
  return "nimbo msedge " + common::FileNameWithoutExt(platform::PathToUtf8(executable));
}

std::string BuildHandOffText(std::string_view argument) {
  // The apostrophe too: the wire form turns every double quote into one.
  // UTF-8 passes through: the wire form is UTF-16.
  return "{\"command\":" + json::Quote(argument, "'") + "}";
}

std::u16string HandOffWireText(std::string_view hand_off_text) {
  std::string wire(hand_off_text);
  ReplaceAll(wire, '"', '\'');
  return platform::Utf8ToUtf16(wire);
}

bool HandleHandOff(const platform::HandOffRecord& record,
                   const std::function<void(const std::string& view_type)>& switch_view) {
  if (record.dwData != kHandOffKind) return false;
  try {
    std::string text = platform::Utf16ToUtf8(record.text);
    ReplaceAll(text, '\'', '"');
    common::WriteDebugLog(false, text);
    const std::optional<json::Value> parsed = json::ParseLenient(text);
    if (!parsed || !parsed->IsObject()) {
      // Kept visible: a hidden window with no way back would leave the user a
      // process they cannot reach.
      common::WriteDebugLog(true, "[WMCopyData] - not a JSON object: " + text);
      return false;
    }
    switch_view(parsed->GetString("command"));
    return true;
  } catch (const std::exception& e) {
    common::WriteDebugLog(true, std::string("[WMCopyData] - ") + e.what());
  } catch (...) {
    common::WriteDebugLog(true, "[WMCopyData] - unknown error");
  }
  return false;
}

int RunEntry(const std::function<void()>& run_first_copy) {
  platform::Platform& sys = platform::Sys();
  // The uninstaller's step: no window, no hand-off.
  if (IsTeardownCommand(sys.environment->CommandLine())) return RunTeardown();
  const std::filesystem::path executable = sys.shell->GetExecutablePath();
  const std::unique_ptr<platform::InstanceLock> lock =
      sys.instance->Acquire(InstanceMutexName(executable));
  if (lock) {
    const platform::MachineLock running = sys.instance->HoldMachineWide(kRunningLockName);
    if (running.state == platform::MachineLockState::kUntrusted) {
      // Runs all the same; the uninstaller will not remove the program while
      // it cannot tell whether a copy runs.
      common::WriteDebugLog(true, std::string("the machine-wide lock \"") + kRunningLockName +
                                      "\" was made by someone other than the administrators");
    }
    common::WriteDebugLog(true, std::string(common::SettingsKindText()));
    common::State().AppType = "nimbo";
    run_first_copy();
    return 0;
  }

  const std::vector<std::string> command_line = sys.environment->CommandLine();
  const std::string argument = command_line.size() > 1 ? command_line[1] : std::string();
  const std::string text = BuildHandOffText(argument);
  // Straight to the debugger output, so the line is there whatever the
  // program's own log switches say.
  sys.debug->Write(text);
  // Whether a running window took it or none was found, this start ends
  // quietly: it never shows anything of its own.
  sys.instance->SendToRunningWindow(kHandOffKind, HandOffWireText(text));
  return 0;
}

}  // namespace nimbo::shell
