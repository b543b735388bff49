// One owner of the sound boost per user session: two product names of the
// executable running at once, on the fake platform (the other process is the
// fake instance channel's holder "elsewhere").
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "audio/device_inventory.h"
#include "common/json.h"
#include "soundboost/soundboost_fixture.h"
#include "support/json_strict.h"

namespace nimbo::soundboost::testing {
namespace {

using platform::RegRoot;

constexpr const char* kOwnersFile = "Device: all\r\nChannel: all\r\nPreamp: 15 DB\r\n";

json::Value Command(std::string_view text) { return json::ParseLenient(text).value_or(json::Value::MakeObject()); }

json::Value ReportOf(const std::string& script) {
  const std::string prefix = "soundboost_info(";
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
  return json::ParseStrict(script.substr(prefix.size(), script.size() - prefix.size() - 1)).value_or(json::Value());
}

class SessionOwnerTest : public SoundBoostTest {
 protected:
  // Another identity (say mivex_soundboost) has the sound boost on: it
  // holds the session's lock, its configuration is in place and its state
  // report is published.
  // `lock`: the name the other process took it by.
  void OtherIdentityOwns(const std::string& report, const std::string& lock = kSoundBoostOwnerLock) {
    fake.instance.HoldElsewhere(lock);
    fake.files.AddDirectory(kConfigFolder);
    fake.files.AddFile(kEqualizerTxt, kOwnersFile);
    fake.registry.SeedString(RegRoot::LocalMachine, std::string(audio::kEngineKey), "SoundBoostState", report);
  }

