// The page protocol, in one place: the ordered command table that
// HandlePageCommand dispatches by, the members of a command, the script
// functions the host calls in pages and the members of the state report.
// These texts are what the pages send and define, so they are kept exactly
// as the pages spell them ("select_catagory" included); this header holds
// only constants and is shared by the shell and the sound boost.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace nimbo::shell {

// The lookup order is the table order; names compare exactly (case matters).
inline constexpr std::array<std::string_view, 17> kCommandTable = {
    "mousedown",  "min_win",      "close",   "vod_run",   "show_message", "win_close",
    "win_cancel", "popup_open_browser",      "set_size",  "sound_all",    "walk",
    "default",    "volume",       "menu",    "nimbo",     "soundbooster", "ott",
};

// Positions with an action; the others are accepted and ignored.
enum CommandIndex : int {
  kCmdClose = 2,
  kCmdShowMessage = 4,
  kCmdPopupOpenBrowser = 7,
  kCmdSoundAll = 9,
  kCmdWalk = 10,
  kCmdDefault = 11,
  kCmdVolume = 12,
  kCmdMenu = 13,
  kCmdNimbo = 14,
  kCmdSoundBooster = 15,
  kCmdOtt = 16,
};

// Members of a page command ({"command":"walk","type":"on"} and the like).
inline constexpr std::string_view kCommandField = "command";
inline constexpr std::string_view kTypeField = "type";
inline constexpr std::string_view kDataField = "data";
inline constexpr std::string_view kValueField = "value";
inline constexpr std::string_view kVodTypeField = "vod_type";

// Script functions the pages define and the host calls.
// The title page spells its category function so; the name is its own.
inline constexpr std::string_view kSelectCatagoryFunction = "select_catagory";
// fn_load("start") / fn_load("stop"): the portal page's loading indicator.
inline constexpr std::string_view kLoadStateFunction = "fn_load";
// soundboost_info(<state report>): the portal page's sound boost controls.
inline constexpr std::string_view kSoundBoostInfoFunction = "soundboost_info";

// Members of the state report sent with soundboost_info; the bands are the
// members "1".."N".
inline constexpr std::string_view kReportWalkField = "soundboost_walk";
inline constexpr std::string_view kReportDefaultField = "soundboost_default";
inline constexpr std::string_view kReportMasterVolumeField = "master_volume";

// fn_load("<state>") as a script.
inline std::string LoadStateScript(std::string_view state) {
  return std::string(kLoadStateFunction) + "(\"" + std::string(state) + "\")";
}
// soundboost_info(<report>) as a script; report is compact JSON.
inline std::string SoundBoostInfoScript(std::string_view report) {
  return std::string(kSoundBoostInfoFunction) + "(" + std::string(report) + ")";
}

// The position of name in kCommandTable, or -1.
int FindCommand(std::string_view name);

// Texts of the "close" confirmation.
inline constexpr std::string_view kCloseQuestion = "종료 하시겠습니까?";
inline constexpr std::string_view kCloseCaption = "종료";

// select_catagory("<category>") for the title view.
std::string SelectCategoryScript(std::string_view category);

}  // namespace nimbo::shell
