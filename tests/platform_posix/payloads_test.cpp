// Payloads compiled into this test program (see CMakeLists.txt) and ZIP
// archives read from memory, whole and damaged.
#include <gtest/gtest.h>

#include "platform/posix/posix_payloads.h"
#include "test_support.h"

namespace nimbo::posix {
namespace {

// Lookup ignores case but needs the whole name: "SAMPLE_ZIP" and, in SetUp, "Sample_Zip" both find
// the archive, while an unknown name, the prefix "sample" and the empty name find nothing.
TEST(PosixPayloadsTest, FoundByNameWithoutRegardToCase) {
  PosixPayloads payloads;
  const auto note = payloads.Find("note");
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(*note, "plain payload\n");
  const auto zip = payloads.Find("SAMPLE_ZIP");
  ASSERT_TRUE(zip.has_value());
  // ZIP data begins with the "PK" signature bytes.
  EXPECT_EQ(zip->substr(0, 2), "PK");
  EXPECT_FALSE(payloads.Find("EQ").has_value());
  EXPECT_FALSE(payloads.Find("").has_value());
  EXPECT_FALSE(payloads.Find("sample").has_value());
}

class PosixZipTest : public ::testing::Test {
 protected:
  // Each test gets its own copy of the archive in archive_, so damaging it in one test leaves the
  // others untouched.
  void SetUp() override {
    PosixPayloads payloads;
    auto bytes = payloads.Find("Sample_Zip");
    ASSERT_TRUE(bytes.has_value());
    archive_ = *bytes;
  }

  // The offset of a member's data: after its local header (30 bytes), its
  // name and its extra field. The first copy of the name is the one in the
  // local header, which comes before the central directory.
  std::size_t DataOffset(std::string_view member) const {
    const std::size_t name_at = archive_.find(member);
    // The name follows the fixed 30-byte local header, so the header starts 30 bytes earlier; the
    // member must be found at offset 30 or later.
    const std::size_t header = name_at - 30;
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(archive_[i])); };
    // Header bytes 28 and 29 hold the extra field's length, little-endian. For example,
    // "sub/korean.txt" found at 100 with those bytes 0x1C 0x00 gives 100 + 14 + 28 = 142.
    const std::size_t extra = byte(header + 28) | (byte(header + 29) << 8);
    return name_at + member.size() + extra;
  }

  std::string archive_;
  PosixZipArchives zips_;
};

TEST_F(PosixZipTest, ReadsMembersInArchiveOrder) {
  std::string error;
  auto reader = zips_.Open(archive_, error);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<std::string> files;
  std::string readme;
  std::string korean;
  // Directory entries count among the members but are skipped, so Read gets each file's position
  // in Members().
  for (std::size_t i = 0; i < reader->Members().size(); ++i) {
    const auto& member = reader->Members()[i];
    if (member.is_directory) continue;
    files.push_back(member.name);
    std::string contents;
    ASSERT_TRUE(reader->Read(i, contents, error)) << error;
    if (member.name == "readme.txt") readme = contents;
    if (member.name == "sub/korean.txt") korean = contents;
  }
  EXPECT_EQ(files, (std::vector<std::string>{"readme.txt", "sub/korean.txt"}));
  EXPECT_EQ(readme, "first member\n");
  EXPECT_EQ(korean, "발소리 증폭\n");
  std::string contents;
  // An index equal to the member count is past the end, so Read fails and fills in an error.
  EXPECT_FALSE(reader->Read(reader->Members().size(), contents, error));
  EXPECT_FALSE(error.empty());
}

TEST_F(PosixZipTest, DamagedArchivesGiveAnErrorText) {
  const std::string cases[] = {
      "",
      "not a zip at all",
      archive_.substr(0, archive_.size() / 2),  // cut in the middle
      archive_.substr(0, archive_.size() - 10),  // end record cut
  };
  for (const std::string& bytes : cases) {
    std::string error;
    EXPECT_EQ(zips_.Open(bytes, error), nullptr) << bytes.size();
    EXPECT_FALSE(error.empty()) << bytes.size();
  }
}

TEST_F(PosixZipTest, DamagedMemberGivesAnErrorAndTheOthersStillRead) {
  std::string damaged = archive_;
  const std::size_t at = DataOffset("sub/korean.txt");
  ASSERT_LT(at + 4, damaged.size());
  // Four bytes at the start of the member's data are flipped with 0x5A; the headers and central
  // directory are left as they were, so the archive still opens.
  for (std::size_t i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(damaged[at + i] ^ 0x5A);
  std::string error;
  auto reader = zips_.Open(damaged, error);
  ASSERT_NE(reader, nullptr) << error;
  bool korean_failed = false;
  bool readme_read = false;
  for (std::size_t i = 0; i < reader->Members().size(); ++i) {
    std::string contents;
    std::string member_error;
    // Every member is read, and a failing one must not stop readme.txt from being read correctly.
    const bool ok = reader->Read(i, contents, member_error);
    if (reader->Members()[i].name == "sub/korean.txt") {
      korean_failed = !ok && !member_error.empty();
    }
    if (reader->Members()[i].name == "readme.txt") readme_read = ok && contents == "first member\n";
  }
  EXPECT_TRUE(korean_failed);
  EXPECT_TRUE(readme_read);
}

}  // namespace
}  // namespace nimbo::posix
