// Windows' registry rules as one suite that every registry backend runs: the
// fake (tests), the persistent posix store and the real registry through the
// win32 backend. Each test binary instantiates it for its backends:
//
//   INSTANTIATE_TEST_SUITE_P(Backends, RegistryRules, ::testing::Values(Backend{...}), BackendName);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace nimbo::registry_contract {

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

// REG_SZ / REG_MULTI_SZ / REG_DWORD data as Windows stores them.
using platform::RegSzBytes;
inline Bytes RegMultiSzBytes(const std::vector<std::string>& strings) {
  std::u16string all;
  for (const std::string& s : strings) all += platform::Utf8ToUtf16(s) + u'\0';
  all += u'\0';
  return platform::Utf16ToBytes(all);
}
inline Bytes RegDwordBytes(std::uint32_t value) {
  return Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Tells the folders of test runs apart.
inline std::string UniqueTag() {
  return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

struct Backend {
  std::string name;
  std::function<std::unique_ptr<platform::Registry>(const fs::path& dir)> make;
  // Set when the system under the backend keeps names in an order of its
  // own (wine sorts values by name and compares key names in lower case):
  // the names are then checked without their order, and the note says why.
  std::string order_note = {};
};

class RegistryRules : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / ("nimbo-rules-" + UniqueTag() + "-" + name);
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
  // The names in creation order, or sorted on a backend with an order note.
  std::vector<std::string> InOrder(std::vector<std::string> names) {
    if (!GetParam().order_note.empty()) std::sort(names.begin(), names.end());
    return names;
  }
  static RegValue Sz(std::string_view text) { return RegValue{RegType::Sz, RegSzBytes(text)}; }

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
  std::vector<std::string> expected = {"10", "2", "A", "a1", "b", "C", "Zeta", "_under", "가나"};
  std::vector<std::string> seen = Subkeys(kCU, "Order");
  if (!GetParam().order_note.empty()) {
    std::cout << "order not checked: " << GetParam().order_note << "\n";
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(seen, expected);
}

TEST_P(RegistryRules, ValuesKeepCreationOrderAndTheirFirstName) {
  const Key key = Create(kCU, "Values");
  ASSERT_EQ(reg_->SetValue(key, "Zulu", RegType::Sz, RegSzBytes("1")), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "alpha", RegType::Dword, RegDwordBytes(2)), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "", RegType::Sz, RegSzBytes("기본")), win_error::kSuccess);
  // Overwriting under another case changes the data, not the name or position.
  ASSERT_EQ(reg_->SetValue(key, "ZULU", RegType::Binary, Bytes{9, 8}), win_error::kSuccess);
  EXPECT_EQ(InOrder(Values(key)), InOrder({"Zulu", "alpha", ""}));
  RegValue v;
  ASSERT_EQ(reg_->QueryValue(key, "zulu", v), win_error::kSuccess);
  EXPECT_EQ(v, (RegValue{RegType::Binary, Bytes{9, 8}}));
  ASSERT_EQ(reg_->QueryValue(key, "", v), win_error::kSuccess);
  EXPECT_EQ(v, Sz("기본"));
  // Deleting and re-adding moves a value to the end.
  ASSERT_EQ(reg_->DeleteValue(key, "ZULU"), win_error::kSuccess);
  ASSERT_EQ(reg_->SetValue(key, "zulu", RegType::Sz, RegSzBytes("3")), win_error::kSuccess);
  EXPECT_EQ(InOrder(Values(key)), InOrder({"alpha", "", "zulu"}));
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
      {RegType::MultiSz, RegMultiSzBytes({"가", "b"})},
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
  ASSERT_EQ(reg_->SetValue(old_key, "v", RegType::Sz, RegSzBytes("x")), win_error::kSuccess);
  ASSERT_EQ(reg_->DeleteKey(kLM, "Gone\\Soon"), win_error::kSuccess);
  const auto all_fail_deleted = [&](Key key, const std::string& when) {
    RegValue v;
    std::string name;
    EXPECT_EQ(reg_->QueryValue(key, "v", v), win_error::kKeyDeleted) << when;
    EXPECT_EQ(reg_->SetValue(key, "v", RegType::Sz, RegSzBytes("y")), win_error::kKeyDeleted) << when;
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
    EXPECT_EQ(reg_->SetValue(key, "x", RegType::Dword, RegDwordBytes(1)), c.set) << std::hex << c.access;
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

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

}  // namespace nimbo::registry_contract
