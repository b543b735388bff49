// What only the posix backend does with real files: modes kept by the atomic
// replace, and file versions. The rest of the file contract is the shared
// suite (contract/files_contract.h, instantiated in contract_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/posix/posix_filesystem.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

namespace fs = std::filesystem;
using test::ReadText;
using test::TempDir;
using test::WriteText;

class PosixFilesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  PosixFileSystem files_;
};

TEST_F(PosixFilesTest, AtomicReplaceKeepsModeAndLeavesNoTemporaryFile) {
  const fs::path file = dir_.path() / "equalizer.txt";
  WriteText(file, "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(files_.ReplaceFileAtomically(file, "Preamp: -6 dB\n"));
  EXPECT_EQ(ReadText(file), "Preamp: -6 dB\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(files_.ListDirectory(dir_.path()).size(), 1u);

  // A new file gets an ordinary mode.
  const fs::path fresh = dir_.path() / "fresh.txt";
  ASSERT_TRUE(files_.ReplaceFileAtomically(fresh, "x"));
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The admin-only check opens the folder once without following a link at
// its name, and hands back its real path. It works below the test program's
// own folder: the system's temp folder is everyone's and never passes.
TEST(PosixAdminOnlyFolderTest, ResolvesLinksAboveAndRefusesALinkAtTheName) {
  PosixFileSystem files;
  const fs::path base = fs::read_symlink("/proc/self/exe").parent_path() /
                        ("admin-only-" + std::to_string(::getpid()));
  if (!files.ResolveAdminOnlyFolder(base.parent_path())) {
    GTEST_SKIP() << "the test program's folder can be changed by others here";
  }
  ASSERT_TRUE(fs::create_directory(base));
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{base};
  ASSERT_EQ(::chmod(base.c_str(), 0700), 0);
  ASSERT_TRUE(fs::create_directory(base / "real"));
  ASSERT_TRUE(fs::create_directory(base / "shared"));
  ASSERT_EQ(::chmod((base / "shared").c_str(), 0770), 0);
  fs::create_directory_symlink(base / "real", base / "link");
  fs::create_directory_symlink(base, base / "up");

  const auto real = fs::canonical(base / "real");
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {base / "real", real},
      {base / "up" / "real", real},  // a link on the way: resolved
      {base / "link", std::nullopt},  // the folder itself a link
      {base / "shared", std::nullopt},
      {base / "missing", std::nullopt},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(files.ResolveAdminOnlyFolder(folder), expected) << folder;
  }
  EXPECT_FALSE(files.ResolveAdminOnlyFolder(fs::temp_directory_path()).has_value());
}

TEST(PosixFileVersionTest, OwnProgramsCarryTheirStampedVersion) {
  PosixFileSystem files;
  std::uint16_t words[4] = {9, 9, 9, 9};
  ASSERT_TRUE(files.GetFileVersion("/proc/self/exe", words));
  const std::string text = std::to_string(words[0]) + "." + std::to_string(words[1]) + "." +
                           std::to_string(words[2]) + "." + std::to_string(words[3]);
  EXPECT_EQ(text, NIMBO_PROJECT_VERSION);

  ASSERT_TRUE(files.GetFileVersion(test::HelperPath(), words));
  EXPECT_EQ(words[0], 2);
  EXPECT_EQ(words[1], 3);
  EXPECT_EQ(words[2], 40);
  EXPECT_EQ(words[3], 65535);
}

TEST(PosixFileVersionTest, OtherFilesHaveNoVersion) {
  TempDir dir;
  PosixFileSystem files;
  std::uint16_t words[4] = {};
  EXPECT_FALSE(files.GetFileVersion(dir.path() / "missing.exe", words));
  // The test library links nothing that stamps a version.
  EXPECT_FALSE(files.GetFileVersion(NIMBO_POSIX_TEST_LIBRARY, words));
}

TEST(PosixFileVersionTest, OnlyWellFormedStampsCount) {
  using namespace std::string_literals;
  // "@" stands for the stamp's prefix, put together at run time: a complete
  // stamp written out here would end up in this program and be read as its
  // own version.
  const std::string prefix = "NIMBO_FILE_"s + "VERSION="s;
  struct Case {
    std::string bytes;
    std::optional<std::array<std::uint16_t, 4>> want;
  };
  const Case cases[] = {
      {"xx@1.2.3.4\0yy"s, std::array<std::uint16_t, 4>{1, 2, 3, 4}},
      {"@\0"s, std::nullopt},             // the prefix alone
      {"@1.2.3\0"s, std::nullopt},        // three numbers
      {"@1.2.3.4"s, std::nullopt},         // no NUL: cut off
      {"@1.2.3.65536\0"s, std::nullopt},  // above a word
      {"@1..3.4\0"s, std::nullopt},
      {"@\0@7.0.0.1\0"s, std::array<std::uint16_t, 4>{7, 0, 0, 1}},  // the first good one
  };
  for (const Case& c : cases) {
    std::string bytes;
    for (const char ch : c.bytes) {
      if (ch == '@') {
        bytes += prefix;
      } else {
        bytes.push_back(ch);
      }
    }
    EXPECT_EQ(FindVersionStamp(bytes), c.want) << bytes;
  }
}

}  // namespace
}  // namespace nimbo::posix
