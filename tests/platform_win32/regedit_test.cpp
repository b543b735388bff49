// The render-device key written through the win32 backend, exported and
// imported again by the system's own registry editor (wine's regedit.exe in
// the Windows build) with the command lines the program uses: every key,
// value name, type and byte comes back.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "platform/text.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_shell.h"
#include "platform/win32/win32_util.h"
#include "support/registry_seed.h"
#include "win32_test_support.h"

namespace nimbo::win32 {
namespace {

using platform::Bytes;
using platform::RegRoot;
using platform::RegType;
using platform::Registry;
namespace win_error = platform::win_error;

constexpr char kRenderKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

Bytes RegSzBytes(std::string_view text) { return platform::Utf16ToBytes(platform::Utf8ToUtf16(text) + u'\0'); }
Bytes RegMultiSzBytes(const std::vector<std::string>& strings) {
  std::u16string all;
  for (const std::string& s : strings) all += platform::Utf8ToUtf16(s) + u'\0';
  return platform::Utf16ToBytes(all + u'\0');
}
Bytes RegDwordBytes(std::uint32_t value) {
  return Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

using test::NullDebug;

// Every key below path with its values: name -> (type, bytes).
using Snapshot = std::map<std::string, std::map<std::string, std::pair<RegType, Bytes>>>;

void Take(Registry& registry, const std::string& path, Snapshot& snapshot) {
  Registry::Key key = 0;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, path, platform::reg_access::kRead, key), win_error::kSuccess)
      << path;
  auto& values = snapshot[platform::AsciiLower(path)];
  std::string name;
  for (std::uint32_t i = 0; registry.EnumValue(key, i, name) == win_error::kSuccess; ++i) {
    platform::RegValue value;
    ASSERT_EQ(registry.QueryValue(key, name, value), win_error::kSuccess) << path << " " << name;
    values[name] = {value.type, value.data};
  }
  std::vector<std::string> children;
  for (std::uint32_t i = 0; registry.EnumKey(key, i, name) == win_error::kSuccess; ++i) children.push_back(name);
  registry.CloseKey(key);
  for (const std::string& child : children) Take(registry, path + "\\" + child, snapshot);
}

void DeleteTree(Registry& registry, const std::string& path) {
  Registry::Key key = 0;
  if (registry.OpenKey(RegRoot::LocalMachine, path, platform::reg_access::kAllAccess, key) != win_error::kSuccess) {
    return;
  }
  std::string child;
  std::vector<std::string> children;
  for (std::uint32_t i = 0; registry.EnumKey(key, i, child) == win_error::kSuccess; ++i) children.push_back(child);
  registry.CloseKey(key);
  for (const std::string& name : children) DeleteTree(registry, path + "\\" + name);
  registry.DeleteKey(RegRoot::LocalMachine, path);
}

void Set(Registry& registry, const std::string& path, const std::string& name, RegType type, const Bytes& data) {
  EXPECT_TRUE(testing::SeedValue(registry, RegRoot::LocalMachine, path, name, type, data)) << path << " " << name;
}

TEST(Win32RegeditTest, TheRenderKeyComesBackByteForByteAfterExportAndSilentImport) {
  Win32Registry registry;
  NullDebug debug;
  Win32Shell shell(debug);
  test::TempDir dir;
  const std::string device = std::string(kRenderKey) + "\\{5f3c1e2a-0b7d-4c11-9a3e-7e0d4b2c9f01}";
  DeleteTree(registry, device);
  // A render device as the audio system and the engine installation write it.
  const std::string fx = device + "\\FxProperties";
  const std::string properties = device + "\\Properties";
  Set(registry, device, "DeviceState", RegType::Dword, RegDwordBytes(1));
  Set(registry, properties, "{a45c254e-df1c-4efd-8020-67d146a850e0},2", RegType::Sz,
      RegSzBytes("스피커 (Nimbo Test Audio)"));
  Set(registry, properties, "{b3f8fa53-0004-438e-9003-51a46e139bfc},6", RegType::Sz,
      RegSzBytes("Nimbo Test Audio"));
  Set(registry, fx, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", RegType::Sz,
      RegSzBytes("{62dc1a93-ae24-464c-a43e-452f824c4250}"));
  Set(registry, fx, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},3", RegType::Binary,
      Bytes{0x41, 0x00, 0x00, 0x00, 0xff, 0x10, 0x00, 0x7f});
  Set(registry, fx, "{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5", RegType::Dword, RegDwordBytes(0));
  Set(registry, fx, "Nimbo.Multi", RegType::MultiSz, RegMultiSzBytes({"가", "b c", "d"}));
  Set(registry, fx, "Nimbo.Expand", RegType::ExpandSz, RegSzBytes("%SystemRoot%\\system32"));
  Set(registry, fx, "Nimbo.Qword", RegType::Qword, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Set(registry, fx, "Nimbo.Empty", RegType::Binary, Bytes{});
  Set(registry, fx, "Nimbo \"quoted\" \\ name", RegType::Sz, RegSzBytes("back\\slash \"q\""));

  Snapshot before;
  Take(registry, kRenderKey, before);
  ASSERT_TRUE(before.count(platform::AsciiLower(fx)));

  const std::filesystem::path backup = dir.path() / "Audio_Render.Reg";
  const std::string key_text = std::string("HKEY_LOCAL_MACHINE\\") + kRenderKey;
  std::uint32_t code = 99;
  ASSERT_TRUE(shell.ExportRegistryKey(backup, key_text, code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(std::filesystem::exists(backup));

  // What the engine installation changes, and more: values changed, added
  // and removed, a key removed.
  Set(registry, fx, "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1", RegType::Sz, RegSzBytes("other"));
  Set(registry, fx, "Nimbo.Qword", RegType::Dword, RegDwordBytes(3));
  DeleteTree(registry, properties);
  Registry::Key key = 0;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, fx, platform::reg_access::kAllAccess, key), win_error::kSuccess);
  EXPECT_EQ(registry.DeleteValue(key, "Nimbo.Multi"), win_error::kSuccess);
  registry.CloseKey(key);
  Snapshot changed;
  Take(registry, kRenderKey, changed);
  ASSERT_NE(changed, before);

  code = 99;
  ASSERT_TRUE(shell.ImportRegistryFile(backup, code));
  EXPECT_EQ(code, 0u);
  Snapshot after;
  Take(registry, kRenderKey, after);
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [path, values] : before) {
    ASSERT_TRUE(after.count(path)) << path;
    for (const auto& [name, value] : values) {
      ASSERT_TRUE(after[path].count(name)) << path << " : " << name;
      EXPECT_EQ(static_cast<std::uint32_t>(after[path][name].first), static_cast<std::uint32_t>(value.first))
          << path << " : " << name;
      EXPECT_EQ(after[path][name].second, value.second) << path << " : " << name;
    }
    EXPECT_EQ(after[path].size(), values.size()) << path;
  }
  DeleteTree(registry, device);
}

}  // namespace
}  // namespace nimbo::win32
