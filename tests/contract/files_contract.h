// Files and folders as one suite that each backend on a real file system runs
// (posix, win32): same inputs, same results, same failures. The fixture
// works in a fresh folder of the system's temp folder and checks through the
// interface under test. A test binary instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Backends, FilesContract,
//                            ::testing::Values(FilesBackend{"posix", [] { return ...; }}), FilesBackendName);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/filesystem.h"

namespace nimbo::files_contract {

namespace fs = std::filesystem;

struct FilesBackend {
  std::string name;
  std::function<std::unique_ptr<platform::FileSystem>()> make;
  // Set when the system under the backend cannot make directory links at
  // all (wine 8: CreateSymbolicLinkW is a stub); the link checks are then
  // left out and the note says why.
  std::string no_links_reason = {};
  // Another way to make a directory link where the system has one that
  // CreateDirectoryLink does not use (a junction made with
  // FSCTL_SET_REPARSE_POINT on Windows); false when it made none.
  std::function<bool(const fs::path& link, const fs::path& target)> make_other_link = {};
};

inline std::string FilesBackendName(const ::testing::TestParamInfo<FilesBackend>& info) { return info.param.name; }

class FilesContract : public ::testing::TestWithParam<FilesBackend> {
 protected:
  void SetUp() override {
    files_ = GetParam().make();
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("nimbo-files-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(++counter));
    ASSERT_TRUE(files_->CreateDirectories(dir_));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Read(const fs::path& path) {
    std::string contents;
    EXPECT_TRUE(files_->ReadFile(path, contents)) << path;
    return contents;
  }
  std::vector<std::string> Names(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& entry : files_->ListDirectory(path)) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<platform::FileSystem> files_;
  fs::path dir_;
};

TEST_P(FilesContract, BytesGoInAndComeOutUnchanged) {
  // u8"" paths: a UTF-8 file name must reach the system as such.
  const fs::path file = dir_ / fs::path(u8"발소리 증폭.txt");
  const std::string bytes("line\r\nnext\n\0\xff\x1a end", 17);
  ASSERT_TRUE(files_->WriteFile(file, bytes));
  EXPECT_TRUE(files_->FileExists(file));
  EXPECT_FALSE(files_->DirectoryExists(file));
  EXPECT_EQ(Read(file), bytes);
  ASSERT_TRUE(files_->WriteFile(file, "short"));  // replaced in place, not appended
  EXPECT_EQ(Read(file), "short");
  ASSERT_TRUE(files_->WriteFile(file, ""));
  EXPECT_EQ(Read(file), "");
  EXPECT_EQ(Names(dir_), std::vector<std::string>{"발소리 증폭.txt"});
}

TEST_P(FilesContract, AtomicReplaceWritesTheWholeFileAndLeavesNothingBeside) {
  const fs::path file = dir_ / "equalizer.txt";
  ASSERT_TRUE(files_->WriteFile(file, "old"));
  ASSERT_TRUE(files_->ReplaceFileAtomically(file, "Preamp: -6 dB\n"));
  EXPECT_EQ(Read(file), "Preamp: -6 dB\n");
  ASSERT_TRUE(files_->ReplaceFileAtomically(dir_ / "fresh.txt", "x"));
  EXPECT_EQ(Read(dir_ / "fresh.txt"), "x");
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"equalizer.txt", "fresh.txt"}));
}

TEST_P(FilesContract, AtomicReplaceNeverShowsAPartialFile) {
  const fs::path file = dir_ / "config.txt";
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  ASSERT_TRUE(files_->ReplaceFileAtomically(file, a));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    const auto reader_files = GetParam().make();
    while (!stop.load()) {
      std::string seen;
      if (reader_files->ReadFile(file, seen)) {
        ++reads;
        if (seen != a && seen != b) ++torn;
      }
    }
  });
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(files_->ReplaceFileAtomically(file, i % 2 == 0 ? b : a));
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

