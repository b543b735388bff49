#include "updater.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "common/crypto.h"
#include "common/debug_log.h"
#include "common/folders.h"
#include "common/payloads.h"
#include "platform/path_utf8.h"
#include "server/update.h"
#include "server/update_signature.h"

namespace nimbo::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingName = ".update_staging";
constexpr const char* kBackupName = ".update_backup";

std::optional<std::string> ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

std::optional<std::string> PackageVersion(const std::string& launcher_file_name, const fs::path& package) {
  const std::string name = platform::PathToUtf8(package.filename());
  const std::string prefix = common::FileNameWithoutExt(launcher_file_name) + ".";
  constexpr std::string_view kSuffix = ".zip";
  if (name.size() <= prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string version = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  if (!server::IsPackageVersion(version)) return std::nullopt;
  return version;
}

fs::path SignaturePath(const fs::path& package) { return platform::PathFromUtf8(platform::PathToUtf8(package) + ".sig"); }

std::optional<Options> ParseArguments(const std::vector<std::string>& args) {
  if (args.size() < 3 || args[0] != "-update") return std::nullopt;
  Options options;
  options.launcher_file_name = args[1];
  options.package = args[2];
  const std::string& name = options.launcher_file_name;
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  if (options.package.empty()) return std::nullopt;
  if (args.size() > 3 && !args[3].empty()) {
    options.program_folder = platform::PathFromUtf8(args[3]);
    if (!options.program_folder.is_absolute()) return std::nullopt;
  }
  return options;
}

const char* ResultText(Result result) {
  switch (result) {
    case Result::Installed: return "installed";
    case Result::LauncherStillRunning: return "the launcher did not end";
    case Result::NotThisLaunchersPackage: return "the package is not one of this launcher";
    case Result::NotNewer: return "the package is not newer than the installed launcher";
    case Result::SignatureFailed: return "the package failed its signature check";
    case Result::DamagedPackage: return "the package is damaged";
    case Result::InstallFailed: return "the files could not be replaced";
  }
  return "unknown";
}

bool VerifyPackage(const fs::path& package, const std::optional<crypto::PublicKey>& key, std::string& contents,
                   std::string& error) {
  contents.clear();
  if (!key) {
    error = "NIMBO_UPDATE_PUBLIC_KEY is not a public key";
    return false;
  }
  const auto signature_text = ReadText(SignaturePath(package));
  if (!signature_text) {
    error = "no signature beside " + platform::PathToUtf8(package);
    return false;
  }
  const auto signature = crypto::ParseSignature(*signature_text);
  if (!signature) {
    error = "damaged signature file for " + platform::PathToUtf8(package);
    return false;
  }
  std::optional<std::string> bytes = ReadText(package);
  if (!bytes) {
    error = "cannot read " + platform::PathToUtf8(package);
    return false;
  }
  // The name it was signed for is the name it bears.
  const std::string name = platform::PathToUtf8(package.filename());
  if (!update_signature::Verify(*key, name, crypto::Sha256(*bytes), *signature)) {
    error = "the signature of " + platform::PathToUtf8(package) +
            " does not match (changed package, signed for another name or version, or another key)";
    return false;
  }
  contents = std::move(*bytes);
  return true;
}

bool UnpackToStaging(std::string package_contents, const fs::path& staging, std::vector<std::string>& files,
                     Result& failure, std::string& error) {
  failure = Result::InstallFailed;
  files.clear();
  RemoveQuietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) {
    error = "cannot create " + platform::PathToUtf8(staging) + ": " + ec.message();
    return false;
  }
  common::ZipExtraction extraction =
      common::ExtractZipArchive(std::move(package_contents), staging, /*replace_existing=*/true);
  if (!extraction.ok()) {
    // A file that cannot be written is no fault of the package.
    if (extraction.error != common::ZipExtractError::Unwritable) failure = Result::DamagedPackage;
    error = extraction.error == common::ZipExtractError::NotAnArchive ? "not a readable archive: " + extraction.message
                                                                       : extraction.message;
    return false;
  }
  files = std::move(extraction.files);
  return true;
}

