/*
 * Provides the fake shell's behaviour, with every piece of shared state guarded by mutex_ and
 * every operation-log line written while that mutex is not held. Folder queries read the special_,
 * temp_ and executable_ paths. Every shell-execute variant builds a ShellExecuteCall and goes
 * through Start, which runs any scripted handler and then records the call. Shell links are saved
 * as a small key=value text in the fake file system and parsed back by LinkAt. Taskbar objects
 * count themselves in live_taskbars_ and check a weak pointer to alive_ before touching the shell.
 */
#include "platform/fake/fake_shell.h"

#include <sstream>

#include "platform/fake/fake_util.h"
#include "platform/system_commands.h"

namespace nimbo::fake {

namespace {

// Builds the log text, dropping the trailing space when there are no parameters: ("ShellExecute",
// "open", "cmd.exe", "") gives "ShellExecute open cmd.exe".
std::string CallText(const char* op, std::string_view verb, std::string_view file,
                     std::string_view parameters) {
  std::string line = std::string(op) + " " + std::string(verb) + " " + std::string(file);
  if (!parameters.empty()) line += " " + std::string(parameters);
  return line;
}

// Every value other than Main is written as "Application".
const char* WindowName(platform::TopWindow window) {
  return window == platform::TopWindow::Main ? "Main" : "Application";
}

}  // namespace

// Holds a reference to the shell plus a weak pointer to its alive_ flag, so the reference is only
// used while that flag still exists.
class FakeShell::FakeTaskbarList : public platform::TaskbarList {
 public:
  explicit FakeTaskbarList(FakeShell& shell) : shell_(shell), alive_(shell.alive_) {}
  // When the shell is already gone, nothing is logged or counted. Otherwise this undoes the
  // increment CreateTaskbarList made.
  ~FakeTaskbarList() override {
    if (alive_.expired()) return;
    shell_.log_.Add("TaskbarRelease");
    const std::lock_guard lock(shell_.mutex_);
    --shell_.live_taskbars_;
  }
  // A copy would run the destructor twice and decrement live_taskbars_ once too often.
  FakeTaskbarList(const FakeTaskbarList&) = delete;
  FakeTaskbarList& operator=(const FakeTaskbarList&) = delete;

  std::int32_t ActivateTab(platform::TopWindow window) override { return Call("ActivateTab", window); }
  std::int32_t SetActiveAlt(platform::TopWindow window) override { return Call("SetActiveAlt", window); }
  std::int32_t UnregisterTab(platform::TopWindow window) override { return Call("UnregisterTab", window); }

