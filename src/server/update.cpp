#include "server/update.h"


#include <stdexcept>

#include "common/compare_ver.h"
#include "common/crypto.h"
#include "common/debug_log.h"
#include "common/downloads.h"
#include "common/folders.h"
#include "common/payloads.h"
#include "common/settings.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "server/update_key.h"
#include "server/update_signature.h"

namespace nimbo::server {

namespace {

constexpr std::uint32_t kSettleMs = 500;

#ifdef _WIN32
constexpr std::string_view kExecutableSuffix = ".exe";
#else
constexpr std::string_view kExecutableSuffix = "";
#endif

std::string ExecutablePathText() {
  return platform::PathToUtf8(platform::Sys().shell->GetExecutablePath());
}

// The update server's base address without any user information, so that
// an account written into the address setting never reaches a log line; the
// credentials come from their own settings.
std::string ServerBaseWithoutUserInfo(std::string base) {
  const auto scheme_end = base.find("://");
  if (scheme_end != std::string::npos) {
    const auto host_start = scheme_end + 3;
    const auto host_end = base.find('/', host_start);
    const auto at = base.rfind('@', host_end == std::string::npos ? std::string::npos : host_end);
    if (at != std::string::npos && at >= host_start) base.erase(host_start, at + 1 - host_start);
  }
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base;
}

bool DeleteIfPresent(const std::filesystem::path& file) {
  platform::FileSystem& files = *platform::Sys().files;
  return file.empty() || !files.FileExists(file) || files.DeleteFile(file);
}

// A package that will not be installed does not stay in the code folder.
void DiscardPackage(const UpdatePackage& package) {
  DeleteIfPresent(package.local_path);
  DeleteIfPresent(package.local_signature_path);
}

// Downloads the detached signature beside the package and checks it against
// the update key. Anyone who can write to the update server, or sits between
// it and the user, can replace a package and any checksum published with it;
// only the publisher's secret key makes a signature that passes here. The
// signature covers the package's name with its version as well, so an older
// package, once signed, cannot be served under the newer name. The signature
// file stays for the updater's second check.
bool VerifyPackage(const UpdatePackage& package) {
  platform::FileSystem& files = *platform::Sys().files;
  DeleteIfPresent(package.local_signature_path);
  if (!common::DownloadUrlToFile(package.signature_address, package.local_signature_path, common::UpdateUser(),
                                 common::UpdatePassword())) {
    common::WriteDebugLog(true, "Process_Update : no signature for " + package.name);
    return false;
  }
  const auto key = UpdatePublicKey();
  if (!key) {
    common::WriteDebugLog(true, "Process_Update : NIMBO_UPDATE_PUBLIC_KEY is not a public key");
    return false;
  }
  std::string signature_text;
  std::string contents;
  if (!files.ReadFile(package.local_signature_path, signature_text) ||
      !files.ReadFile(package.local_path, contents)) {
    common::WriteDebugLog(true, "Process_Update : cannot read " + package.name);
    return false;
  }
  const auto signature = crypto::ParseSignature(signature_text);
  if (!signature) {
    common::WriteDebugLog(true, "Process_Update : damaged signature file for " + package.name);
    return false;
  }
  const crypto::Sha256Digest digest = crypto::Sha256(contents);
  if (!update_signature::Verify(*key, package.name, digest, *signature)) {
    common::WriteDebugLog(true, "Process_Update : the signature of " + package.name +
                                    " does not match (changed package, signed for another name or version, or "
                                    "another key)");
    return false;
  }
  common::WriteDebugLog(true, "Process_Update : " + package.name + " signed by the update key, SHA-256 " +
                                  crypto::Hex(digest));
  return true;
}

}  // namespace

UpdateStatusWindow::UpdateStatusWindow() : lines_{std::string()} {}

platform::StatusWindow& UpdateStatusWindow::Window() {
  if (!window_) {
    window_ = platform::Sys().ui->CreateStatusWindow();
    caption_ = common::FileNameWithoutExt(ExecutablePathText()) + " Status";
  }
  return *window_;
}

void UpdateStatusWindow::AddLine(const std::string& line) {
  lines_.push_back(line);
  std::string text;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines_[i];
  }
  Window().SetText(text);
}

void UpdateStatusWindow::Show() { Window().Show(); }

void UpdateStatusWindow::Close() {
  if (window_) window_->Hide();
}

bool UpdateStatusWindow::Visible() const { return window_ && window_->Visible(); }

bool IsNewerVersion(std::string_view offered, std::string_view running) {
  try {
    return common::CompareVer(offered, running, '.') == 1;
  } catch (const std::out_of_range&) {
    return false;  // a field too large to compare is no newer version
  } catch (const std::invalid_argument&) {
    return false;
  }
}

bool IsPackageVersion(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  int fields = 1;
  bool digit_in_field = false;
  for (const char c : version) {
    if (c == '.') {
      if (!digit_in_field) return false;
      digit_in_field = false;
      ++fields;
    } else if (c >= '0' && c <= '9') {
      digit_in_field = true;
    } else {
      return false;
    }
  }
  return digit_in_field && fields <= 4;
}

