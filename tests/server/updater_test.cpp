// The updater on real folders: a good package replaces the program and starts
// it again; a damaged, unsafe or unsigned package leaves it untouched.
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "local_servers.h"
#include "platform/platform.h"
#include "platform/posix/posix_filesystem.h"
#include "platform/posix/posix_instance.h"
#include "platform/zip/zip_archive.h"
#include "common/crypto.h"
#include "server/update_signature.h"
#include "updater.h"
#include "support/files.h"

namespace nimbo::updater {
namespace {

namespace fs = std::filesystem;
using ::nimbo::testing::ReadWholeFile;
using ::nimbo::testing::WriteWholeFile;
using server::testing::ScratchFolder;

struct Member {
  std::string name;
  std::string contents;
  unsigned mode = 0644;
};

// Writes a real ZIP archive with libzip (deflated members).
void WriteZip(const fs::path& file, const std::vector<Member>& members) {
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const Member& m : members) {
    zip_source_t* source = zip_source_buffer(archive, m.contents.data(), m.contents.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE);
    ASSERT_GE(index, 0);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                      static_cast<zip_uint32_t>((0100000u | m.mode) << 16));
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// The publisher's key pair and another one, made once for the whole run; the
// signatures come from the signing tool's library, checked in crypto_test
// against published vectors, not from the updater under test.
const crypto::KeyPair& PublisherKey() {
  static const crypto::KeyPair pair = *crypto::GenerateEd25519KeyPair();
  return pair;
}
const crypto::KeyPair& OtherKey() {
  static const crypto::KeyPair pair = *crypto::GenerateEd25519KeyPair();
  return pair;
}

// Signs the package for the name it bears, or for `name` when one is given.
void Sign(const fs::path& package, const crypto::KeyPair& key = PublisherKey(), std::string name = {}) {
  if (name.empty()) name = package.filename().string();
  WriteWholeFile(package.string() + ".sig",
                 crypto::Base64(*update_signature::Sign(key.secret_key, name, crypto::Sha256(ReadWholeFile(package)))) +
                     "\n");
}

// Damages a member's stored data so that it inflates to garbage (its CRC no
// longer matches), keeping the archive's directory readable.
void DamageMember(const fs::path& file, int member) {
  std::string bytes = ReadWholeFile(file);
  auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
  };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  std::size_t header = 0;
  for (int i = 0; i < member; ++i) header += 30 + u16(header + 26) + u16(header + 28) + u32(header + 18);
  const std::size_t data = header + 30 + u16(header + 26) + u16(header + 28);
  for (std::size_t i = data; i < data + 8 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The folder of the built programs: NIMBO_BIN_DIR, else this test's own folder
// (every program lands in the same bin folder).
fs::path BinDir() {
  if (const char* bin = std::getenv("NIMBO_BIN_DIR"); bin != nullptr && *bin != '\0') return bin;
  return fs::read_symlink("/proc/self/exe").parent_path();
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : folder_("updater") {
    // The updater unpacks through the platform's files and ZIP reader.
    platform_.files = &files_;
    platform_.zip = &zip_;
    platform::Install(&platform_);
    program_ = folder_.path() / "app";
    WriteWholeFile(program_ / "nimbo", "old program");
    fs::permissions(program_ / "nimbo", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    WriteWholeFile(program_ / "data" / "pages.txt", "old pages");
    WriteWholeFile(program_ / "keep.txt", "not in the package");
    package_ = program_ / "nimbo.2.0.0.0.zip";
  }
  ~UpdaterTest() override { platform::Install(nullptr); }
  Result Run() {
    return RunUpdate(Options{"nimbo", package_, PublisherKey().public_key, {}}, program_, [] { return true; },
                     [this](const std::string& line) { log_.push_back(line); });
  }
  void ExpectUntouched() {
    EXPECT_EQ(ReadWholeFile(program_ / "nimbo"), "old program");
    EXPECT_EQ(ReadWholeFile(program_ / "data" / "pages.txt"), "old pages");
    EXPECT_EQ(ReadWholeFile(program_ / "keep.txt"), "not in the package");
    EXPECT_FALSE(fs::exists(program_ / ".update_staging"));
    EXPECT_FALSE(fs::exists(program_ / ".update_backup"));
    EXPECT_FALSE(fs::exists(package_));
    EXPECT_FALSE(fs::exists(package_.string() + ".sig"));
  }

  // The environment part of a shell command that makes the updater trust the
  // publisher's key instead of the one built in.
  static std::string TrustingThePublisher() {
    return "env NIMBO_UPDATE_PUBLIC_KEY='" + crypto::Base64(PublisherKey().public_key) + "' ";
  }

  posix::PosixFileSystem files_;
  platform::ZlibZipArchives zip_;
  platform::Platform platform_;
  ScratchFolder folder_;
  fs::path program_;
  fs::path package_;
  std::vector<std::string> log_;
};

TEST_F(UpdaterTest, AGoodPackageReplacesTheProgramAndKeepsItRunnable) {
  WriteZip(package_, {{"nimbo", "new program", 0644}, {"data/", "", 0755}, {"data/pages.txt", "new pages"},
                      {"data/new.txt", "added"}});
  Sign(package_);
  ASSERT_EQ(Run(), Result::Installed) << ::testing::PrintToString(log_);
  EXPECT_EQ(ReadWholeFile(program_ / "nimbo"), "new program");
  EXPECT_EQ(ReadWholeFile(program_ / "data" / "pages.txt"), "new pages");
  EXPECT_EQ(ReadWholeFile(program_ / "data" / "new.txt"), "added");
  EXPECT_EQ(ReadWholeFile(program_ / "keep.txt"), "not in the package");
  // The replaced program keeps its executable bit.
  EXPECT_NE(fs::status(program_ / "nimbo").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(package_));
  EXPECT_FALSE(fs::exists(package_.string() + ".sig"));
  EXPECT_FALSE(fs::exists(program_ / ".update_staging"));
  EXPECT_FALSE(fs::exists(program_ / ".update_backup"));
}

// Each file takes the permission bits the package stored for it, whether it
// is new or replaces one (a replaced program keeps its own bits as well).
TEST_F(UpdaterTest, FilesTakeThePermissionBitsThePackageStored) {
  struct Case {
    const char* name;
    unsigned mode;
    fs::perms expected;
  };
  const Case cases[] = {
      {"tools/run.sh", 0755, static_cast<fs::perms>(0755)},
      {"tools/private.txt", 0600, static_cast<fs::perms>(0600)},
      {"tools/group.txt", 0640, static_cast<fs::perms>(0640)},
      {"nimbo", 0700, static_cast<fs::perms>(0744)},  // the old program's bits stay
  };
  std::vector<Member> members;
  for (const Case& c : cases) members.push_back({c.name, std::string("contents of ") + c.name, c.mode});
  WriteZip(package_, members);
  Sign(package_);
  ASSERT_EQ(Run(), Result::Installed) << ::testing::PrintToString(log_);
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWholeFile(program_ / c.name), std::string("contents of ") + c.name);
    EXPECT_EQ(fs::status(program_ / c.name).permissions(), c.expected) << c.name;
  }
}

// A member whose file cannot be written whole (here: past the process's file
// size limit, as on a full disk) fails the update and leaves the program.
TEST_F(UpdaterTest, AMemberThatCannotBeWrittenWholeLeavesTheProgram) {
  WriteZip(package_, {{"nimbo", "new program"}, {"data/pages.txt", std::string(3 << 20, 'p')}, {"z.txt", "late"}});
  Sign(package_);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 1 << 20;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Result result = Run();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, Result::InstallFailed) << ::testing::PrintToString(log_);
  ASSERT_FALSE(log_.empty());
  EXPECT_NE(log_.back().find("cannot write"), std::string::npos) << log_.back();
  ExpectUntouched();
  EXPECT_FALSE(fs::exists(program_ / "z.txt"));
}

struct BadPackage {
  const char* name;
  Result expected;
  std::function<void(const fs::path&)> make;
};

class BadPackageTest : public UpdaterTest, public ::testing::WithParamInterface<BadPackage> {};

TEST_P(BadPackageTest, LeavesTheInstalledProgramUntouched) {
  GetParam().make(package_);
  EXPECT_EQ(Run(), GetParam().expected) << ::testing::PrintToString(log_);
  ExpectUntouched();
  EXPECT_FALSE(fs::exists(folder_.path() / "escaped.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, BadPackageTest,
    ::testing::Values(
        BadPackage{"DamagedMember", Result::DamagedPackage,
                   [](const fs::path& p) {
                     // The damaged member comes last, after good ones that were already unpacked.
                     WriteZip(p, {{"data/pages.txt", std::string(4000, 'n')}, {"nimbo", std::string(4000, 'p')}});
                     DamageMember(p, 1);
                     Sign(p);
                   }},
        BadPackage{"NotAnArchive", Result::DamagedPackage,
                   [](const fs::path& p) {
                     WriteWholeFile(p, "this is no zip");
                     Sign(p);
                   }},
        BadPackage{"MemberEscapingTheFolder", Result::DamagedPackage,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}, {"../escaped.txt", "out"}});
                     Sign(p);
                   }},
        BadPackage{"AbsoluteMember", Result::DamagedPackage,
                   [](const fs::path& p) {
                     WriteZip(p, {{"/tmp/escaped.txt", "out"}});
                     Sign(p);
                   }},
        BadPackage{"SignatureMissing", Result::SignatureFailed,
                   [](const fs::path& p) { WriteZip(p, {{"nimbo", "new program"}}); }},
        BadPackage{"ChangedAfterSigning", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}});
                     Sign(p);
                     WriteZip(p, {{"nimbo", "another program"}});
                   }},
        BadPackage{"SignedWithAnotherKey", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}});
                     Sign(p, OtherKey());
                   }},
        // An older release's package and signature, renamed as a newer one.
        BadPackage{"SignedForAnotherVersion", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "an older program"}});
                     Sign(p, PublisherKey(), "nimbo.1.0.0.0.zip");
                   }},
        BadPackage{"SignedWithoutAName", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}});
                     WriteWholeFile(p.string() + ".sig",
                                    crypto::Base64(*crypto::SignDigest(PublisherKey().secret_key,
                                                                       crypto::Sha256(ReadWholeFile(p)))) +
                                        "\n");
                   }},
        BadPackage{"SignatureGarbage", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}});
                     WriteWholeFile(p.string() + ".sig", "\x89garbage, not base64\n");
                   }},
        BadPackage{"ChecksumInsteadOfSignature", Result::SignatureFailed,
                   [](const fs::path& p) {
                     WriteZip(p, {{"nimbo", "new program"}});
                     WriteWholeFile(p.string() + ".sig", crypto::Hex(crypto::Sha256(ReadWholeFile(p))) + "\n");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The updater installs only a newer version of the launcher it was started
// for, whatever signature the package carries.
TEST_F(UpdaterTest, APackageNotNewerThanTheInstalledLauncherIsRefused) {
  for (const char* installed : {"2.0.0.0", "2.0.0.1", "10.0.0.0"}) {
    const std::string old_program = std::string("old program NIMBO_FILE_VERSION=") + installed + '\0' + "end";
    WriteWholeFile(program_ / "nimbo", old_program);
    WriteZip(package_, {{"nimbo", "new program"}});
    Sign(package_);
    log_.clear();
    EXPECT_EQ(Run(), Result::NotNewer) << installed;
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.back(), std::string("update_ : the package is not newer than the installed launcher: version "
                                       "2.0.0.0 is not newer than the installed ") + installed);
    EXPECT_EQ(ReadWholeFile(program_ / "nimbo"), old_program);
    EXPECT_FALSE(fs::exists(package_));
    EXPECT_FALSE(fs::exists(package_.string() + ".sig"));
  }
  // One version up is installed.
  WriteWholeFile(program_ / "nimbo", std::string("old program NIMBO_FILE_VERSION=1.9.9.9") + '\0');
  WriteZip(package_, {{"nimbo", "new program"}});
  Sign(package_);
  EXPECT_EQ(Run(), Result::Installed) << ::testing::PrintToString(log_);
}

TEST_F(UpdaterTest, APackageOfAnotherNameIsRefused) {
  for (const char* name : {"mivexgames.3.0.0.0.zip", "nimbo.zip", "nimbo.3.0.0.0.tar", "nimbo.3.x.zip",
                           "nimbo-3.0.0.0.zip"}) {
    package_ = program_ / name;
    WriteZip(package_, {{"nimbo", "new program"}});
    Sign(package_);
    log_.clear();
    EXPECT_EQ(Run(), Result::NotThisLaunchersPackage) << name;
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find(std::string(name) + " is not named <nimbo>.<version>.zip"), std::string::npos)
        << log_.back();
    ExpectUntouched();
  }
}