 private:
  // The key is "<call> <window>", e.g. "UnregisterTab Main". A result set for that exact key wins
  // over the blanket taskbar_call_result_. Every call is recorded, failing ones included.
  std::int32_t Call(const char* name, platform::TopWindow window) {
    std::int32_t hr = 0;
    {
      const std::lock_guard lock(shell_.mutex_);
      const std::string call = std::string(name) + " " + WindowName(window);
      const auto named = shell_.taskbar_call_results_.find(call);
      hr = named != shell_.taskbar_call_results_.end() ? named->second : shell_.taskbar_call_result_;
      shell_.taskbar_calls_.push_back(call);
    }
    shell_.log_.Add(std::string("Taskbar ") + name + " " + WindowName(window) + " -> " + HresultText(hr));
    return hr;
  }
  FakeShell& shell_;
  std::weak_ptr<bool> alive_;
};

// Seeds the default layout from fake_paths; the temp path keeps its trailing "/".
FakeShell::FakeShell(OperationLog& log, FakeFileSystem& files)
    : log_(log),
      files_(files),
      temp_(platform::PathFromUtf8(fake_paths::kTemp)),
      executable_(platform::PathFromUtf8(fake_paths::kExecutable)) {
  special_[platform::csidl::kAppData] = platform::PathFromUtf8(fake_paths::kAppData);
  special_[platform::csidl::kLocalAppData] = platform::PathFromUtf8(fake_paths::kLocalAppData);
  special_[platform::csidl::kDesktop] = platform::PathFromUtf8(fake_paths::kDesktop);
  special_[platform::csidl::kCommonAppData] = platform::PathFromUtf8(fake_paths::kProgramData);
  special_[platform::csidl::kProgramFilesX86] = platform::PathFromUtf8(fake_paths::kProgramFilesX86);
}

// An unknown csidl gives an empty path, the same answer as one set to empty.
std::filesystem::path FakeShell::GetSpecialFolderPath(int csidl) {
  const std::lock_guard lock(mutex_);
  const auto it = special_.find(csidl);
  return it == special_.end() ? std::filesystem::path() : it->second;
}

// Fails while desktop_fails_ is set or the desktop entry is missing or empty. `path` is left
// untouched on failure.
bool FakeShell::GetDesktopFolder(std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const auto it = special_.find(platform::csidl::kDesktop);
  if (desktop_fails_ || it == special_.end() || it->second.empty()) return false;
  path = it->second;
  return true;
}

std::filesystem::path FakeShell::GetTempFolder() {
  const std::lock_guard lock(mutex_);
  return temp_;
}

std::filesystem::path FakeShell::GetExecutablePath() {
  const std::lock_guard lock(mutex_);
  return executable_;
}

// The handler is copied out and run after the lock is released, so it may call back into this
// shell (a nested ShellExecute) without deadlocking. With no handler, the default outcome is
// started with exit code 0. The call is recorded after its handler returns, so a call made from
// inside the handler appears in calls_ before the outer one.
ProgramOutcome FakeShell::Start(ShellExecuteCall& call) {
  ProgramHandler handler;
  {
    const std::lock_guard lock(mutex_);
    const auto it = handlers_.find(ProgramKey(call.file));
    if (it != handlers_.end()) handler = it->second;
  }
  ProgramOutcome outcome;
  if (handler) outcome = handler(call);
  call.started = outcome.started;
  call.exit_code = outcome.exit_code;
  const std::lock_guard lock(mutex_);
  calls_.push_back(call);
  return outcome;
}

platform::LaunchResult FakeShell::ShellExecute(std::string_view verb, std::string_view file,
                                               std::string_view parameters, std::string_view directory,
                                               platform::ShowCommand show) {
  log_.Add(CallText("ShellExecute", verb, file, parameters));
  // The positional fields are directory, show, waited=false, started=true, exit_code 0 and the
  // calling thread. as_desktop_user stays false.
  ShellExecuteCall call{std::string(verb), std::string(file), std::string(parameters),
                        std::string(directory), show, false, true, 0, std::this_thread::get_id()};
  const ProgramOutcome outcome = Start(call);
  // A program that did not start maps to kNotFound; its exit code is not reported.
  return outcome.started ? platform::LaunchResult::kStarted : platform::LaunchResult::kNotFound;
}

bool FakeShell::ShellExecuteAndWait(std::string_view verb, std::string_view file,
                                    std::string_view parameters, platform::ShowCommand show,
                                    std::uint32_t& exit_code) {
  log_.Add(CallText("ShellExecuteAndWait", verb, file, parameters));
  ShellExecuteCall call{std::string(verb), std::string(file), std::string(parameters), {},
                        show, true, true, 0, std::this_thread::get_id()};
  const ProgramOutcome outcome = Start(call);
  // On failure, exit_code keeps whatever the caller had in it.
  if (!outcome.started) return false;
  exit_code = outcome.exit_code;
  return true;
}

// Going through ShellExecuteAndWait makes the export appear as a "ShellExecuteAndWait open" log
// line and reach any handler registered for the registry editor.
bool FakeShell::ExportRegistryKey(const std::filesystem::path& file, std::string_view key,
                                  std::uint32_t& exit_code) {
  return ShellExecuteAndWait("open", platform::system_commands::kRegistryEditor,
                             platform::system_commands::RegistryExportParameters(file, key),
                             platform::ShowCommand::Hide, exit_code);
}

bool FakeShell::ImportRegistryFile(const std::filesystem::path& file, std::uint32_t& exit_code) {
  return ShellExecuteAndWait("open", platform::system_commands::kRegistryEditor,
                             platform::system_commands::RegistryImportParameters(file),
                             platform::ShowCommand::Hide, exit_code);
}

// The log line is the same as a plain ShellExecute open. Only the recorded call's as_desktop_user
// flag tells the two apart.
platform::LaunchResult FakeShell::StartAsDesktopUser(std::string_view file, std::string_view parameters) {
  log_.Add(CallText("ShellExecute", "open", file, parameters));
  ShellExecuteCall call{"open", std::string(file), std::string(parameters), {}, platform::ShowCommand::Show,
                        false, true, 0, std::this_thread::get_id()};
  call.as_desktop_user = true;
  const ProgramOutcome outcome = Start(call);
  return outcome.started ? platform::LaunchResult::kStarted : platform::LaunchResult::kNotFound;
}

platform::LaunchResult FakeShell::OpenExternalBrowser(std::string_view argument) {
  return StartAsDesktopUser(platform::system_commands::kExternalBrowser, argument);
}

// The address itself is passed as the file, so OnProgram handlers are matched against it.
platform::LaunchResult FakeShell::OpenWebPageAsUser(std::string_view address) { return StartAsDesktopUser(address, ""); }

// Writes a header line followed by one key=value line per field. link_file is not stored; LinkAt
// supplies it from the path it reads.
std::string FakeShell::LinkFileText(const platform::ShellLink& link) {
  std::ostringstream out;
  out << "[NimboFakeShellLink]\n"
      << "target=" << GenericUtf8(link.target) << "\n"
      << "arguments=" << link.arguments << "\n"
      << "working_dir=" << GenericUtf8(link.working_dir) << "\n"
      << "icon_file=" << GenericUtf8(link.icon_file) << "\n"
      << "icon_index=" << link.icon_index << "\n"
      << "description=" << link.description << "\n";
  return out.str();
}

// Returns nullopt unless the first line is exactly the header. Lines without "=" and unknown keys
// are skipped, and missing keys keep ShellLink defaults. Splitting at the first "=" lets values
// contain "=". std::stoi throws if icon_index is not a number.
std::optional<platform::ShellLink> FakeShell::ParseLinkFileText(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "[NimboFakeShellLink]") return std::nullopt;
  platform::ShellLink link;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "target") link.target = platform::PathFromUtf8(value);
    else if (key == "arguments") link.arguments = value;
    else if (key == "working_dir") link.working_dir = platform::PathFromUtf8(value);
    else if (key == "icon_file") link.icon_file = platform::PathFromUtf8(value);
    else if (key == "icon_index") link.icon_index = std::stoi(value);
    else if (key == "description") link.description = value;
  }
  return link;
}

