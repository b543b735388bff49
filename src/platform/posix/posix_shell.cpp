/*
 * Maps the Windows shell calls onto Linux. Special folders come from XDG variables and the
 * xdg-user-dirs file. Programs are found on PATH, with a trailing .exe dropped, and started
 * through RunProcessSteps: detached for ShellExecute and the browser, waited for by
 * ShellExecuteAndWait and the registry editor calls. Shell links are written as executable desktop
 * entries. Variables are read through the injected environment, and log lines go to the injected
 * debug output prefixed with the executable's file name.
 */
#include "platform/posix/posix_shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/path_utf8.h"
#include "platform/posix/posix_filesystem.h"
#include "platform/posix/posix_util.h"
#include "platform/text.h"

namespace nimbo::posix {

namespace fs = std::filesystem;

namespace {

// An absolute folder from an XDG variable, which the base directory rules
// tell us to ignore when it is empty or relative.
std::optional<fs::path> AbsoluteFolder(const std::optional<std::string>& value) {
  // Example: XDG_CONFIG_HOME=cfg is relative and ignored, while /home/u/.cfg is used.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// Strips trailing slashes but keeps a lone one: "/a/b//" becomes "/a/b", and "/" stays "/".
fs::path WithoutTrailingSeparator(fs::path path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// XDG_DESKTOP_DIR="$HOME/Desktop" in the xdg-user-dirs file: a quoted value
// that is either absolute or starts with $HOME/.
std::optional<fs::path> ReadUserDirsDesktop(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view key = "XDG_DESKTOP_DIR=";
    std::size_t start = line.find_first_not_of(" \t");
    // Spaces and tabs may precede the key; lines with any other key, comments included, are
    // skipped.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.pop_back();
    }
    // Only a double-quoted value is accepted. A line that fails any check is skipped, and later
    // lines are still tried.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // A backslash makes the next character literal; a lone backslash at the end is kept as
      // itself.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unescaped.push_back(value[i]);
    }
    // Example: "$HOME/Bureau" with home /home/u gives /home/u/Bureau, and "$HOME" alone gives
    // /home/u. "$HOMEX" is skipped, because the text after $HOME must be empty or start with '/'.
    if (unescaped.rfind("$HOME", 0) == 0) {
      const std::string rest = unescaped.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      return WithoutTrailingSeparator(fs::path(home.string() + rest));
    }
    // A value that is neither based on $HOME nor absolute is skipped.
    if (!unescaped.empty() && unescaped[0] == '/') return WithoutTrailingSeparator(unescaped);
  }
  return std::nullopt;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         platform::EqualsIgnoreAsciiCase(text.substr(text.size() - tail.size()), tail);
}

// An empty verb counts as open. runas is accepted but starts the program exactly like open, since
// the verb is not passed on.
bool VerbSupported(std::string_view verb) {
  return verb.empty() || platform::EqualsIgnoreAsciiCase(verb, "open") ||
         platform::EqualsIgnoreAsciiCase(verb, "runas");
}

}  // namespace

PosixShell::PosixShell(platform::Environment& environment, platform::DebugOutput& debug,
                       fs::path program_dir)
    : environment_(environment), debug_(debug), program_dir_(std::move(program_dir)) {}

std::optional<std::string> PosixShell::Env(const char* name) { return environment_.GetVariable(name); }

void PosixShell::Log(std::string_view message) {
  // Every log call resolves /proc/self/exe again to get the prefix.
  debug_.Write(GetExecutablePath().filename().string() + " : " + std::string(message));
}

// Unknown CSIDL values, and a missing home with no XDG variable, give an empty path.
fs::path PosixShell::GetSpecialFolderPath(int csidl) {
  const fs::path home = HomeFolder(Env("HOME"));
  switch (csidl) {
    case platform::csidl::kAppData:
      if (auto dir = AbsoluteFolder(Env("XDG_CONFIG_HOME"))) return WithoutTrailingSeparator(*dir);
      // Example: with no usable XDG_CONFIG_HOME and HOME=/home/u, this gives /home/u/.config.
      return home.empty() ? fs::path() : home / ".config";
    case platform::csidl::kLocalAppData:
      if (auto dir = AbsoluteFolder(Env("XDG_DATA_HOME"))) return WithoutTrailingSeparator(*dir);
      return home.empty() ? fs::path() : home / ".local" / "share";
    case platform::csidl::kCommonAppData:
      // The program's own state folder: on Linux it is its user's.
      if (auto dir = AbsoluteFolder(Env("XDG_STATE_HOME"))) return WithoutTrailingSeparator(*dir);
      return home.empty() ? fs::path() : home / ".local" / "state";
    case platform::csidl::kDesktop: {
      fs::path desktop;
      return GetDesktopFolder(desktop) ? desktop : fs::path();
    }
    default:
      return {};
  }
}

