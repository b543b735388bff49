// The self-update: when the server names a newer version, download that
// version's package from the update file server, check its detached
// signature (server/update_signature.h) against the update key, unpack the
// updater and start it. The program never updates to an older or equal
// version: rolling back means publishing the old code under a higher version.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"
#include "server/server_host.h"

namespace nimbo::server {

// UpdateStatusWindow: the small window that says an update is in progress. The platform
// window is created on first use and kept, hidden, until the program ends.
class UpdateStatusWindow {
 public:
  UpdateStatusWindow();
  // The memo's lines; starts with one empty line.
  const std::vector<std::string>& StatusLines() const { return lines_; }
  void AddLine(const std::string& line);
  void Show();
  void Close();  // hides
  bool Visible() const;
  // The caption: the executable's name without extension + " Status".
  const std::string& Caption() const { return caption_; }

 private:
  platform::StatusWindow& Window();
  std::unique_ptr<platform::StatusWindow> window_;
  std::vector<std::string> lines_;
  std::string caption_;
};

// Where one version's package lives and lands.
struct UpdatePackage {
  std::string name;               // "<exe name without extension>.<ver>.zip"
  std::string address;            // <server URL>/nimbo/<name> (no credentials)
  std::string signature_address;  // address + ".sig"
  std::filesystem::path local_path;           // CodeFolder / name; empty without a code folder
  std::filesystem::path local_signature_path;  // local_path + ".sig"
};

// True only when offered is a higher version than running (CompareVer: field
// by field as numbers, same field count). Texts that cannot be compared,
// equal ones and lower ones are not newer.
bool IsNewerVersion(std::string_view offered, std::string_view running);

// A version text the package name may carry: four or fewer decimal numbers
// joined by "." (nothing that could leave the program folder or the URL path).
bool IsPackageVersion(std::string_view version);

// The package of version version for the running executable, with the update
// server address from the settings. Nothing when version is not a version text.
std::optional<UpdatePackage> MakeUpdatePackage(std::string_view version);

// The updater's file name ("update_" plus the platform's executable suffix)
// and its command line: -update "<exe file name>" "<package path>"
// "<program folder>". The updater runs from the administrators-only code
// folder, so the folder it updates is named to it.
std::string UpdaterFileName();
std::string UpdaterCommandLine(const std::string& exe_file_name, const std::filesystem::path& package_path,
                               const std::filesystem::path& program_folder);

// Downloads the package, waits 500 ms, then downloads "<package>.sig" beside
// it and checks the signature with the update key (server/update_key.h).
// True when the package is on disk and verified (the signature stays beside
// it for the updater); a package that fails is deleted with its signature.
bool DownloadUpdatePackage(const UpdatePackage& package);

// Whether this copy updates itself: only when only administrators can
// change its folder (an installation under Program Files). A copy run from a
// folder a user can write is not updated (the updater would replace files
// there as administrator, where a user's link can lead); the line
// "Process_Update : <AppDir> can be changed by users; this copy is not
// updated, the portal is shown" is logged and the program goes on.
bool SelfUpdateAllowed();

// Downloads the package and its signature into the code folder, checks the
// package, unpacks the updater and starts it. Nothing when
// SelfUpdateAllowed() is false. True when the updater was started. A version that is
// not newer than AppVersion is logged and nothing is downloaded; a package
// that fails the check is deleted; nothing is unpacked or started.
bool StartUpdate(const std::string& version);

// The sequence the handshake runs when the versions differ: status window
// ("<name>  업데이트 진행 중 입니다..." on its second line), StartUpdate, close.
bool RunUpdateWithStatus(ServerHost& host, const std::string& version);

}  // namespace nimbo::server