// The scripted result is checked first, so a non-zero hr writes nothing. A failed file write turns
// an S_OK into E_ACCESSDENIED. Only saves ending in 0 are appended to links_, and failures add "
// FAILED <hr>" to the log line.
std::int32_t FakeShell::SaveShellLink(const platform::ShellLink& link) {
  std::int32_t hr = 0;
  {
    const std::lock_guard lock(mutex_);
    hr = link_result_;
  }
  const std::string head = "SaveShellLink " + FakeFileSystem::Normalize(link.link_file) + " -> " +
                           GenericUtf8(link.target) +
                           (link.arguments.empty() ? "" : " " + link.arguments);
  if (hr == 0 && !files_.WriteFile(link.link_file, LinkFileText(link))) {
    hr = platform::hresult::kAccessDenied;  // IPersistFile::Save: E_ACCESSDENIED
  }
  log_.Add(hr == 0 ? head : head + " FAILED " + HresultText(hr));
  if (hr == 0) {
    const std::lock_guard lock(mutex_);
    links_.push_back(link);
  }
  return hr;
}

// hr is set on both paths. The live count rises under the lock only on success, and failure
// returns nullptr.
std::unique_ptr<platform::TaskbarList> FakeShell::CreateTaskbarList(std::int32_t& hr) {
  {
    const std::lock_guard lock(mutex_);
    hr = taskbar_create_result_;
    if (hr == 0) ++live_taskbars_;
  }
  log_.Add("TaskbarCreate -> " + HresultText(hr));
  if (hr != 0) return nullptr;
  return std::make_unique<FakeTaskbarList>(*this);
}

