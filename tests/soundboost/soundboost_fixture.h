// The sound boost's test fixture: a fresh fake platform, the program folder
// set, the sound boost back at its start-of-process state, and a host that
// records what the sound boost tells the window.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/shared_state.h"
#include "soundboost/engine_install.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"
#include "support/fake_platform_test.h"

namespace nimbo::soundboost::testing {

inline constexpr const char* kAppDir = "/Program Files/Nimbo/";
// The configuration lives in the administrators-only code folder, never
// beside the program.
inline constexpr const char* kCodeFolder = "/ProgramData/Nimbo";
inline constexpr const char* kEqualizerTxt = "/ProgramData/Nimbo/eq_data/config/equalizer.txt";
inline constexpr const char* kConfigTxt = "/ProgramData/Nimbo/eq_data/config/config.txt";
inline constexpr const char* kConfigFolder = "/ProgramData/Nimbo/eq_data/config";

// The window's side as the sound boost sees it. Scripts and refresh requests
// come on the main thread; service reports on the restart thread.
class RecordingHost : public SoundBoostHost {
 public:
  void RunPortalScript(const std::string& script) override { scripts.push_back(script); }
  void OnAudioSvcInfo(const std::string& status) override {
    const std::lock_guard lock(mutex_);
    reports_.push_back(status);
  }
  void ArmAudioListRefresh() override { ++refresh_armed; }

  std::vector<std::string> Reports() const {
    const std::lock_guard lock(mutex_);
    return reports_;
  }
  // The scripts that are state reports.
  std::vector<std::string> InfoScripts() const {
    std::vector<std::string> out;
    for (const std::string& s : scripts) {
      if (s.rfind("soundboost_info(", 0) == 0) out.push_back(s);
    }
    return out;
  }

  std::vector<std::string> scripts;
  int refresh_armed = 0;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
};

class SoundBoostTest : public nimbo::testing::FakePlatformTest {
 protected:
  void SetUp() override {
    common::State().Reset();
    common::State().AppDir = kAppDir;
    // The code folder as an earlier start made it: files a test seeds in it
    // are then the program's own (a folder made by anyone else is set aside).
    fake.files.PrepareAdminOnlyFolder(platform::PathFromUtf8(kCodeFolder));
    ResetSoundBoost();
    SetHost(&host);
  }
  void TearDown() override {
    // The restart thread and the notification client end before the fake
    // platform they use goes away.
    ResetSoundBoost();
    FakePlatformTest::TearDown();
  }

  // The state after a first StartSoundBoost, without running it: the
  // configuration folder exists and config_copy is present.
  void MarkInitialised() {
    fake.files.AddDirectory(kConfigFolder);
    State().config_copy.emplace();
    State().registered_devices.emplace();
  }

  std::string EqualizerText() const { return fake.files.Read(kEqualizerTxt).value_or("<missing>"); }

  RecordingHost host;
};

// Lines joined as the engine's files hold them.
inline std::string Crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

}  // namespace nimbo::soundboost::testing
