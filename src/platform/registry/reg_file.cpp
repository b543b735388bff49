/*
 * Converts between a Store and the registry editor's .reg text. Export writes the header, then
 * each key as a bracketed full name followed by its values and a blank line, recursing depth first
 * into subkeys. Import checks the header, then reads line by line. It creates or deletes keys and
 * sets or deletes values in the Store, and it collects errors with line numbers instead of
 * stopping. The byte helpers wrap and unwrap the text as UTF-16LE with a byte order mark, and
 * ParseRegeditArguments reads the /e and /s command forms.
 */
#include "platform/registry/reg_file.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "platform/text.h"

namespace nimbo::registry {

namespace {

// Export ends every line with CR LF.
constexpr std::string_view kCrLf = "\r\n";
// The registry editor breaks a hex data line once the text on it reaches this
// many characters (counted in UTF-16 units), leaving room for ",\" within 80.
constexpr std::size_t kHexLineLimit = 77;

struct RootName {
  std::string_view name;
  RegRoot root;
};
// Both the long and the short root spellings are accepted on import; export always writes
// RegRootName's long form.
constexpr std::array<RootName, 6> kRootNames = {{
    {"HKEY_CLASSES_ROOT", RegRoot::ClassesRoot},
    {"HKEY_CURRENT_USER", RegRoot::CurrentUser},
    {"HKEY_LOCAL_MACHINE", RegRoot::LocalMachine},
    {"HKCR", RegRoot::ClassesRoot},
    {"HKCU", RegRoot::CurrentUser},
    {"HKLM", RegRoot::LocalMachine},
}};

// Line widths are measured in UTF-16 units, so a non-ASCII name shifts hex line breaks as the
// editor's own output would.
std::size_t Utf16Length(std::string_view text) { return platform::Utf8ToUtf16(text).size(); }

// ---------------------------------------------------------------- export

std::string Quote(std::string_view text) {
  // Escapes backslash, quote, LF and NUL, which ReadQuoted undoes; for example a"b is written as
  // "a\"b". CR is left unescaped, which is why PlainString refuses it.
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

// REG_SZ data that the quoted form carries exactly: whole UTF-16 units, one
// terminating NUL and no other, no line breaks (which would split the line).
// Anything else is written as hex(1) so that it comes back byte for byte.
std::optional<std::string> PlainString(const Bytes& data) {
  // At least one whole unit (the terminating NUL) is required. For example 41 00 00 00 gives the
  // units "A\0" and the text "A".
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  const std::u16string units = platform::BytesToUtf16(data);
  // Without a final NUL the quoted form would gain one on import, so such data goes to hex(1).
  if (units.back() != u'\0') return std::nullopt;
  const std::u16string_view body(units.data(), units.size() - 1);
  for (const char16_t u : body) {
    if (u == u'\0' || u == u'\r' || u == u'\n') return std::nullopt;
  }
  // Unpaired surrogates do not survive UTF-8; keep those as hex too.
  const std::string utf8 = platform::Utf16ToUtf8(body);
  // Text that does not come back unit for unit after UTF-8 conversion is refused here.
  if (platform::Utf8ToUtf16(utf8) != body) return std::nullopt;
  return utf8;
}

// line_pos tracks the current column. Each byte with its comma adds 3 columns, and a break writes
// "\", CR LF and two spaces of indent. Example: after the 8-unit prefix `"a"=hex:`, the 23rd byte
// reaches 8 + 69 = 77 and the line breaks. Continuation lines then start at column 2 and hold 25
// bytes each. The last byte gets neither a comma nor a break.
void AppendHex(std::string& out, std::size_t prefix_length, const Bytes& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::size_t line_pos = prefix_length;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // High nibble first, then low nibble, in lowercase.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
    if (i + 1 == data.size()) break;
    out += ',';
    line_pos += 3;
    if (line_pos >= kHexLineLimit) {
      out += "\\\r\n  ";
      line_pos = 2;
    }
  }
}

// REG_BINARY is plain "hex:"; any other type shows its number in lowercase hex, e.g. MultiSz 7
// gives "hex(7):" and Qword 11 gives "hex(b):".
std::string HexPrefix(RegType type) {
  switch (type) {
    case RegType::Binary:
      return "hex:";
    default: {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(type));
      return buf;
    }
  }
}

// The default value is written as @. REG_SZ uses the quoted form only when PlainString accepts it,
// and REG_DWORD uses dword: only with exactly 4 bytes. Everything else, including all
// REG_EXPAND_SZ, is written as hex so the bytes come back unchanged.
void AppendValue(std::string& out, const NamedValue& v) {
  std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
  line += '=';
  const Bytes& data = v.value.data;
  if (v.value.type == RegType::Sz) {
    if (auto text = PlainString(data)) {
      out += line + Quote(*text) + std::string(kCrLf);
      return;
    }
  }
  if (v.value.type == RegType::Dword && data.size() == 4) {
    // Little-endian: bytes 78 56 34 12 give 0x12345678, written as "dword:12345678".
    const std::uint32_t n = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                            (static_cast<std::uint32_t>(data[2]) << 16) |
                            (static_cast<std::uint32_t>(data[3]) << 24);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(n));
    out += line + buf + std::string(kCrLf);
    return;
  }
  line += HexPrefix(v.value.type);
  // The hex wrapping continues from the end of the name and prefix, so long names leave fewer
  // bytes on the first line.
  const std::size_t prefix = Utf16Length(line);
  out += line;
  AppendHex(out, prefix, data);
  out += kCrLf;
}