void FakeShell::SetSpecialFolder(int csidl, const PathArg& path) {
  const std::lock_guard lock(mutex_);
  special_[csidl] = path;
}

void FakeShell::SetDesktopFolderFails(bool fails) {
  const std::lock_guard lock(mutex_);
  desktop_fails_ = fails;
}

void FakeShell::SetTempFolder(const PathArg& path) {
  const std::lock_guard lock(mutex_);
  temp_ = path;
}

// Only the file is added when it is missing; an existing file keeps its content.
void FakeShell::SetExecutablePath(const PathArg& path) {
  {
    const std::lock_guard lock(mutex_);
    executable_ = path;
  }
  if (!files_.Exists(path)) files_.AddFile(path);
}

// Replaces any earlier handler registered under the same program key.
void FakeShell::OnProgram(std::string_view program, ProgramHandler handler) {
  const std::lock_guard lock(mutex_);
  handlers_[ProgramKey(program)] = std::move(handler);
}

// The installed handler reports not started, so ShellExecute gives kNotFound and
// ShellExecuteAndWait returns false.
void FakeShell::FailProgram(std::string_view program) {
  OnProgram(program, [](const ShellExecuteCall&) { return ProgramOutcome{false, 0}; });
}

void FakeShell::SetShellLinkResult(std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  link_result_ = hr;
}

void FakeShell::SetTaskbarCreateResult(std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  taskbar_create_result_ = hr;
}

void FakeShell::SetTaskbarCallResult(std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  taskbar_call_result_ = hr;
}

// `call` must match the "<call> <window>" text that FakeTaskbarList::Call builds, or it is never
// used.
void FakeShell::SetTaskbarCallResult(const std::string& call, std::int32_t hr) {
  const std::lock_guard lock(mutex_);
  taskbar_call_results_[call] = hr;
}

std::vector<ShellExecuteCall> FakeShell::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// Applies the same ProgramKey comparison as the handler lookup in Start.
std::vector<ShellExecuteCall> FakeShell::CallsOf(std::string_view program) const {
  const std::lock_guard lock(mutex_);
  const std::string key = ProgramKey(program);
  std::vector<ShellExecuteCall> out;
  for (const auto& call : calls_) {
    if (ProgramKey(call.file) == key) out.push_back(call);
  }
  return out;
}

std::vector<platform::ShellLink> FakeShell::SavedLinks() const {
  const std::lock_guard lock(mutex_);
  return links_;
}

// Reads the file system rather than links_, so it reflects later overwrites or deletions.
// link_file is filled with the normalized form of the path asked for.
std::optional<platform::ShellLink> FakeShell::LinkAt(const PathArg& link_file) const {
  const auto text = files_.Read(link_file);
  if (!text) return std::nullopt;
  auto link = ParseLinkFileText(*text);
  if (link) link->link_file = platform::PathFromUtf8(FakeFileSystem::Normalize(link_file));
  return link;
}

std::vector<std::string> FakeShell::TaskbarCalls() const {
  const std::lock_guard lock(mutex_);
  return taskbar_calls_;
}

int FakeShell::LiveTaskbarLists() const {
  const std::lock_guard lock(mutex_);
  return live_taskbars_;
}

}  // namespace nimbo::fake
