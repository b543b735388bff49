// The program's one ZIP extraction on real files, as the payloads and the
// updater use it: the permission bits an archive stored reach the files, and a
// member that cannot be written whole fails the extraction without leaving a
// cut-short file behind, for the extraction itself and for the payloads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/payloads.h"
#include "platform/fake/fake_payloads.h"
#include "platform/fake/operation_log.h"
#include "platform/platform.h"
#include "platform/posix/posix_filesystem.h"
#include "platform/zip/zip_archive.h"

namespace nimbo::common {
namespace {

namespace fs = std::filesystem;

struct Member {
  std::string name;
  std::string contents;
  unsigned mode = 0;  // 0: stored by a DOS archiver, no Unix bits
};

// A real ZIP archive made by libzip, in memory.
std::string MakeZip(const fs::path& scratch, const std::vector<Member>& members) {
  const fs::path file = scratch / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  if (archive == nullptr) return {};
  for (const Member& m : members) {
    zip_source_t* source = zip_source_buffer(archive, m.contents.data(), m.contents.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE);
    EXPECT_GE(index, 0) << m.name;
    if (m.mode != 0) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                        static_cast<zip_uint32_t>((0100000u | m.mode) << 16));
    } else {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  return bytes;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process may write files of at most `bytes` while it lives; a write past
// that fails (EFBIG) as on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

class ZipExtractTest : public ::testing::Test {
 protected:
  ZipExtractTest() : payloads_(log_) {
    platform_.files = &files_;
    platform_.zip = &zip_;
    platform_.payloads = &payloads_;
    platform::Install(&platform_);
    char pattern[] = "/tmp/nimbo-zip-extract-XXXXXX";
    scratch_ = ::mkdtemp(pattern);
    target_ = scratch_ / "target";
    fs::create_directories(target_);
  }
  ~ZipExtractTest() override {
    platform::Install(nullptr);
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  fake::OperationLog log_;
  posix::PosixFileSystem files_;
  platform::ZlibZipArchives zip_;
  fake::FakePayloads payloads_;
  platform::Platform platform_;
  fs::path scratch_;
  fs::path target_;
};

TEST_F(ZipExtractTest, FilesTakeTheUnixModeTheArchiveStored) {
  const ::mode_t umask_before = ::umask(022);
  ::umask(umask_before);
  struct Case {
    const char* name;
    unsigned stored;
    unsigned expected;
  };
  const Case cases[] = {
      {"bin/update_", 0755, 0755},
      {"bin/private.key", 0600, 0600},
      {"data/group.txt", 0640, 0640},
      {"setuid.txt", 04755, 0755},                   // permission bits only
      {"dos.txt", 0, 0644 & ~unsigned(umask_before)},  // no Unix bits: what a new file gets
  };
  std::vector<Member> members;
  for (const Case& c : cases) members.push_back({c.name, std::string("is ") + c.name, c.stored});
  const std::string bytes = MakeZip(scratch_, members);

  // The reader carries the bits in the member.
  std::string error;
  const auto archive = platform::ZipArchive::Open(bytes, error);
  ASSERT_TRUE(archive) << error;
  ASSERT_EQ(archive->Members().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(archive->Members()[i].unix_mode, cases[i].stored & 0777) << cases[i].name;
  }

  const ZipExtraction extraction = ExtractZipArchive(bytes, target_, true);
  ASSERT_TRUE(extraction.ok()) << extraction.message;
  ASSERT_EQ(extraction.files.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(extraction.files[i], c.name);
    EXPECT_EQ(ReadFile(target_ / c.name), std::string("is ") + c.name);
    struct stat st {};
    ASSERT_EQ(::stat((target_ / c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.name;
  }
}

// One member cannot be written whole: the extraction stops there, earlier
// members stay, no part of the failing member is left, nothing after it is
// written; the payload extraction reports it as a failure too.
TEST_F(ZipExtractTest, AMemberThatCannotBeWrittenWholeFailsTheExtraction) {
  const std::string bytes = MakeZip(scratch_, {{"first.txt", "first", 0644},
                                               {"big/blob.bin", std::string(3 << 20, 'b'), 0644},
                                               {"last.txt", "last", 0644}});
  payloads_.Add("ICONS", bytes);
  for (const bool through_payloads : {false, true}) {
    SCOPED_TRACE(through_payloads ? "ExtractPayloadArchive" : "ExtractZipArchive");
    fs::remove_all(target_);
    fs::create_directories(target_);
    {
      const FileSizeLimit limit(1 << 20);
      if (through_payloads) {
        EXPECT_FALSE(ExtractPayloadArchive("ICONS", target_, true, "Extract_Icon_File"));
      } else {
        const ZipExtraction extraction = ExtractZipArchive(bytes, target_, true);
        EXPECT_EQ(extraction.error, ZipExtractError::Unwritable);
        EXPECT_NE(extraction.message.find("cannot write"), std::string::npos) << extraction.message;
        EXPECT_EQ(extraction.files, std::vector<std::string>{"first.txt"});
      }
    }
    EXPECT_EQ(ReadFile(target_ / "first.txt"), "first");
    EXPECT_FALSE(fs::exists(target_ / "big" / "blob.bin"));
    EXPECT_FALSE(fs::exists(target_ / "last.txt"));
  }
}

}  // namespace
}  // namespace nimbo::common
