// Version comparison, the field splitter and the major-version reduction.
#include "common/compare_ver.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace nimbo::common {
namespace {

struct CompareCase {
  std::string a;
  std::string b;
  int expected;
};

class CompareVerTable : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareVerTable, ComparesAndIsAntisymmetric) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(CompareVer(c.a, c.b, '.'), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(CompareVer(c.b, c.a, '.'), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVerTable,
    ::testing::Values(
        CompareCase{"1.10", "1.9", 1},                    // numeric, not textual order
        CompareCase{"2.0", "10.0", -1},
        CompareCase{"1.2.3.4", "1.2.3.5", -1},
        CompareCase{"120.0.2210.91", "120.0.2210.91", 0},
        CompareCase{"1.02", "1.2", 0},                    // equal values
        CompareCase{"1.2", "1.2.0", 0},                   // field counts differ
        CompareCase{"1.2.3", "1.2", 0},
        CompareCase{"1.2.a", "1.2.3", 0},                 // not all digits
        CompareCase{"1.-2", "1.2", 0},
        CompareCase{"", "1.2", 0},
        CompareCase{"1.", "1.5", 0},                      // trailing delimiter: empty second field
        CompareCase{"1 2", "1.2", 0},                     // the blank splits like the delimiter
        CompareCase{"1 3", "1.2", 1},
        CompareCase{"1..2", "1.0.2", 0},                  // empty middle field
        CompareCase{"2.x", "1.y", 1},                     // the first differing field decides
        CompareCase{"  3.1", "3.0\t", 1},                 // leading and trailing blanks
        CompareCase{"\"1\".\"5\"", "1.4", 1},             // quoted fields lose their quotes
        CompareCase{"2147483647.0", "2147483646.9", 1},
        CompareCase{"0000000000000001.1", "1.1", 0}));    // leading zeros allowed

TEST(CompareVer, NulDelimiterOrEmptyTextGivesZero) {
  EXPECT_EQ(CompareVer("1.2", "1.3", '\0'), 0);
  EXPECT_EQ(CompareVer("1.2", "", '.'), 0);
  EXPECT_EQ(CompareVer("1,3", "1,2", ','), 1);
}

TEST(CompareVer, FieldAboveInt32RaisesTheConversionError) {
  EXPECT_THROW(CompareVer("4294967296.0", "1.0", '.'), std::out_of_range);
  EXPECT_THROW(CompareVer("1.0", "1.2147483648", '.'), std::out_of_range);
  // A field that is never reached is never converted.
  EXPECT_EQ(CompareVer("1.4294967296", "2.0", '.'), -1);
}

TEST(SplitVersionFields, FollowsTheDelimitedTextRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitVersionFields("a.b", '.'), (V{"a", "b"}));
  EXPECT_EQ(SplitVersionFields("a.", '.'), (V{"a", ""}));
  EXPECT_EQ(SplitVersionFields(".a", '.'), (V{"", "a"}));
  EXPECT_EQ(SplitVersionFields("a . b", '.'), (V{"a", "b"}));
  EXPECT_EQ(SplitVersionFields("\"x\"\"y\".z", '.'), (V{"x\"y", "z"}));
  EXPECT_EQ(SplitVersionFields("\"open", '.'), (V{"open"}));
  EXPECT_EQ(SplitVersionFields(std::string("1.2\0.3", 6), '.'), (V{"1", "2"}));
  EXPECT_TRUE(SplitVersionFields(" \t ", '.').empty());
}

TEST(GetMajorVer, FirstFieldOrZero) {
  EXPECT_EQ(MajorVersion("120.0.2210.91"), "120");
  EXPECT_EQ(MajorVersion(""), "0");
  EXPECT_EQ(MajorVersion("   "), "0");
  EXPECT_EQ(MajorVersion("120"), "120");
  EXPECT_EQ(MajorVersion(".5"), "");
  EXPECT_EQ(MajorVersion("12 3.4"), "12");
}

TEST(IsAllDigits, AsciiDigitsOnly) {
  EXPECT_TRUE(IsAllDigits(""));
  EXPECT_TRUE(IsAllDigits("0123456789"));
  EXPECT_FALSE(IsAllDigits("12a"));
  EXPECT_FALSE(IsAllDigits("-1"));
  EXPECT_FALSE(IsAllDigits("\xEF\xBC\x91"));  // fullwidth digit one
}

}  // namespace
}  // namespace nimbo::common
