// What only the posix backend does with real files: modes kept by the atomic
// replace, and file versions. The rest of the file contract is the shared
// suite (contract/files_contract.h, instantiated in contract_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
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
