// Windows' registry rules, checked on both backends that emulate them: the
// fake (tests) and the persistent posix store. Then the fake's own tools:
// faults, the operation log, seeding and inspection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake/fake_registry.h"
#include "platform/fake/operation_log.h"
#include "platform/posix/posix_registry.h"
#include "platform/text.h"

namespace nimbo {
namespace {

namespace fs = std::filesystem;
namespace win_error = platform::win_error;
namespace reg_access = platform::reg_access;
using platform::Bytes;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
using Key = platform::Registry::Key;

constexpr RegRoot kCU = RegRoot::CurrentUser;
constexpr RegRoot kLM = RegRoot::LocalMachine;

struct Backend {
  std::string name;
  std::function<std::unique_ptr<platform::Registry>(const fs::path& dir)> make;
};

class RegistryRules : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("nimbo-rules-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reg_ = GetParam().make(dir_);
  }
  void TearDown() override {
    reg_.reset();
    fs::remove_all(dir_);
  }
  Key Create(RegRoot root, std::string_view path) {
    Key key = 0;
    EXPECT_EQ(reg_->CreateKey(root, path, key), win_error::kSuccess) << path;
    return key;
  }
  bool Exists(RegRoot root, std::string_view path) {
    Key key = 0;
    if (reg_->OpenKey(root, path, reg_access::kRead, key) != win_error::kSuccess) return false;
    reg_->CloseKey(key);
    return true;
  }
  std::vector<std::string> Subkeys(RegRoot root, std::string_view path) {
    Key key = 0;
    std::vector<std::string> names;
    if (reg_->OpenKey(root, path, reg_access::kRead, key) != win_error::kSuccess) return names;
    std::string name;
    for (std::uint32_t i = 0; reg_->EnumKey(key, i, name) == win_error::kSuccess; ++i) names.push_back(name);
    reg_->CloseKey(key);
    return names;
  }
  std::vector<std::string> Values(Key key) {
    std::vector<std::string> names;
    std::string name;
    for (std::uint32_t i = 0; reg_->EnumValue(key, i, name) == win_error::kSuccess; ++i) names.push_back(name);
    return names;
  }
  static RegValue Sz(std::string_view text) { return RegValue{RegType::Sz, fake::RegSzBytes(text)}; }

