// JSON values, the reader (lenient, or strict where a test asks for standard
// JSON) and the compact and indented writers.
#include "common/json.h"

#include "platform/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace nimbo::json {

namespace {

// Nesting deeper than this is refused instead of recursing further: the
// reader is recursive and a hostile text must not be able to exhaust the
// stack (console messages come from web pages).
constexpr int kMaxDepth = 256;

// Shortest text that reads back as the same double.
std::string DoubleText(double d) {
  // Non-finite values get the spellings NaN, Infinity and -Infinity; the JSON writer never reaches
  // this branch because WriteNumberDouble turns them into null first.
  if (!std::isfinite(d)) {
    return std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
  }
  std::array<char, 64> buf{};
  // to_chars with no format gives the shortest text that reads back exactly, e.g. 0.1 -> "0.1" and
  // 1e21 -> "1e+21"; that is far shorter than the 64-byte buffer.
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  return std::string(buf.data(), res.ptr);
}

// Reads a whole text as a number: integer text first, then decimal text.
std::optional<double> NumberFromText(std::string_view text, std::int64_t* as_int) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Spaces and tabs around the number and one leading plus are ignored, so " +42 " reads as 42;
  // from_chars accepts neither by itself.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t i = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), i);
  // Only a match over the whole text counts. "1.5" stops the integer read at the dot and falls
  // through to the double read. An over-long integer like "99999999999999999999" also falls
  // through and becomes a double.
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
    if (as_int != nullptr) *as_int = i;
    return static_cast<double>(i);
  }
  double d = 0.0;
  auto rd = std::from_chars(text.data(), text.data() + text.size(), d);
  // Results such as "inf" or "nan" are refused, so a string never converts to a non-finite number.
  if (rd.ec == std::errc() && rd.ptr == text.data() + text.size() && std::isfinite(d)) return d;
  return std::nullopt;
}

// Rounds half to even (the rounding the page protocol was written against)
// and clamps into the int64 range.
std::int64_t RoundToInt64(double d) {
  if (std::isnan(d)) return 0;
  // In the default rounding mode nearbyint rounds halves to even: 2.5 -> 2, 3.5 -> 4, -2.5 -> -2.
  const double r = std::nearbyint(d);
  // 2^63 is exactly representable and is the first double past INT64_MAX, so it and anything
  // larger clamp; -2^63 is itself in range and maps to INT64_MIN.
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

void WriteNumberDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no form for NaN or infinity
    return;
  }
  std::string text = DoubleText(d);
  // Keep a double a double when it is read back: 2.0 stays "2.0", not "2".
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  out += text;
}

void Write(std::string& out, const Value& v, int indent, int level) {
  // A negative indent means compact output with no newlines or padding; with indent 2, a value at
  // level 3 starts its line with six spaces.
  const auto newline = [&](int lvl) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(lvl * indent), ' ');
  };
  switch (v.type()) {
    case Type::Null: out += "null"; break;
    case Type::Boolean: out += v.AsBoolean() ? "true" : "false"; break;
    case Type::Integer: out += std::to_string(v.AsInteger()); break;
    case Type::Double: WriteNumberDouble(out, v.AsDouble()); break;
    case Type::String: AppendQuoted(out, v.AsString()); break;
    case Type::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.Items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        Write(out, item, indent, level + 1);
      }
      // Empty containers stay on one line as [] and {} even in indented output.
      if (!v.Items().empty()) newline(level);
      out.push_back(']');
      break;
    }
    case Type::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.Members()) {
        if (!first) out.push_back(',');
        first = false;
        newline(level + 1);
        AppendQuoted(out, key);
        // Indented output puts a space after the colon ("a": 1); compact output writes "a":1.
        out += indent < 0 ? ":" : ": ";
        Write(out, member, indent, level + 1);
      }
      if (!v.Members().empty()) newline(level);
      out.push_back('}');
      break;
    }
  }
}

class Parser {
 public:
  Parser(std::string_view text, bool strict) : text_(text), strict_(strict) {}

