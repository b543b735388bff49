// The rules of where the engine goes: which render devices name it and which
// library it runs, read from the registry the program keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/device_inventory.h"
#include "eqengine/engine_contract.h"
#include "platform/fake/fake_registry.h"
#include "soundboost/engine_target.h"

namespace nimbo::soundboost {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;

// Every effect slot in these tests is a value named by this id, a comma and the slot number,
// stored under the key FxPath builds.
constexpr const char* kFx = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";
const std::string kPreMix(engine_contract::kPreMixClsid);
const std::string kPostMix(engine_contract::kPostMixClsid);

// Builds one render device's FxProperties key under the render key; the tests seed its effect
// slots there.
std::string FxPath(const std::string& device) { return std::string(audio::kRenderKey) + "\\" + device + "\\FxProperties"; }

TEST(EngineTarget, ADeviceNamesTheEngineByAnyOfItsEffectSlots) {
  struct Case {
    const char* slot;
    std::string clsid;
    bool names;
  };
  // The class id alone does not decide. The pre-mix id names the engine only in slot 1 and the
  // post-mix id only in slots 2 and 7. The further id here counts in slot 1, while the ids in
  // slots 0 and 2 do not.
  const Case cases[] = {
      {",1", kPreMix, true},
      {",2", kPostMix, true},
      {",7", kPostMix, true},
      {",1", "{eacd2258-fcac-4ff4-b36d-419e924a6d79}", true},
      {",2", "{62dc1a93-ae24-464c-a43e-452f824c4250}", false},
      {",0", "{DFF21CE1-F70F-11D0-B917-00A0C9223196}", false},
      {",6", kPreMix, false},
      {",1", kPostMix, false},
  };
  for (const Case& c : cases) {
    // A fresh registry for each row keeps one row's slot from making the next row pass.
    fake::FakeRegistry registry;
    registry.SeedString(RegRoot::LocalMachine, FxPath("{dev-a}"), std::string(kFx) + c.slot, c.clsid);
    EXPECT_EQ(DeviceNamesEngine(registry, "{dev-a}"), c.names) << c.slot << " " << c.clsid;
    // {dev-b} is never seeded and has no FxProperties key, so it must not name the engine whatever
    // the other device holds.
    EXPECT_FALSE(DeviceNamesEngine(registry, "{dev-b}"));
  }
}

// Gives each test its own temporary folder, with a library file both directly inside it and under
// a folder whose name has a space. The folder is removed afterwards.
class EngineLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name make the folder unique per run and per test, so files left
    // by another run cannot pass the existence checks.
    dir_ = fs::temp_directory_path() / ("nimbo-engine-target-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "with space");
    for (const fs::path& p : {dir_ / kName, dir_ / "with space" / kName}) std::ofstream(p) << "x";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static inline const std::string kName{engine_contract::kLibraryName};
  fs::path dir_;
};

TEST_F(EngineLibraries, TheClassRegistrationComesFirstThenInstallPathExistingAbsoluteFilesOnly) {
  struct Case {
    std::string server;   // the class's InprocServer32, "" for none
    std::string install;  // the engine key's InstallPath, "" for none
    std::vector<std::string> expected;
  };
  const std::string good = (dir_ / kName).string();
  const std::string spaced = (dir_ / "with space" / kName).string();
  // The class registration is tried first, then InstallPath joined with the library name. A
  // candidate is kept only as an absolute path to an existing file, so a missing file, a relative
  // path, a folder or a missing install folder each drop out.
  const std::vector<Case> cases = {
      {good, "", {good}},
      {"", dir_.string(), {good}},
      {spaced, dir_.string(), {spaced, good}},
      {(dir_ / "missing.so").string(), dir_.string(), {good}},
      {"relative/" + kName, "", {}},
      {dir_.string(), "", {}},  // a folder is not a library
      {"", (dir_ / "nowhere").string(), {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    fake::FakeRegistry registry;
    if (!c.server.empty()) {
      // The server path is the default, unnamed value of InprocServer32 under the pre-mix class
      // id.
      registry.SeedString(RegRoot::ClassesRoot, "CLSID\\" + kPreMix + "\\InprocServer32", "", c.server);
    }
    if (!c.install.empty()) {
      registry.SeedString(RegRoot::LocalMachine, std::string(engine_contract::kEngineKey), "InstallPath", c.install);
    }
    EXPECT_EQ(EngineLibraryCandidates(registry), c.expected) << c.server << " | " << c.install;
  }
}

TEST_F(EngineLibraries, TheTargetIsEveryDeviceThatNamesTheEngineWithTheLibrary) {
  fake::FakeRegistry registry;
  registry.SeedString(RegRoot::ClassesRoot, "CLSID\\" + kPreMix + "\\InprocServer32", "", (dir_ / kName).string());
  registry.SeedString(RegRoot::LocalMachine, FxPath("{dev-a}"), std::string(kFx) + ",1", kPreMix);
  registry.SeedString(RegRoot::LocalMachine, FxPath("{dev-b}"), std::string(kFx) + ",1", "{other}");
  registry.SeedString(RegRoot::LocalMachine, FxPath("{dev-c}"), std::string(kFx) + ",7", kPostMix);
  // {dev-d} exists under the render key but has no FxProperties, so it stays out of the target.
  registry.SeedDword(RegRoot::LocalMachine, std::string(audio::kRenderKey) + "\\{dev-d}", "DeviceState", 1);

  platform::EngineTarget target = EngineTargetFromRegistry(registry);
  // Sorted first, so the check does not depend on the order the devices are enumerated in.
  std::sort(target.devices.begin(), target.devices.end());
  EXPECT_EQ(target.devices, (std::vector<std::string>{"{dev-a}", "{dev-c}"}));
  EXPECT_EQ(target.libraries, std::vector<std::string>{(dir_ / kName).string()});

  // No device asks for the engine: nothing to run, whatever is installed.
  fake::FakeRegistry none;
  // The library is registered here, yet with no device naming the engine both lists come back
  // empty.
  none.SeedString(RegRoot::ClassesRoot, "CLSID\\" + kPreMix + "\\InprocServer32", "", (dir_ / kName).string());
  none.SeedString(RegRoot::LocalMachine, FxPath("{dev-b}"), std::string(kFx) + ",1", "{other}");
  const platform::EngineTarget empty = EngineTargetFromRegistry(none);
  EXPECT_TRUE(empty.devices.empty());
  EXPECT_TRUE(empty.libraries.empty());
}

}  // namespace
}  // namespace nimbo::soundboost