  fs::path dir_;
  std::unique_ptr<platform::Registry> reg_;
};

TEST_P(RegistryRules, CreateMakesEveryMissingLevelAndTellsWhetherTheLastWasNew) {
  Key key = 0;
  bool created = false;
  ASSERT_EQ(reg_->CreateKey(kLM, "SOFTWARE\\Nimbo\\Deep\\Leaf", key, &created), win_error::kSuccess);
  EXPECT_TRUE(created);
  reg_->CloseKey(key);
  EXPECT_TRUE(Exists(kLM, "SOFTWARE"));
  EXPECT_TRUE(Exists(kLM, "SOFTWARE\\Nimbo\\Deep"));
  EXPECT_FALSE(Exists(kCU, "SOFTWARE"));  // roots are separate

  ASSERT_EQ(reg_->CreateKey(kLM, "software\\NIMBO\\deep\\leaf", key, &created), win_error::kSuccess);
  EXPECT_FALSE(created);
  reg_->CloseKey(key);
  ASSERT_EQ(reg_->CreateKey(kLM, "SOFTWARE\\Nimbo\\Deep\\Leaf\\", key, &created), win_error::kSuccess);
  EXPECT_FALSE(created) << "a trailing backslash names the same key";
  reg_->CloseKey(key);
  // The case of the first creation stays.
  EXPECT_EQ(Subkeys(kLM, "software\\nimbo"), std::vector<std::string>{"Deep"});
}

TEST_P(RegistryRules, InvalidPathsAreRefused) {
  for (const std::string_view path : {std::string_view("\\Leading"), std::string_view("Double\\\\Slash"), std::string_view("\\")}) {
    Key key = 0;
    EXPECT_EQ(reg_->CreateKey(kCU, path, key), win_error::kInvalidParameter) << path;
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(reg_->OpenKey(kCU, path, reg_access::kRead, key), win_error::kFileNotFound) << path;
  }
  Key key = 0;
  EXPECT_EQ(reg_->CreateKey(kCU, std::string(256, 'n'), key), win_error::kInvalidParameter)
      << "key names are limited to 255 characters";
  ASSERT_EQ(reg_->CreateKey(kCU, std::string(255, 'n'), key), win_error::kSuccess);
  reg_->CloseKey(key);
}

TEST_P(RegistryRules, SubkeysEnumerateInWindowsCaseInsensitiveOrder) {
  // Windows compares upper-cased UTF-16 units: "_" (0x5F) sorts after the
  // letters, Hangul after everything ASCII, and case never matters.
  const std::vector<std::string> created = {"b", "_under", "가나", "C", "A", "a1", "Zeta", "10", "2"};
  for (const auto& name : created) reg_->CloseKey(Create(kCU, "Order\\" + name));
  const std::vector<std::string> expected = {"10", "2", "A", "a1", "b", "C", "Zeta", "_under", "가나"};
  EXPECT_EQ(Subkeys(kCU, "Order"), expected);
}

TEST_P(RegistryRules, ValuesKeepCreationOrderAndTheirFirstName) {
  const Key key = Create(kCU, "Values");
  ASSERT_EQ(reg_->SetValue(key, "Zulu", RegType::Sz, fake::RegSzBytes("1")), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "alpha", RegType::Dword, fake::RegDwordBytes(2)), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "", RegType::Sz, fake::RegSzBytes("기본")), win_error::kSuccess);
  // Overwriting under another case changes the data, not the name or position.
  ASSERT_EQ(reg_->SetValue(key, "ZULU", RegType::Binary, Bytes{9, 8}), win_error::kSuccess);
  EXPECT_EQ(Values(key), (std::vector<std::string>{"Zulu", "alpha", ""}));
  RegValue v;
  ASSERT_EQ(reg_->QueryValue(key, "zulu", v), win_error::kSuccess);
  EXPECT_EQ(v, (RegValue{RegType::Binary, Bytes{9, 8}}));
  ASSERT_EQ(reg_->QueryValue(key, "", v), win_error::kSuccess);
  EXPECT_EQ(v, Sz("기본"));
  // Deleting and re-adding moves a value to the end.
  ASSERT_EQ(reg_->DeleteValue(key, "ZULU"), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "zulu", RegType::Sz, fake::RegSzBytes("3")), win_error::kSuccess);
  EXPECT_EQ(Values(key), (std::vector<std::string>{"alpha", "", "zulu"}));
  reg_->CloseKey(key);
}

TEST_P(RegistryRules, DataIsKeptByteForByteWhateverTheType) {
  const Key key = Create(kCU, "Data");
  const std::vector<RegValue> cases = {
      {RegType::Sz, Bytes{'a', 0}},                       // no terminating NUL
      {RegType::Sz, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0}},   // NUL inside
      {RegType::Sz, Bytes{'x'}},                          // odd length
      {RegType::Dword, Bytes{1, 2}},                      // short DWORD
      {RegType::Qword, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {RegType::None, Bytes{}},
      {static_cast<RegType>(0x12345), Bytes{0xFF, 0x00}},
      {RegType::MultiSz, fake::RegMultiSzBytes({"가", "b"})},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "v" + std::to_string(i);
    ASSERT_EQ(reg_->SetValue(key, name, cases[i].type, cases[i].data), win_error::kSuccess);
    RegValue back;
    ASSERT_EQ(reg_->QueryValue(key, name, back), win_error::kSuccess);
    EXPECT_EQ(back, cases[i]) << name;
  }
  reg_->CloseKey(key);
}

struct DeleteCase {
  std::string what;
  std::string path;
  long expected;
  std::vector<std::string> still_there;
  std::vector<std::string> gone;
};