  std::optional<Value> ParseDocument() {
    // A byte-order mark in front of a server answer or a file is not content.
    if (!strict_ && text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    SkipBlanks();
    Value v;
    // Lenient reading stops after the first value and ignores whatever follows; only strict
    // reading demands that nothing but blanks remain.
    if (!ParseValue(v, 0)) return std::nullopt;
    if (strict_) {
      SkipBlanks();
      if (pos_ != text_.size()) return std::nullopt;
    }
    return v;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  // Past the end Peek yields NUL, which no caller accepts as a digit or as punctuation, so
  // truncated input fails or ends a number cleanly.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

  // Whitespace, and in the lenient form // and /* */ comments.
  void SkipBlanks() {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (!strict_ && c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        pos_ += 2;
        while (!AtEnd() && text_[pos_] != '\n') ++pos_;
      } else if (!strict_ && c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const auto end = text_.find("*/", pos_ + 2);
        // An unterminated block comment swallows the rest of the text instead of failing.
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        break;
      }
    }
  }

  bool ParseValue(Value& out, int depth) {
    // Each object member or array item is read one level deeper, so a depth past kMaxDepth fails
    // the whole parse instead of recursing further.
    if (depth > kMaxDepth) return false;
    const char c = Peek();
    switch (c) {
      case '{': return ParseObject(out, depth);
      case '[': return ParseArray(out, depth);
      case '"': {
        std::string s;
        if (!ParseString(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '\'': {
        if (strict_) return false;
        std::string s;
        if (!ParseString(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      default: break;
    }
    // A number must start with '-' or a digit; a leading '+' or '.' is not accepted, even by the
    // lenient reader.
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(out);
    // Keywords are case-sensitive and must end at a non-word character, so "trueish" or "nullx"
    // fail instead of reading as a word plus junk.
    if (MatchWord("true")) { out = Value(true); return true; }
    if (MatchWord("false")) { out = Value(false); return true; }
    if (MatchWord("null")) { out = Value(); return true; }
    return false;
  }

  static bool IsWordChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up count as word characters, so UTF-8 letters can appear in unquoted keys.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || u >= 0x80;
  }

  bool MatchWord(std::string_view word) {
    // substr stops at the end of the text, so a short tail simply fails the comparison.
    if (text_.substr(pos_, word.size()) != word) return false;
    const std::size_t after = pos_ + word.size();
    if (after < text_.size() && IsWordChar(text_[after])) return false;
    pos_ = after;
    return true;
  }

  bool ParseObject(Value& out, int depth) {
    ++pos_;  // '{'
    out = Value::MakeObject();
    SkipBlanks();
    if (Peek() == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      std::string key;
      const char c = Peek();
      if (c == '"' || (!strict_ && c == '\'')) {
        if (!ParseString(key)) return false;
      } else if (!strict_ && IsWordChar(c)) {
        // Unquoted key, as hand-written page scripts sometimes send.
        while (!AtEnd() && IsWordChar(text_[pos_])) key.push_back(text_[pos_++]);
      } else {
        return false;
      }
      SkipBlanks();
      if (Peek() != ':') return false;
      ++pos_;
      SkipBlanks();
      Value member;
      if (!ParseValue(member, depth + 1)) return false;
      // Set replaces an existing key in place, so a duplicate keeps its first position with the
      // last value: {"a":1,"a":2} reads as {"a":2}.
      out.Set(key, std::move(member));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
        if (!strict_ && Peek() == '}') {  // trailing comma
          ++pos_;
          return true;
        }
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  bool ParseArray(Value& out, int depth) {
    ++pos_;  // '['
    out = Value::MakeArray();
    SkipBlanks();
    if (Peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      Value item;
      if (!ParseValue(item, depth + 1)) return false;
      out.Push(std::move(item));
      SkipBlanks();
      if (Peek() == ',') {
        ++pos_;
        SkipBlanks();
        if (!strict_ && Peek() == ']') {  // trailing comma
          ++pos_;
          return true;
        }
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  bool ReadHex4(std::uint32_t& value) {
    // Four characters must remain; any non-hex digit fails the whole string.
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool ParseString(std::string& out) {
    // The opening character, either quote, is also the closer, so a single-quoted string may hold
    // an unescaped double quote.
    const char quote = text_[pos_++];
    while (true) {
      if (AtEnd()) return false;
      const char c = text_[pos_++];
      if (c == quote) return true;
      // Raw control characters inside a string are accepted only by the lenient reader.
      if (static_cast<unsigned char>(c) < 0x20 && strict_) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (AtEnd()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!ReadHex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate pairs with an immediately following \uDC00-\uDFFF.
            std::uint32_t low = 0;
            const std::size_t save = pos_;
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              if (ReadHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                // The next escape is not a low surrogate, so the scan rewinds to read it on its
                // own, and the lone high surrogate becomes U+FFFD.
                pos_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone low surrogate has no character
          }
          platform::AppendUtf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          if (strict_) return false;
          out.push_back(e);  // the lenient reader keeps an unknown escape's character
      }
    }
  }

  bool ParseNumber(Value& out) {
    const std::size_t start = pos_;
    bool is_integer = true;
    if (Peek() == '-') ++pos_;
    // A leading zero takes no further integer digits, so "0123" stops after the 0 and the caller
    // sees the '1' next.
    if (Peek() == '0') {
      ++pos_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      is_integer = false;
      ++pos_;
      // A dot or an exponent must be followed by a digit: "1." and "1e" fail.
      if (!(Peek() >= '0' && Peek() <= '9')) return false;
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      is_integer = false;
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!(Peek() >= '0' && Peek() <= '9')) return false;
      while (Peek() >= '0' && Peek() <= '9') ++pos_;
    }
    const std::string_view text = text_.substr(start, pos_ - start);
    if (is_integer) {
      std::int64_t i = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
      // Integers within int64 stay exact; "9223372036854775808" overflows here and is kept as a
      // double instead.
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        out = Value(i);
        return true;
      }
      // Too large for int64: read as a double below.
    }
    double d = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range: an overflow becomes the largest finite value,
      // an underflow zero, so every parsed number can be written back.
      const bool negative = text.front() == '-';
      const auto e = text.find_first_of("eE");
      // An out-of-range result with a negative exponent counts as underflow: "1e-400" -> 0.0,
      // while "-1e400" -> the lowest finite double.
      const bool tiny = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
      d = tiny ? (negative ? -0.0 : 0.0)
               : (negative ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max());
    } else if (r.ec != std::errc()) {
      return false;
    }
    out = Value(d);
    return true;
  }

  std::string_view text_;
  bool strict_;
  std::size_t pos_ = 0;
};

}  // namespace

Value::Value(bool b) : type_(Type::Boolean), bool_(b) {}
Value::Value(int i) : type_(Type::Integer), int_(i) {}
Value::Value(std::int64_t i) : type_(Type::Integer), int_(i) {}
Value::Value(double d) : type_(Type::Double), double_(d) {}
// A null pointer gives an empty string rather than failing.
Value::Value(const char* s) : type_(Type::String), string_(s == nullptr ? "" : s) {}
Value::Value(std::string s) : type_(Type::String), string_(std::move(s)) {}
Value::Value(std::string_view s) : type_(Type::String), string_(s) {}

Value Value::MakeArray() {
  Value v;
  v.type_ = Type::Array;
  return v;
}

Value Value::MakeObject() {
  Value v;
  v.type_ = Type::Object;
  return v;
}

// Containers convert to their compact JSON text, doubles to their shortest form and null to the
// empty string.
std::string Value::AsString() const {
  switch (type_) {
    case Type::Null: return {};
    case Type::Boolean: return bool_ ? "true" : "false";
    case Type::Integer: return std::to_string(int_);
    case Type::Double: return DoubleText(double_);
    case Type::String: return string_;
    case Type::Array:
    case Type::Object: return Compact();
  }
  return {};
}

std::int64_t Value::AsInteger() const {
  switch (type_) {
    case Type::Boolean: return bool_ ? 1 : 0;
    case Type::Integer: return int_;
    case Type::Double: return RoundToInt64(double_);
    case Type::String: {
      std::int64_t i = 0;
      const auto d = NumberFromText(string_, &i);
      if (!d) return 0;
      // A string with no '.', 'e' or 'E' uses the exact integer read; otherwise the double is
      // rounded half to even, so "2.5" gives 2 and "1e3" gives 1000.
      return string_.find_first_of(".eE") == std::string::npos ? i : RoundToInt64(*d);
    }
    default: return 0;
  }
}

double Value::AsDouble() const {
  switch (type_) {
    case Type::Boolean: return bool_ ? 1.0 : 0.0;
    case Type::Integer: return static_cast<double>(int_);
    case Type::Double: return double_;
    case Type::String: return NumberFromText(string_, nullptr).value_or(0.0);
    default: return 0.0;
  }
}

bool Value::AsBoolean() const {
  switch (type_) {
    case Type::Boolean: return bool_;
    case Type::Integer: return int_ != 0;
    case Type::Double: return double_ != 0.0;
    case Type::String: {
      // Only ASCII letters are lowered, so "TRUE" and "True" are true; other text counts by its
      // number, so "1" is true while "false" and "yes" are false.
      std::string lower(string_);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
      if (lower == "true") return true;
      return NumberFromText(string_, nullptr).value_or(0.0) != 0.0;
    }
    default: return false;
  }
}

const Value* Value::Find(std::string_view key) const {
  // Lookup is a linear scan in insertion order; a non-object has no members.
  if (type_ != Type::Object) return nullptr;
  for (const auto& [name, value] : members_) {
    if (name == key) return &value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  // The non-const form reuses the const scan and hands back a mutable pointer to the same member.
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

std::string Value::GetString(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr ? std::string() : v->AsString();
}

std::int64_t Value::GetInteger(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr ? 0 : v->AsInteger();
}

double Value::GetDouble(std::string_view key) const {
  const Value* v = Find(key);
  return v == nullptr ? 0.0 : v->AsDouble();
}

bool Value::GetBoolean(std::string_view key) const {
  const Value* v = Find(key);
  // A missing key reads as false, just as the other getters give 0 or an empty string.
  return v != nullptr && v->AsBoolean();
}

void Value::Set(std::string_view key, Value value) {
  // Setting a key on null turns it into an empty object first; on any other non-object the call
  // does nothing.
  if (type_ == Type::Null) type_ = Type::Object;
  if (type_ != Type::Object) return;
  if (Value* existing = Find(key)) {
    *existing = std::move(value);
    return;
  }
  members_.emplace_back(std::string(key), std::move(value));
}

bool Value::Remove(std::string_view key) {
  if (type_ != Type::Object) return false;
  const auto it = std::find_if(members_.begin(), members_.end(),
                               [&](const auto& member) { return member.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

void Value::Push(Value value) {
  // As with Set, a null value becomes an empty array before the push; any other non-array ignores
  // the call.
  if (type_ == Type::Null) type_ = Type::Array;
  if (type_ != Type::Array) return;
  items_.push_back(std::move(value));
}

std::string Value::Compact() const {
  std::string out;
  Write(out, *this, -1, 0);
  return out;
}

std::string Value::Indented() const {
  std::string out;
  Write(out, *this, 2, 0);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    // Two integers compare exactly; an integer against a double compares as doubles, so 2 equals
    // 2.0.
    if (a.type_ == Type::Integer && b.type_ == Type::Integer) return a.int_ == b.int_;
    return a.AsDouble() == b.AsDouble();
  }
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Type::Null: return true;
    case Type::Boolean: return a.bool_ == b.bool_;
    case Type::String: return a.string_ == b.string_;
    case Type::Array: return a.items_ == b.items_;
    case Type::Object: {
      // Member order carries no meaning; keys are unique within an object.
      if (a.members_.size() != b.members_.size()) return false;
      // Each key of a is looked up in b; with equal sizes and unique keys this shows the same key
      // set whatever the order.
      for (const auto& [key, value] : a.members_) {
        const Value* other = b.Find(key);
        if (other == nullptr || !(*other == value)) return false;
      }
      return true;
    }
    default: return false;
  }
}

std::optional<Value> Parse(std::string_view text, Syntax syntax) {
  return Parser(text, syntax == Syntax::Strict).ParseDocument();
}

std::optional<Value> ParseLenient(std::string_view text) { return Parse(text, Syntax::Lenient); }

void AppendQuoted(std::string& out, std::string_view text, std::string_view also_escape) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c < 0x80 && also_escape.find(ch) != std::string_view::npos)) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view text, std::string_view also_escape) {
  std::string out;
  // Reserves for the common case of nothing to escape: the text plus its two quotes.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, also_escape);
  return out;
}

}  // namespace nimbo::json