std::optional<UpdatePackage> MakeUpdatePackage(std::string_view version) {
  if (!IsPackageVersion(version)) return std::nullopt;
  UpdatePackage package;
  package.name = common::FileNameWithoutExt(ExecutablePathText()) + "." + std::string(version) + ".zip";
  package.address = ServerBaseWithoutUserInfo(common::UpdateServerURL()) + "nimbo/" + package.name;
  package.signature_address = package.address + ".sig";
  // Downloaded into the administrators-only code folder: what the updater
  // installs as administrator is never a file a user could swap after the
  // check. No code folder: no place to download to (StartUpdate refuses).
  const std::filesystem::path code = common::CodeFolder();
  if (!code.empty()) {
    package.local_path = code / platform::PathFromUtf8(package.name);
    package.local_signature_path = code / platform::PathFromUtf8(package.name + ".sig");
  }
  return package;
}

std::string UpdaterFileName() { return "update_" + std::string(kExecutableSuffix); }

std::string UpdaterCommandLine(const std::string& exe_file_name, const std::filesystem::path& package_path,
                               const std::filesystem::path& program_folder) {
  // A separator before the closing quote would escape it on Windows:
  // "C:\Nimbo\" is written "C:\Nimbo", a drive root "C:\."
  std::string folder = platform::PathToUtf8(program_folder);
  while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (!folder.empty() && folder.back() == ':') folder += "\\.";
  return "-update \"" + exe_file_name + "\" \"" + platform::PathToUtf8(package_path) + "\" \"" + folder + "\"";
}

bool DownloadUpdatePackage(const UpdatePackage& package) {
  platform::Platform& sys = platform::Sys();
  if (!common::DownloadUrlToFile(package.address, package.local_path, common::UpdateUser(),
                                 common::UpdatePassword())) {
    common::WriteDebugLog(false, "Download False =====");
    DiscardPackage(package);
    return false;
  }
  common::WaitWithMessages(kSettleMs);
  if (!sys.files->FileExists(package.local_path)) return false;
  // Downloaded code runs only when it is the package the server published.
  if (!VerifyPackage(package)) {
    DiscardPackage(package);
    return false;
  }
  return true;
}

bool SelfUpdateAllowed() {
  if (common::AppDirHoldsTrustedCode()) return true;
  common::WriteDebugLog(true, "Process_Update : " + common::State().AppDir +
                                  " can be changed by users; this copy is not updated, the portal is shown");
  return false;
}

bool StartUpdate(const std::string& version) {
  // The updater replaces the programs in AppDir as administrator: in a
  // folder a user can write, a link of theirs could lead it anywhere.
  if (!SelfUpdateAllowed()) return false;
  const auto package = MakeUpdatePackage(version);
  if (!package) {
    common::WriteDebugLog(true, "Process_Update : not a version text: " + version);
    return false;
  }
  if (package->local_path.empty()) {
    common::WriteDebugLog(true, "Process_Update : no administrators-only folder to download " + package->name + " to");
    return false;
  }
  const std::string& running = common::State().AppVersion;
  if (!IsNewerVersion(version, running)) {
    common::WriteDebugLog(true, "Process_Update : version " + version + " is not newer than the running " + running +
                                    "; no update");
    return false;
  }
  common::WriteDebugLog(true, "Update : " + package->address + ", " + platform::PathToUtf8(package->local_path));
  platform::Platform& sys = platform::Sys();
  if (!DownloadUpdatePackage(*package)) return false;

  common::UnpackUpdater();
  common::WaitWithMessages(kSettleMs);
  // Unpacked into the administrators-only code folder, and started from there.
  const std::filesystem::path code = common::CodeFolder();
  const std::filesystem::path updater = code.empty() ? code : code / UpdaterFileName();
  if (updater.empty() || !sys.files->FileExists(updater)) {
    common::WriteDebugLog(true, "Process_Update : the updater could not be unpacked");
    DiscardPackage(*package);
    return false;
  }
  const std::string exe_file_name = common::FileNameOf(ExecutablePathText());
  const auto started = sys.shell->ShellExecute("open", platform::PathToUtf8(updater),
                                               UpdaterCommandLine(exe_file_name, package->local_path,
                                                                  platform::PathFromUtf8(common::State().AppDir)),
                                               common::State().AppDir, platform::ShowCommand::Hide);
  if (started != platform::LaunchResult::kStarted) {
    common::WriteDebugLog(true, "Process_Update : the updater did not start");
    DiscardPackage(*package);
    return false;
  }
  return true;
}

bool RunUpdateWithStatus(ServerHost& host, const std::string& version) {
  UpdateStatusWindow& status = host.StatusForm();
  status.AddLine(common::FileNameWithoutExt(ExecutablePathText()) + " " + " 업데이트 진행 중 입니다...");
  status.Show();
  const bool updated = StartUpdate(version);
  status.Close();
  return updated;
}

}  // namespace nimbo::server
