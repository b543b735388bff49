// The registry's render-device inventory and the per-device installation of
// the engine's effects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/device_inventory.h"
#include "common/json.h"
#include "support/fake_platform_test.h"
#include "support/render_devices.h"

namespace nimbo::audio {
namespace {

using platform::RegRoot;
using Reg = fake::FakeRegistry;

// Drives ListRenderDevices, InstallDeviceEffects and RegisterEffectClasses against a fake registry
// that each test seeds. List() runs the inventory into a fresh object's "list" array, and Ids()
// reduces each entry to its device id. AddDevice and AddFx seed the keys a complete device needs,
// so each test states only what it changes. The inventory tests pin which devices pass (exact
// state values, an exactly named Properties key, typed values), which members each entry gets and
// in what order, and that reads stay read-only in the right registry view. The installation tests
// pin what is written per device and machine-wide.
constexpr const char* kRender = nimbo::testing::kRenderDevicesKey;
// Value names under a device's Properties key. The tests seed them directly to give a name or the
// volume a wrong type, or to remove it.
constexpr const char* kDesc = "{a45c254e-df1c-4efd-8020-67d146a850e0},2";
constexpr const char* kMaxVol = "{9a82a7db-3ebb-41b4-83ba-18b7311718fc},1";

class InventoryTest : public nimbo::testing::FakePlatformTest {
 protected:
  // Full path of a device's key below the render base, as the fake registry stores it.
  std::string Key(const std::string& device) const { return std::string(kRender) + "\\" + device; }

  // A complete device: state, Properties with both names and the volume.
  void AddDevice(const std::string& device, std::uint32_t state, const std::string& name = "Speakers") {
    nimbo::testing::SeedRenderDevice(fake.registry, device, state, name, "USB Audio");
  }
  void AddFx(const std::string& device, const std::string& pre, const std::string& post) {
    // The pre-mix value becomes the entry's lfx_apo and the post-mix value its gfx_apo, as the
    // expected JSON below shows.
    fake.registry.SeedString(RegRoot::LocalMachine, Key(device) + "\\FxProperties", kFxPreMix, pre);
    fake.registry.SeedString(RegRoot::LocalMachine, Key(device) + "\\FxProperties", kFxPostMix, post);
  }

  std::vector<json::Value> List() {
    json::Value root = json::Value::MakeObject();
    root.Set("list", json::Value::MakeArray());
    // ListRenderDevices appends to root's existing "list" array, so the array has to be made
    // first. "Render" becomes each entry's type.
    ListRenderDevices("Render", kRender, root);
    return root.Find("list")->Items();
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const json::Value& entry : List()) ids.push_back(entry.GetString("deviceid"));
    return ids;
  }
};

TEST_F(InventoryTest, AnEmptyOrMissingBaseKeyGivesAnEmptyList) {
  EXPECT_TRUE(List().empty());
  fake.registry.SeedKey(RegRoot::LocalMachine, kRender);
  EXPECT_TRUE(List().empty());
}

TEST_F(InventoryTest, OnlyActiveAndUnpluggedDevicesAreReported) {
  // Only DWORD states 1 and 8 pass, and each is compared whole. 9 and 0x10000001 both have the low
  // bit set yet are dropped, so the state is not read as a bit mask.
  const std::pair<const char*, std::uint32_t> states[] = {
      {"{A1}", 1}, {"{B2}", 2}, {"{C4}", 4}, {"{D8}", 8}, {"{E0}", 0x10000001}, {"{F9}", 9}};
  for (const auto& [id, state] : states) AddDevice(id, state);
  AddDevice("{G-string}", 1);
  // The same state seeded as a string instead of a DWORD is dropped, because the value's type is
  // checked too.
  fake.registry.SeedString(RegRoot::LocalMachine, Key("{G-string}"), "DeviceState", "1");
  EXPECT_EQ(Ids(), (std::vector<std::string>{"{A1}", "{D8}"}));
}

TEST_F(InventoryTest, AnEntryCarriesTheDevicesValuesInRegistryOrder) {
  AddDevice("{B}", 1, "Headphones");
  // {A} is seeded after {B} yet comes first, because entries follow the registry's subkey
  // enumeration rather than seeding order. The Korean name comes back in the entry and in the
  // debug line as given.
  AddDevice("{A}", 8, "스피커");
  AddFx("{A}", "{PRE}", "{POST}");
  const std::vector<json::Value> list = List();
  ASSERT_EQ(list.size(), 2u);
  // Members are fixed in this order: type, max_volume, name, desc, deviceid. lfx_apo and gfx_apo
  // follow only when FxProperties holds them, so {B} has neither.
  EXPECT_EQ(list[0].Compact(),
            R"({"type":"Render","max_volume":100,"name":"스피커","desc":"USB Audio","deviceid":"{A}",)"
            R"("lfx_apo":"{PRE}","gfx_apo":"{POST}"})");
  EXPECT_EQ(list[1].Compact(),
            R"({"type":"Render","max_volume":100,"name":"Headphones","desc":"USB Audio","deviceid":"{B}"})");
  // Each visited subkey and each entry go to the debugger output.
  EXPECT_EQ(fake.debug.Count(Key("{A}") + "\\FxProperties"), 1u);
  EXPECT_EQ(fake.debug.Count(Key("{A}") + "\\Properties"), 1u);
  EXPECT_EQ(fake.debug.Count("Render, 100, 스피커 : USB Audio"), 1u);
}

TEST_F(InventoryTest, EffectClassesDoNotCarryOverToTheNextDevice) {
  AddDevice("{A}", 1);
  AddFx("{A}", "{PRE}", "{POST}");
  AddDevice("{B}", 1);
  // Empty effect strings count as absent, so {B} gets no effect members. {C}, which has no
  // FxProperties key at all, does not inherit {A}'s classes either.
  AddFx("{B}", "", "");
  AddDevice("{C}", 1);
  const std::vector<json::Value> list = List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_NE(list[0].Find("lfx_apo"), nullptr);
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_EQ(list[i].Find("lfx_apo"), nullptr) << i;
    EXPECT_EQ(list[i].Find("gfx_apo"), nullptr) << i;
  }
}

