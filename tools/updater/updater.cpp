#include "updater.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "common/toolbox.h"
#include "platform/path_utf8.h"
#include "platform/zip/zip_archive.h"
#include "server/sha256.h"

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

// The unix permission bits a member was stored with, when it carries them.
std::optional<fs::perms> MemberPermissions(const platform::ZipEntry& entry) {
  constexpr std::uint8_t kUnix = 3;
  if (entry.made_by_system != kUnix) return std::nullopt;
  const auto mode = static_cast<unsigned>((entry.external_attributes >> 16) & 0777);
  if (mode == 0) return std::nullopt;
  return static_cast<fs::perms>(mode);
}

}  // namespace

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
  return options;
}

const char* ResultText(Result result) {
  switch (result) {
    case Result::Installed: return "installed";
    case Result::LauncherStillRunning: return "the launcher did not end";
    case Result::ChecksumFailed: return "the package failed its checksum";
    case Result::DamagedPackage: return "the package is damaged";
    case Result::InstallFailed: return "the files could not be replaced";
  }
  return "unknown";
}

bool VerifyPackage(const fs::path& package, std::string& error) {
  const auto checksum_text = ReadText(platform::PathFromUtf8(platform::PathToUtf8(package) + ".sha256"));
  if (!checksum_text) {
    error = "no checksum file beside " + platform::PathToUtf8(package);
    return false;
  }
  const std::string expected = server::ParseChecksumText(*checksum_text);
  if (expected.empty()) {
    error = "damaged checksum file for " + platform::PathToUtf8(package);
    return false;
  }
  const auto actual = server::Sha256HexOfFile(package);
  if (!actual) {
    error = "cannot read " + platform::PathToUtf8(package);
    return false;
  }
  if (*actual != expected) {
    error = "checksum mismatch for " + platform::PathToUtf8(package);
    return false;
  }
  return true;
}

bool UnpackToStaging(const fs::path& package, const fs::path& staging, std::vector<std::string>& files,
                     std::string& error) {
  files.clear();
  RemoveQuietly(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) {
    error = "cannot create " + platform::PathToUtf8(staging) + ": " + ec.message();
    return false;
  }
  std::optional<std::string> bytes = ReadText(package);
  if (!bytes) {
    error = "cannot read " + platform::PathToUtf8(package);
    return false;
  }
  std::string open_error;
  const std::unique_ptr<platform::ZipArchive> archive = platform::ZipArchive::Open(std::move(*bytes), open_error);
  if (!archive) {
    error = "not a readable archive: " + open_error;
    return false;
  }
  for (std::size_t index = 0; index < archive->Members().size(); ++index) {
    const std::string& raw_name = archive->Members()[index].name;
    std::string name = raw_name;
    const bool is_directory = !name.empty() && name.back() == '/';
    if (is_directory) name.pop_back();
    if (!common::IsSafeMemberName(name)) {
      error = "member name leaves the program folder: " + std::string(raw_name);
      return false;
    }
    const fs::path target = staging / platform::PathFromUtf8(name);
    if (is_directory) {
      fs::create_directories(target, ec);
      if (ec) {
        error = "cannot create " + platform::PathToUtf8(target);
        return false;
      }
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    std::string contents;
    std::string read_error;
    if (!archive->Read(index, contents, read_error)) {
      error = "damaged member " + read_error;
      return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + platform::PathToUtf8(target);
      return false;
    }
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.close();
    if (!out) {
      error = "cannot write " + platform::PathToUtf8(target);
      return false;
    }
    if (const auto perms = MemberPermissions(archive->Entry(index))) fs::permissions(target, *perms, ec);
    files.push_back(name);
  }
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
  const fs::path checksum = platform::PathFromUtf8(platform::PathToUtf8(options.package) + ".sha256");
  auto finish = [&](Result result, const std::string& detail) {
    RemoveQuietly(staging);
    std::error_code ec;
    fs::remove(options.package, ec);
    fs::remove(checksum, ec);
    log(std::string("update_ : ") + ResultText(result) + (detail.empty() ? "" : ": " + detail));
    return result;
  };
  if (wait_for_launcher && !wait_for_launcher()) return finish(Result::LauncherStillRunning, {});
  std::string error;
  if (!VerifyPackage(options.package, error)) return finish(Result::ChecksumFailed, error);
  std::vector<std::string> files;
  if (!UnpackToStaging(options.package, staging, files, error)) return finish(Result::DamagedPackage, error);
  if (!InstallStaged(staging, program_folder, files, error)) return finish(Result::InstallFailed, error);
  return finish(Result::Installed, std::to_string(files.size()) + " files");
}

}  // namespace nimbo::updater
