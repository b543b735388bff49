// Real files: atomic replace, tree deletion, directory links, file versions.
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

TEST_F(PosixFilesTest, AtomicReplaceNeverShowsAPartialFile) {
  const fs::path file = dir_.path() / "config.txt";
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  ASSERT_TRUE(files_.ReplaceFileAtomically(file, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    PosixFileSystem reader_files;
    while (!stop.load()) {
      std::string seen;
      if (reader_files.ReadFile(file, seen) && seen != a && seen != b) ++torn;
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(files_.ReplaceFileAtomically(file, i % 2 == 0 ? b : a));
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(PosixFilesTest, FailuresReportFalseAndTouchNothing) {
  const fs::path missing_dir = dir_.path() / "no" / "such";
  EXPECT_FALSE(files_.ReplaceFileAtomically(missing_dir / "f.txt", "x"));
  EXPECT_FALSE(files_.WriteFile(missing_dir / "f.txt", "x"));
  std::string contents = "unchanged";
  EXPECT_FALSE(files_.ReadFile(dir_.path() / "missing", contents));
  EXPECT_EQ(contents, "unchanged");
  EXPECT_FALSE(files_.ReadFile(dir_.path(), contents));  // a folder is not a file
  // A folder in the way of the target is not replaced.
  fs::create_directory(dir_.path() / "taken");
  EXPECT_FALSE(files_.ReplaceFileAtomically(dir_.path() / "taken", "x"));
  EXPECT_TRUE(files_.DirectoryExists(dir_.path() / "taken"));
  EXPECT_EQ(files_.ListDirectory(dir_.path()).size(), 1u);
  EXPECT_FALSE(files_.DeleteFile(dir_.path() / "taken"));
}

TEST_F(PosixFilesTest, DeleteTreeRemovesLinksButNotWhatTheyPointAt) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  WriteText(outside / "keep.txt", "keep");
  const fs::path tree = dir_.path() / "eq_data";
  fs::create_directories(tree / "config" / "deep");
  WriteText(tree / "config" / "equalizer.txt", "x");
  WriteText(tree / "config" / "deep" / "a.txt", "y");
  ASSERT_TRUE(files_.CreateDirectoryLink(tree / "link", outside));

  EXPECT_EQ(files_.DeleteTree(tree), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(ReadText(outside / "keep.txt"), "keep");
  EXPECT_NE(files_.DeleteTree(tree), 0);  // missing now
}

TEST_F(PosixFilesTest, DirectoryLinksCountAsFoldersAndRemoveAsLinks) {
  const fs::path target = dir_.path() / "Application" / "120.0.2210.91";
  fs::create_directories(target);
  WriteText(target / "msedge", "");
  const fs::path link = dir_.path() / "Edge";
  ASSERT_TRUE(files_.CreateDirectoryLink(link, target));
  EXPECT_TRUE(files_.DirectoryExists(link));
  EXPECT_FALSE(files_.FileExists(link));
  EXPECT_TRUE(files_.FileExists(link / "msedge"));
  EXPECT_FALSE(files_.CreateDirectoryLink(link, target));  // already there

  bool listed_as_dir = false;
  for (const auto& entry : files_.ListDirectory(dir_.path())) {
    if (entry.name == "Edge") listed_as_dir = entry.is_directory;
  }
  EXPECT_TRUE(listed_as_dir);

  ASSERT_TRUE(files_.RemoveDirectoryLink(link));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(fs::exists(target / "msedge"));
  // A non-empty real folder is not removed by the link call.
  EXPECT_FALSE(files_.RemoveDirectoryLink(target));
  EXPECT_TRUE(fs::exists(target / "msedge"));
}

TEST_F(PosixFilesTest, MoveFileHonoursReplace) {
  const fs::path a = dir_.path() / "a";
  const fs::path b = dir_.path() / "b";
  WriteText(a, "A");
  WriteText(b, "B");
  EXPECT_FALSE(files_.MoveFile(a, b, false));
  EXPECT_EQ(ReadText(b), "B");
  EXPECT_TRUE(files_.MoveFile(a, b, true));
  EXPECT_EQ(ReadText(b), "A");
  EXPECT_FALSE(files_.FileExists(a));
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
