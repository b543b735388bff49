// The engine library as the launcher and the audio path see it: its class
// registration, the built MivexEqualizer library loaded and called like an
// in-process server, its C interface, and the EQ archive that carries it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "eq_test_util.h"
#include "eqengine/nimbo_eq.h"
#include "eqengine/registration.h"
#include "platform/fake/fake_registry.h"
#include "platform/posix/posix_payloads.h"
#include "platform/posix/posix_registry.h"
#include "platform/posix/posix_system.h"
#include "platform/text.h"
#include "support/files.h"

namespace nimbo::eqengine {
namespace {

using platform::RegRoot;
namespace fs = std::filesystem;
using ::nimbo::testing::ReadWholeFile;

constexpr std::string_view kPostKey = "CLSID\\{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
constexpr std::string_view kPreKey = "CLSID\\{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";

std::string Server(std::string_view key) { return std::string(key) + "\\InprocServer32"; }

fs::path BinDir() { return test::BinDir(); }

TEST(EqRegistration, WritesBothClassesAndKeepsTheLauncherValues) {
  fake::FakeRegistry registry;
  registry.SeedString(RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", "ConfigPath", "/opt/nimbo/eq_data/config");
  ASSERT_EQ(RegisterEngineClasses(registry, "/opt/nimbo/MivexEqualizer.so"), platform::hresult::kOk);
  for (const auto& [key, name] : {std::pair{kPostKey, kPostMixClassName}, std::pair{kPreKey, kPreMixClassName}}) {
    EXPECT_EQ(registry.GetString(RegRoot::ClassesRoot, key, ""), std::string(name));
    EXPECT_EQ(registry.GetString(RegRoot::ClassesRoot, Server(key), ""), "/opt/nimbo/MivexEqualizer.so");
    EXPECT_EQ(registry.GetString(RegRoot::ClassesRoot, Server(key), "ThreadingModel"), "Both");
  }
  // The post-mix class is written first, as the launcher does it.
  const auto writes = registry.Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front().path, kPostKey);
  EXPECT_TRUE(registry.KeyExists(RegRoot::LocalMachine, kChildApoKey));
  EXPECT_EQ(registry.GetString(RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", "ConfigPath"),
            "/opt/nimbo/eq_data/config");

  // Unregistering removes both trees, subkeys included, and is repeatable.
  registry.SeedKey(RegRoot::ClassesRoot, std::string(kPreKey) + "\\Extra\\Deeper");
  EXPECT_EQ(UnregisterEngineClasses(registry), platform::hresult::kOk);
  EXPECT_FALSE(registry.KeyExists(RegRoot::ClassesRoot, kPostKey));
  EXPECT_FALSE(registry.KeyExists(RegRoot::ClassesRoot, kPreKey));
  EXPECT_EQ(UnregisterEngineClasses(registry), platform::hresult::kOk);
  // The engine key is the launcher's to remove.
  EXPECT_TRUE(registry.KeyExists(RegRoot::LocalMachine, kChildApoKey));
}

TEST(EqRegistration, ARefusedWriteOrDeleteIsReportedAsAFailure) {
  fake::FakeRegistry registry;
  registry.RefuseWrites(RegRoot::ClassesRoot, Server(kPreKey));
  EXPECT_EQ(RegisterEngineClasses(registry, "/x/MivexEqualizer.so"), kSelfRegErrorClass);
  registry.ClearFaults();
  ASSERT_EQ(RegisterEngineClasses(registry, "/x/MivexEqualizer.so"), platform::hresult::kOk);
  registry.RefuseWrites(RegRoot::ClassesRoot, kPostKey);
  EXPECT_EQ(UnregisterEngineClasses(registry), kSelfRegErrorClass);
  // The other class is still removed.
  EXPECT_FALSE(registry.KeyExists(RegRoot::ClassesRoot, kPreKey));
}

class EqLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library opens the emulated registry named by NIMBO_REGISTRY, like
    // every process of the launcher does.
    store_ = folder_.path() / "registry.dat";
    ::setenv("NIMBO_REGISTRY", store_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("NIMBO_REGISTRY"); }

  test::TempFolder folder_;
  fs::path store_;
};

TEST_F(EqLibraryTest, TheBuiltLibraryRegistersLikeAnInProcessServer) {
  const fs::path library = BinDir() / "MivexEqualizer.so";
  ASSERT_TRUE(fs::exists(library)) << library;
  posix::PosixLibraries libraries;
  const auto loaded = libraries.Load(library);
  ASSERT_NE(loaded, nullptr);
  std::int32_t hr = -1;
  ASSERT_TRUE(loaded->CallHresultEntry("DllRegisterServer", hr));
  EXPECT_EQ(hr, platform::hresult::kOk);
  {
    posix::PosixRegistry registry(store_);
    platform::Registry::Key raw = 0;
    ASSERT_EQ(registry.OpenKey(RegRoot::ClassesRoot, Server(kPostKey), platform::reg_access::kRead, raw), 0);
    const platform::ScopedRegKey key(registry, raw);
    platform::RegValue value;
    ASSERT_EQ(registry.QueryValue(key.get(), "", value), 0);
    std::u16string text = platform::BytesToUtf16(value.data);
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    EXPECT_EQ(fs::path(platform::Utf16ToUtf8(text)), fs::absolute(library));
  }
  hr = -1;
  ASSERT_TRUE(loaded->CallHresultEntry("DllUnregisterServer", hr));
  EXPECT_EQ(hr, platform::hresult::kOk);
  posix::PosixRegistry registry(store_);
  platform::Registry::Key raw = 0;
  EXPECT_EQ(registry.OpenKey(RegRoot::ClassesRoot, kPostKey, platform::reg_access::kRead, raw),
            platform::win_error::kFileNotFound);
  EXPECT_FALSE(loaded->CallHresultEntry("DllCanUnloadNow", hr));
}

TEST_F(EqLibraryTest, CInterfaceRunsTheConfigurationAndFollowsIt) {
  test::CapturedLog log;
  folder_.WriteLauncherConfig(test::PresetText(true));
  EXPECT_EQ(nimbo_eq_create(folder_.path().c_str(), 0, 48000, nullptr), nullptr);
  EXPECT_EQ(nimbo_eq_create(folder_.path().c_str(), 2, 0, nullptr), nullptr);
  NimboEq* eq = nimbo_eq_create(folder_.path().c_str(), 2, 48000, "Speakers");
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(nimbo_eq_latency_frames(eq), 72U);
  EXPECT_EQ(nimbo_eq_process(eq, nullptr, nullptr, 16), -1);
  EXPECT_EQ(nimbo_eq_process(nullptr, nullptr, nullptr, 0), -1);

  // A 100 Hz tone: the walk preset cuts it by about 25 dB.
  std::vector<float> audio(2 * 48000);
  const auto tone = [&] {
    for (std::size_t n = 0; n < 48000; ++n) {
      const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(n) / 48000.0));
      audio[2 * n] = audio[2 * n + 1] = x;
    }
  };
  tone();
  ASSERT_EQ(nimbo_eq_process(eq, audio.data(), audio.data(), 48000), 0);
  EXPECT_LT(test::ToneAmplitude(audio, 2, 0, 48000.0, 100.0, 24000, 24000), 0.5 * 0.1);