TEST_F(InventoryTest, ADeviceWithoutItsPropertiesKeyGetsNoEntry) {
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{A}"), "DeviceState", 1);
  AddFx("{A}", "{PRE}", "{POST}");
  // Names compare exactly: "PROPERTIES" is not the Properties key.
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{B}"), "DeviceState", 1);
  // A key spelled in different case does not count as Properties. The FxProperties on {A} alone is
  // not enough for an entry either.
  fake.registry.SeedString(RegRoot::LocalMachine, Key("{B}") + "\\PROPERTIES", kDesc, "Upper");
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{C}"), "DeviceState", 1);  // no subkey at all
  EXPECT_TRUE(List().empty());
}

TEST_F(InventoryTest, AMissingVolumeIsReportedButTheEntryStays) {
  AddDevice("{A}", 1);
  // With only the volume removed, the entry stays with max_volume 0, and a line containing
  // Get_Sound_RegData reaches the debug output.
  fake.registry.store().Find(RegRoot::LocalMachine, Key("{A}") + "\\Properties")->DeleteValue(kMaxVol);
  const std::vector<json::Value> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].GetInteger("max_volume"), 0);
  EXPECT_EQ(list[0].GetString("name"), "Speakers");
  bool reported = false;
  for (const std::string& line : fake.debug.Lines()) reported |= line.find(" : Get_Sound_RegData : ") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(InventoryTest, ANameOfAnotherTypeDropsTheEntryAndMissingNamesReadEmpty) {
  AddDevice("{A}", 1);
  // {A}'s description turned into a DWORD drops {A} entirely. {B}, which has no name values, reads
  // both as empty strings, and its volume 0xFFFFFFFF comes back as -1, read as a signed 32-bit
  // value.
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{A}") + "\\Properties", kDesc, 7);
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{B}"), "DeviceState", 1);
  fake.registry.SeedDword(RegRoot::LocalMachine, Key("{B}") + "\\Properties", kMaxVol, 0xFFFFFFFF);
  const std::vector<json::Value> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Compact(),
            R"({"type":"Render","max_volume":-1,"name":"","desc":"","deviceid":"{B}"})");
}

TEST_F(InventoryTest, ReadsUseThe64BitViewOnlyOnA64BitSystem) {
  AddDevice("{A}", 1);
  for (const bool win64 : {true, false}) {
    // Both views are checked in one test. The log is cleared on each round, so each pass checks
    // only its own opens.
    fake.system.SetWin64(win64);
    fake.registry.ClearLog();
    List();
    bool any_open = false;
    for (const Reg::LoggedOp& op : fake.registry.Log()) {
      if (op.op != Reg::kOpOpenKey) continue;
      any_open = true;
      EXPECT_EQ((op.access & platform::reg_access::kWow64_64Key) != 0, win64) << op.path;
      // No open may ask for write access, and every handle opened is closed by the end (open count
      // 0).
      EXPECT_EQ(op.access & platform::reg_access::kSetValue, 0u) << "read-only: " << op.path;
    }
    EXPECT_TRUE(any_open);
    EXPECT_EQ(fake.registry.OpenHandleCount(), 0u);
  }
}

// --- InstallDeviceEffects / RegisterEffectClasses ------------------------------------------------

std::string Fx(const std::string& d) { return std::string(kRender) + "\\" + d + "\\FxProperties"; }
// Path of the per-device record that the installation writes beside the device's FxProperties.
std::string Child(const std::string& d) { return "SOFTWARE\\MivexEqualizer\\Child APOs\\" + d; }

