// Windows' registry rules (registry_contract.h), checked on both backends
// that emulate them: the fake (tests) and the persistent posix store. Then the
// fake's own tools: faults, the operation log, seeding and inspection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "contract/registry_contract.h"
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
using registry_contract::Backend;
using registry_contract::RegistryRules;

// Runs every RegistryRules test once per backend. Each factory receives a folder: the fake ignores
// it, and the posix store keeps its registry.dat file there. BackendName turns each Backend into
// the instance's name.
INSTANTIATE_TEST_SUITE_P(
    Backends, RegistryRules,
    ::testing::Values(
        Backend{"fake", [](const fs::path&) { return std::make_unique<fake::FakeRegistry>(); }},
        Backend{"posix",
                [](const fs::path& dir) { return std::make_unique<posix::PosixRegistry>(dir / "registry.dat"); }}),
    registry_contract::BackendName);

// ------------------------------------------------------------------ the fake

class FakeRegistryTools : public ::testing::Test {
 protected:
  // Opens the key for setting values and, if that fails for any reason, tries to create it,
  // returning the first failing code; that is why a refused subtree reports its own code through
  // CreateKey. The key is closed whether or not SetValue succeeds, which keeps OpenHandleCount at
  // zero between calls.
  long Write(RegRoot root, std::string_view path, std::string_view name, std::string_view text) {
    Key key = 0;
    long rc = reg_.OpenKey(root, path, reg_access::kSetValue, key);
    if (rc != win_error::kSuccess) rc = reg_.CreateKey(root, path, key);
    if (rc != win_error::kSuccess) return rc;
    rc = reg_.SetValue(key, name, RegType::Sz, fake::RegSzBytes(text));
    reg_.CloseKey(key);
    return rc;
  }
  // gtest builds a new fixture, and so an empty registry, for each test.
  fake::FakeRegistry reg_;
};

TEST_F(FakeRegistryTools, RefusedWritesFailWithTheGivenCodeAndChangeNothing) {
  reg_.SeedString(kLM, "SOFTWARE\\Locked\\Inner", "v", "old");
  // The rule is given in lower case yet must match the mixed-case keys, and it covers every key
  // below the named one.
  reg_.RefuseWrites(kLM, "software\\locked", 1234);

  EXPECT_EQ(Write(kLM, "SOFTWARE\\Locked\\Inner", "v", "new"), 1234);
  EXPECT_EQ(reg_.GetString(kLM, "SOFTWARE\\Locked\\Inner", "v"), "old");
  Key key = 0;
  // Creating a new key under the refused one fails with the same code, and no key is left behind.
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

  // With the rule removed, the write that returned 1234 now succeeds.
  reg_.ClearFaults();
  EXPECT_EQ(Write(kLM, "SOFTWARE\\Locked\\Inner", "v", "new"), win_error::kSuccess);
}

TEST_F(FakeRegistryTools, ARefusedValueNameLeavesTheOtherValuesWritable) {
  // The name is refused in lower case, yet the write with the upper-case form fails, so value
  // names compare without regard to case. ValueNames then lists only the second name, so the
  // refused write stored nothing.
  reg_.RefuseValue(kLM, "FX", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1");
  EXPECT_EQ(Write(kLM, "FX", "{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},1", "x"), win_error::kAccessDenied);
  EXPECT_EQ(Write(kLM, "FX", "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2", "x"), win_error::kSuccess);
  EXPECT_EQ(reg_.ValueNames(kLM, "FX"), std::vector<std::string>{"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2"});
}

TEST_F(FakeRegistryTools, AFaultWithACountLapsesAfterFiring) {
  // The last two fields are the code to return, 21, and how many calls it fires for, 2: the first
  // two writes fail, and the third goes through and is stored.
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
  // Adding the 64-bit view flag to a write access does not get past the read-only mark.
  EXPECT_EQ(reg_.OpenKey(kLM, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Audio",
                         reg_access::kSetValue | reg_access::kWow64_64Key, key),
            win_error::kAccessDenied);
  // CreateKey on the existing read-only key is refused as well.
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
  // The refused opens left no handle, and each successful one was closed.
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
  // Eight entries, one per call, including the refused SetValue, the QueryValue and the CloseKey;
  // each carries the root and path of the key it used.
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

  // Writes keeps only the five successful changes (the eight calls minus the refused SetValue, the
  // query and the close), so index 1 is the value first and index 2 the default value.
  const auto writes = reg_.Writes();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[1].name, "first");
  EXPECT_EQ(writes[1].data, fake::RegSzBytes("1"));
  EXPECT_EQ(writes[2].type, RegType::Dword);
  EXPECT_EQ(writes[2].data, fake::RegDwordBytes(13));

  // The text log holds six lines: the query and the close are left out, the refused call stays
  // with its code 5, and an empty value name is shown as (default).
  EXPECT_EQ(ops.Entries(), (std::vector<std::string>{
                               "RegCreateKey HKEY_LOCAL_MACHINE\\E -> 0",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E first REG_SZ -> 0",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E refused REG_SZ -> 5",
                               "RegSetValue HKEY_LOCAL_MACHINE\\E (default) REG_DWORD -> 0",
                               "RegDeleteValue HKEY_LOCAL_MACHINE\\E first -> 0",
                               "RegDeleteKey HKEY_LOCAL_MACHINE\\E -> 0",
                           }));
  // ops is a local that is destroyed at the end of the test body, while reg_ is a fixture member
  // that lives on, so it is detached here.
  reg_.AttachOperationLog(nullptr);
}

TEST_F(FakeRegistryTools, SeedAndInspectHelpersDecodeTheWindowsForms) {
  // The empty name is the key's default value; non-ASCII text checks that the string bytes decode
  // back unchanged.
  reg_.SeedString(kLM, "S", "", "기본값");
  reg_.SeedString(kLM, "S", "Path", "%SystemRoot%", RegType::ExpandSz);
  reg_.SeedDword(kLM, "S", "Max", 0xFFFFFFFF);
  reg_.Seed(kLM, "S", "Multi", RegValue{RegType::MultiSz, fake::RegMultiSzBytes({"{C18E2F7E}", "둘"})});
  // The key path s and the value names path and MAX differ in case from how they were seeded, so
  // lookups ignore case; GetString reads REG_EXPAND_SZ as well as REG_SZ, but not a DWORD.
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
  // ExportText uses the .reg text layout, with CRLF line ends and a DWORD written as eight
  // lower-case hex digits.
  EXPECT_NE(text->find("\"Max\"=dword:ffffffff\r\n"), std::string::npos) << *text;
  const auto file = reg_.ExportFile(kLM, "S");
  ASSERT_TRUE(file.has_value());
  fake::FakeRegistry other;
  // Importing the exported file into an empty registry rebuilds a store equal to the original,
  // since S is the only key seeded.
  EXPECT_TRUE(other.ImportFile(*file).ok());
  EXPECT_TRUE(other.store() == reg_.store());
  // A key that does not exist exports as nullopt, not as an empty file.
  EXPECT_EQ(reg_.ExportFile(kLM, "Missing"), std::nullopt);
}

}  // namespace
}  // namespace nimbo
