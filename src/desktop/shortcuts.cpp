/*
 * Builds the shortcut menu from ShortcutTable and turns a menu tag or section name into a desktop
 * link that starts the program in that section. MakeSectionShortcut picks the icon: the
 * executable's own for the first two rows, otherwise an icon from the embedded ICONS archive. It
 * then names the desktop and writes the link through WriteShellLink with the desktop user's
 * rights. Icons are unpacked either one at a time into the temporary folder or all at once into
 * the icons folder under the administrators-only code folder.
 */
#include "desktop/shortcuts.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

#include "common/debug_log.h"
#include "common/folders.h"
#include "common/payloads.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"

namespace nimbo::desktop {

namespace {

constexpr std::string_view kIconExtension = ".ico";

std::filesystem::path IconInIconsFolder(std::string_view key) {
  const std::filesystem::path folder = IconsFolder();
  // Empty when there is no icons folder; key "nimbo" gives <icons folder>/nimbo.ico.
  return folder.empty() ? folder : folder / platform::PathFromUtf8(std::string(key) + std::string(kIconExtension));
}

std::string HresultText(std::int32_t hr) {
  char text[16];
  // Prints the bit pattern as eight upper-case hex digits: hr 5 gives "HRESULT 0x00000005".
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return std::string("HRESULT ") + text;
}

}  // namespace

std::size_t ShortcutIndex(std::string_view section) {
  for (std::size_t i = 0; i < ShortcutTable.size(); ++i) {
    if (ShortcutTable[i].section == section) return i;
  }
  // An unknown name and "전체" alike give 8, which callers treat as no shortcut row.
  return kShortcutRowAll;
}

std::filesystem::path IconsFolder() {
  // The elevated program rewrites and deletes this folder: it is the code
  // folder's, never one beside a program a user could have copied anywhere.
  const std::filesystem::path code = common::CodeFolder();
  return code.empty() ? code : code / "icons";
}

std::vector<platform::MenuItem> ShortcutMenu() {
  auto item = [](std::size_t row, std::string_view image) {
    platform::MenuItem m;
    m.caption = std::string(ShortcutTable[row].section);
    m.icon = image.empty() ? std::filesystem::path() : IconInIconsFolder(image);
    // Tags start at kShortcutMenuTagBase: rows 0, 1 and 2 get 100, 101 and 102.
    m.tag = kShortcutMenuTagBase + static_cast<int>(row);
    return m;
  };
  platform::MenuItem separator;
  separator.caption = "-";

  platform::MenuItem root;
  root.caption = "바로가기 만들기";
  root.icon = IconInIconsFolder("nimbo");
  root.children.push_back(item(0, "nimbo"));
  root.children.push_back(item(1, "nimbo"));
  root.children.push_back(separator);
  root.children.push_back(item(2, "soundboost"));
  // The streaming services and "전체" stay out of the menu (hidden items).
  return {root};
}

void OnShortcutMenuClick(int tag) {
  const int row = tag - kShortcutMenuTagBase;
  // Tag 102 gives row 2; tags below 100 or from 108 up are ignored, so row 8 never makes a link
  // from the menu.
  if (row < 0 || row >= static_cast<int>(kShortcutRowAll)) return;
  MakeSectionShortcut(std::string(ShortcutTable[static_cast<std::size_t>(row)].section));
}

std::filesystem::path MakeSectionShortcut(const std::string& section) {
  platform::Platform& sys = platform::Sys();
  const std::size_t index = ShortcutIndex(section);
  const std::filesystem::path exe = sys.shell->GetExecutablePath();
  std::filesystem::path icon;
  // Rows 0 and 1 use the executable's icon and rows 2 to 7 need their icon unpacked; row 8 and
  // unknown names keep an empty icon and so get no link.
  if (index <= 1) {
    icon = exe;
  } else if (index < kShortcutRowAll) {
    const std::string_view key = ShortcutTable[index].icon_key;
    // The path used is the icons-folder file, which the no-argument UnpackIconFiles fills; the
    // keyed unpack into the temporary folder must succeed first, or the icon stays empty.
    if (UnpackIconFiles(key)) icon = IconInIconsFolder(key);
  }
  common::WriteDebugLog(true, platform::PathToUtf8(icon) + ", " + platform::PathToUtf8(exe));
  // No link is made unless both the icon and the executable exist.
  if (icon.empty() || !sys.files->FileExists(icon) || !sys.files->FileExists(exe)) return {};

  // The desktop is the user's folder (redirectable, maybe a junction): it is
  // named and the link written with the desktop user's own rights. Throws
  // when the desktop cannot be named; the caller's error report shows it.
  std::filesystem::path written;
  platform::RunAsDesktopUser([&] {
    const std::filesystem::path desktop = common::GetDesktopPath();
    const std::string link_name = section + ".lnk";
    // written stays empty when the save fails, so the caller learns of a failure from an empty
    // path.
    if (WriteShellLink(exe, link_name, desktop, section, icon)) written = desktop / platform::PathFromUtf8(link_name);
  });
  return written;
}

bool WriteShellLink(const std::filesystem::path& target, const std::string& link_name,
                   const std::filesystem::path& folder, const std::string& arguments,
                   const std::filesystem::path& icon_file) {
  try {
    platform::ShellLink link;
    link.link_file = folder / platform::PathFromUtf8(link_name);
    link.target = target;
    // Appending an empty element adds the trailing separator: C:\app\nimbo.exe gives C:\app\.
    link.working_dir = target.parent_path() / "";
    // The quotes keep a section name with spaces, such as "게임 뉴스", as one argument.
    link.arguments = "\"" + arguments + "\"";
    link.icon_file = icon_file;
    link.icon_index = 0;
    const std::int32_t hr = platform::Sys().shell->SaveShellLink(link);
    // A negative HRESULT is a failure and is logged in hex; zero and positive codes count as
    // saved.
    if (hr < 0) {
      common::WriteDebugLog(false, [&] { return "Make_Lnk_File : " + HresultText(hr); });
      return false;
    }
    common::WriteDebugLog(false, [&] { return "Make_Lnk_File: " + platform::PathToUtf8(target) + ", " + platform::PathToUtf8(link.link_file); });
    return true;
  } catch (const std::exception& e) {
    common::WriteDebugLog(false, [&] { return std::string("Make_Lnk_File : ") + e.what(); });
    return false;
  }
}

bool UnpackIconFiles(std::string_view key) {
  try {
    platform::Platform& sys = platform::Sys();
    auto bytes = sys.payloads->Find(kIconsPayload);
    if (!bytes) throw std::runtime_error("the icon archive is missing");
    std::string error;
    auto zip = sys.zip->Open(std::move(*bytes), error);
    if (!zip) throw std::runtime_error(error);
    const std::string wanted = std::string(key) + std::string(kIconExtension);
    const auto& members = zip->Members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      common::WriteDebugLog(true, "Extract_Icon_File: " + members[i].name + ", " + wanted);
      // Only a file member whose name equals key + ".ico" exactly is unpacked; when nothing
      // matches, the answer after the loop is false.
      if (members[i].is_directory || members[i].name != wanted) continue;
      std::string contents;
      if (!zip->Read(i, contents, error)) throw std::runtime_error(error);
      // The temporary folder is the user's (its place comes from the user's
      // environment): the file there is replaced with the desktop user's own
      // rights, so a link planted under its name leads nowhere the user could
      // not write.
      bool unpacked = false;
      platform::RunAsDesktopUser([&] {
        const std::filesystem::path file = sys.shell->GetTempFolder() / members[i].name;
        if (sys.files->FileExists(file)) sys.files->DeleteFile(file);
        // A refused write counts even when a file of that name stays there.
        if (sys.files->WriteFile(file, contents) && sys.files->FileExists(file)) {
          common::WriteDebugLog(true, "Extract_Icon_File: " + platform::PathToUtf8(file));
          unpacked = true;
        }
      });
      // A failed unpack of a matching member moves on to any later member of the same name.
      if (unpacked) return true;
    }
    return false;
  } catch (const std::exception& e) {
    // A missing archive, an archive that cannot be opened and an unreadable member all arrive here
    // as exceptions and answer false.
    common::WriteDebugLog(false, [&] { return std::string("Extract_Icon_File : ") + e.what(); });
    return false;
  }
}

void DeleteIconsFolders() {
  platform::FileSystem& files = *platform::Sys().files;
  const std::filesystem::path icons = IconsFolder();
  if (!icons.empty() && files.DirectoryExists(icons)) common::DeleteDirectoryTree(icons);
  const std::filesystem::path app_dir = platform::PathFromUtf8(common::State().AppDir);
  if (app_dir.empty() || !files.DirectoryExists(app_dir / "icons")) return;
  if (common::AppDirHoldsTrustedCode()) common::DeleteDirectoryTree(app_dir / "icons");
}

void UnpackIconFiles() {
  platform::FileSystem& files = *platform::Sys().files;
  const std::filesystem::path folder = IconsFolder();
  if (folder.empty()) {
    common::WriteDebugLog(true, "Extract_Icon_File : no administrators-only folder, the icons are not unpacked");
    return;
  }
  if (!files.DirectoryExists(folder)) files.CreateDirectories(folder);
  common::ExtractPayloadArchive(kIconsPayload, folder, true, "Extract_Icon_File");
}

}  // namespace nimbo::desktop