// Subkey names are built from stored names, so the output keeps the case the keys were created
// with.
void AppendTree(std::string& out, const Key& key, const std::string& full_name) {
  out += '[' + full_name + ']' + std::string(kCrLf);
  for (const NamedValue& v : key.values()) AppendValue(out, v);
  out += kCrLf;
  for (const auto& sub : key.subkeys()) AppendTree(out, *sub, full_name + '\\' + sub->name());
}

// ---------------------------------------------------------------- import

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only spaces and tabs are trimmed; line breaks were already removed by SplitLines.
std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// The comparison ignores only ASCII case, enough for the "dword:" and "hex" prefixes.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::EqualsIgnoreAsciiCase(s.substr(0, prefix.size()), prefix);
}

// Reads a quoted string at the start of `s` (which begins with '"'); on
// success advances `s` past the closing quote. The registry editor's escapes:
// \\ and \", plus \n and \0 that some writers use.
std::optional<std::string> ReadQuoted(std::string_view& s, std::string& error) {
  // Index 0 holds the opening quote, so scanning starts at 1.
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      // Advancing past the closing quote lets the caller check what follows the string.
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      // A backslash as the last character leaves the string unclosed and falls through to "missing
      // closing quote".
      if (i + 1 >= s.size()) break;
      const char e = s[i + 1];
      if (e == '\\' || e == '"') {
        out += e;
      } else if (e == 'n') {
        out += '\n';
      } else if (e == '0') {
        out += '\0';
      } else {
        error = std::string("unknown escape \\") + e;
        return std::nullopt;
      }
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  error = "missing closing quote";
  return std::nullopt;
}

// Returns -1 for anything that is not a hex digit, which ends a digit run in ParseHexBytes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty data gives zero bytes, which is valid. Each byte is one or two hex digits separated by
// commas, with spaces around them allowed. For example "0a, ff,1" gives {0x0a, 0xff, 0x01}.
std::optional<Bytes> ParseHexBytes(std::string_view s, std::string& error) {
  Bytes out;
  s = Trim(s);
  if (s.empty()) return out;
  while (true) {
    s = TrimLeft(s);
    std::size_t n = 0;
    int value = 0;
    // Up to three digits are read so that a run such as "abc" is seen as too long, not split into
    // two bytes.
    while (n < s.size() && n < 3 && HexDigit(s[n]) >= 0) {
      value = value * 16 + HexDigit(s[n]);
      ++n;
    }
    if (n == 0 || n > 2) {
      error = "bad hex byte";
      return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(value));
    s = TrimLeft(s.substr(n));
    if (s.empty()) return out;
    if (s.front() != ',') {
      error = "bad hex byte";
      return std::nullopt;
    }
    s.remove_prefix(1);
    // A trailing comma is tolerated.
    if (Trim(s).empty()) return out;
  }
}

