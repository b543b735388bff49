/*
 * Builds the parameter strings for cmd.exe and regedit.exe, quoting paths and program names so
 * that blanks inside them survive.
 */
#include "platform/system_commands.h"

#include "platform/path_utf8.h"

namespace nimbo::platform::system_commands {

std::string AudioRestartParameters(std::string_view net_program) {
  const bool quote = net_program.find(' ') != std::string_view::npos;
  const std::string net = quote ? "\"" + std::string(net_program) + "\"" : std::string(net_program);
  const std::string line = net + " stop \"audiosrv\" && " + net + " start \"audiosrv\"";
  // With a blank, e.g. C:\a b\net.exe, the whole line is wrapped in one more pair of quotes, which
  // /S strips.
  return quote ? "/D /S /C \"" + line + "\"" : "/D /C " + line;
}

std::string RegistryExportParameters(const std::filesystem::path& file, std::string_view key) {
  return "/e \"" + PathToUtf8(file) + "\" \"" + std::string(key) + "\"";
}

std::string RegistryImportParameters(const std::filesystem::path& file) {
  return "/s \"" + PathToUtf8(file) + "\"";
}

}  // namespace nimbo::platform::system_commands
