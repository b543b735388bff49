// The page-to-host command protocol: the ordered command table that
// HandlePageCommand dispatches by, and the scripts the host runs in pages.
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

// The position of name in kCommandTable, or -1.
int FindCommand(std::string_view name);

// Texts of the "close" confirmation.
inline constexpr std::string_view kCloseQuestion = "종료 하시겠습니까?";
inline constexpr std::string_view kCloseCaption = "종료";

// select_catagory("<category>") for the title view.
std::string SelectCategoryScript(std::string_view category);

}  // namespace nimbo::shell