TEST_P(RegistryRules, PlainDeleteRemovesOnlyKeysWithoutSubkeys) {
  const std::vector<DeleteCase> cases = {
      {"key with subkeys", "T\\Parent", win_error::kAccessDenied, {"T\\Parent", "T\\Parent\\Child"}, {}},
      {"missing key", "T\\Nope", win_error::kFileNotFound, {"T\\Parent"}, {}},
      {"missing parent", "T\\Nope\\Deeper", win_error::kFileNotFound, {"T"}, {}},
      {"leaf, other case", "t\\PARENT\\child", win_error::kSuccess, {"T\\Parent"}, {"T\\Parent\\Child"}},
      {"now empty parent", "T\\Parent", win_error::kSuccess, {"T"}, {"T\\Parent"}},
      {"the root itself", "", win_error::kAccessDenied, {"T"}, {}},
  };
  reg_->CloseKey(Create(kLM, "T\\Parent\\Child"));
  for (const DeleteCase& c : cases) {
    EXPECT_EQ(reg_->DeleteKey(kLM, c.path), c.expected) << c.what;
    for (const auto& p : c.still_there) EXPECT_TRUE(Exists(kLM, p)) << c.what << ": " << p;
    for (const auto& p : c.gone) EXPECT_FALSE(Exists(kLM, p)) << c.what << ": " << p;
  }
}

TEST_P(RegistryRules, AHandleToADeletedKeyReportsKeyDeletedEvenAfterRecreation) {
  const Key old_key = Create(kLM, "Gone\\Soon");
  ASSERT_EQ(reg_->SetValue(old_key, "v", RegType::Sz, fake::RegSzBytes("x")), win_error::kSuccess);
  ASSERT_EQ(reg_->DeleteKey(kLM, "Gone\\Soon"), win_error::kSuccess);
  const auto all_fail_deleted = [&](Key key, const std::string& when) {
    RegValue v;
    std::string name;
    EXPECT_EQ(reg_->QueryValue(key, "v", v), win_error::kKeyDeleted) << when;
    EXPECT_EQ(reg_->SetValue(key, "v", RegType::Sz, fake::RegSzBytes("y")), win_error::kKeyDeleted) << when;
    EXPECT_EQ(reg_->DeleteValue(key, "v"), win_error::kKeyDeleted) << when;
    EXPECT_EQ(reg_->EnumKey(key, 0, name), win_error::kKeyDeleted) << when;
    EXPECT_EQ(reg_->EnumValue(key, 0, name), win_error::kKeyDeleted) << when;
  };
  all_fail_deleted(old_key, "after the delete");
  EXPECT_FALSE(Exists(kLM, "Gone\\Soon")) << "a write through the stale handle must not revive the key";

  const Key new_key = Create(kLM, "Gone\\Soon");
  all_fail_deleted(old_key, "after a key of the same name was created");
  std::string name;
  EXPECT_EQ(reg_->EnumValue(new_key, 0, name), win_error::kNoMoreItems) << "the new key starts empty";
  EXPECT_EQ(reg_->CloseKey(old_key), win_error::kSuccess);
  EXPECT_EQ(reg_->CloseKey(new_key), win_error::kSuccess);
}

TEST_P(RegistryRules, AccessRightsOfTheOpenDecideWhichCallsWork) {
  reg_->CloseKey(Create(kLM, "Rights\\Sub"));
  struct Case {
    std::uint32_t access;
    long set, query, enum_key, enum_value;
  };
  constexpr long ok = win_error::kSuccess;
  constexpr long denied = win_error::kAccessDenied;
  const std::vector<Case> cases = {
      {reg_access::kRead, denied, ok, ok, ok},
      {reg_access::kSetValue | reg_access::kWow64_64Key, ok, denied, denied, denied},
      {reg_access::kWrite | reg_access::kEnumerateSubKeys, ok, denied, ok, denied},  // 0x2000E
      {reg_access::kAllAccess, ok, ok, ok, ok},
      {reg_access::kQueryValue, denied, ok, denied, ok},
  };
  for (const Case& c : cases) {
    Key key = 0;
    ASSERT_EQ(reg_->OpenKey(kLM, "Rights", c.access, key), win_error::kSuccess);
    RegValue v;
    std::string name;
    EXPECT_EQ(reg_->SetValue(key, "x", RegType::Dword, fake::RegDwordBytes(1)), c.set) << std::hex << c.access;
    const long query = reg_->QueryValue(key, "x", v);
    EXPECT_EQ(query == win_error::kFileNotFound ? ok : query, c.query) << std::hex << c.access;
    EXPECT_EQ(reg_->EnumKey(key, 0, name), c.enum_key) << std::hex << c.access;
    const long enum_value = reg_->EnumValue(key, 0, name);
    EXPECT_EQ(enum_value == win_error::kNoMoreItems ? ok : enum_value, c.enum_value) << std::hex << c.access;
    reg_->CloseKey(key);
  }
}