TEST_F(UpdaterTest, AFailedMoveRollsBackEveryReplacedFile) {
  WriteZip(package_, {{"nimbo", "new program"}, {"data/pages.txt", "new pages"}, {"keep.txt/inner", "x"}});
  Sign(package_);
  // "keep.txt" is a file, so "keep.txt/inner" cannot be placed: the install fails late.
  EXPECT_EQ(Run(), Result::InstallFailed);
  ExpectUntouched();
}

TEST_F(UpdaterTest, ALauncherThatDoesNotEndStopsTheUpdate) {
  WriteZip(package_, {{"nimbo", "new program"}});
  Sign(package_);
  EXPECT_EQ(RunUpdate(Options{"nimbo", package_, PublisherKey().public_key, {}}, program_, [] { return false; },
                      [](const std::string&) {}),
            Result::LauncherStillRunning);
  ExpectUntouched();
}

// The recipe of docs/operators.md with standard tools (openssl's Ed25519, sha256sum)
// makes a signature the updater accepts, for that name only.
TEST_F(UpdaterTest, ASignatureMadeWithOpensslAsTheOperatorsGuideSaysIsAccepted) {
  if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
  WriteZip(package_, {{"nimbo", "new program"}});
  const fs::path key = folder_.path() / "update.pem";
  const std::string dir = "'" + program_.string() + "'";
  const std::string recipe =
      "set -e; cd " + dir + "; openssl genpkey -algorithm ed25519 -out '" + key.string() + "' 2>/dev/null; " +
      "{ printf 'nimbo update package v2\\n%s\\n' nimbo.2.0.0.0.zip; sha256sum nimbo.2.0.0.0.zip | cut -c1-64; } "
      "> ../message; " +
      "openssl pkeyutl -sign -rawin -inkey '" + key.string() + "' -in ../message | base64 -w0 > nimbo.2.0.0.0.zip.sig; " +
      "openssl pkey -in '" + key.string() + "' -pubout -outform DER | tail -c 32 | base64 -w0 > ../public.txt";
  ASSERT_EQ(std::system(("bash -c \"" + recipe + "\"").c_str()), 0) << recipe;
  const auto key_text = ReadWholeFile(folder_.path() / "public.txt");
  const auto public_key = crypto::ParsePublicKey(key_text);
  ASSERT_TRUE(public_key.has_value()) << key_text;
  // The message is the one the program signs and checks, byte for byte.
  EXPECT_EQ(ReadWholeFile(folder_.path() / "message"),
            *update_signature::SignedMessage("nimbo.2.0.0.0.zip", crypto::Sha256(ReadWholeFile(package_))));

  const std::string signature = ReadWholeFile(package_.string() + ".sig");
  fs::copy_file(package_, program_ / "nimbo.2.0.0.1.zip");
  WriteWholeFile(program_ / "nimbo.2.0.0.1.zip.sig", signature);
  std::string contents;
  std::string error;
  EXPECT_TRUE(VerifyPackage(package_, public_key, contents, error)) << error;
  EXPECT_FALSE(VerifyPackage(program_ / "nimbo.2.0.0.1.zip", public_key, contents, error));
  EXPECT_NE(error.find("signed for another name or version"), std::string::npos) << error;
}

