// The registry editor's file format: the exact export text, line wrapping of
// hex data, round trips of every value type, the import's handling of
// deletions and damaged input, and the regedit command line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/registry/reg_file.h"
#include "platform/registry/store.h"
#include "platform/command_line.h"
#include "platform/text.h"

namespace nimbo::registry {
namespace {

namespace win_error = platform::win_error;

constexpr RegRoot kCU = RegRoot::CurrentUser;
constexpr RegRoot kLM = RegRoot::LocalMachine;

// REG_SZ bytes for UTF-8 text: UTF-16LE with a terminating NUL unit, as the hex(2) line below
// shows, where "%A%" becomes 25,00,41,00,25,00,00,00.
Bytes Sz(std::string_view text) { return platform::RegSzBytes(text); }

// n bytes counting up from 0 and wrapping at 256, so in an export each byte shows its own offset
// and wrapped lines are easy to check.
Bytes Range(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Creates the key, and any missing keys above it, and returns it so values can be set in one
// expression.
Key& Make(Store& store, RegRoot root, std::string_view path) {
  Key* key = nullptr;
  EXPECT_EQ(store.Create(root, path, key), win_error::kSuccess);
  return *key;
}

// Turns each LF into CRLF, so expected texts can be written with \n while exports use CRLF line
// ends.
std::string Crlf(std::string_view lf_text) {
  std::string out;
  for (const char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Splits on CRLF only; a text ending in CRLF yields no empty last element, while blank lines
// inside give empty strings.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    out.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

// Covers each form a value is written in: @ for the default name, escaped quotes and backslashes
// in strings, dword: for 4-byte DWORDs, hex(n): for other typed payloads and plain hex: for
// binary.
TEST(RegFileExport, WritesTheRegistryEditorsTextExactly) {
  Store store;
  Key& key = Make(store, kLM, "SOFTWARE\\Nimbo");
  key.SetValue("", {RegType::Sz, Sz("기본값")});
  key.SetValue("Path", {RegType::Sz, Sz("C:\\Program Files\\\"Nimbo\"")});
  key.SetValue("발소리", {RegType::Dword, {0x0d, 0, 0, 0}});
  key.SetValue("Q", {RegType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}});
  key.SetValue("Exp", {RegType::ExpandSz, Sz("%A%")});
  key.SetValue("Multi", {RegType::MultiSz, {'a', 0, 0, 0, 0, 0}});
  key.SetValue("Bin", {RegType::Binary, Range(30)});
  key.SetValue("None", {RegType::None, {}});
  key.SetValue("Odd", {static_cast<RegType>(0x2A), {0xff}});
  // A string without a terminating NUL unit cannot be written as quoted text, so it is written as
  // hex(1).
  key.SetValue("NoNul", {RegType::Sz, {'a', 0}});
  // A DWORD of only two bytes is written as hex(4) with the bytes as stored.
  key.SetValue("Short", {RegType::Dword, {1, 2}});
  key.SetValue("Empty", {RegType::Sz, Sz("")});
  Make(store, kLM, "SOFTWARE\\Nimbo\\zeta");
  // Alpha exists only as the parent of Inner and still gets its own empty section; subkeys come
  // after the key's values, Alpha before zeta.
  Make(store, kLM, "SOFTWARE\\Nimbo\\Alpha\\Inner").SetValue("x", {RegType::Dword, {1, 0, 0, 0}});

  const std::string expected = Crlf(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo]\n"
      "@=\"기본값\"\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"Nimbo\\\"\"\n"
      "\"발소리\"=dword:0000000d\n"
      "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
      "\"Exp\"=hex(2):25,00,41,00,25,00,00,00\n"
      "\"Multi\"=hex(7):61,00,00,00,00,00\n"
      "\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18,19,1a,1b,1c,1d\n"
      "\"None\"=hex(0):\n"
      "\"Odd\"=hex(2a):ff\n"
      "\"NoNul\"=hex(1):61,00\n"
      "\"Short\"=hex(4):01,02\n"
      "\"Empty\"=\"\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo\\Alpha]\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo\\Alpha\\Inner]\n"
      "\"x\"=dword:00000001\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Nimbo\\zeta]\n"
      "\n");
  // The key is found by its lower-case path, yet the section header keeps the stored case.
  EXPECT_EQ(ExportKey(store, kLM, "software\\nimbo"), expected);
  // A missing key gives nullopt, not an empty export.
  EXPECT_EQ(ExportKey(store, kLM, "SOFTWARE\\Missing"), std::nullopt);
}

TEST(RegFileExport, HexDataWrapsAtTheRegistryEditorsColumns) {
  // For every prefix length a name can give and sizes around the breaks:
  // no line passes 80 columns (unless the name alone does), continuation
  // lines carry 25 bytes after two blanks, and the data reads back the same.
  for (std::size_t name_length = 0; name_length <= 90; name_length += 1) {
    // Sizes around one or two lines' worth of bytes, plus larger ones that span several
    // continuation lines.
    for (const std::size_t size : {0u, 1u, 20u, 21u, 22u, 23u, 24u, 47u, 48u, 49u, 100u, 300u}) {
      Store store;
      const std::string name(name_length, 'n');
      Make(store, kCU, "W").SetValue(name, {RegType::Binary, Range(size)});
      const auto text = ExportKey(store, kCU, "W");
      ASSERT_TRUE(text);
      const auto lines = Lines(*text);
      // Quotes around the name, the equals sign and hex: add 7 columns; for "Bin" the prefix is 3
      // + 7 = 10, leaving room for 23 bytes of 3 columns plus the backslash in 80 columns.
      const std::size_t prefix = name_length + 7;  // "name"=hex:
      bool first = true;
      for (std::size_t i = 3; i < lines.size() && !lines[i].empty(); ++i) {
        const std::string& line = lines[i];
        if (!first) {
          ASSERT_EQ(line.substr(0, 2), "  ") << line;
          if (line.back() == '\\') {
            // A full continuation line is two blanks, 25 bytes of 3 columns and the backslash: 2 +
            // 75 + 1 = 78.
            EXPECT_EQ(line.size(), 78u) << line;
          }
        }
        // When the prefix plus one byte fits within 77 columns the 80-column limit holds;
        // otherwise the first line carries exactly one byte and its backslash, prefix + 4 columns.
        if (prefix + 3 <= 77) {
          EXPECT_LE(line.size(), 80u) << "name " << name_length << " size " << size << ": " << line;
        } else if (first && size > 1) {
          EXPECT_EQ(line.size(), prefix + 4) << "a long name gets one byte before the break";
        }
        first = false;
      }
      Store back;
      // Importing the wrapped text must rebuild an equal store, so continuation lines join back
      // without losing or adding bytes.
      ASSERT_TRUE(ImportText(back, *text).ok()) << *text;
      EXPECT_TRUE(back == store) << "name " << name_length << " size " << size;
    }
  }
}

TEST(RegFileExport, HexPrefixLengthCountsUtf16UnitsOfTheName) {
  // Korean syllables are one UTF-16 unit (three UTF-8 bytes): a 10-syllable
  // name makes the prefix 10 + 7 columns long, so the first line holds 20 bytes.
  Store store;
  Make(store, kCU, "K").SetValue("가나다라마바사아자차", {RegType::Binary, Range(40)});
  const auto lines = Lines(*ExportKey(store, kCU, "K"));
  ASSERT_GE(lines.size(), 5u);
  // 17 prefix columns, 20 bytes of 3 columns and the backslash give 78 UTF-16 units; the check
  // counts in UTF-16 because the name's UTF-8 bytes would be more.
  EXPECT_EQ(platform::Utf8ToUtf16(lines[3]).size(), 17u + 20 * 3 + 1) << lines[3];
  // The remaining 20 bytes, 0x14 to 0x27, fill the last line, which has no trailing comma or
  // backslash.
  EXPECT_EQ(lines[4], "  14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27");
}

// Names and data that stress escaping: quotes, backslashes, a line break and a NUL inside names,
// CRLF and embedded NULs in strings, odd byte counts, a lone surrogate, a 4-byte UTF-8 character
// and a type number outside the known set.
TEST(RegFileRoundTrip, EveryValueTypeAndNameComesBackExactly) {
  Store store;
  Key& key = Make(store, kCU, "Software\\라운드\\Trip");
  const std::vector<std::pair<std::string, RegValue>> values = {
      {"", {RegType::Sz, Sz("기본")}},
      {"quote\"and\\backslash", {RegType::Sz, Sz("\"\\\\server\\share\"")}},
      {"한국어 이름", {RegType::Sz, Sz("발소리 증폭")}},
      {"line\nbreak", {RegType::Sz, Sz("x")}},
      {std::string("nul\0name", 8), {RegType::Sz, Sz("x")}},
      {"crlf", {RegType::Sz, Sz("a\r\nb")}},
      {"nul inside", {RegType::Sz, {'a', 0, 0, 0, 'b', 0, 0, 0}}},
      {"odd", {RegType::Sz, {'a', 0, 'b'}}},
      {"surrogate", {RegType::Sz, {0x00, 0xD8, 0, 0}}},
      {"emoji", {RegType::Sz, Sz("\xF0\x9F\x8E\xA7")}},
      {"expand", {RegType::ExpandSz, Sz("%TEMP%\\Audio_Render.Reg")}},
      {"multi", {RegType::MultiSz, {'{', 0, '}', 0, 0, 0, 0, 0}}},
      {"dword", {RegType::Dword, {0xFF, 0xFF, 0xFF, 0xFF}}},
      {"qword", {RegType::Qword, Range(8)}},
      {"binary", {RegType::Binary, Range(256)}},
      {"none", {RegType::None, {}}},
      {"none with data", {RegType::None, {1, 2, 3}}},
      {"big type", {static_cast<RegType>(0xFFFF0001), {7}}},
      {"semicolon;=[x]", {RegType::Dword, {1, 0, 0, 0}}},
  };
  for (const auto& [name, value] : values) key.SetValue(name, value);
  // Key names with brackets, spaces and dots must survive the section header syntax.
  Make(store, kCU, "Software\\라운드\\Trip\\[bracket]");
  Make(store, kCU, "Software\\라운드\\Trip\\with space\\and.dot");

  const auto text = ExportKey(store, kCU, "Software\\라운드");
  ASSERT_TRUE(text);
  Store back;
  // Goes through the file bytes, EncodeRegFile then ImportFile, so encoding and decoding are
  // covered too.
  const ImportResult result = ImportFile(back, EncodeRegFile(*text));
  EXPECT_TRUE(result.ok()) << (result.errors.empty() ? "" : result.errors[0].message);
  EXPECT_TRUE(back == store) << *text;
  // Exporting the re-imported store must reproduce the text exactly.
  EXPECT_EQ(ExportKey(back, kCU, "Software\\라운드"), text);
}

TEST(RegFileEncoding, FilesAreUtf16LittleEndianWithBom) {
  const Bytes bytes = EncodeRegFile("A가\r\n");
  // FF FE is the byte order mark; each UTF-16 unit follows low byte first, so U+AC00 is stored as
  // 00 AC.
  EXPECT_EQ(bytes, (Bytes{0xFF, 0xFE, 'A', 0, 0x00, 0xAC, '\r', 0, '\n', 0}));
  EXPECT_EQ(DecodeRegFile(bytes), "A가\r\n");
  // A UTF-8 byte order mark is dropped, and text without any mark is read as UTF-8.
  EXPECT_EQ(DecodeRegFile(Bytes{0xEF, 0xBB, 0xBF, 'a'}), "a") << "UTF-8 with BOM";
  EXPECT_EQ(DecodeRegFile(Bytes{'a', 'b'}), "ab") << "UTF-8 without BOM";
  // After the UTF-16 mark a single byte is not a whole unit, so decoding fails.
  EXPECT_EQ(DecodeRegFile(Bytes{0xFF, 0xFE, 'a'}), std::nullopt) << "half a UTF-16 unit";
}

TEST(RegFileImport, DeletionsAndTheRegistryEditorsLeniencies) {
  Store store;
  Make(store, kLM, "SOFTWARE\\Gone\\Child").SetValue("v", {RegType::Dword, {1, 0, 0, 0}});
  Key& kept = Make(store, kLM, "SOFTWARE\\Kept");
  kept.SetValue("Drop", {RegType::Dword, {1, 0, 0, 0}});
  kept.SetValue("Stay", {RegType::Dword, {2, 0, 0, 0}});

  // Blank and comment lines around the header are ignored; the one expected error comes from the
  // orphan "03," line.
  const std::string text = Crlf(
      "\n"
      "Windows Registry Editor Version 5.00\n"
      "; a comment\n"
      "\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone]\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\NeverWas]\n"
      "[hklm\\software\\KEPT]\n"
      "\"drop\"=-\n"
      "\"Missing\"=-\n"
      "  \"Indented\" = dword:FF\n"
      "\"Hex\"=hex:01 , 02,\\\n"
      "\n"  // a blank line ends the continuation...
      "  03,\n"  // ...so this line stands alone and is reported
      "@=\"d\"\t\n");
  const ImportResult result = ImportText(store, text);
  EXPECT_TRUE(result.header_ok);
  // [-...] removes the key together with its subkey Child; removing NeverWas, which never existed,
  // adds no error.
  EXPECT_FALSE(store.Find(kLM, "SOFTWARE\\Gone"));
  const Key* k = store.Find(kLM, "SOFTWARE\\Kept");
  ASSERT_TRUE(k);
  // hklm is accepted as the root, and KEPT matches Kept without renaming it.
  EXPECT_EQ(k->name(), "Kept") << "an existing key keeps its case";
  // "drop"=- deletes Drop regardless of case, and deleting the absent Missing is not an error.
  EXPECT_EQ(k->FindValue("Drop"), nullptr);
  ASSERT_NE(k->FindValue("Stay"), nullptr);
  ASSERT_NE(k->FindValue("Indented"), nullptr);
  // Spaces around the name and equals sign are allowed, and dword:FF is read as 0xFF, stored
  // little-endian in four bytes.
  EXPECT_EQ(k->FindValue("Indented")->data, (Bytes{0xFF, 0, 0, 0}));
  ASSERT_NE(k->FindValue(""), nullptr);
  // A trailing tab after the quoted string is accepted.
  EXPECT_EQ(*k->FindValue(""), (RegValue{RegType::Sz, Sz("d")}));
  ASSERT_NE(k->FindValue("Hex"), nullptr);
  EXPECT_EQ(k->FindValue("Hex")->data, (Bytes{1, 2}))
      << "a blank line after a continuation ends the data; the orphan line is an error";
  EXPECT_EQ(result.errors.size(), 1u);
}

struct DamageCase {
  std::string what;
  std::string body;              // after the header line
  std::size_t errors;            // how many entries are reported
  std::vector<std::string> set;  // values of HKCU\D that exist afterwards
};

// Each body follows a valid header; the entries around the damaged one must still apply, and every
// error carries a line number above zero.
TEST(RegFileImport, DamagedEntriesAreReportedAndSkippedTheRestApplies) {
  // A count of 2 marks a damaged key line: the key line itself and the value under it are both
  // reported, while the later valid section still applies.
  const std::vector<DamageCase> cases = {
      {"unterminated string", "[HKEY_CURRENT_USER\\D]\n\"a\"=\"x\n\"b\"=\"ok\"\n", 1, {"b"}},
      {"unknown escape", "[HKEY_CURRENT_USER\\D]\n\"a\"=\"\\q\"\n\"b\"=dword:1\n", 1, {"b"}},
      {"text after the string", "[HKEY_CURRENT_USER\\D]\n\"a\"=\"x\" y\n\"b\"=dword:1\n", 1, {"b"}},
      {"bad hex byte", "[HKEY_CURRENT_USER\\D]\n\"a\"=hex:01,zz\n\"b\"=dword:1\n", 1, {"b"}},
      {"three-digit hex", "[HKEY_CURRENT_USER\\D]\n\"a\"=hex:100\n\"b\"=dword:1\n", 1, {"b"}},
      {"bad dword", "[HKEY_CURRENT_USER\\D]\n\"a\"=dword:123456789\n\"b\"=dword:1\n", 1, {"b"}},
      {"dword not hex", "[HKEY_CURRENT_USER\\D]\n\"a\"=dword:-1\n\"b\"=dword:1\n", 1, {"b"}},
      {"bad hex type", "[HKEY_CURRENT_USER\\D]\n\"a\"=hex(zz):01\n\"b\"=dword:1\n", 1, {"b"}},
      {"unknown form", "[HKEY_CURRENT_USER\\D]\n\"a\"=word:1\n\"b\"=dword:1\n", 1, {"b"}},
      {"no equals sign", "[HKEY_CURRENT_USER\\D]\n\"a\" dword:1\n\"b\"=dword:1\n", 1, {"b"}},
      {"garbage line", "[HKEY_CURRENT_USER\\D]\n\x01\x02garbage\n\"b\"=dword:1\n", 1, {"b"}},
      {"value before a key", "\"a\"=dword:1\n[HKEY_CURRENT_USER\\D]\n\"b\"=dword:1\n", 1, {"b"}},
      {"unknown root spoils its values only",
       "[HKEY_NOWHERE\\D]\n\"a\"=dword:1\n[HKEY_CURRENT_USER\\D]\n\"b\"=dword:1\n", 2, {"b"}},
      {"unclosed key line", "[HKEY_CURRENT_USER\\D\n\"a\"=dword:1\n[HKEY_CURRENT_USER\\D]\n\"b\"=dword:1\n", 2, {"b"}},
      {"empty key component", "[HKEY_CURRENT_USER\\D\\\\X]\n\"a\"=dword:1\n[HKEY_CURRENT_USER\\D]\n\"b\"=dword:1\n",
       2, {"b"}},
      {"continuation past the end", "[HKEY_CURRENT_USER\\D]\n\"b\"=dword:1\n\"a\"=hex:01,\\", 1, {"b"}},
      {"damaged name takes its continuation along",
       "[HKEY_CURRENT_USER\\D]\n\"a=hex:01,\\\n  02\n\"b\"=dword:1\n", 1, {"b"}},
  };
  for (const DamageCase& c : cases) {
    Store store;
    const ImportResult result = ImportText(store, "Windows Registry Editor Version 5.00\n" + c.body);
    EXPECT_TRUE(result.header_ok) << c.what;
    EXPECT_EQ(result.errors.size(), c.errors) << c.what;
    for (const ImportError& e : result.errors) EXPECT_GT(e.line, 0u) << c.what;
    const Key* d = store.Find(kCU, "D");
    // D must exist in each case, made by the valid section even when an earlier one was damaged.
    ASSERT_NE(d, nullptr) << c.what;
    std::vector<std::string> names;
    for (const auto& v : d->values()) names.push_back(v.name);
    // Comparing the full name list shows that only b is set, so no damaged entry was partly
    // applied.
    EXPECT_EQ(names, c.set) << c.what;
  }
}

TEST(RegFileImport, AFileWithoutTheHeaderChangesNothing) {
  // Empty text, the older REGEDIT4 header, a body without any header, and text that begins with
  // the bytes of a UTF-16 mark but is passed in as text.
  for (const std::string& text : {std::string(), std::string("REGEDIT4\n[HKEY_CURRENT_USER\\X]\n"),
                                 std::string("[HKEY_CURRENT_USER\\X]\n\"a\"=dword:1\n"),
                                 std::string("\xFF\xFE garbage")}) {
    Store store;
    const ImportResult result = ImportText(store, text);
    EXPECT_FALSE(result.header_ok) << text;
    EXPECT_FALSE(result.ok());
    // A missing header is a single error and the store stays equal to an empty one, so nothing
    // after it is applied.
    EXPECT_EQ(result.errors.size(), 1u);
    EXPECT_TRUE(store == Store()) << text;
  }
  Store store;
  // Through ImportFile, bytes that fail to decode also leave header_ok false.
  EXPECT_FALSE(ImportFile(store, Bytes{0xFF, 0xFE, 'W'}).header_ok);
}

TEST(RegFileImport, RandomDamageNeverBreaksTheStore) {
  // Whatever part of a damaged file is applied, the store stays a valid
  // registry: it exports and re-imports to the same tree.
  Store source;
  Key& key = Make(source, kCU, "Software\\Fuzz");
  key.SetValue("", {RegType::Sz, Sz("기본")});
  key.SetValue("bin", {RegType::Binary, Range(90)});
  key.SetValue("esc\"\\", {RegType::Sz, Sz("a\\\"b")});
  key.SetValue("d", {RegType::Dword, {1, 2, 3, 4}});
  Make(source, kCU, "Software\\Fuzz\\Sub").SetValue("m", {RegType::MultiSz, Sz("x")});
  const Bytes file = EncodeRegFile(*ExportKey(source, kCU, "Software\\Fuzz"));

  // A fixed seed makes a failing round repeatable; each of the 3000 rounds applies one to six
  // random edits.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = file;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && damaged.size() > 2; ++e) {
      // Edits never touch the first two bytes, the byte order mark; a single inserted or removed
      // byte shifts every later UTF-16 unit by one byte.
      const std::size_t at = 2 + rng() % (damaged.size() - 2);
      switch (rng() % 4) {
        case 0:
          damaged[at] = static_cast<std::uint8_t>(rng());
          break;
        case 1:
          damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          // Inserts one of the format's syntax characters; index 10 picks the literal's
          // terminating zero byte.
          damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>("\\\"[]=,\r\n-@"[rng() % 11]));
          break;
        default:
          damaged.resize(at);  // cut short
      }
    }
    Store store;
    // The import result is ignored: whatever part of the damaged file applies, the store must stay
    // exportable.
    ImportFile(store, damaged);
    const std::string all = ExportAll(store);
    Store again;
    // ExportAll writes every key, and that text must import without any error into an equal store.
    const ImportResult result = ImportText(again, all);
    ASSERT_TRUE(result.ok()) << "round " << round << ": " << result.errors[0].message;
    ASSERT_TRUE(again == store) << "round " << round;
  }
}