TEST_P(RegistryRules, MissingThingsAndBadHandlesGiveTheirErrors) {
  const Key key = Create(kCU, "Errors");
  RegValue v;
  std::string name;
  EXPECT_EQ(reg_->QueryValue(key, "missing", v), win_error::kFileNotFound);
  EXPECT_EQ(reg_->DeleteValue(key, "missing"), win_error::kFileNotFound);
  EXPECT_EQ(reg_->EnumKey(key, 0, name), win_error::kNoMoreItems);
  EXPECT_EQ(reg_->EnumValue(key, 0, name), win_error::kNoMoreItems);
  EXPECT_EQ(reg_->CloseKey(key), win_error::kSuccess);
  EXPECT_EQ(reg_->CloseKey(key), win_error::kInvalidHandle);
  EXPECT_EQ(reg_->QueryValue(key, "x", v), win_error::kInvalidHandle);
  EXPECT_EQ(reg_->SetValue(0, "x", RegType::Sz, {}), win_error::kInvalidHandle);
  Key none = 7;
  EXPECT_EQ(reg_->OpenKey(kCU, "Errors\\Missing", reg_access::kRead, none), win_error::kFileNotFound);
  EXPECT_EQ(none, 0u);
}

TEST_P(RegistryRules, DeletingTheFirstSubkeyMovesTheNextToIndexZero) {
  // A recursive delete enumerates index 0 again after every delete.
  for (const char* p : {"Tree\\a", "Tree\\b\\c", "Tree\\d"}) reg_->CloseKey(Create(kLM, p));
  const std::function<bool(const std::string&)> delete_tree = [&](const std::string& path) {
    Key key = 0;
    if (reg_->OpenKey(kLM, path, reg_access::kWrite | reg_access::kEnumerateSubKeys, key) != 0) return false;
    std::string child;
    while (true) {
      const long rc = reg_->EnumKey(key, 0, child);
      if (rc == win_error::kNoMoreItems) break;
      if (rc != win_error::kSuccess || !delete_tree(path + "\\" + child)) {
        reg_->CloseKey(key);
        return false;
      }
    }
    reg_->CloseKey(key);
    return reg_->DeleteKey(kLM, path) == win_error::kSuccess;
  };
  EXPECT_TRUE(delete_tree("Tree"));
  EXPECT_FALSE(Exists(kLM, "Tree"));
  EXPECT_TRUE(Subkeys(kLM, "").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Backends, RegistryRules,
    ::testing::Values(
        Backend{"fake", [](const fs::path&) { return std::make_unique<fake::FakeRegistry>(); }},
        Backend{"posix",
                [](const fs::path& dir) { return std::make_unique<posix::PosixRegistry>(dir / "registry.dat"); }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return info.param.name; });

// ------------------------------------------------------------------ the fake

class FakeRegistryTools : public ::testing::Test {
 protected:
  long Write(RegRoot root, std::string_view path, std::string_view name, std::string_view text) {
    Key key = 0;
    long rc = reg_.OpenKey(root, path, reg_access::kSetValue, key);
    if (rc != win_error::kSuccess) rc = reg_.CreateKey(root, path, key);
    if (rc != win_error::kSuccess) return rc;
    rc = reg_.SetValue(key, name, RegType::Sz, fake::RegSzBytes(text));
    reg_.CloseKey(key);
    return rc;
  }
  fake::FakeRegistry reg_;
};

TEST_F(FakeRegistryTools, RefusedWritesFailWithTheGivenCodeAndChangeNothing) {
  reg_.SeedString(kLM, "SOFTWARE\\Locked\\Inner", "v", "old");
  reg_.RefuseWrites(kLM, "software\\locked", 1234);

  EXPECT_EQ(Write(kLM, "SOFTWARE\\Locked\\Inner", "v", "new"), 1234);
  EXPECT_EQ(reg_.GetString(kLM, "SOFTWARE\\Locked\\Inner", "v"), "old");
  Key key = 0;
  EXPECT_EQ(reg_.CreateKey(kLM, "SOFTWARE\\Locked\\New", key), 1234);
  EXPECT_FALSE(reg_.KeyExists(kLM, "SOFTWARE\\Locked\\New"));
  EXPECT_EQ(reg_.DeleteKey(kLM, "SOFTWARE\\Locked\\Inner"), 1234);
  EXPECT_TRUE(reg_.KeyExists(kLM, "SOFTWARE\\Locked\\Inner"));
  // Neighbours and other roots are untouched by the rule.
  EXPECT_EQ(Write(kLM, "SOFTWARE\\LockedNot", "v", "x"), win_error::kSuccess);
  EXPECT_EQ(Write(kCU, "SOFTWARE\\Locked", "v", "x"), win_error::kSuccess);
  // Reads still work.
  EXPECT_EQ(reg_.OpenKey(kLM, "SOFTWARE\\Locked\\Inner", reg_access::kRead, key), win_error::kSuccess);
  reg_.CloseKey(key);

  reg_.ClearFaults();
  EXPECT_EQ(Write(kLM, "SOFTWARE\\Locked\\Inner", "v", "new"), win_error::kSuccess);
}

TEST_F(FakeRegistryTools, ARefusedValueNameLeavesTheOtherValuesWritable) {
  reg_.RefuseValue(kLM, "FX", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1");
  EXPECT_EQ(Write(kLM, "FX", "{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1", "x"), win_error::kAccessDenied);
  EXPECT_EQ(Write(kLM, "FX", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2", "x"), win_error::kSuccess);
  EXPECT_EQ(reg_.ValueNames(kLM, "FX"), std::vector<std::string>{"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"});
}

TEST_F(FakeRegistryTools, AFaultWithACountLapsesAfterFiring) {
  reg_.AddFault({fake::FakeRegistry::kOpSetValue, kCU, "Flaky", true, std::nullopt, 21, 2});
  EXPECT_EQ(Write(kCU, "Flaky", "v", "1"), 21);
  EXPECT_EQ(Write(kCU, "Flaky", "v", "2"), 21);
  EXPECT_EQ(Write(kCU, "Flaky", "v", "3"), win_error::kSuccess);
  EXPECT_EQ(reg_.GetString(kCU, "Flaky", "v"), "3");
}

TEST_F(FakeRegistryTools, AReadOnlyKeyOpensForReadingButNotForWriting) {
  reg_.SeedDword(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio", "DisableProtectedAudioDG", 1);
  reg_.SeedKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio\\Below");
  reg_.MakeReadOnly(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio");
  Key key = 0;
  EXPECT_EQ(reg_.OpenKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio",
                         reg_access::kSetValue | reg_access::kWow64_64Key, key),
            win_error::kAccessDenied);
  EXPECT_EQ(reg_.CreateKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio", key),
            win_error::kAccessDenied);
  ASSERT_EQ(reg_.OpenKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio", reg_access::kRead, key),
            win_error::kSuccess);
  RegValue v;
  EXPECT_EQ(reg_.QueryValue(key, "DisableProtectedAudioDG", v), win_error::kSuccess);
  reg_.CloseKey(key);
  // Only that key: the one below opens for writing.
  ASSERT_EQ(reg_.OpenKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio\\Below",
                         reg_access::kSetValue, key),
            win_error::kSuccess);
  reg_.CloseKey(key);
  EXPECT_EQ(reg_.OpenHandleCount(), 0u);
}

TEST_F(FakeRegistryTools, TheLogKeepsEveryCallInOrderAndWritesOnlyTheSuccessfulChanges) {
  fake::OperationLog ops;
  reg_.AttachOperationLog(&ops);
  reg_.RefuseValue(kLM, "E", "refused");
  Key key = 0;
  ASSERT_EQ(reg_.CreateKey(kLM, "E", key), win_error::kSuccess);
  reg_.SetValue(key, "first", RegType::Sz, fake::RegSzBytes("1"));
  reg_.SetValue(key, "refused", RegType::Sz, fake::RegSzBytes("2"));
  RegValue v;
  reg_.QueryValue(key, "first", v);
  reg_.SetValue(key, "", RegType::Dword, fake::RegDwordBytes(13));
  reg_.DeleteValue(key, "first");
  reg_.CloseKey(key);
  reg_.DeleteKey(kLM, "E");

  using F = fake::FakeRegistry;
  const auto log = reg_.Log();
  ASSERT_EQ(log.size(), 8u);
  const std::vector<F::Op> ops_in_order = {F::kOpCreateKey, F::kOpSetValue, F::kOpSetValue, F::kOpQueryValue,
                                           F::kOpSetValue,  F::kOpDeleteValue, F::kOpCloseKey, F::kOpDeleteKey};
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].op, ops_in_order[i]) << i;
    EXPECT_EQ(log[i].root, kLM) << i;
    EXPECT_EQ(log[i].path, "E") << i;
  }
  EXPECT_EQ(log[2].result, win_error::kAccessDenied);
  EXPECT_EQ(log[3].data, fake::RegSzBytes("1")) << "a query records what it read";

  const auto writes = reg_.Writes();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[1].name, "first");
  EXPECT_EQ(writes[1].data, fake::RegSzBytes("1"));
  EXPECT_EQ(writes[2].type, RegType::Dword);
  EXPECT_EQ(writes[2].data, fake::RegDwordBytes(13));

  EXPECT_EQ(ops.Entries(), (std::vector<std::string>{
                               "RegCreateKey HKEY_LOCAL_MACHINE\\E -> 0",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E first REG_SZ -> 0",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E refused REG_SZ -> 5",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E (default) REG_DWORD -> 0",
                               "RegDeleteValue HKEY_LOCAL_MACHINE\\E first -> 0",
                               "RegDeleteKey HKEY_LOCAL_MACHINE\\E -> 0",
                           }));
  reg_.AttachOperationLog(nullptr);
}

TEST_F(FakeRegistryTools, SeedAndInspectHelpersDecodeTheWindowsForms) {
  reg_.SeedString(kLM, "S", "", "기본값");
  reg_.SeedString(kLM, "S", "Path", "%SystemRoot%", RegType::ExpandSz);
  reg_.SeedDword(kLM, "S", "Max", 0xFFFFFFFF);
  reg_.Seed(kLM, "S", "Multi", RegValue{RegType::MultiSz, fake::RegMultiSzBytes({"{C18E2F7E}", "둘"})});
  EXPECT_EQ(reg_.GetString(kLM, "s", ""), "기본값");
  EXPECT_EQ(reg_.GetString(kLM, "S", "path"), "%SystemRoot%");
  EXPECT_EQ(reg_.GetString(kLM, "S", "Max"), std::nullopt) << "not a string";
  EXPECT_EQ(reg_.GetDword(kLM, "S", "MAX"), 0xFFFFFFFFu);
  EXPECT_EQ(reg_.GetMultiString(kLM, "S", "Multi"), (std::vector<std::string>{"{C18E2F7E}", "둘"}));
  EXPECT_EQ(reg_.GetValue(kLM, "S", "nope"), std::nullopt);
  // The multi-string of one item followed by one NUL: 6 bytes for "X".
  EXPECT_EQ(fake::RegMultiSzBytes({"X"}), (Bytes{'X', 0, 0, 0, 0, 0}));
  EXPECT_TRUE(reg_.Log().empty()) << "helpers are not calls of the program";

  const auto text = reg_.ExportText(kLM, "S");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("\"Max\"=dword:ffffffff\r\n"), std::string::npos) << *text;
  const auto file = reg_.ExportFile(kLM, "S");
  ASSERT_TRUE(file.has_value());
  fake::FakeRegistry other;
  EXPECT_TRUE(other.ImportFile(*file).ok());
  EXPECT_TRUE(other.store() == reg_.store());
  EXPECT_EQ(reg_.ExportFile(kLM, "Missing"), std::nullopt);
}

}  // namespace
}  // namespace nimbo