TEST(UpdaterArgumentsTest, TakesTheLaunchersFixedCommandLine) {
  const auto options = ParseArguments({"-update", "nimbo.exe", "C:\\Nimbo\\nimbo.1.0.zip", ""});
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->launcher_file_name, "nimbo.exe");
  EXPECT_EQ(options->package.string(), "C:\\Nimbo\\nimbo.1.0.zip");
  EXPECT_FALSE(ParseArguments({"-update", "nimbo.exe"}));
  EXPECT_FALSE(ParseArguments({"-install", "nimbo.exe", "p.zip"}));
  EXPECT_FALSE(ParseArguments({"-update", "../bin/sh", "p.zip"}));
  EXPECT_FALSE(ParseArguments({"-update", "", "p.zip"}));
  EXPECT_FALSE(ParseArguments({"-update", "nimbo", ""}));
}

// The updater runs from the code folder: the launcher names the folder to
// update; without it (an older launcher) the updater's own folder is meant.
TEST(UpdaterArgumentsTest, TakesTheProgramFolderTheLauncherNames) {
  const std::string folder = std::filesystem::current_path().string();
  const auto named = ParseArguments({"-update", "nimbo.exe", "p.zip", folder});
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->program_folder, std::filesystem::path(folder));
  const auto unnamed = ParseArguments({"-update", "nimbo.exe", "p.zip"});
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_TRUE(unnamed->program_folder.empty());
  EXPECT_FALSE(ParseArguments({"-update", "nimbo.exe", "p.zip", "relative/folder"}));
}

