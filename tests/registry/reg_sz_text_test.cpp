// Reading a REG_SZ value's data as text: every reader of a text value goes
// through platform::RegSzText, so its one rule for NUL characters (stop at the
// first, take data without a terminator whole) is pinned here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace nimbo::platform {
namespace {

Bytes Units(std::u16string_view text) { return Utf16ToBytes(text); }

Bytes WithTrailingByte(Bytes bytes, std::uint8_t extra) {
  bytes.push_back(extra);
  return bytes;
}

struct RegSzCase {
  const char* what;
  Bytes data;
  std::string text;
};

TEST(RegSzText, StopsAtTheFirstNulAndAcceptsAMissingTerminator) {
  const std::vector<RegSzCase> cases = {
      {"as written (one terminator)", RegSzBytes("C:\\Nimbo"), "C:\\Nimbo"},
      {"no terminator", Units(u"C:\\Nimbo"), "C:\\Nimbo"},
      {"several terminators", Units(std::u16string(u"on\0\0\0", 5)), "on"},
      {"text after a NUL is not part of the value", Units(std::u16string(u"true\0false\0", 11)), "true"},
      {"a leading NUL reads as empty", Units(std::u16string(u"\0x", 2)), ""},
      {"no data", Bytes{}, ""},
      {"only a terminator", RegSzBytes(""), ""},
      {"an odd trailing byte is dropped", WithTrailingByte(Units(u"ab"), 0x41), "ab"},
      {"an odd byte after the terminator", WithTrailingByte(RegSzBytes("ab"), 0x00), "ab"},
      {"Korean text", RegSzBytes("발소리 증폭"), "발소리 증폭"},
      {"a character outside the BMP", RegSzBytes("😀"), "😀"},
  };
  for (const RegSzCase& c : cases) {
    EXPECT_EQ(RegSzText(c.data), c.text) << c.what;
  }
}

TEST(RegSzText, ReadsBackWhatTheWriterStored) {
  for (const std::string text : {"", "a", "InstallPath", "C:\\Program Files\\Nimbo\\", "게임 랭킹"}) {
    EXPECT_EQ(RegSzText(RegSzBytes(text)), text);
  }
}

}  // namespace
}  // namespace nimbo::platform
