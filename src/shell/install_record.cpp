#include "shell/install_record.h"

#include <cctype>
#include <filesystem>

#include "common/debug_log.h"
#include "common/registry_edit.h"
#include "common/system_identity.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nimbo::shell {

namespace {

using platform::RegRoot;

// A folder for comparison: ASCII lower case, "/" as "\", no trailing separator.
std::string FolderKey(std::string folder) {
  for (char& c : folder) {
    c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  return folder;
}

// A REG_SZ value of the entry; nothing when it is missing or of another kind.
bool ReadEntryString(platform::Registry& registry, platform::Registry::Key key, std::string_view name,
                     std::string& text) {
  platform::RegValue value;
  if (registry.QueryValue(key, name, value) != platform::win_error::kSuccess) return false;
  if (value.type != platform::RegType::Sz && value.type != platform::RegType::ExpandSz) return false;
  text = platform::RegSzText(value.data);
  return true;
}

}  // namespace

bool RecordInstalledVersion(const std::string& version) {
  platform::Platform& sys = platform::Sys();
  platform::Registry& registry = *sys.registry;
  const std::uint32_t access =
      platform::reg_access::kRead | (common::IsWin64() ? platform::reg_access::kWow64_64Key : 0u);
  platform::Registry::Key handle = 0;
  if (registry.OpenKey(RegRoot::LocalMachine, kUninstallKey, access, handle) != platform::win_error::kSuccess) {
    return false;
  }
  std::string location;
  std::string recorded;
  {
    const platform::ScopedRegKey key(registry, handle);
    if (!ReadEntryString(registry, handle, "InstallLocation", location)) return false;
    ReadEntryString(registry, handle, "DisplayVersion", recorded);
  }
  const std::string here = platform::PathToUtf8(sys.shell->GetExecutablePath().parent_path());
  if (FolderKey(location) != FolderKey(here) || recorded == version || version.empty()) return false;
  const bool written = common::RegWriteStr(RegRoot::LocalMachine, kUninstallKey, "DisplayVersion", version);
  common::WriteDebugLog(true, "RecordInstalledVersion : " + recorded + " -> " + version + (written ? "" : " failed"));
  return written;
}

}  // namespace nimbo::shell
