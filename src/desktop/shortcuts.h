// Desktop shortcuts that start the program in one of its sections, the
// shortcut menu, the shell-link writer and the icons embedded in the program.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace nimbo::desktop {

struct ShortcutRow {
  std::string_view section;   // link name and argument
  std::string_view icon_key;  // empty: the executable's own icon (rows 0, 1) or none (row 8)
};

// Matched exactly, case included, in this order.
inline constexpr std::array<ShortcutRow, 9> ShortcutTable{{
    {"게임 랭킹", ""},
    {"게임 뉴스", ""},
    {"발소리 증폭", "soundboost"},
    {"넷플릭스", "netflix"},
    {"티빙", "tving"},
    {"웨이브", "wavve"},
    {"디즈니 플러스", "disneyplus"},
    {"왓챠", "watcha"},
    {"전체", ""},
}};
inline constexpr std::size_t kShortcutRowAll = 8;

// The row of a section name; names outside the table count as row 8.
std::size_t ShortcutIndex(std::string_view section);

// The icon archive's members.
inline constexpr std::array<std::string_view, 9> kIconArchiveMembers{
    "CoupangPlay.ico", "disneyplus.ico", "mivexgames.ico", "nimbo.ico", "netflix.ico",
    "soundboost.ico",  "tving.ico",      "watcha.ico",     "wavve.ico"};
inline constexpr std::string_view kIconsPayload = "ICONS";

// The administrators-only code folder's "icons" (common::CodeFolder); empty
// when there is no such folder this run.
std::filesystem::path IconsFolder();
// Deletes IconsFolder(), and the "icons" an older build unpacked beside the
// program when only administrators can change the program's folder (in a
// folder a user can write, what stands at that name may lead anywhere).
void DeleteIconsFolders();

// The shortcut menu: one item "바로가기 만들기" with its visible sub-items
// ("-" captions are separators). A sub-item that makes a shortcut carries
// the tag kShortcutMenuTagBase + its table row; the others carry 0.
inline constexpr int kShortcutMenuTagBase = 100;
std::vector<platform::MenuItem> ShortcutMenu();
// The click handler of the menu: makes the shortcut a tag names.
void OnShortcutMenuClick(int tag);

// Makes the desktop link of a section (see the .cpp for the steps). Returns
// the link file when one was written.
std::filesystem::path MakeSectionShortcut(const std::string& section);

// IShellLinkW + IPersistFile::Save of folder / link_name: target, working
// folder = target's folder with a trailing separator, arguments wrapped in
// double quotes, icon index 0. Never throws; true when saved.
bool WriteShellLink(const std::filesystem::path& target, const std::string& link_name,
                   const std::filesystem::path& folder, const std::string& arguments,
                   const std::filesystem::path& icon_file);

// Unpacks key + ".ico" (exact case) from the icon archive into the temporary
// folder; true when the file exists there afterwards.
bool UnpackIconFiles(std::string_view key);
// Unpacks every icon into the icons folder (created when missing).
void UnpackIconFiles();
// The shortcut icons timer's work.
inline void PrepareShortcutIcons() { UnpackIconFiles(); }

}  // namespace nimbo::desktop
