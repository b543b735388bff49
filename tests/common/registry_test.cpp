// The registry writers and deleters (common/registry_edit.h) on the fake registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/registry_edit.h"
#include "support/fake_platform_test.h"

namespace nimbo::common {
namespace {

using fake::FakeRegistry;
using platform::Bytes;
using platform::RegRoot;
using platform::RegType;

constexpr RegRoot kHklm = RegRoot::LocalMachine;

// TearDown fails a test that leaves any key handle open, so every test here also checks that the
// helpers close what they open.
class RegistryHelpersTest : public nimbo::testing::FakePlatformTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(fake.registry.OpenHandleCount(), 0u) << "a key handle was left open";
    FakePlatformTest::TearDown();
  }
  FakeRegistry& reg() { return fake.registry; }
};

TEST_F(RegistryHelpersTest, WritersStoreWindowsBytesAndCreateMissingKeys) {
  const std::string key = "SOFTWARE\\Nimbo\\Deep\\Er";
  // The UTF-8 text is stored as UTF-16LE: three characters become three two-byte units, low byte
  // first, followed by a two-byte NUL, eight bytes in all.
  ASSERT_TRUE(RegWriteStr(kHklm, key, "Name", "\xEB\xB0\x9C\xEC\x86\x8C\xEB\xA6\xAC"));
  // An empty value name writes the key's default value.
  ASSERT_TRUE(RegWriteStr(kHklm, key, "", "default"));
  // A negative number is stored as a 32-bit two's complement DWORD: -2 is 0xFFFFFFFE, written low
  // byte first.
  ASSERT_TRUE(RegWriteInt(kHklm, key, "Count", -2));
  // The input already holds X and its NUL; the writer adds the list's closing NUL, so three UTF-16
  // units reach the registry.
  ASSERT_TRUE(RegWriteMultiStr(kHklm, key, "Clsid", std::string("X\0", 2)));

  const auto name = reg().GetValue(kHklm, key, "Name");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->type, RegType::Sz);
  EXPECT_EQ(name->data, (Bytes{0x1C, 0xBC, 0x8C, 0xC1, 0xAC, 0xB9, 0, 0}));  // 발소리 + NUL
  EXPECT_EQ(reg().GetString(kHklm, key, ""), "default");

  const auto count = reg().GetValue(kHklm, key, "Count");
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->type, RegType::Dword);
  EXPECT_EQ(count->data, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));

  const auto multi = reg().GetValue(kHklm, key, "Clsid");
  ASSERT_TRUE(multi.has_value());
  EXPECT_EQ(multi->type, RegType::MultiSz);
  EXPECT_EQ(multi->data, (Bytes{'X', 0, 0, 0, 0, 0}));  // X, NUL, NUL as UTF-16: 6 bytes
}

// On a key that exists, the first call is an open asking only for set-value access, and no create
// follows it.
TEST_F(RegistryHelpersTest, WritersOpenForSettingValuesFirst) {
  reg().SeedKey(kHklm, "SOFTWARE\\Nimbo");
  reg().ClearLog();
  ASSERT_TRUE(RegWriteStr(kHklm, "SOFTWARE\\Nimbo", "a", "b"));
  const auto log = reg().Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().op, FakeRegistry::kOpOpenKey);
  EXPECT_EQ(log.front().access, platform::reg_access::kSetValue);
  for (const auto& entry : log) EXPECT_NE(entry.op, FakeRegistry::kOpCreateKey);
}

TEST_F(RegistryHelpersTest, WritersReportRefusalsWithoutWriting) {
  reg().SeedKey(kHklm, "SOFTWARE\\Locked");
  reg().MakeReadOnly(kHklm, "SOFTWARE\\Locked");
  EXPECT_FALSE(RegWriteStr(kHklm, "SOFTWARE\\Locked", "a", "b"));
  EXPECT_FALSE(RegWriteInt(kHklm, "SOFTWARE\\Locked", "a", 1));
  EXPECT_FALSE(RegWriteMultiStr(kHklm, "SOFTWARE\\Locked", "a", std::string("X\0", 2)));
  // A refused write leaves no value behind in the key.
  EXPECT_TRUE(reg().ValueNames(kHklm, "SOFTWARE\\Locked").empty());

  reg().SeedKey(kHklm, "SOFTWARE\\Open");
  // Refusing one value name does not block another name in the same key.
  reg().RefuseValue(kHklm, "SOFTWARE\\Open", "guarded");
  EXPECT_FALSE(RegWriteStr(kHklm, "SOFTWARE\\Open", "guarded", "x"));
  EXPECT_TRUE(RegWriteStr(kHklm, "SOFTWARE\\Open", "free", "x"));
}

TEST_F(RegistryHelpersTest, DeleteKeyTreeNeverDeletesAKeyBelowARoot) {
  reg().SeedString(kHklm, "SOFTWARE\\Keep", "v", "x");
  reg().ClearLog();
  // A key directly under the root is refused before any registry call is made.
  EXPECT_FALSE(RegDeleteKeyTree(kHklm, "SOFTWARE", true));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Keep"));
  EXPECT_TRUE(reg().Log().empty());  // the registry is not even opened
}