// Parses the data part of a value line ("..." / dword:... / hex...:...).
// Returns nullopt with `error` set; `remove` set for "-".
std::optional<RegValue> ParseData(std::string_view data, bool& remove, std::string& error) {
  // `remove` is cleared first so that it is false on every error return.
  remove = false;
  data = TrimLeft(data);
  if (data.empty()) {
    error = "missing data";
    return std::nullopt;
  }
  // Quoted text becomes REG_SZ as UTF-16LE plus a two-byte NUL, e.g. "A" gives 41 00 00 00.
  if (data.front() == '"') {
    auto text = ReadQuoted(data, error);
    if (!text) return std::nullopt;
    // Only a ; comment may follow the closing quote.
    if (!Trim(data).empty() && Trim(data).front() != ';') {
      error = "text after the closing quote";
      return std::nullopt;
    }
    Bytes bytes = platform::Utf16ToBytes(platform::Utf8ToUtf16(*text));
    bytes.push_back(0);
    bytes.push_back(0);
    return RegValue{RegType::Sz, std::move(bytes)};
  }
  const std::string_view trimmed = TrimRight(data);
  // "-" asks for the value to be deleted; the returned value itself is not used.
  if (trimmed == "-") {
    remove = true;
    return RegValue{};
  }
  // One to eight hex digits, stored little-endian, so dword:1 gives 01 00 00 00.
  if (StartsWithNoCase(trimmed, "dword:")) {
    const std::string_view digits = trimmed.substr(6);
    if (digits.empty() || digits.size() > 8) {
      error = "bad dword";
      return std::nullopt;
    }
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, 16);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
      error = "bad dword";
      return std::nullopt;
    }
    return RegValue{RegType::Dword,
                    Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}};
  }
  // Without parentheses the type is REG_BINARY. Inside them are one to eight hex digits (close at
  // most 9 counts the '(' at index 0). Any number that fits in 32 bits is taken as the type,
  // listed in RegType or not.
  if (StartsWithNoCase(trimmed, "hex")) {
    std::string_view rest = trimmed.substr(3);
    std::uint32_t type = static_cast<std::uint32_t>(RegType::Binary);
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos || close == 1 || close > 9) {
        error = "bad hex type";
        return std::nullopt;
      }
      const std::string_view digits = rest.substr(1, close - 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), type, 16);
      if (ec != std::errc() || end != digits.data() + digits.size()) {
        error = "bad hex type";
        return std::nullopt;
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') {
      error = "missing ':' after hex";
      return std::nullopt;
    }
    auto bytes = ParseHexBytes(rest.substr(1), error);
    if (!bytes) return std::nullopt;
    return RegValue{static_cast<RegType>(type), std::move(*bytes)};
  }
  error = "unknown data form";
  return std::nullopt;
}

// CR, LF and CR LF each end one line, and a final line without a break is kept. For example
// "a\r\nb\n" gives {"a", "b"}, with no empty line at the end.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// The root is the text before the first backslash and is matched ignoring ASCII case. The rest is
// kept as written, e.g. "hkcu\Software" gives CurrentUser and "Software"; a bare root gives an
// empty path.
std::optional<KeyName> ParseKeyName(std::string_view full) {
  const std::size_t slash = full.find('\\');
  const std::string_view root = full.substr(0, slash);
  for (const RootName& r : kRootNames) {
    if (platform::EqualsIgnoreAsciiCase(root, r.name)) {
      return KeyName{r.root, slash == std::string_view::npos ? std::string() : std::string(full.substr(slash + 1))};
    }
  }
  return std::nullopt;
}

// Inverse of ParseKeyName for the long root names; an empty path gives the root name alone.
std::string FullKeyName(RegRoot root, std::string_view path) {
  std::string out(platform::RegRootName(root));
  if (!path.empty()) {
    out += '\\';
    out += path;
  }
  return out;
}

// Walks down one part at a time from the root and builds the full name from the stored names, so
// the header line uses the case the keys were created with, not the caller's.
std::optional<std::string> ExportKey(const Store& store, RegRoot root, std::string_view path) {
  const auto parts = SplitKeyPath(path);
  if (!parts) return std::nullopt;
  const Key* key = &store.Root(root);
  std::string full(platform::RegRootName(root));
  for (const std::string& part : *parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) return std::nullopt;
    full += '\\' + key->name();
  }
  // The header is followed by a blank line before the first key, as in the editor's files.
  std::string out(kRegFileHeader);
  out += kCrLf;
  out += kCrLf;
  AppendTree(out, *key, full);
  return out;
}

