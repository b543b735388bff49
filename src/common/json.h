// JSON values with the reader's lenient parse and the coercing member reads
// the program relies on (a missing string member reads as "", a missing
// number as 0). Objects keep their members in insertion order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbo::json {

enum class Type { Null, Boolean, Integer, Double, String, Array, Object };

class Value {
 public:
  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b);
  Value(int i);
  Value(std::int64_t i);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);

  static Value MakeArray();
  static Value MakeObject();

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  bool IsObject() const { return type_ == Type::Object; }
  bool IsArray() const { return type_ == Type::Array; }
  bool IsString() const { return type_ == Type::String; }
  bool IsNumber() const { return type_ == Type::Integer || type_ == Type::Double; }

  // Coercions of this value: strings as they are, numbers in their shortest
  // text, true/false, null as "" (AsString) or 0.
  std::string AsString() const;
  std::int64_t AsInteger() const;  // strings are read as numbers ("12" -> 12, else 0)
  double AsDouble() const;
  bool AsBoolean() const;

  // Object members. Find gives null when this is not an object or the member is absent.
  const Value* Find(std::string_view key) const;
  Value* Find(std::string_view key);
  // Member reads with coercion; absent members read as "", 0, 0.0, false.
  std::string GetString(std::string_view key) const;
  std::int64_t GetInteger(std::string_view key) const;
  double GetDouble(std::string_view key) const;
  bool GetBoolean(std::string_view key) const;
  // Sets (replaces or appends) a member; turns a null value into an object.
  void Set(std::string_view key, Value value);
  bool Remove(std::string_view key);
  const std::vector<std::pair<std::string, Value>>& Members() const { return members_; }

  // Array items; Push turns a null value into an array.
  void Push(Value value);
  const std::vector<Value>& Items() const { return items_; }
  std::vector<Value>& Items() { return items_; }

  // Compact text without blanks ({"a":1,"b":"x"}); strings escaped as JSON,
  // non-ASCII characters written as they are (UTF-8).
  std::string Compact() const;
  // Indented multi-line text for the logs.
  std::string Indented() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  Type type_ = Type::Null;
  bool bool_ = false;
  std::int64_t int_ = 0;
  double double_ = 0.0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<std::pair<std::string, Value>> members_;
};

// What a parse accepts. The program reads everything leniently (the console
// channel's pages write single quotes and unquoted keys); standard JSON is
// asked for by the tests and the fuzz targets, which check that what the
// writers produce is JSON (tests/support/json_strict.h).
enum class Syntax {
  // Comments, trailing commas, single-quoted strings, unquoted keys and a
  // byte-order mark are accepted, and text after the first complete value is
  // ignored.
  Lenient,
  // Standard JSON only, the whole text.
  Strict,
};

// Appends the JSON string literal of UTF-8 text, quotes included: '"', '\'
// and the control characters escaped (\b \f \n \r \t, the others and DEL as
// \u00XX), every other character, UTF-8 included, as it is. The ASCII
// characters in `also_escape` are written as \u00XX too (the hand-off record
// escapes the apostrophe, which its wire form turns every quote into).
void AppendQuoted(std::string& out, std::string_view text, std::string_view also_escape = {});
// The same as a new string.
std::string Quote(std::string_view text, std::string_view also_escape = {});

// Nothing when no value can be read.
std::optional<Value> Parse(std::string_view text, Syntax syntax);
// The reader's lenient parse, Parse(text, Syntax::Lenient).
std::optional<Value> ParseLenient(std::string_view text);

}  // namespace nimbo::json