bool InstallStaged(const fs::path& staging, const fs::path& program_folder, const std::vector<std::string>& files,
                   std::string& error) {
  const fs::path backup = program_folder / kBackupName;
  RemoveQuietly(backup);
  std::vector<std::string> replaced;   // moved aside into backup
  std::vector<std::string> installed;  // moved into place
  std::error_code ec;
  auto roll_back = [&] {
    std::error_code ignore;
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) fs::remove(program_folder / platform::PathFromUtf8(*it), ignore);
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      fs::rename(backup / platform::PathFromUtf8(*it), program_folder / platform::PathFromUtf8(*it), ignore);
    }
    RemoveQuietly(backup);
  };
  for (const std::string& name : files) {
    const fs::path source = staging / platform::PathFromUtf8(name);
    const fs::path target = program_folder / platform::PathFromUtf8(name);
    fs::create_directories(target.parent_path(), ec);
    if (fs::is_directory(fs::symlink_status(target))) {
      error = "a folder stands where " + platform::PathToUtf8(target) + " goes";
      roll_back();
      return false;
    }
    if (fs::exists(fs::symlink_status(target))) {
      // A replaced program keeps its permissions (the executable bit above all).
      const fs::perms old_perms = fs::status(target, ec).permissions();
      if (!ec) fs::permissions(source, old_perms | fs::status(source).permissions(), ec);
      fs::create_directories((backup / platform::PathFromUtf8(name)).parent_path(), ec);
      fs::rename(target, backup / platform::PathFromUtf8(name), ec);
      if (ec) {
        error = "cannot move aside " + platform::PathToUtf8(target) + ": " + ec.message();
        roll_back();
        return false;
      }
      replaced.push_back(name);
    }
    fs::rename(source, target, ec);
    if (ec) {
      error = "cannot move " + name + " into place: " + ec.message();
      roll_back();
      return false;
    }
    installed.push_back(name);
  }
  RemoveQuietly(backup);
  return true;
}

Result RunUpdate(const Options& options, const fs::path& program_folder, const std::function<bool()>& wait_for_launcher,
                 const std::function<void(const std::string&)>& log) {
  const fs::path staging = program_folder / kStagingName;
  const fs::path signature = SignaturePath(options.package);
  auto finish = [&](Result result, const std::string& detail) {
    RemoveQuietly(staging);
    std::error_code ec;
    fs::remove(options.package, ec);
    fs::remove(signature, ec);
    log(std::string("update_ : ") + ResultText(result) + (detail.empty() ? "" : ": " + detail));
    return result;
  };
  if (wait_for_launcher && !wait_for_launcher()) return finish(Result::LauncherStillRunning, {});
  // The launcher asked only for a newer version of itself; the updater holds
  // to that too, so an older (once signed) package is never installed.
  const auto version = PackageVersion(options.launcher_file_name, options.package);
  if (!version) {
    return finish(Result::NotThisLaunchersPackage,
                  platform::PathToUtf8(options.package.filename()) + " is not named <" +
                      common::FileNameWithoutExt(options.launcher_file_name) + ">.<version>.zip");
  }
  const std::string installed =
      common::GetAppVersionStr(program_folder / platform::PathFromUtf8(options.launcher_file_name));
  if (!server::IsNewerVersion(*version, installed)) {
    return finish(Result::NotNewer, "version " + *version + " is not newer than the installed " + installed);
  }
  std::string error;
  std::string contents;
  if (!VerifyPackage(options.package, options.public_key, contents, error)) {
    return finish(Result::SignatureFailed, error);
  }
  std::vector<std::string> files;
  Result failure = Result::DamagedPackage;
  if (!UnpackToStaging(std::move(contents), staging, files, failure, error)) return finish(failure, error);
  if (!InstallStaged(staging, program_folder, files, error)) return finish(Result::InstallFailed, error);
  return finish(Result::Installed, std::to_string(files.size()) + " files");
}

}  // namespace nimbo::updater