// ParseKeyName accepts full root names in any case and the HKCR and HKLM abbreviations; a root
// alone gives an empty path, while HKEY_USERS, a root with extra letters or an empty name give
// nullopt.
TEST(RegFileNames, KeyNamesWithTheirRoots) {
  struct Case {
    std::string text;
    std::optional<RegRoot> root;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render", kLM,
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render"},
      {"hkey_current_user", kCU, ""},
      {"HKCR\\CLSID", RegRoot::ClassesRoot, "CLSID"},
      {"HKLM", kLM, ""},
      {"HKEY_USERS\\.DEFAULT", std::nullopt, ""},
      {"HKEY_LOCAL_MACHINEX\\A", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseKeyName(c.text);
    ASSERT_EQ(parsed.has_value(), c.root.has_value()) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->root, *c.root) << c.text;
    EXPECT_EQ(parsed->path, c.path) << c.text;
  }
  // FullKeyName joins the full root name and the path with a backslash, or gives the root alone
  // for an empty path.
  EXPECT_EQ(FullKeyName(kLM, "A\\B"), "HKEY_LOCAL_MACHINE\\A\\B");
  EXPECT_EQ(FullKeyName(RegRoot::ClassesRoot, ""), "HKEY_CLASSES_ROOT");
}

TEST(RegeditCommandLine, ParametersSplitAndParseLikeRegeditExe) {
  struct Case {
    std::string parameters;
    std::vector<std::string> args;
    std::optional<RegeditCommand::Mode> mode;
    std::string file;
    std::string key;
  };
  using M = RegeditCommand::Mode;
  // Quotes group words; backslashes before a quote are halved and escape it when their count is
  // odd, and elsewhere stay literal; /s or -s in any case imports one file, and /e exports to a
  // file with an optional key; any other count or switch gives nullopt.
  const std::vector<Case> cases = {
      {"/e \"C:\\Users\\me\\AppData\\Local\\Temp\\Audio_Render.Reg\" "
       "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\"",
       {"/e", "C:\\Users\\me\\AppData\\Local\\Temp\\Audio_Render.Reg",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render"},
       M::Export,
       "C:\\Users\\me\\AppData\\Local\\Temp\\Audio_Render.Reg",
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render"},
      {"/s \"/tmp/with space/Audio_Render.Reg\"", {"/s", "/tmp/with space/Audio_Render.Reg"}, M::Import,
       "/tmp/with space/Audio_Render.Reg", ""},
      {"  -S\t/tmp/a.reg  ", {"-S", "/tmp/a.reg"}, M::Import, "/tmp/a.reg", ""},
      {"/E out.reg", {"/E", "out.reg"}, M::Export, "out.reg", ""},
      {"/e \"a\\\"b\" k", {"/e", "a\"b", "k"}, M::Export, "a\"b", "k"},
      {"/e \"a\\\\\" k", {"/e", "a\\", "k"}, M::Export, "a\\", "k"},
      {"/e a\\\\b k", {"/e", "a\\\\b", "k"}, M::Export, "a\\\\b", "k"},
      {"/s", {"/s"}, std::nullopt, "", ""},
      {"/s a b", {"/s", "a", "b"}, std::nullopt, "", ""},
      {"/x a", {"/x", "a"}, std::nullopt, "", ""},
      {"", {}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    const auto args = platform::ParseWindowsArguments(c.parameters);
    EXPECT_EQ(args, c.args) << c.parameters;
    std::string error;
    const auto cmd = ParseRegeditArguments(args, error);
    ASSERT_EQ(cmd.has_value(), c.mode.has_value()) << c.parameters;
    if (!cmd) {
      // Every rejected command carries an error message.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(cmd->mode, *c.mode);
    EXPECT_EQ(cmd->file, c.file);
    EXPECT_EQ(cmd->key, c.key);
  }
}

}  // namespace
}  // namespace nimbo::registry