TEST_P(FilesContract, FailuresReportFalseAndTouchNothing) {
  const fs::path missing_dir = dir_ / "no" / "such";
  EXPECT_FALSE(files_->ReplaceFileAtomically(missing_dir / "f.txt", "x"));
  EXPECT_FALSE(files_->WriteFile(missing_dir / "f.txt", "x"));
  std::string contents = "unchanged";
  EXPECT_FALSE(files_->ReadFile(dir_ / "missing", contents));
  EXPECT_EQ(contents, "unchanged");
  EXPECT_FALSE(files_->ReadFile(dir_, contents));  // a folder is not a file
  // A folder in the way of the target is not replaced.
  ASSERT_TRUE(files_->CreateDirectories(dir_ / "taken"));
  EXPECT_FALSE(files_->ReplaceFileAtomically(dir_ / "taken", "x"));
  EXPECT_TRUE(files_->DirectoryExists(dir_ / "taken"));
  EXPECT_EQ(files_->ListDirectory(dir_).size(), 1u);
  EXPECT_FALSE(files_->DeleteFile(dir_ / "taken"));
  EXPECT_FALSE(files_->DeleteFile(dir_ / "missing"));
  EXPECT_FALSE(files_->MoveFile(dir_ / "missing", dir_ / "other", true));
  EXPECT_TRUE(files_->ListDirectory(dir_ / "missing").empty());
}

TEST_P(FilesContract, CreateDirectoriesMakesEveryLevelAndListingTellsFoldersFromFiles) {
  ASSERT_TRUE(files_->CreateDirectories(dir_ / "eq_data" / "config" / "deep"));
  EXPECT_TRUE(files_->CreateDirectories(dir_ / "eq_data" / "config"));  // there already
  ASSERT_TRUE(files_->WriteFile(dir_ / "eq_data" / "config" / "config.txt", "Include: equalizer.txt\n"));
  const auto entries = files_->ListDirectory(dir_ / "eq_data" / "config");
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.is_directory, entry.name == "deep") << entry.name;
  }
  // A file in the way of a folder level: nothing to make.
  EXPECT_FALSE(files_->CreateDirectories(dir_ / "eq_data" / "config" / "config.txt" / "below"));
}

TEST_P(FilesContract, DeleteTreeRemovesLinksButNotWhatTheyPointAt) {
  const fs::path outside = dir_ / "outside";
  ASSERT_TRUE(files_->CreateDirectories(outside));
  ASSERT_TRUE(files_->WriteFile(outside / "keep.txt", "keep"));
  const fs::path tree = dir_ / "eq_data";
  ASSERT_TRUE(files_->CreateDirectories(tree / "config" / "deep"));
  ASSERT_TRUE(files_->WriteFile(tree / "config" / "equalizer.txt", "x"));
  ASSERT_TRUE(files_->WriteFile(tree / "config" / "deep" / "a.txt", "y"));
  const bool links = GetParam().no_links_reason.empty();
  if (links) {
    ASSERT_TRUE(files_->CreateDirectoryLink(tree / "link", outside));
  } else {
    EXPECT_FALSE(files_->CreateDirectoryLink(tree / "link", outside)) << "a link that is not made is no success";
  }

  EXPECT_EQ(files_->DeleteTree(tree), platform::Error::kOk);
  EXPECT_FALSE(files_->DirectoryExists(tree));
  EXPECT_FALSE(files_->FileExists(tree));
  EXPECT_EQ(Read(outside / "keep.txt"), "keep");
  EXPECT_EQ(files_->DeleteTree(tree), platform::Error::kNotFound);  // missing now
}

// The delete walks by handle: a link at any level of the tree, the top one
// included, goes as a link, and what it leads to keeps every file. Each kind
// of link the backend can make is tried.
TEST_P(FilesContract, DeleteTreeRemovesALinkAtEveryLevelAsALink) {
  struct LinkKind {
    const char* name;
    std::function<bool(const fs::path&, const fs::path&)> make;
  };
  std::vector<LinkKind> kinds;
  if (GetParam().no_links_reason.empty()) {
    kinds.push_back({"link", [this](const fs::path& link, const fs::path& target) {
                       return files_->CreateDirectoryLink(link, target);
                     }});
  }
  if (GetParam().make_other_link) kinds.push_back({"other link", GetParam().make_other_link});
  std::vector<std::string> unmade;
  int trees = 0;
  for (const LinkKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const fs::path base = dir_ / (std::string("k") + std::to_string(trees));
    const fs::path canary = base / "canary";
    ASSERT_TRUE(files_->CreateDirectories(canary / "inner"));
    ASSERT_TRUE(files_->WriteFile(canary / "keep.txt", "keep"));
    ASSERT_TRUE(files_->WriteFile(canary / "inner" / "keep2.txt", "keep2"));
    const fs::path tree = base / "eq_data";
    ASSERT_TRUE(files_->CreateDirectories(tree / "a" / "b"));
    ASSERT_TRUE(files_->WriteFile(tree / "top.txt", "x"));
    ASSERT_TRUE(files_->WriteFile(tree / "a" / "b" / "deep.txt", "y"));
    // One link below the top, one two levels down, one at the top itself.
    if (!kind.make(tree / "link1", canary)) {
      unmade.push_back(kind.name);
      continue;
    }
    ASSERT_TRUE(kind.make(tree / "a" / "b" / "link3", canary / "inner"));
    const fs::path top_link = base / "top_link";
    ASSERT_TRUE(kind.make(top_link, canary));
    ++trees;

    EXPECT_EQ(files_->DeleteTree(top_link), platform::Error::kOk);
    EXPECT_FALSE(files_->DirectoryExists(top_link));
    EXPECT_EQ(Read(canary / "keep.txt"), "keep");
    EXPECT_EQ(files_->DeleteTree(tree), platform::Error::kOk);
    EXPECT_FALSE(files_->DirectoryExists(tree));
    EXPECT_FALSE(files_->FileExists(tree));
    EXPECT_EQ(Names(canary), (std::vector<std::string>{"inner", "keep.txt"}));
    EXPECT_EQ(Read(canary / "keep.txt"), "keep");
    EXPECT_EQ(Read(canary / "inner" / "keep2.txt"), "keep2");
    EXPECT_EQ(Names(base), std::vector<std::string>{"canary"});
  }
  if (trees == 0) {
    GTEST_SKIP() << "no kind of directory link can be made here: " << GetParam().no_links_reason
                 << (unmade.empty() ? "" : "; the other kind of link (a junction on Windows) was refused too");
  }
}