// Looks in order at XDG_DESKTOP_DIR in the environment, then user-dirs.dirs in the config folder,
// then <home>/Desktop. It fails only when none of the environment value applies and there is no
// home.
bool PosixShell::GetDesktopFolder(fs::path& path) {
  if (auto dir = AbsoluteFolder(Env("XDG_DESKTOP_DIR"))) {
    path = WithoutTrailingSeparator(*dir);
    return true;
  }
  const fs::path home = HomeFolder(Env("HOME"));
  if (home.empty()) return false;
  const fs::path config = AbsoluteFolder(Env("XDG_CONFIG_HOME")).value_or(home / ".config");
  if (auto dir = ReadUserDirsDesktop(config / "user-dirs.dirs", home)) {
    path = *dir;
    return true;
  }
  path = home / "Desktop";
  return true;
}

// The result always ends in '/': TMPDIR=/var/tmp gives /var/tmp/, and a relative or empty TMPDIR
// falls back to /tmp/.
fs::path PosixShell::GetTempFolder() {
  std::string dir = "/tmp";
  if (auto tmp = AbsoluteFolder(Env("TMPDIR"))) dir = tmp->string();
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

fs::path PosixShell::GetExecutablePath() {
  std::error_code ec;
  // An unreadable link gives an empty path, which ProgramDir and Log then pass on.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path();
  // One program presents itself as three products by its file name, and the
  // other names are links to it; /proc/self/exe resolves the link, so prefer
  // the name it was started by when that is the same file.
  const std::vector<std::string> command_line = environment_.CommandLine();
  if (!command_line.empty() && !command_line[0].empty()) {
    const std::string& argv0 = command_line[0];
    std::vector<fs::path> candidates;
    // An argv[0] containing a slash is made absolute against the current folder. A bare name is
    // joined to each PATH entry, skipping empty entries: PATH=/bin::/usr/bin tries /bin/x and
    // /usr/bin/x.
    if (argv0.find('/') != std::string::npos) {
      candidates.push_back(fs::absolute(argv0, ec));
    } else if (const auto search = Env("PATH")) {
      const std::string& dirs = *search;
      std::size_t start = 0;
      // start <= size lets the entry after the last ':' be read; find then returns npos, which is
      // clamped to size.
      while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        if (end > start) candidates.push_back(fs::path(dirs.substr(start, end - start)) / argv0);
        start = end + 1;
      }
    }
    for (const fs::path& candidate : candidates) {
      std::error_code eq;
      // The first candidate that is the same file keeps the name it was started by. If none
      // matches, the resolved path is returned.
      if (!candidate.empty() && fs::equivalent(candidate, path, eq) && !eq) return candidate.lexically_normal();
    }
  }
  return path;
}

fs::path PosixShell::ProgramDir() {
  // A folder given at construction takes precedence over the executable's folder.
  if (!program_dir_.empty()) return program_dir_;
  return GetExecutablePath().parent_path();
}

ShellPlan PosixShell::Plan(std::string_view file, std::string_view parameters) {
  ShellPlan plan;
  auto program = FindProgram(file, Env("PATH"));
  // Program names keep their meaning and drop the Windows suffix: "x.exe"
  // is "x" here.
  if (!program && EndsWithIgnoreCase(file, ".exe")) {
    // The retry without ".exe" happens only when the full name is not found, and it uses the same
    // PATH.
    program = FindProgram(file.substr(0, file.size() - 4), Env("PATH"));
  }
  if (!program) {
    plan.error = platform::LaunchResult::kNotFound;
    return plan;
  }
  // argv[0] is the program's file name, followed by the parameters as ParseWindowsArguments splits
  // them.
  std::vector<std::string> argv{program->filename().string()};
  for (std::string& arg : ParseWindowsArguments(parameters)) argv.push_back(std::move(arg));
  plan.steps.push_back(ProcessStep{*program, std::move(argv)});
  return plan;
}

platform::LaunchResult PosixShell::ShellExecute(std::string_view verb, std::string_view file,
                                                std::string_view parameters, std::string_view directory,
                                                platform::ShowCommand /*show*/) {
  // Verbs other than empty, open and runas fail before anything is looked up.
  if (!VerbSupported(verb)) return platform::LaunchResult::kFailed;
  if (!directory.empty()) {
    std::error_code ec;
    // A working folder that is not an existing directory reports kNotFound, the same as a missing
    // program.
    if (!fs::is_directory(fs::path(directory), ec)) return platform::LaunchResult::kNotFound;
  }
  const ShellPlan plan = Plan(file, parameters);
  if (plan.error) return *plan.error;
  // The start is detached, so only the failure to make a child gives kFailed. A program that then
  // cannot be executed is not seen here.
  if (!RunProcessSteps(plan.steps, fs::path(directory), false)) return platform::LaunchResult::kFailed;
  return platform::LaunchResult::kStarted;
}

bool PosixShell::ShellExecuteAndWait(std::string_view verb, std::string_view file, std::string_view parameters,
                                     platform::ShowCommand /*show*/, std::uint32_t& exit_code) {
  if (!VerbSupported(verb)) return false;
  const ShellPlan plan = Plan(file, parameters);
  if (plan.error) return false;
  // No working folder is passed, so the program runs in the current one. An exit code of 127 can
  // also mean it could not be executed.
  const auto code = RunProcessSteps(plan.steps, {}, true);
  if (!code) return false;
  exit_code = static_cast<std::uint32_t>(*code);
  return true;
}

