#include "updater.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <system_error>

#include "common/toolbox.h"
#include "common/crypto.h"

namespace nimbo::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStagingName = ".update_staging";
constexpr const char* kBackupName = ".update_backup";

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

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
std::optional<fs::perms> MemberPermissions(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  const auto mode = static_cast<unsigned>((attributes >> 16) & 0777);
  if (mode == 0) return std::nullopt;
  return static_cast<fs::perms>(mode);
}

}  // namespace

fs::path SignaturePath(const fs::path& package) { return fs::path(package.string() + ".sig"); }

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
    case Result::SignatureFailed: return "the package failed its signature check";
    case Result::DamagedPackage: return "the package is damaged";
    case Result::InstallFailed: return "the files could not be replaced";
  }
  return "unknown";
}

bool VerifyPackage(const fs::path& package, const std::optional<crypto::PublicKey>& key, std::string& error) {
  if (!key) {
    error = "NIMBO_UPDATE_PUBLIC_KEY is not a public key";
    return false;
  }
  const auto signature_text = ReadText(SignaturePath(package));
  if (!signature_text) {
    error = "no signature beside " + package.string();
    return false;
  }
  const auto signature = crypto::ParseSignature(*signature_text);
  if (!signature) {
    error = "damaged signature file for " + package.string();
    return false;
  }
  const auto digest = crypto::Sha256OfFile(package);
  if (!digest) {
    error = "cannot read " + package.string();
    return false;
  }
  if (!crypto::VerifyDigestSignature(*key, *digest, *signature)) {
    error = "the signature of " + package.string() + " does not match (changed package or another key)";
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
    error = "cannot create " + staging.string() + ": " + ec.message();
    return false;
  }
  int open_error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(package.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, open_error);
    error = "not a readable archive: " + std::string(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (raw_name == nullptr) {
      error = "member " + std::to_string(i) + " has no name";
      return false;
    }
    std::string name = raw_name;
    const bool is_directory = !name.empty() && name.back() == '/';
    if (is_directory) name.pop_back();
    if (!common::IsSafeMemberName(name)) {
      error = "member name leaves the program folder: " + std::string(raw_name);
      return false;
    }
    const fs::path target = staging / fs::path(name);
    if (is_directory) {
      fs::create_directories(target, ec);
      if (ec) {
        error = "cannot create " + target.string();
        return false;
      }
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    std::unique_ptr<zip_file_t, ZipFileCloser> member(zip_fopen_index(archive.get(), index, 0));
    if (!member) {
      error = "cannot open member " + name + ": " + zip_strerror(archive.get());
      return false;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
      error = "cannot write " + target.string();
      return false;
    }
    char buffer[65536];
    for (;;) {
      const zip_int64_t n = zip_fread(member.get(), buffer, sizeof buffer);
      if (n < 0) {
        error = "damaged member " + name + ": " + zip_file_strerror(member.get());
        return false;
      }
      if (n == 0) break;
      out.write(buffer, static_cast<std::streamsize>(n));
    }
    out.close();
    if (!out) {
      error = "cannot write " + target.string();
      return false;
    }
    if (const auto perms = MemberPermissions(archive.get(), index)) fs::permissions(target, *perms, ec);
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
    for (auto it = installed.rbegin(); it != installed.rend(); ++it) fs::remove(program_folder / *it, ignore);
    for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
      fs::rename(backup / *it, program_folder / *it, ignore);
    }
    RemoveQuietly(backup);
  };
  for (const std::string& name : files) {
    const fs::path source = staging / name;
    const fs::path target = program_folder / name;
    fs::create_directories(target.parent_path(), ec);
    if (fs::is_directory(fs::symlink_status(target))) {
      error = "a folder stands where " + target.string() + " goes";
      roll_back();
      return false;
    }
    if (fs::exists(fs::symlink_status(target))) {
      // A replaced program keeps its permissions (the executable bit above all).
      const fs::perms old_perms = fs::status(target, ec).permissions();
      if (!ec) fs::permissions(source, old_perms | fs::status(source).permissions(), ec);
      fs::create_directories((backup / name).parent_path(), ec);
      fs::rename(target, backup / name, ec);
      if (ec) {
        error = "cannot move aside " + target.string() + ": " + ec.message();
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
  std::string error;
  if (!VerifyPackage(options.package, options.public_key, error)) return finish(Result::SignatureFailed, error);
  std::vector<std::string> files;
  if (!UnpackToStaging(options.package, staging, files, error)) return finish(Result::DamagedPackage, error);
  if (!InstallStaged(staging, program_folder, files, error)) return finish(Result::InstallFailed, error);
  return finish(Result::Installed, std::to_string(files.size()) + " files");
}

}  // namespace nimbo::updater