// The updater program itself, as the launcher starts it: it waits for the
// launcher's lock, installs and starts the new launcher.
TEST_F(UpdaterTest, TheProgramWaitsForTheLauncherInstallsAndStartsItAgain) {
  fs::copy_file(BinDir() / "update_", program_ / "update_");
  fs::permissions(program_ / "update_", fs::perms::owner_all);
  const fs::path marker = folder_.path() / "started.txt";
  // The new launcher is a script that reports its start.
  WriteZip(package_, {{"nimbo", "#!/bin/sh\necho new > '" + marker.string() + "'\n", 0755}});
  Sign(package_);

  // A private lock folder, so that no real launcher is involved.
  const fs::path runtime = folder_.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  posix::PosixInstanceChannel channel;
  auto lock = channel.Acquire("nimbo msedge nimbo");
  ASSERT_NE(lock, nullptr);

  const std::string command = TrustingThePublisher() + "'" + (program_ / "update_").string() +
                              "' -update \"nimbo\" \"" + package_.string() + "\" > '" +
                              (folder_.path() / "updater.log").string() + "' 2>&1 &";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(ReadWholeFile(program_ / "nimbo"), "old program");  // still waiting for the launcher
  lock.reset();

  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(fs::exists(marker)) << ReadWholeFile(folder_.path() / "updater.log");
  EXPECT_EQ(ReadWholeFile(marker), "new\n");
  EXPECT_FALSE(fs::exists(package_));
}