// Every root in kAllRoots is written as a full tree, one after another, under a single header.
std::string ExportAll(const Store& store) {
  std::string out(kRegFileHeader);
  out += kCrLf;
  out += kCrLf;
  for (const RegRoot root : kAllRoots) {
    AppendTree(out, store.Root(root), std::string(platform::RegRootName(root)));
  }
  return out;
}

// FF FE is the UTF-16LE byte order mark that the editor's own export writes.
Bytes EncodeRegFile(std::string_view text) {
  Bytes out{0xFF, 0xFE};
  const Bytes body = platform::Utf16ToBytes(platform::Utf8ToUtf16(text));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// With an FF FE mark the body is UTF-16LE and must have an even length; this is the only case that
// returns nothing. Otherwise the bytes are read as UTF-8, with an EF BB BF mark skipped.
std::optional<std::string> DecodeRegFile(const Bytes& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const Bytes body(bytes.begin() + 2, bytes.end());
    return platform::Utf16ToUtf8(platform::BytesToUtf16(body));
  }
  std::size_t skip = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) skip = 3;
  // Round through UTF-16 so that invalid UTF-8 becomes U+FFFD.
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()) + skip, bytes.size() - skip);
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(raw));
}

ImportResult ImportText(Store& store, std::string_view text) {
  ImportResult result;
  const std::vector<std::string_view> lines = SplitLines(text);
  std::size_t i = 0;
  // The header is the first line that is not blank.
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  // The line number is 1-based, or 0 when the text holds only blank lines; no key or value is
  // imported in either case.
  if (i == lines.size() || Trim(lines[i]) != kRegFileHeader) {
    result.errors.push_back({i < lines.size() ? i + 1 : 0, "not a registry editor file (missing header)"});
    return result;
  }
  result.header_ok = true;
  // Skips the header so the loop below starts at the first key or value line.
  ++i;

  // Reset on every key line, including bad ones, so values under a failed key line are reported
  // and never land in the previous key.
  Key* current = nullptr;
  bool have_key_line = false;  // a key line was seen (valid or not)
  for (; i < lines.size(); ++i) {
    const std::size_t line_no = i + 1;
    std::string_view line = Trim(lines[i]);
    // Blank lines and lines starting with ; are comments and carry no data.
    if (line.empty() || line.front() == ';') continue;
    const auto fail = [&](std::string message) { result.errors.push_back({line_no, std::move(message)}); };

    if (line.front() == '[') {
      have_key_line = true;
      current = nullptr;
      // The last ']' on the line closes the name; "[]" is refused because its name would be empty.
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos || close == 1) {
        fail("malformed key line");
        continue;
      }
      std::string_view name = line.substr(1, close - 1);
      // A leading '-' deletes the whole key tree instead of creating the key.
      const bool remove = name.front() == '-';
      if (remove) name.remove_prefix(1);
      const auto key_name = ParseKeyName(name);
      if (!key_name) {
        fail("unknown root key in [" + std::string(name) + "]");
        continue;
      }
      if (remove) {
        const long rc = store.DeleteTree(key_name->root, key_name->path);
        // Only these two codes count as failures; any other result, such as a missing key, still
        // counts as a processed key.
        if (rc == platform::win_error::kInvalidParameter || rc == platform::win_error::kAccessDenied) {
          fail("cannot delete key " + std::string(name));
        } else {
          ++result.keys;  // deleting a missing key is no error
        }
        continue;
      }
      Key* key = nullptr;
      // Create also makes every missing parent level.
      if (store.Create(key_name->root, key_name->path, key) != platform::win_error::kSuccess) {
        fail("invalid key name " + std::string(name));
        continue;
      }
      current = key;
      ++result.keys;
      continue;
    }

    // A value line; hex data may continue over lines ending in '\'. A line
    // that fails before its data was read takes its continuation lines along.
    const auto skip_continuation = [&] {
      while (i + 1 < lines.size() && !TrimRight(lines[i]).empty() && TrimRight(lines[i]).back() == '\\') ++i;
    };
    // Skipping the continuation lines keeps them from being read again as value lines of their
    // own.
    const auto fail_value = [&](std::string message) {
      fail(std::move(message));
      skip_continuation();
    };
    std::string error;
    std::string name;
    std::string_view rest = line;
    // @ names the default value, whose name stays empty.
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      auto parsed = ReadQuoted(rest, error);
      if (!parsed) {
        fail_value("bad value name: " + error);
        continue;
      }
      name = std::move(*parsed);
    } else {
      fail_value("unrecognised line");
      continue;
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') {
      fail_value("missing '=' after the value name");
      continue;
    }
    rest.remove_prefix(1);
    std::string data(TrimLeft(rest));
    // Each trailing backslash is removed and the next trimmed line is appended, so "hex:01,02,\"
    // followed by "  03" becomes "hex:01,02,03".
    if (StartsWithNoCase(data, "hex")) {
      bool truncated = false;
      while (!data.empty() && TrimRight(data).back() == '\\') {
        data = std::string(TrimRight(data));
        data.pop_back();
        if (i + 1 >= lines.size()) {
          truncated = true;
          break;
        }
        ++i;
        data += Trim(lines[i]);
      }
      if (truncated) {
        fail("hex data continues past the end of the file");
        continue;
      }
    }
    // This is checked after the join so that continuation lines are used up even when there is no
    // key to write to.
    if (current == nullptr) {
      fail(have_key_line ? "value without a valid key" : "value before any key");
      continue;
    }
    bool remove = false;
    auto value = ParseData(data, remove, error);
    if (!value) {
      fail("bad data for value \"" + name + "\": " + error);
      continue;
    }
    // The name limit counts UTF-16 units, as ValidValueName does in the handle layer.
    if (platform::Utf8ToUtf16(name).size() > kMaxValueNameLength) {
      fail("value name too long");
      continue;
    }
    // Deleting a value that does not exist is not reported and still counts toward `values`.
    if (remove) {
      current->DeleteValue(name);
    } else {
      current->SetValue(name, std::move(*value));
    }
    ++result.values;
  }
  return result;
}

