// The ZIP reader against archives of three writers, damaged and truncated
// archives, and member names that leave the target folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/path_utf8.h"
#include "platform/zip/zip_archive.h"

namespace nimbo::platform {
namespace {

std::string ArchiveDir() {
  const char* dir = std::getenv("NIMBO_ZIP_TEST_DIR");
  return dir != nullptr ? dir : "";
}

std::string ReadArchive(const std::string& name) {
  std::ifstream in(PathFromUtf8(ArchiveDir() + "/" + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Readme() {
  std::string text;
  for (int i = 1; i <= 200; ++i) {
    text += "line " + std::to_string(i) + " of the readme, repeated so deflate has work to do\n";
  }
  return text;
}

// What every writer was given: name -> contents ("/" at the end: a folder).
const std::map<std::string, std::string>& Expected() {
  static const std::map<std::string, std::string> expected = {
      {"readme.txt", Readme()},
      {"발소리/", ""},
      {"발소리/효과음.txt", "발소리 효과음\n"},
      {"empty.txt", ""},
      {"sub/", ""},
      {"sub/inner.txt", "inner\n"},
  };
  return expected;
}

class ZipArchiveTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_FALSE(ArchiveDir().empty()) << "NIMBO_ZIP_TEST_DIR is not set"; }
};

TEST_P(ZipArchiveTest, ReadsEveryMemberWithItsUtf8Name) {
  const std::string bytes = ReadArchive(GetParam());
  ASSERT_FALSE(bytes.empty()) << GetParam();
  std::string error;
  auto archive = ZipArchive::Open(bytes, error);
  ASSERT_TRUE(archive) << error;
  std::map<std::string, std::string> found;
  for (std::size_t i = 0; i < archive->Members().size(); ++i) {
    const ZipMember& member = archive->Members()[i];
    EXPECT_EQ(member.is_directory, member.name.back() == '/') << member.name;
    std::string contents;
    ASSERT_TRUE(archive->Read(i, contents, error)) << member.name << ": " << error;
    found[member.name] = contents;
  }
  // CMake's writer leaves folder entries out when their files name them.
  for (const auto& [name, contents] : Expected()) {
    if (name.back() == '/' && found.count(name) == 0) continue;
    ASSERT_EQ(found.count(name), 1u) << GetParam() << " lacks " << name;
    EXPECT_EQ(found[name], contents) << name;
  }
  for (const auto& [name, contents] : found) EXPECT_EQ(Expected().count(name), 1u) << "unexpected " << name;
}

INSTANTIATE_TEST_SUITE_P(Writers, ZipArchiveTest,
                         ::testing::Values("infozip_deflated.zip", "infozip_stored.zip", "python_deflated.zip",
                                           "python_stored.zip", "cmake.zip"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(ZipArchiveDamage, EveryTruncationIsRefusedWithAMessage) {
  const std::string bytes = ReadArchive("python_deflated.zip");
  ASSERT_FALSE(bytes.empty());
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    std::string error;
    EXPECT_FALSE(ZipArchive::Open(bytes.substr(0, size), error)) << size;
    EXPECT_FALSE(error.empty()) << size;
  }
}

// Any one changed byte either makes the archive or the member unreadable
// with a message, or leaves the member's contents exactly as written.
TEST(ZipArchiveDamage, AChangedByteNeverYieldsWrongContents) {
  for (const std::string archive_name : {"python_deflated.zip", "infozip_deflated.zip"}) {
    const std::string original = ReadArchive(archive_name);
    ASSERT_FALSE(original.empty());
    std::string error;
    auto reference = ZipArchive::Open(original, error);
    ASSERT_TRUE(reference) << error;
    std::vector<std::string> contents(reference->Members().size());
    for (std::size_t i = 0; i < contents.size(); ++i) ASSERT_TRUE(reference->Read(i, contents[i], error));

    int refused = 0;
    for (std::size_t at = 0; at < original.size(); ++at) {
      std::string damaged = original;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      auto archive = ZipArchive::Open(damaged, error);
      if (!archive) {
        EXPECT_FALSE(error.empty());
        ++refused;
        continue;
      }
      for (std::size_t i = 0; i < archive->Members().size() && i < contents.size(); ++i) {
        std::string got;
        error.clear();
        if (archive->Read(i, got, error)) {
          EXPECT_EQ(got, contents[i]) << archive_name << " byte " << at << " member " << i;
        } else {
          EXPECT_FALSE(error.empty());
          EXPECT_TRUE(got.empty());
          ++refused;
        }
      }
    }
    EXPECT_GT(refused, 0) << archive_name;
  }
}

TEST(ZipArchiveDamage, CorruptDeflatedDataFailsTheCrcOrTheInflate) {
  const std::string original = ReadArchive("python_deflated.zip");
  std::string error;
  auto reference = ZipArchive::Open(original, error);
  ASSERT_TRUE(reference) << error;
  std::size_t readme = reference->Members().size();
  for (std::size_t i = 0; i < reference->Members().size(); ++i) {
    if (reference->Members()[i].name == "readme.txt") readme = i;
  }
  ASSERT_LT(readme, reference->Members().size());
  const ZipEntry& entry = reference->Entry(readme);
  ASSERT_EQ(entry.method, 8);
  // The middle of the member's packed data.
  const std::size_t name_and_extra = 30 + std::string("readme.txt").size();
  std::string damaged = original;
  const std::size_t at = static_cast<std::size_t>(entry.local_header_offset) + name_and_extra + entry.compressed_size / 2;
  damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
  auto archive = ZipArchive::Open(damaged, error);
  ASSERT_TRUE(archive) << error;
  std::string contents;
  EXPECT_FALSE(archive->Read(readme, contents, error));
  EXPECT_NE(error.find("readme.txt: damaged member data"), std::string::npos) << error;
}

TEST(ZipArchiveNames, ArchivesWithNamesThatLeaveTheFolderAreRefused) {
  for (int i = 0; i < 6; ++i) {
    const std::string bytes = ReadArchive("escape_" + std::to_string(i) + ".zip");
    ASSERT_FALSE(bytes.empty()) << i;
    std::string error;
    EXPECT_FALSE(ZipArchive::Open(bytes, error)) << i;
    EXPECT_NE(error.find("leaves the target folder"), std::string::npos) << error;
  }
}

TEST(ZipArchiveNames, SafeNameRules) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"a.txt", true},         {"sub/a.txt", true},      {"sub/", true},          {"발소리/효과음.txt", true},
      {"a..b/c", true},        {"", false},              {"/a", false},           {"..", false},
      {"../a", false},         {"a/../../b", false},     {"a/..", false},         {"C:/a", false},
      {"C:a", false},          {"a\\b", false},          {"a:b", false},          {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeZipMemberName(c.name), c.safe) << c.name;
}

TEST(ZipArchiveMethods, OtherMethodsAndBadIndexesAreRefusedWithAMessage) {
  const std::string bytes = ReadArchive("bzip2.zip");
  std::string error;
  auto archive = ZipArchive::Open(bytes, error);
  ASSERT_TRUE(archive) << error;
  std::string contents;
  EXPECT_FALSE(archive->Read(0, contents, error));
  EXPECT_NE(error.find("compression method 12"), std::string::npos) << error;
  EXPECT_FALSE(archive->Read(5, contents, error));
  EXPECT_FALSE(ZipArchive::Open("", error));
  EXPECT_FALSE(ZipArchive::Open(std::string(100, 'x'), error));
}

}  // namespace
}  // namespace nimbo::platform