  // The launcher's "off", applied at once by a reload.
  folder_.WriteLauncherConfig("");
  ASSERT_EQ(nimbo_eq_reload(eq), 0);
  tone();
  ASSERT_EQ(nimbo_eq_process(eq, audio.data(), audio.data(), 48000), 0);
  EXPECT_NEAR(test::ToneAmplitude(audio, 2, 1, 48000.0, 100.0, 24000, 24000), 0.5, 1e-3);
  nimbo_eq_destroy(eq);
  nimbo_eq_destroy(nullptr);
}

// Only the engine: a text file named like a support library beside the
// program would be a trap for anything that loads it.
TEST_F(EqLibraryTest, ArchiveHoldsTheEngineAlone) {
  const fs::path zip = BinDir().parent_path() / "payloads" / "EQ.zip";
  ASSERT_TRUE(fs::exists(zip)) << zip;
  posix::PosixZipArchives archives;
  std::string error;
  const auto reader = archives.Open(ReadWholeFile(zip), error);
  ASSERT_NE(reader, nullptr) << error;
  std::vector<std::string> names;
  for (const auto& member : reader->Members()) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"MivexEqualizer.so"}));
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string contents;
    ASSERT_TRUE(reader->Read(i, contents, error)) << error;
    if (names[i] == "MivexEqualizer.so") {
      // Unpacked the way the launcher does it, it loads and registers.
      const fs::path unpacked = folder_.path() / names[i];
      std::ofstream(unpacked, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
      posix::PosixLibraries libraries;
      const auto loaded = libraries.Load(unpacked);
      ASSERT_NE(loaded, nullptr);
      std::int32_t hr = -1;
      ASSERT_TRUE(loaded->CallHresultEntry("DllRegisterServer", hr));
      EXPECT_EQ(hr, platform::hresult::kOk);
    }
  }
}

}  // namespace
}  // namespace nimbo::eqengine