// The program refuses a damaged package, and a good package signed with a key
// other than the one it was built with when no setting names that key.
struct ProgramRefusal {
  const char* name;
  bool damaged;
  bool trusting_the_publisher;
};

class ProgramRefusalTest : public UpdaterTest, public ::testing::WithParamInterface<ProgramRefusal> {};

TEST_P(ProgramRefusalTest, StartsNothingAndLeavesTheProgram) {
  fs::copy_file(BinDir() / "update_", program_ / "update_");
  const fs::path runtime = folder_.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const fs::path marker = folder_.path() / "started.txt";
  WriteZip(package_, {{"nimbo", "#!/bin/sh\necho new > '" + marker.string() + "'\n" + std::string(3000, 'x'), 0755}});
  if (GetParam().damaged) DamageMember(package_, 0);
  Sign(package_);
  const std::string command = (GetParam().trusting_the_publisher ? TrustingThePublisher() : std::string("env -u NIMBO_UPDATE_PUBLIC_KEY ")) + "'" +
                              (program_ / "update_").string() + "' -update \"nimbo\" \"" + package_.string() +
                              "\" > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_NE(status, 0);
  ExpectUntouched();
  EXPECT_FALSE(fs::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramRefusalTest,
                         ::testing::Values(ProgramRefusal{"DamagedPackage", true, true},
                                           ProgramRefusal{"SignedWithAKeyNotBuiltIn", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo::updater
