// The registry rules on the real registry (wine's in the Windows build, kept
// in the wine prefix), through the win32 backend. Each test works below a
// key of its own, so the real keys of the machine are never in the way:
// every root of the suite is a subkey of that key.
#include <gtest/gtest.h>

#include "contract/registry_contract.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_util.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::Registry;
namespace win_error = platform::win_error;

// The win32 registry with each root moved below
// HKCU\Software\NimboTests\<run>\<root>. Handles and results pass unchanged.
class SandboxedRegistry final : public Registry {
 public:
  SandboxedRegistry() {
    base_ = "Software\\NimboTests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
            registry_contract::UniqueTag();
  }
  ~SandboxedRegistry() override { DeleteTree(base_); }

  long OpenKey(RegRoot root, std::string_view path, std::uint32_t access, Key& key) override {
    return real_.OpenKey(RegRoot::CurrentUser, Map(root, path), access, key);
  }
  long CreateKey(RegRoot root, std::string_view path, Key& key, bool* created) override {
    return real_.CreateKey(RegRoot::CurrentUser, Map(root, path), key, created);
  }
  long CloseKey(Key key) override { return real_.CloseKey(key); }
  long SetValue(Key key, std::string_view name, platform::RegType type, const platform::Bytes& data) override {
    return real_.SetValue(key, name, type, data);
  }
  long QueryValue(Key key, std::string_view name, platform::RegValue& value) override {
    return real_.QueryValue(key, name, value);
  }
  long DeleteValue(Key key, std::string_view name) override { return real_.DeleteValue(key, name); }
  long EnumKey(Key key, std::uint32_t index, std::string& name) override { return real_.EnumKey(key, index, name); }
  long EnumValue(Key key, std::uint32_t index, std::string& name) override {
    return real_.EnumValue(key, index, name);
  }
  long DeleteKey(RegRoot root, std::string_view path) override {
    // The root itself: what the backend answers for a real root.
    if (path.empty() || path == "\\") return real_.DeleteKey(root, path);
    return real_.DeleteKey(RegRoot::CurrentUser, Map(root, path));
  }

 private:
  std::string Map(RegRoot root, std::string_view path) {
    std::string mapped = base_ + "\\" + std::string(platform::RegRootName(root));
    // Made on first use, so that an empty root opens.
    Key key = 0;
    if (real_.CreateKey(RegRoot::CurrentUser, mapped, key) == win_error::kSuccess) real_.CloseKey(key);
    if (!path.empty()) mapped += "\\" + std::string(path);
    return mapped;
  }
  void DeleteTree(const std::string& path) {
    Key key = 0;
    if (real_.OpenKey(RegRoot::CurrentUser, path, platform::reg_access::kAllAccess, key) == win_error::kSuccess) {
      std::string child;
      while (real_.EnumKey(key, 0, child) == win_error::kSuccess) {
        const std::string before = child;
        DeleteTree(path + "\\" + child);
        if (real_.EnumKey(key, 0, child) == win_error::kSuccess && child == before) break;
      }
      real_.CloseKey(key);
    }
    real_.DeleteKey(RegRoot::CurrentUser, path);
  }

  Win32Registry real_;
  std::string base_;
};

using registry_contract::Backend;
using registry_contract::RegistryRules;

std::string OrderNote() {
  const std::string wine = test::WineVersion();
  return wine.empty() ? std::string()
                      : "wine " + wine + " sorts values by name and key names in lower case; Windows keeps values "
                                         "in creation order and sorts key names in upper case";
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryRules,
                         ::testing::Values(Backend{"win32",
                                                   [](const fs::path&) { return std::make_unique<SandboxedRegistry>(); },
                                                   OrderNote()}),
                         registry_contract::BackendName);

TEST(Win32RegistryTest, KeysLandInTheSixtyFourBitView) {
  Win32Registry registry;
  const std::string path = "SOFTWARE\\NimboTests\\View" + std::to_string(::GetCurrentProcessId());
  Registry::Key key = 0;
  ASSERT_EQ(registry.CreateKey(RegRoot::LocalMachine, path, key), win_error::kSuccess);
  ASSERT_EQ(registry.SetValue(key, "v", platform::RegType::Dword, registry_contract::RegDwordBytes(7)),
            win_error::kSuccess);
  registry.CloseKey(key);
  // Read straight from the 64-bit view with the system call itself.
  HKEY raw = nullptr;
  const std::wstring wide = Wide(path);
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &raw), ERROR_SUCCESS);
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(::RegQueryValueExW(raw, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  ::RegCloseKey(raw);
  EXPECT_EQ(registry.DeleteKey(RegRoot::LocalMachine, path), win_error::kSuccess);
  EXPECT_EQ(registry.DeleteKey(RegRoot::LocalMachine, "SOFTWARE\\NimboTests"), win_error::kSuccess);
}

}  // namespace
}  // namespace nimbo::win32
