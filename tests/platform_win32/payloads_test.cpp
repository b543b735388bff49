// Payloads from the executable's own RCDATA resources.
#include <gtest/gtest.h>

#include "platform/win32/win32_payloads.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

std::string SourceFile(const char* relative) {
  return test::ReadText(std::filesystem::path(test::Setting("NIMBO_SOURCE_DIR")) / "tests" / "platform_win32" /
                        relative);
}

TEST(Win32PayloadsTest, FoundByNameWithoutRegardToCaseAndByteForByte) {
  Win32Payloads payloads;
  const std::string note = SourceFile("data/note.txt");
  ASSERT_FALSE(note.empty()) << "NIMBO_SOURCE_DIR names the source tree";
  for (const char* name : {"NOTE", "note", "Note"}) {
    const auto found = payloads.Find(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(*found, note) << name;
  }
  const auto blob = payloads.Find("binary_blob");
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(*blob, SourceFile("data/binary.bin"));
  EXPECT_EQ(blob->size(), 256u * 40u + 4u);
}

TEST(Win32PayloadsTest, MissingNamesGiveNothing) {
  Win32Payloads payloads;
  EXPECT_FALSE(payloads.Find("UPDATE_").has_value());
  EXPECT_FALSE(payloads.Find("").has_value());
  EXPECT_FALSE(payloads.Find("NOTE.TXT").has_value());
}

}  // namespace
}  // namespace nimbo::win32
