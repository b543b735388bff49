// The lenient and strict readers, coercing member reads and the writers.
#include "common/json.h"
#include "support/json_strict.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbo::json {
namespace {

// One parse case: the input text, and the compact text its first value must produce.
struct LenientCase {
  const char* text;
  const char* compact;  // compact text of the parsed value
};

class LenientAccepts : public ::testing::TestWithParam<LenientCase> {};

TEST_P(LenientAccepts, ReadsRelaxedForms) {
  const auto parsed = ParseLenient(GetParam().text);
  ASSERT_TRUE(parsed.has_value()) << GetParam().text;
  // Comparing the compact text checks both what was parsed and how each number kind is written
  // back.
  EXPECT_EQ(parsed->Compact(), GetParam().compact);
}

// These cases show that the lenient reader stops after the first value, skips comments, trailing
// commas and a byte order mark, accepts single quotes and bare keys, drops a backslash before an
// unknown character, and keeps the last of two duplicate keys. It writes 1e2 as 100.0 because the
// number is read as a double. It joins a surrogate pair and replaces lone surrogates, and it keeps
// the largest int64 as an integer while one more becomes a double.
INSTANTIATE_TEST_SUITE_P(
    Forms, LenientAccepts,
    ::testing::Values(
        LenientCase{R"({"command":"walk","type":"on"})", R"({"command":"walk","type":"on"})"},
        LenientCase{R"(  {"a":1} trailing words {)", R"({"a":1})"},
        LenientCase{R"({"a":1}{"b":2})", R"({"a":1})"},
        LenientCase{"// note\n{\"a\":1}", R"({"a":1})"},
        LenientCase{"{/* c */\"a\" /* d */ : 1 // e\n}", R"({"a":1})"},
        LenientCase{R"({"a":[1,2,],})", R"({"a":[1,2]})"},
        LenientCase{R"({'command':'ott','data':'x'})", R"({"command":"ott","data":"x"})"},
        LenientCase{R"({command:"close", value_2 : 3})", R"({"command":"close","value_2":3})"},
        LenientCase{R"({'a':'say \'hi\' "x"'})", R"({"a":"say 'hi' \"x\""})"},
        LenientCase{R"({"a":"C:\Users"})", R"({"a":"C:Users"})"},
        LenientCase{R"({"a":1,"a":2})", R"({"a":2})"},
        LenientCase{"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
        LenientCase{R"([1, -2.5, 1e2, true, false, null])", R"([1,-2.5,100.0,true,false,null])"},
        LenientCase{R"("plain")", R"("plain")"},
        LenientCase{"{\"k\":\"\xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC \xEC\xA6\x9D\xED\x8F\xAD\"}",
                    "{\"k\":\"\xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC \xEC\xA6\x9D\xED\x8F\xAD\"}"},
        LenientCase{R"({"k":"\ubc1c\uc18c\ub9ac"})", "{\"k\":\"\xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC\"}"},
        LenientCase{R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
        LenientCase{R"(["\ud83d", "\ude00x"])", "[\"\xEF\xBF\xBD\",\"\xEF\xBF\xBDx\"]"},
        LenientCase{R"({"big":9223372036854775807,"bigger":9223372036854775808})",
                    R"({"big":9223372036854775807,"bigger":9223372036854775808.0})"}));

TEST(JsonLenient, RejectsTextWithoutALeadingValue) {
  for (const char* text : {"", "   ", "// only a comment", "hello", "{", "{\"a\":}", "{\"a\" 1}",
                           "[1,,2]", "[,]", "{,}", "{\"a\":1,,}", "\"open", "{'a':1", "-", "1.", "1e",
                           "tru", "nullx", "{'a':'it''s'}", "{\"a\":\"\\u12G4\"}", "/* open"}) {
    EXPECT_FALSE(ParseLenient(text).has_value()) << text;
  }
}

TEST(JsonStrict, AcceptsOnlyStandardJsonAsTheWholeText) {
  EXPECT_TRUE(ParseStrict(" {\"a\":[1,2.5,\"x\",null,true]} \n").has_value());
  // The strict reader allows surrounding whitespace but rejects trailing text, trailing commas,
  // bare or single-quoted keys, comments, unknown escapes, a raw tab inside a string, a leading
  // zero or plus sign, empty text and a byte order mark.
  for (const char* text : {"{\"a\":1} x", "{\"a\":1,}", "[1,]", "{a:1}", "{'a':1}", "// c\n{}",
                           "{\"a\":\"\\x\"}", "{\"a\":\"tab\there\"}", "01", "+1", "", "\xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(ParseStrict(text).has_value()) << text;
  }
}

TEST(JsonLimits, DeepNestingFailsInsteadOfOverflowingTheStack) {
  const std::string deep(100000, '[');
  EXPECT_FALSE(ParseLenient(deep).has_value());
  EXPECT_FALSE(ParseStrict(deep + std::string(100000, ']')).has_value());
  std::string nested_ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(ParseStrict(nested_ok).has_value());
}

TEST(JsonWriter, CompactEscapesControlsQuotesAndBackslashKeepsUtf8) {
  Value v = Value::MakeObject();
  v.Set("a", 1);
  v.Set("b", "x");
  EXPECT_EQ(v.Compact(), R"({"a":1,"b":"x"})");
  v.Set("s", std::string("q\"b\\n\n\t\x01\x1f\x7f") + "\xED\x95\x9C");
  EXPECT_EQ(v.Compact(),
            "{\"a\":1,\"b\":\"x\",\"s\":\"q\\\"b\\\\n\\n\\t\\u0001\\u001f\\u007f\xED\x95\x9C\"}");
  const auto back = ParseStrict(v.Compact());
  ASSERT_TRUE(back.has_value());
  // Reading the text back gives an equal value and the same compact text.
  EXPECT_EQ(*back, v);
  EXPECT_EQ(back->Compact(), v.Compact());
}

TEST(JsonWriter, NumbersRoundTripWithTheirKind) {
  Value v = Value::MakeArray();
  for (const double d : {0.1, -2.0, 1e300, 5e-324, 123456.789}) v.Push(d);
  // The int64 minimum is written as an expression, because 9223372036854775808 alone does not fit
  // an int64 literal.
  v.Push(std::int64_t{-9223372036854775807 - 1});
  const auto back = ParseStrict(v.Compact());
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->Items().size(), v.Items().size());
  for (std::size_t i = 0; i < v.Items().size(); ++i) {
    // Both the type and the value are compared, so an integer must not come back as a double, nor
    // a double as an integer.
    EXPECT_EQ(back->Items()[i].type(), v.Items()[i].type()) << i;
    EXPECT_EQ(back->Items()[i], v.Items()[i]) << i;
  }
  // The compact form writes 2.0 with ".0" to keep it a double, while AsString gives the bare "2".
  EXPECT_EQ(Value(2.0).Compact(), "2.0");
  EXPECT_EQ(Value(2.0).AsString(), "2");
}

TEST(JsonWriter, IndentedReadsBackAsTheSameValue) {
  const auto v = ParseLenient(R"({"info":{"ver":"1.0.0.3","list":[1,{"x":[]}],"e":{}}})");
  ASSERT_TRUE(v.has_value());
  const std::string text = v->Indented();
  EXPECT_NE(text.find('\n'), std::string::npos);
  // The indented text must be standard JSON, including the empty array and empty object.
  const auto back = ParseStrict(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *v);
}

TEST(JsonMembers, MissingMembersReadAsEmptyAndZero) {
  const auto v = ParseLenient(R"({"s":"text","n":12,"f":2.5,"t":true})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->GetString("missing"), "");
  EXPECT_EQ(v->GetInteger("missing"), 0);
  EXPECT_EQ(v->GetDouble("missing"), 0.0);
  EXPECT_FALSE(v->GetBoolean("missing"));
  // GetString also turns numbers and booleans into their text.
  EXPECT_EQ(v->GetString("n"), "12");
  EXPECT_EQ(v->GetString("f"), "2.5");
  EXPECT_EQ(v->GetString("t"), "true");
  EXPECT_EQ(Value().GetString("x"), "");
  // Find returns null when called on a value that is not an object.
  EXPECT_EQ(Value(5).Find("x"), nullptr);
}

TEST(JsonMembers, IntegerCoercionRoundsConvertsAndDefaults) {
  struct Case {
    Value value;
    std::int64_t expected;
  };
  // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4, -1.5 gives -2 and "1.5" gives 2.
  // Strings are trimmed, text that is not a number gives 0, and 1e300 is clamped to the int64
  // maximum.
  const Case cases[] = {
      {Value(2.5), 2},    {Value(3.5), 4},     {Value(-1.5), -2},  {Value(49.6), 50},
      {Value("12"), 12},  {Value(" -7 "), -7}, {Value("1.5"), 2},  {Value("abc"), 0},
      {Value(""), 0},     {Value(true), 1},    {Value(false), 0},  {Value(), 0},
      {Value(1e300), 9223372036854775807},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.AsInteger(), c.expected) << c.value.Compact();
}

TEST(JsonMembers, SetReplacesInPlaceAndRemoveDeletes) {
  Value v;
  v.Set("a", 1);
  v.Set("b", 2);
  // Replacing "a" keeps it in first position, ahead of "b".
  v.Set("a", "x");
  EXPECT_EQ(v.Compact(), R"({"a":"x","b":2})");
  // Remove reports whether the member existed, so the second call returns false.
  EXPECT_TRUE(v.Remove("a"));
  EXPECT_FALSE(v.Remove("a"));
  EXPECT_EQ(v.Compact(), R"({"b":2})");
  Value list;
  // Pushing onto a default Value makes it an array, just as Set makes one an object above.
  list.Push(1);
  EXPECT_TRUE(list.IsArray());
  list.Set("ignored", 1);  // not an object: left as it is
  EXPECT_EQ(list.Compact(), "[1]");
}

TEST(JsonEquality, ObjectsCompareWithoutMemberOrderAndNumbersByValue) {
  // Member order is ignored, and the integer 1 equals the double 1.0.
  EXPECT_EQ(*ParseStrict(R"({"a":1,"b":[1,2]})"), *ParseStrict(R"({"b":[1,2],"a":1.0})"));
  EXPECT_FALSE(*ParseStrict(R"({"a":1})") == *ParseStrict(R"({"a":1,"b":2})"));
  EXPECT_FALSE(*ParseStrict(R"([1,2])") == *ParseStrict(R"([2,1])"));
  // A string never equals a number, even when its text is that number.
  EXPECT_FALSE(Value("1") == Value(1));
}

}  // namespace
}  // namespace nimbo::json
