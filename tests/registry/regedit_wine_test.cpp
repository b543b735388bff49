// The real peer: wine's registry editor reads our exports and we read its.
//
// Round trips through wine's regedit (a private WINEPREFIX in a temp folder,
// set up once and reused by the later test processes of this build):
//  - our export -> wine regedit /s -> wine regedit /e -> compared with ours;
//  - wine's export of keys wine itself created -> our import -> our export ->
//    compared with wine's;
//  - the same deletion file ([-KEY], "name"=-) applied by both.
// The comparison normalises two things that legitimately differ: wine's
// registry keeps values sorted by name where Windows (and we) keep creation
// order, and wine sorts subkeys with a lower-case fold where Windows (and we)
// use an upper-case one ("_x" comes before letters in wine, after them in
// Windows). So value entries are compared as a sorted list per key, and keys
// as a sorted list of blocks. Everything else -- escaping, types, hex line
// wrapping, blank lines, encoding -- must match byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/registry/reg_file.h"
#include "platform/registry/store.h"
#include "platform/text.h"
#include "registry/regedit_tool.h"
#include "support/files.h"

namespace nimbo::registry {
namespace {

namespace fs = std::filesystem;
using ::nimbo::testing::ReadFileBytes;
using ::nimbo::testing::WriteFileBytes;

constexpr RegRoot kCU = RegRoot::CurrentUser;

// Wine's first start in a new prefix (wineboot) takes a while; later calls
// take seconds. Every call is bounded.
constexpr const char* kFirstStartTimeout = "600";
constexpr const char* kCallTimeout = "180";

std::optional<fs::path> FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The key blocks of an export, each as its key line plus its sorted entries
// (a value line with its continuation lines), the blocks sorted.
std::vector<std::string> Normalise(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::vector<std::string> blocks;
  std::vector<std::string> entries;
  std::string key_line;
  const auto flush = [&] {
    if (key_line.empty()) return;
    std::sort(entries.begin(), entries.end());
    std::string block = key_line;
    for (const auto& e : entries) block += "\n" + e;
    blocks.push_back(block);
    entries.clear();
    key_line.clear();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '[') {
      flush();
      key_line = line;
    } else if (line.rfind("  ", 0) == 0 && !entries.empty()) {
      entries.back() += "\n" + line;
    } else if (!line.empty() && !key_line.empty()) {
      entries.push_back(line);
    } else if (!line.empty()) {
      blocks.push_back(line);  // the header
    }
  }
  flush();
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

std::string Diff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string out;
  for (const auto& x : a) {
    if (std::find(b.begin(), b.end(), x) == b.end()) out += "only ours:\n" + x + "\n";
  }
  for (const auto& x : b) {
    if (std::find(a.begin(), a.end(), x) == a.end()) out += "only wine's:\n" + x + "\n";
  }
  return out;
}

Bytes Sz(std::u16string_view text) {
  Bytes b = platform::Utf16ToBytes(text);
  b.push_back(0);
  b.push_back(0);
  return b;
}

Bytes MultiSz(std::initializer_list<std::u16string_view> items) {
  Bytes b;
  for (const auto item : items) {
    const Bytes one = Sz(item);
    b.insert(b.end(), one.begin(), one.end());
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

class WineRegedit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto wine = FindInPath("wine");
    if (!wine) {
      skip_reason_ = "wine is not installed (apt-get install wine wine64)";
      return;
    }
    dir_ = fs::temp_directory_path() / ("nimbo-wine-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // CTest runs each test in a process of its own, so the prefix (about
    // 700 MB) is set up by the first of them only and shared. It lives in the
    // build tree beside the test binary, so it goes with the build folder: a
    // prefix in the temp folder outlived every fresh clone and filled the disk.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    prefix_ = ec ? dir_ / "prefix" : self.parent_path() / "regedit-wine-prefix";
    if (fs::exists(prefix_ / "system.reg")) return;
    fs::create_directories(prefix_);
    const auto boot = WineCall({"wineboot", "-i"}, kFirstStartTimeout);
    if (boot.exit_code != 0 || !fs::exists(prefix_ / "system.reg")) {
      skip_reason_ = "wine cannot start a prefix here (exit " + std::to_string(boot.exit_code) + "): " +
                     boot.output.substr(0, 400);
    }
  }
  static void TearDownTestSuite() {
    // The prefix's wineserver ends by itself when idle; another test process
    // may still be using it.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  static std::map<std::string, std::string> Env() {
    return {{"WINEPREFIX", prefix_.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree=d;mshtml=d"},
            {"DISPLAY", ""}};
  }
  static regtest::RunResult WineCall(std::vector<std::string> args, const char* timeout = kCallTimeout) {
    std::vector<std::string> argv = {"timeout", timeout, "wine"};
    argv.insert(argv.end(), args.begin(), args.end());
    return regtest::Run(argv, Env(), dir_);
  }
  // Wine sees the Linux file system as drive Z:.
  static std::string WinePath(const fs::path& p) {
    std::string s = "Z:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
  }
  void WineImport(const fs::path& file) {
    const auto r = WineCall({"regedit", "/s", WinePath(file)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  std::string WineExport(const std::string& key, const std::string& name) {
    const fs::path file = dir_ / name;
    fs::remove(file);
    const auto r = WineCall({"regedit", "/e", WinePath(file), key});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const Bytes bytes = ReadFileBytes(file);
    EXPECT_GE(bytes.size(), 2u);
    if (bytes.size() >= 2) {
      EXPECT_TRUE(bytes[0] == 0xFF && bytes[1] == 0xFE) << "UTF-16LE with BOM";
    }
    return DecodeRegFile(bytes).value_or("");
  }

  // Removes the key in wine's registry, so a test starts from nothing even
  // when an earlier run left it behind.
  void WineDelete(const std::string& key) {
    const fs::path file = dir_ / "delete.reg";
    WriteFileBytes(file, EncodeRegFile(std::string(kRegFileHeader) + "\r\n\r\n[-" + key + "]\r\n"));
    WineImport(file);
  }

  static inline fs::path dir_;
  static inline fs::path prefix_;
  static inline std::string skip_reason_;
};

Store RichStore(std::string_view path) {
  Store store;
  Key* key = nullptr;
  store.Create(kCU, path, key);
  key->SetValue("", {RegType::Sz, Sz(u"기본값")});
  key->SetValue("Quote\"Back\\slash", {RegType::Sz, Sz(u"C:\\Program Files\\\"Nimbo\"\\")});
  key->SetValue("발소리 증폭", {RegType::Sz, Sz(u"걸음 소리")});
  key->SetValue("Empty", {RegType::Sz, Sz(u"")});
  key->SetValue("DeviceState", {RegType::Dword, {1, 0, 0, 0}});
  key->SetValue("MaxInstances", {RegType::Dword, {0xFF, 0xFF, 0xFF, 0xFF}});
  key->SetValue("Q", {RegType::Qword, {1, 2, 3, 4, 5, 6, 7, 8}});
  key->SetValue("Expand", {RegType::ExpandSz, Sz(u"%SystemRoot%\\System32")});
  key->SetValue("{d3993a3f-99c2-4402-b5ec-a92a0367664b},5",
                {RegType::MultiSz, MultiSz({u"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}", u"둘째"})});
  Bytes big(300);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  key->SetValue("Bin", {RegType::Binary, big});
  key->SetValue("AVeryLongValueNameThatPushesTheHexDataFarToTheRightXXXXXXXXXXXXXXXXXXXXXXXXX",
                {RegType::Binary, {1, 2, 3, 4, 5}});
  key->SetValue("한글로 된 아주 긴 이진 값의 이름", {RegType::Binary, Bytes(60, 0xAB)});
  key->SetValue("None", {RegType::None, {}});
  key->SetValue("EmptyBin", {RegType::Binary, {}});
  key->SetValue("Other", {static_cast<RegType>(0x2A), {1, 2}});
  Key* sub = nullptr;
  store.Create(kCU, std::string(path) + "\\Child APOs\\{0.0.0.00000000}", sub);
  sub->SetValue("PostMixChild", {RegType::Sz, Sz(u"{637c490d-eee3-4c0a-973f-371958802da2}")});
  store.Create(kCU, std::string(path) + "\\Zeta", sub);
  store.Create(kCU, std::string(path) + "\\alpha 한글", sub);
  return store;
}

TEST_F(WineRegedit, OurExportImportedByWineExportsTheSame) {
  const std::string path = "Software\\NimboPeer\\Ours";
  const Store store = RichStore(path);
  WineDelete("HKEY_CURRENT_USER\\" + path);
  const std::string ours = *ExportKey(store, kCU, path);
  WriteFileBytes(dir_ / "ours.reg", EncodeRegFile(ours));
  WineImport(dir_ / "ours.reg");
  const std::string wines = WineExport("HKEY_CURRENT_USER\\" + path, "ours-by-wine.reg");
  EXPECT_EQ(Normalise(ours), Normalise(wines)) << Diff(Normalise(ours), Normalise(wines));
  // And what wine wrote reads back into the same tree.
  Store back;
  const ImportResult result = ImportText(back, wines);
  EXPECT_TRUE(result.ok());
  for (const RegRoot root : kAllRoots) {
    const Key& a = store.Root(root);
    const Key& b = back.Root(root);
    if (root != kCU) {
      EXPECT_TRUE(SameTree(a, b));
      continue;
    }
    const Key* x = store.Find(kCU, path);
    const Key* y = back.Find(kCU, path);
    ASSERT_TRUE(x && y);
    // Values compare by name: wine changed only their order.
    ASSERT_EQ(x->values().size(), y->values().size());
    for (const NamedValue& v : x->values()) {
      const RegValue* other = y->FindValue(v.name);
      ASSERT_NE(other, nullptr) << v.name;
      EXPECT_EQ(*other, v.value) << v.name;
    }
  }
}

TEST_F(WineRegedit, WinesExportOfItsOwnKeysImportsAndExportsTheSame) {
  // Keys wine wrote when it set up the prefix: a spread of types, long hex
  // values, escapes, and (under Charset) names starting with "_".
  for (const std::string& key :
       {std::string("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Session Manager"),
        std::string("HKEY_LOCAL_MACHINE\\Software\\Classes\\MIME\\Database\\Charset"),
        std::string("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion"),
        std::string("HKEY_CURRENT_USER")}) {
    const std::string wines = WineExport(key, "wine-own.reg");
    ASSERT_FALSE(wines.empty()) << key;
    Store store;
    const ImportResult result = ImportFile(store, ReadFileBytes(dir_ / "wine-own.reg"));
    ASSERT_TRUE(result.ok()) << key << ": line " << result.errors.at(0).line << ": " << result.errors.at(0).message;
    const auto name = ParseKeyName(key);
    ASSERT_TRUE(name);
    const auto ours = ExportKey(store, name->root, name->path);
    ASSERT_TRUE(ours) << key;
    EXPECT_EQ(Normalise(*ours), Normalise(wines)) << key << "\n" << Diff(Normalise(*ours), Normalise(wines));
    EXPECT_GT(result.values, 10u) << key << ": the key should be a real test";
  }
}

TEST_F(WineRegedit, DeletionEntriesWorkTheSameInBoth) {
  const std::string path = "Software\\NimboPeer\\Deletions";
  Store ours = RichStore(path);
  WineDelete("HKEY_CURRENT_USER\\" + path);
  WriteFileBytes(dir_ / "start.reg", EncodeRegFile(*ExportKey(ours, kCU, path)));
  WineImport(dir_ / "start.reg");

  const std::string edits =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[-HKEY_CURRENT_USER\\" + path + "\\Child APOs]\r\n\r\n"
      "[HKEY_CURRENT_USER\\" + path + "]\r\n"
      "\"Q\"=-\r\n"
      "\"발소리 증폭\"=-\r\n"
      "@=-\r\n"
      "\"Added\"=\"새 값\"\r\n\r\n"
      "[-HKEY_CURRENT_USER\\" + path + "\\NeverExisted]\r\n";
  WriteFileBytes(dir_ / "edits.reg", EncodeRegFile(edits));
  const ImportResult result = ImportText(ours, edits);
  EXPECT_TRUE(result.ok());
  WineImport(dir_ / "edits.reg");

  const std::string mine = *ExportKey(ours, kCU, path);
  const std::string wines = WineExport("HKEY_CURRENT_USER\\" + path, "edits-by-wine.reg");
  EXPECT_EQ(Normalise(mine), Normalise(wines)) << Diff(Normalise(mine), Normalise(wines));
  EXPECT_EQ(mine.find("Child APOs"), std::string::npos);
}

}  // namespace
}  // namespace nimbo::registry