TEST_P(FilesContract, ListingMarksLinks) {
  if (!GetParam().no_links_reason.empty()) GTEST_SKIP() << GetParam().no_links_reason;
  ASSERT_TRUE(files_->CreateDirectories(dir_ / "target"));
  ASSERT_TRUE(files_->CreateDirectories(dir_ / "plain"));
  ASSERT_TRUE(files_->WriteFile(dir_ / "file.txt", "x"));
  ASSERT_TRUE(files_->CreateDirectoryLink(dir_ / "link", dir_ / "target"));
  for (const auto& entry : files_->ListDirectory(dir_)) {
    EXPECT_EQ(entry.is_link, entry.name == "link") << entry.name;
    EXPECT_EQ(entry.is_directory, entry.name != "file.txt") << entry.name;
  }
}

TEST_P(FilesContract, DirectoryLinksCountAsFoldersAndRemoveAsLinks) {
  if (!GetParam().no_links_reason.empty()) GTEST_SKIP() << GetParam().no_links_reason;
  const fs::path target = dir_ / "Application" / "120.0.2210.91";
  ASSERT_TRUE(files_->CreateDirectories(target));
  ASSERT_TRUE(files_->WriteFile(target / "msedge.exe", ""));
  const fs::path link = dir_ / "Edge";
  ASSERT_TRUE(files_->CreateDirectoryLink(link, target));
  EXPECT_TRUE(files_->DirectoryExists(link));
  EXPECT_FALSE(files_->FileExists(link));
  EXPECT_TRUE(files_->FileExists(link / "msedge.exe"));
  EXPECT_FALSE(files_->CreateDirectoryLink(link, target));  // already there

  bool listed_as_dir = false;
  for (const auto& entry : files_->ListDirectory(dir_)) {
    if (entry.name == "Edge") listed_as_dir = entry.is_directory;
  }
  EXPECT_TRUE(listed_as_dir);
  EXPECT_EQ(Names(link), std::vector<std::string>{"msedge.exe"});

  ASSERT_TRUE(files_->RemoveDirectoryLink(link));
  EXPECT_FALSE(files_->DirectoryExists(link));
  EXPECT_TRUE(files_->FileExists(target / "msedge.exe"));
  // A non-empty real folder is not removed by the link call.
  EXPECT_FALSE(files_->RemoveDirectoryLink(target));
  EXPECT_TRUE(files_->FileExists(target / "msedge.exe"));
}

TEST_P(FilesContract, MoveFileHonoursReplace) {
  const fs::path a = dir_ / "a";
  const fs::path b = dir_ / "b";
  ASSERT_TRUE(files_->WriteFile(a, "A"));
  ASSERT_TRUE(files_->WriteFile(b, "B"));
  EXPECT_FALSE(files_->MoveFile(a, b, false));
  EXPECT_EQ(Read(b), "B");
  EXPECT_TRUE(files_->MoveFile(a, b, true));
  EXPECT_EQ(Read(b), "A");
  EXPECT_FALSE(files_->FileExists(a));
  EXPECT_TRUE(files_->MoveFile(b, a, false));  // to a free name
  EXPECT_EQ(Read(a), "A");
}

}  // namespace nimbo::files_contract
