/*
 * Decides at start which view to show and whether to arm the shortcut icons timer. It checks the
 * process name first, and otherwise looks up the first command-line argument in kArgumentTable.
 * The two-argument StartForProcessName reads that argument and the scale from the environment and
 * the server configuration, then passes both to the four-argument form, which drives StartupHost.
 */
#include "desktop/startup_identity.h"

#include <array>

#include "common/debug_log.h"
#include "common/shared_state.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace nimbo::desktop {

namespace {

struct ArgumentRow {
  std::string_view argument;
  std::string_view view;  // empty: the argument unchanged
  bool make_app;
};

constexpr std::array<ArgumentRow, 9> kArgumentTable{{
    {"", "nimbo", true},
    {"게임 랭킹", "", false},
    {"게임 뉴스", "", false},
    {"발소리 증폭", "", false},
    {"넷플릭스", "ott", false},
    {"티빙", "ott", false},
    {"웨이브", "ott", false},
    {"디즈니 플러스", "ott", false},
    {"왓챠", "ott", false},
}};

// The process name as the Windows build sees it: systems without an
// executable suffix get ".exe" added for the lookup.
std::string LookupName(std::string_view process_name) {
  std::string lower = platform::AsciiLower(process_name);
  // Lower-cases ASCII only: "Nimbo" and "NIMBO.EXE" both give "nimbo.exe".
  if (!lower.ends_with(".exe")) lower += ".exe";
  return lower;
}

}  // namespace

StartupChoice ChooseStartupView(std::string_view process_name, const std::string& first_argument) {
  const std::string name = LookupName(process_name);
  if (name == "mivex_soundboost.exe") return {"발소리 증폭", true};
  if (name == "mivexgames.exe") return {"section", false};
  // ASCII lower-casing leaves the Korean rows' text as it is, so those rows match exactly.
  const std::string key = platform::AsciiLower(first_argument);
  for (const ArgumentRow& row : kArgumentTable) {
    // Example: an empty argument gives "nimbo" with the timer, "게임 뉴스" is shown as itself without
    // the timer, and an unlisted argument is shown as typed, with the timer.
    if (row.argument == key) return {row.view.empty() ? first_argument : std::string(row.view), row.make_app};
  }
  return {first_argument, true};
}

void StartForProcessName(StartupHost& host, const std::string& process_name,
                                 const std::string& first_argument, int scale) {
  common::WriteDebugLog(true, "Start_Nimbo_for_processname: " + process_name);
  const StartupChoice choice = ChooseStartupView(process_name, first_argument);
  if (LookupName(process_name) == "mivex_soundboost.exe") {
    common::WriteDebugLog(true, "Start_Nimbo_for_processname 2: " + process_name);
  }
  host.ShowView(choice.view, scale);
  if (choice.make_app) host.ArmShortcutIconsTimer();
}

void StartForProcessName(StartupHost& host, const std::string& process_name) {
  std::string first_argument;
  if (platform::Sys().environment != nullptr) {
    const auto command_line = platform::Sys().environment->CommandLine();
    // Element 1 is read, so a command line with only one element leaves the argument empty.
    if (command_line.size() > 1) first_argument = command_line[1];
  }
  int scale = 0;
  const auto& config = common::State().ServerConfig;
  if (config) {
    // scale stays 0 when there is no server configuration or no "info" member.
    if (const json::Value* info = config->Find("info")) scale = static_cast<int>(info->GetInteger("scale"));
  }
  StartForProcessName(host, process_name, first_argument, scale);
}

}  // namespace nimbo::desktop