TEST_F(RegistryHelpersTest, DeleteKeyTreeRecursiveRemovesTheWholeTree) {
  reg().SeedKey(kHklm, "SOFTWARE\\OtherEngine\\Child1\\Grandchild");
  reg().SeedString(kHklm, "SOFTWARE\\OtherEngine\\Child2", "v", "x");
  reg().SeedKey(kHklm, "SOFTWARE\\Sibling");
  EXPECT_TRUE(RegDeleteKeyTree(kHklm, "SOFTWARE\\OtherEngine", true));
  EXPECT_FALSE(reg().KeyExists(kHklm, "SOFTWARE\\OtherEngine"));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Sibling"));
  std::size_t deletes = 0;
  for (const auto& entry : reg().Writes()) deletes += entry.op == FakeRegistry::kOpDeleteKey ? 1 : 0;
  // Four deletes: Grandchild, Child1, Child2 and OtherEngine itself, each child before its parent;
  // Sibling stays.
  EXPECT_EQ(deletes, 4u);
}

TEST_F(RegistryHelpersTest, DeleteKeyTreeNonRecursiveLeavesAKeyWithSubkeys) {
  reg().SeedKey(kHklm, "SOFTWARE\\Parent\\Child");
  // Without recursion a key that has subkeys is refused and kept; once its child is gone the same
  // call succeeds.
  EXPECT_FALSE(RegDeleteKeyTree(kHklm, "SOFTWARE\\Parent", false));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Parent\\Child"));
  EXPECT_TRUE(RegDeleteKeyTree(kHklm, "SOFTWARE\\Parent\\Child", false));
  EXPECT_TRUE(RegDeleteKeyTree(kHklm, "SOFTWARE\\Parent", false));
  EXPECT_FALSE(reg().KeyExists(kHklm, "SOFTWARE\\Parent"));
}

TEST_F(RegistryHelpersTest, DeleteKeyTreeStopsAtAChildThatCannotBeDeleted) {
  reg().SeedKey(kHklm, "SOFTWARE\\Tree\\A");
  reg().SeedKey(kHklm, "SOFTWARE\\Tree\\B\\Inner");
  reg().SeedKey(kHklm, "SOFTWARE\\Tree\\C");
  FakeRegistry::Fault fault;
  fault.ops = FakeRegistry::kOpDeleteKey;
  fault.root = kHklm;
  fault.path = "SOFTWARE\\Tree\\B\\Inner";
  reg().AddFault(fault);
  // The walk goes through children in order: A is deleted, B cannot go while Inner stays, and the
  // walk stops there, so C and Tree remain and the call reports failure.
  EXPECT_FALSE(RegDeleteKeyTree(kHklm, "SOFTWARE\\Tree", true));
  EXPECT_FALSE(reg().KeyExists(kHklm, "SOFTWARE\\Tree\\A"));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Tree\\B\\Inner"));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Tree\\C"));  // later siblings stay
  // A key that does not exist reports failure rather than success.
  EXPECT_FALSE(RegDeleteKeyTree(kHklm, "SOFTWARE\\Missing", true));
}

TEST_F(RegistryHelpersTest, ValueDeletersAndKeyExists) {
  reg().SeedString(kHklm, "SOFTWARE\\Nimbo", "a", "1");
  reg().SeedString(kHklm, "SOFTWARE\\Nimbo", "b", "2");

  // RegDeleteValueDirect opens the key without creating it, so a missing value or key gives false
  // and nothing new appears.
  EXPECT_TRUE(RegDeleteValueDirect(kHklm, "SOFTWARE\\Nimbo", "a"));
  EXPECT_FALSE(RegDeleteValueDirect(kHklm, "SOFTWARE\\Nimbo", "a"));
  EXPECT_FALSE(RegDeleteValueDirect(kHklm, "SOFTWARE\\Absent", "a"));
  EXPECT_FALSE(reg().KeyExists(kHklm, "SOFTWARE\\Absent"));  // nothing created

  // DeleteRegistryValue creates the key on its way, so on a missing key it reports false yet
  // leaves an empty key behind.
  EXPECT_TRUE(DeleteRegistryValue(kHklm, "SOFTWARE\\Nimbo", "b"));
  EXPECT_FALSE(DeleteRegistryValue(kHklm, "SOFTWARE\\Nimbo", "b"));
  EXPECT_FALSE(DeleteRegistryValue(kHklm, "SOFTWARE\\Gone", "b"));
  EXPECT_TRUE(reg().KeyExists(kHklm, "SOFTWARE\\Gone"));  // left behind, empty
  EXPECT_TRUE(reg().ValueNames(kHklm, "SOFTWARE\\Gone").empty());

  // RegKeyExists opens the key for writing, so existence here means writable access.
  EXPECT_TRUE(RegKeyExists(kHklm, "SOFTWARE\\Nimbo"));
  EXPECT_FALSE(RegKeyExists(kHklm, "SOFTWARE\\Nowhere"));
  reg().MakeReadOnly(kHklm, "SOFTWARE\\Nimbo");
  EXPECT_FALSE(RegKeyExists(kHklm, "SOFTWARE\\Nimbo"));  // cannot be opened for writing
}

}  // namespace
}  // namespace nimbo::common