TEST_F(InventoryTest, InstallWritesTheEffectsTheRecordAndTheClassRegistration) {
  InstallDeviceEffects("{A}");
  const auto hklm = RegRoot::LocalMachine;
  EXPECT_EQ(fake.registry.GetString(hklm, Fx("{A}"), kFxPreMix), std::string(kPreMixClsid));
  EXPECT_EQ(fake.registry.GetString(hklm, Fx("{A}"), kFxAssociation), "{DFF21CE1-F70F-11D0-B917-00A0C9223196}");
  EXPECT_EQ(fake.registry.GetString(hklm, Fx("{A}"), kFxPostMix), std::string(kPostMixClsid));
  EXPECT_EQ(fake.registry.GetString(hklm, Fx("{A}"), kFxEndpoint), std::string(kPostMixClsid));
  // REG_MULTI_SZ: the one mode, its NUL and the list's closing NUL.
  const auto modes = fake.registry.GetValue(hklm, Fx("{A}"), kMfxModes);
  ASSERT_TRUE(modes.has_value());
  EXPECT_EQ(modes->type, platform::RegType::MultiSz);
  EXPECT_EQ(modes->data, fake::RegMultiSzBytes({"{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}"}));
  // The record holds exactly these nine value names: five property values and four named ones.
  EXPECT_EQ(fake.registry.ValueNames(hklm, Child("{A}")),
            (std::vector<std::string>{"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1",
                                      "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2",
                                      "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5",
                                      "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6",
                                      "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},7", "AllowSilentBufferModification",
                                      "PostMixChild", "PreMixChild", "Version"}));
  EXPECT_EQ(fake.registry.GetString(hklm, Child("{A}"), "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5"), "!VALUE");
  // The class registration goes both to ClassesRoot and to LocalMachine's SOFTWARE\Classes; one
  // value from each is checked.
  EXPECT_EQ(fake.registry.GetDword(RegRoot::ClassesRoot,
                                   "AudioEngine\\AudioProcessingObjects\\" + std::string(kPostMixClsid), "Flags"),
            13u);
  EXPECT_EQ(fake.registry.GetString(hklm,
                                    "SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\" +
                                        std::string(kPreMixClsid),
                                    "APOInterface0"),
            "{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}");
}

TEST_F(InventoryTest, OnWindows7OnlyTheThreeMixValuesAreWritten) {
  // On OS version 6.1, FxProperties gets only the pre-mix, association and post-mix values, in
  // that order. The per-device record is still written.
  fake.system.SetOsVersion(6, 1);
  InstallDeviceEffects("{A}");
  EXPECT_EQ(fake.registry.ValueNames(RegRoot::LocalMachine, Fx("{A}")),
            (std::vector<std::string>{std::string(kFxPreMix), std::string(kFxAssociation), std::string(kFxPostMix)}));
  EXPECT_TRUE(fake.registry.KeyExists(RegRoot::LocalMachine, Child("{A}")));
}

TEST_F(InventoryTest, AProtectedDeviceKeyGetsNoRecordButTheRestIsStillTried) {
  fake.registry.SeedKey(RegRoot::LocalMachine, Fx("{A}"));
  // The key exists but refuses every write. All eight value writes are still attempted in this
  // order, the record is skipped, and the class registration still happens.
  fake.registry.RefuseWrites(RegRoot::LocalMachine, Fx("{A}"));
  InstallDeviceEffects("{A}");
  EXPECT_FALSE(fake.registry.KeyExists(RegRoot::LocalMachine, Child("{A}")));
  std::vector<std::string> tried;
  for (const Reg::LoggedOp& op : fake.registry.Log()) {
    if (op.op == Reg::kOpSetValue && op.path == Fx("{A}")) tried.push_back(op.name);
  }
  EXPECT_EQ(tried, (std::vector<std::string>{std::string(kFxPreMix), std::string(kFxAssociation),
                                             std::string(kFxPostMix), std::string(kFxMode),
                                             std::string(kFxEndpoint), std::string(kSfxModes),
                                             std::string(kMfxModes), std::string(kEfxModes)}));
  EXPECT_TRUE(fake.registry.KeyExists(RegRoot::ClassesRoot,
                                      "AudioEngine\\AudioProcessingObjects\\" + std::string(kPreMixClsid)));
}

TEST_F(InventoryTest, UnregisteringDeletesTheFourKeysAndAMissingKeyIsNoError) {
  // Register, then unregister: both classes disappear from both roots, four keys in all.
  // Unregistering again with nothing left must not throw.
  RegisterEffectClasses(true);
  RegisterEffectClasses(false);
  for (const auto& [root, prefix] :
       {std::pair{RegRoot::ClassesRoot, std::string("AudioEngine\\AudioProcessingObjects\\")},
        std::pair{RegRoot::LocalMachine, std::string("SOFTWARE\\Classes\\AudioEngine\\AudioProcessingObjects\\")}}) {
    EXPECT_FALSE(fake.registry.KeyExists(root, prefix + std::string(kPreMixClsid)));
    EXPECT_FALSE(fake.registry.KeyExists(root, prefix + std::string(kPostMixClsid)));
  }
  EXPECT_NO_THROW(RegisterEffectClasses(false));
}

}  // namespace
}  // namespace nimbo::audio