std::optional<int> PosixShell::RunRegistryEditor(std::vector<std::string> arguments) {
  const fs::path program = ProgramDir() / "nimbo-regedit";
  // Only the program folder is searched, not PATH. The helper runs in the current folder and its
  // exit code is returned.
  if (!FindProgram(program.string(), std::nullopt)) {
    Log("registry editor " + program.string() + " not found");
    return std::nullopt;
  }
  // The helper's own name becomes argv[0], ahead of the given arguments.
  arguments.insert(arguments.begin(), "nimbo-regedit");
  return RunProcessSteps({ProcessStep{program, std::move(arguments)}}, {}, true);
}

bool PosixShell::ExportRegistryKey(const fs::path& file, std::string_view key, std::uint32_t& exit_code) {
  // Example: exporting key K to /t/x.reg runs "nimbo-regedit /e /t/x.reg K" and waits for it.
  const auto code = RunRegistryEditor({"/e", platform::PathToUtf8(file), std::string(key)});
  if (!code) return false;
  exit_code = static_cast<std::uint32_t>(*code);
  return true;
}

bool PosixShell::ImportRegistryFile(const fs::path& file, std::uint32_t& exit_code) {
  const auto code = RunRegistryEditor({"/s", platform::PathToUtf8(file)});
  if (!code) return false;
  exit_code = static_cast<std::uint32_t>(*code);
  return true;
}

std::optional<fs::path> PosixShell::FindExternalBrowser() {
  // A set NIMBO_BROWSER is the only choice: if it is not found, no fallback is tried.
  const auto setting = Env("NIMBO_BROWSER");
  if (setting && !setting->empty()) return FindProgram(*setting, Env("PATH"));
  if (auto chromium = FindProgram("chromium", Env("PATH"))) return chromium;
  return FindProgram("xdg-open", Env("PATH"));
}

platform::LaunchResult PosixShell::OpenExternalBrowser(std::string_view argument) {
  // The address is one argument, whatever it holds. One that starts with "-"
  // would be read by the browser as an option (some of which run programs),
  // so it is refused.
  if (!argument.empty() && argument.front() == '-') {
    Log("OpenExternalBrowser : refused a browser address that starts with '-'");
    return platform::LaunchResult::kFailed;
  }
  const std::optional<fs::path> browser = FindExternalBrowser();
  if (!browser) {
    Log("OpenExternalBrowser : no external browser found (NIMBO_BROWSER, chromium, xdg-open)");
    return platform::LaunchResult::kNotFound;
  }
  std::vector<std::string> argv{browser->filename().string()};
  // An empty argument opens the browser with no address rather than with an empty one.
  if (!argument.empty()) argv.emplace_back(argument);
  if (!RunProcessSteps({ProcessStep{*browser, std::move(argv)}}, {}, false)) {
    return platform::LaunchResult::kFailed;
  }
  return platform::LaunchResult::kStarted;
}

// Exec holds the target followed by each argument as ParseWindowsArguments splits them, each
// quoted for Exec. Name falls back to the target's stem (/opt/app/tool.bin gives tool). Icon and
// Path are written only when they are set.
std::string PosixShell::DesktopEntryText(const platform::ShellLink& link) {
  std::string exec = QuoteDesktopExecArgument(link.target.string());
  for (const std::string& arg : ParseWindowsArguments(link.arguments)) {
    exec += ' ';
    exec += QuoteDesktopExecArgument(arg);
  }
  std::string name = link.description;
  if (name.empty()) name = link.target.stem().string();
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Version=1.0\n"
      << "Name=" << EscapeDesktopValue(name) << "\n"
      << "Exec=" << exec << "\n";
  if (!link.icon_file.empty()) out << "Icon=" << EscapeDesktopValue(link.icon_file.string()) << "\n";
  if (!link.working_dir.empty()) out << "Path=" << EscapeDesktopValue(link.working_dir.string()) << "\n";
  out << "Terminal=false\n";
  return out.str();
}

std::int32_t PosixShell::SaveShellLink(const platform::ShellLink& link) {
  // A missing link file or target gives kFail before anything is written.
  if (link.link_file.empty() || link.target.empty()) return platform::hresult::kFail;
  PosixFileSystem files;
  if (!files.ReplaceFileAtomically(link.link_file, DesktopEntryText(link))) {
    // errno is whatever ReplaceFileAtomically's failure left; only EACCES maps to access denied.
    return errno == EACCES ? platform::hresult::kAccessDenied : platform::hresult::kFail;
  }
  // Desktop environments only launch entries marked executable.
  if (::chmod(link.link_file.c_str(), 0755) != 0) return platform::hresult::kFail;
  return platform::hresult::kOk;
}

std::unique_ptr<platform::TaskbarList> PosixShell::CreateTaskbarList(std::int32_t& hr) {
  // Always unavailable here: hr reports not implemented and no object is returned.
  hr = platform::hresult::kNotImpl;
  return nullptr;
}

}  // namespace nimbo::posix
