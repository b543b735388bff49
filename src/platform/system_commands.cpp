#include "platform/system_commands.h"

#include "platform/path_utf8.h"

namespace nimbo::platform::system_commands {

std::string RegistryExportParameters(const std::filesystem::path& file, std::string_view key) {
  return "/e \"" + PathToUtf8(file) + "\" \"" + std::string(key) + "\"";
}

std::string RegistryImportParameters(const std::filesystem::path& file) {
  return "/s \"" + PathToUtf8(file) + "\"";
}

}  // namespace nimbo::platform::system_commands