  // The page was told the owner's state: no loading, then its report.
  json::Value ToldState(std::size_t from = 0) {
    EXPECT_GE(host.scripts.size(), from + 2) << ::testing::PrintToString(host.scripts);
    if (host.scripts.size() < from + 2) return json::Value();
    EXPECT_EQ(host.scripts[from], "fn_load(\"stop\")");
    return ReportOf(host.scripts[from + 1]);
  }
};

TEST_F(SessionOwnerTest, TheSecondIdentityInstallsNothingAndShowsTheOwnersState) {
  OtherIdentityOwns(R"({"soundboost_walk":true,"soundboost_default":false,"master_volume":75,"1":-19,"9":10})");

  OpenSoundBoost();
  EXPECT_FALSE(ConfigCopyExists());
  EXPECT_FALSE(OwnsSoundBoost());
  EXPECT_TRUE(SoundBoostOwnedElsewhere());
  EXPECT_FALSE(AudioServiceRestartRunning());
  EXPECT_FALSE(fake.registry.GetString(RegRoot::LocalMachine, std::string(audio::kEngineKey), "InstallPath"));
  const json::Value told = ToldState();
  EXPECT_TRUE(told.GetBoolean("soundboost_walk"));
  EXPECT_FALSE(told.GetBoolean("soundboost_default"));
  EXPECT_EQ(told.GetInteger("master_volume"), 75);
  EXPECT_EQ(told.GetInteger("9"), 10);
  EXPECT_EQ(told.Find("2"), nullptr);

  // The page's commands change nothing here and are answered with the
  // owner's state again; the owner's configuration stays as it plays.
  const char* commands[] = {R"({"command":"default","type":"on"})", R"({"command":"volume","type":"master","value":0})",
                            R"({"command":"volume","type":"9","value":-20})"};
  for (const char* text : commands) {
    const std::size_t before = host.scripts.size();
    const json::Value command = Command(text);
    if (command.GetString("command") == "volume") {
      ApplyVolumeCommand(command);
    } else {
      ApplyPresetCommand(command);
    }
    EXPECT_EQ(ToldState(before).GetInteger("master_volume"), 75) << text;
  }
  SwitchEqualizer("off");
  EXPECT_EQ(fake.files.Read(kEqualizerTxt), kOwnersFile);
  EXPECT_FALSE(State().soundboost_default);
  EXPECT_EQ(State().master_volume, 50);
  EXPECT_EQ(State().walk_gains, PresetGains(Preset::Walk));
}

// On Windows the engine is registered for the whole machine, so a copy
// running in another session (another user signed in) owns it as much as one
// in this session. Such a copy is seen only through the kernel's global
// namespace: a lock named without it would be a different object per
// session, and this copy would install over the other's.
TEST_F(SessionOwnerTest, AnOwnerInAnotherWindowsSessionIsSeenThroughTheMachineWideLock) {
  OtherIdentityOwns(R"({"soundboost_walk":false,"soundboost_default":true,"master_volume":40})",
                    "Global\\nimbo soundboost");
  OpenSoundBoost();
  EXPECT_FALSE(OwnsSoundBoost());
  EXPECT_TRUE(SoundBoostOwnedElsewhere());
  EXPECT_FALSE(fake.registry.GetString(RegRoot::LocalMachine, std::string(audio::kEngineKey), "InstallPath"));
  EXPECT_EQ(ToldState().GetInteger("master_volume"), 40);
}

TEST_F(SessionOwnerTest, AnOwnersReportIsShownOnlyWithinThePagesRanges) {
  struct Case {
    std::optional<std::string> published;  // nullopt: none
    bool walk;
    std::int64_t volume;
    std::optional<std::int64_t> band1;
  };
  const Case cases[] = {
      {std::nullopt, false, 50, std::nullopt},
      {"not json", false, 50, std::nullopt},
      {R"({"soundboost_walk":"yes","master_volume":1e12,"1":-999})", false, 100, -20},
      {R"({"soundboost_walk":true,"master_volume":"75","1":"x"})", true, 50, std::nullopt},
      {R"([1,2])", false, 50, std::nullopt},
      // A registry text value ends at its first NUL, whatever follows it.
      {std::string(R"({"soundboost_walk":true})") + '\0' + "left over", true, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    ResetSoundBoost();
    SetHost(&host);
    host.scripts.clear();
    fake.instance.HoldElsewhere(kSoundBoostOwnerLock);
    if (c.published) {
      fake.registry.SeedString(RegRoot::LocalMachine, std::string(audio::kEngineKey), "SoundBoostState",
                               *c.published);
    }
    OpenSoundBoost();
    const json::Value told = ToldState();
    const std::string label = c.published.value_or("(none)");
    EXPECT_EQ(told.GetBoolean("soundboost_walk"), c.walk) << label;
    EXPECT_EQ(told.GetInteger("master_volume"), c.volume) << label;
    const json::Value* band1 = told.Find("1");
    EXPECT_EQ(band1 != nullptr, c.band1.has_value()) << label;
    if (band1 != nullptr && c.band1) {
      EXPECT_EQ(band1->AsInteger(), *c.band1) << label;
    }
  }
}

TEST_F(SessionOwnerTest, TheOwnerHoldsTheSessionUntilItsCloseAndPublishesItsState) {
  OpenSoundBoost();
  ASSERT_TRUE(ConfigCopyExists());
  EXPECT_TRUE(OwnsSoundBoost());
  EXPECT_TRUE(fake.instance.HeldHere(kSoundBoostOwnerLock));
  EXPECT_FALSE(SoundBoostOwnedElsewhere());

  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"master","value":80})"));
  const auto published =
      fake.registry.GetString(RegRoot::LocalMachine, std::string(audio::kEngineKey), "SoundBoostState");
  ASSERT_TRUE(published);
  const std::optional<json::Value> report = json::ParseStrict(*published);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->GetBoolean("soundboost_walk"));
  EXPECT_EQ(report->GetInteger("master_volume"), 80);

  // A later page load of the same run is the owner's again.
  OpenSoundBoost();
  EXPECT_TRUE(OwnsSoundBoost());
  // The close has undone the installation: the session is free.
  ClearConfigCopy();
  EXPECT_FALSE(OwnsSoundBoost());
  EXPECT_FALSE(fake.instance.HeldHere(kSoundBoostOwnerLock));
}

TEST_F(SessionOwnerTest, WhenTheOwnerHasClosedTheOtherIdentityTakesOverAtItsNextPageLoad) {
  OtherIdentityOwns(R"({"soundboost_walk":true,"soundboost_default":false,"master_volume":50})");
  OpenSoundBoost();
  ASSERT_FALSE(ConfigCopyExists());
  fake.instance.HoldElsewhere(kSoundBoostOwnerLock, false);
  EXPECT_FALSE(SoundBoostOwnedElsewhere());
  OpenSoundBoost();
  EXPECT_TRUE(ConfigCopyExists());
  EXPECT_TRUE(OwnsSoundBoost());
}

}  // namespace
}  // namespace nimbo::soundboost::testing