ImportResult ImportFile(Store& store, const Bytes& bytes) {
  const auto text = DecodeRegFile(bytes);
  if (!text) {
    ImportResult result;
    // DecodeRegFile fails only on UTF-16 data of odd length, hence this message.
    result.errors.push_back({0, "not a text file (odd UTF-16 length)"});
    return result;
  }
  return ImportText(store, *text);
}

// args[0] must be the switch: /e FILE [KEY] exports and /s FILE imports. Any other first argument
// or argument count is an error with a usage text.
std::optional<RegeditCommand> ParseRegeditArguments(const std::vector<std::string>& args,
                                                    std::string& error) {
  const auto is_switch = [](std::string_view a, char letter) {
    // The switch may start with '/' or '-', and letter - 'a' + 'A' also accepts the upper-case
    // letter, e.g. -E or /e.
    return a.size() == 2 && (a[0] == '/' || a[0] == '-') &&
           (a[1] == letter || a[1] == static_cast<char>(letter - 'a' + 'A'));
  };
  if (args.empty()) {
    error = "usage: /e FILE [KEY] | /s FILE";
    return std::nullopt;
  }
  RegeditCommand cmd;
  if (is_switch(args[0], 'e')) {
    if (args.size() < 2 || args.size() > 3) {
      error = "usage: /e FILE [KEY]";
      return std::nullopt;
    }
    cmd.mode = RegeditCommand::Mode::Export;
    cmd.file = args[1];
    if (args.size() == 3) cmd.key = args[2];
    return cmd;
  }
  if (is_switch(args[0], 's')) {
    if (args.size() != 2) {
      error = "usage: /s FILE";
      return std::nullopt;
    }
    cmd.mode = RegeditCommand::Mode::Import;
    cmd.file = args[1];
    return cmd;
  }
  error = "unknown switch " + args[0] + " (usage: /e FILE [KEY] | /s FILE)";
  return std::nullopt;
}

}  // namespace nimbo::registry
