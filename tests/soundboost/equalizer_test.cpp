// The equalizer configuration text, the presets, the master-volume preamp,
// the on/off switch, the state report and the booster commands of the page.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "common/json.h"
#include "soundboost/soundboost_fixture.h"
#include "support/json_strict.h"

namespace nimbo::soundboost::testing {
namespace {

// The exact sixteen lines the walk preset writes: three header lines with a 0 DB preamp, then
// thirteen peaking filters whose fixed gains are the walk table.
const std::vector<std::string> kWalkFile = {
    "Device: all",
    "Channel: all",
    "Preamp: 0 DB",
    "Filter 1: ON PK Fc 10 Hz Gain -19 dB Q 1.41",
    "Filter 2: ON PK Fc 21 Hz Gain -18 dB Q 1.41",
    "Filter 3: ON PK Fc 42 Hz Gain -18 dB Q 1.41",
    "Filter 4: ON PK Fc 83 Hz Gain -19 dB Q 1.41",
    "Filter 5: ON PK Fc 166 Hz Gain -17 dB Q 1.41",
    "Filter 6: ON PK Fc 333 Hz Gain -14 dB Q 1.41",
    "Filter 7: ON PK Fc 577 Hz Gain -9 dB Q 1.41",
    "Filter 8: ON PK Fc 1000 Hz Gain -5 dB Q 1.41",
    "Filter 9: ON PK Fc 2000 Hz Gain 7 dB Q 1.41",
    "Filter 10: ON PK Fc 4000 Hz Gain -7 dB Q 1.41",
    "Filter 11: ON PK Fc 8000 Hz Gain -6 dB Q 1.41",
    "Filter 12: ON PK Fc 16000 Hz Gain -10 dB Q 1.41",
    "Filter 13: ON PK Fc 20000 Hz Gain -15 dB Q 1.41",
};

// The default preset file has the same header and the same thirteen centre frequencies as the walk
// file, with every gain at 0 dB.
std::vector<std::string> DefaultFile() {
  const int hz[] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};
  std::vector<std::string> lines = {"Device: all", "Channel: all", "Preamp: 0 DB"};
  for (int band = 1; band <= 13; ++band) {
    // hz counts from zero while bands count from one, so band 1 takes hz[0], which is 10 Hz.
    lines.push_back("Filter " + std::to_string(band) + ": ON PK Fc " + std::to_string(hz[band - 1]) +
                    " Hz Gain 0 dB Q 1.41");
  }
  return lines;
}

// Parses a page command leniently. Text that is not a JSON object fails the test but still yields
// an empty object, so the calling test can go on.
json::Value Command(std::string_view text) {
  std::optional<json::Value> v = json::ParseLenient(text);
  EXPECT_TRUE(v && v->IsObject()) << text;
  return v.value_or(json::Value::MakeObject());
}

// The JSON argument of a soundboost_info(...) script.
json::Value ReportOf(const std::string& script) {
  // rfind starting at 0 matches only at the very beginning, so this checks a prefix. Then the text
  // between the prefix and the final parenthesis is taken out.
  const std::string prefix = "soundboost_info(";
  EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
  EXPECT_EQ(script.back(), ')') << script;
  const std::string arg = script.substr(prefix.size(), script.size() - prefix.size() - 1);
  // Parsed strictly, so the report must be strict JSON; on failure the test fails and a default
  // value comes back.
  std::optional<json::Value> v = json::ParseStrict(arg);
  EXPECT_TRUE(v.has_value()) << script;
  return v.value_or(json::Value());
}

// Collects the gains under keys "1" to "13" and stops at the first missing key, so a report
// without a table gives an empty vector.
std::vector<std::int64_t> GainsOf(const json::Value& report) {
  std::vector<std::int64_t> out;
  for (int band = 1; band <= 13; ++band) {
    const json::Value* v = report.Find(std::to_string(band));
    if (v == nullptr) return out;
    out.push_back(v->AsInteger());
  }
  return out;
}

using EqualizerTest = SoundBoostTest;

TEST(PreampMapping, TruncatesTowardZeroAndMapsOutOfRangeValuesAsTheyCome) {
  // The rows fit this rule: truncate volume*60/100 toward zero, then subtract 30. So 80 gives 48
  // then 18, 1 gives 0 then -30, and -2 gives -1 then -31. Nothing is clamped here, so 200 gives
  // 90.
  const std::pair<std::int32_t, int> cases[] = {
      {0, -30}, {1, -30}, {2, -29}, {49, -1}, {50, 0}, {51, 0}, {99, 29}, {100, 30},
      {75, 15}, {80, 18}, {200, 90}, {-10, -36}, {-1, -30}, {-2, -31},
  };
  for (const auto& [volume, preamp] : cases) {
    EXPECT_EQ(PreampForVolume(volume), preamp) << "volume " << volume;
  }
}

TEST(ConfigText, SplitsEveryLineEndAndIgnoresTheLastOne) {
  // A lone \r, a lone \n and \r\n each end a line, which is why "a\r\r\nb" gives an empty middle
  // line. A final line end adds no empty last line, and JoinLines ends every line with \r\n.
  EXPECT_EQ(SplitLines(""), Lines{});
  EXPECT_EQ(SplitLines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitLines("a\nb"), (Lines{"a", "b"}));
  EXPECT_EQ(SplitLines("a\r\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(JoinLines({"x", "y"}), "x\r\ny\r\n");
  EXPECT_EQ(JoinLines({}), "");
}

TEST_F(EqualizerTest, WalkOnWritesTheSixteenLinePresetAndReportsTheWalkGains) {
  MarkInitialised();
  State().master_volume = 80;  // the fixed preset ignores the master volume
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));

  EXPECT_EQ(EqualizerText(), Crlf(kWalkFile));
  EXPECT_TRUE(State().soundboost_walk);
  EXPECT_FALSE(State().soundboost_default);
  EXPECT_EQ(State().master_volume, 80);
  // Exactly one report goes out for the preset command.
  ASSERT_EQ(host.InfoScripts().size(), 1u);
  const json::Value report = ReportOf(host.InfoScripts()[0]);
  EXPECT_TRUE(report.GetBoolean("soundboost_walk"));
  EXPECT_FALSE(report.GetBoolean("soundboost_default"));
  EXPECT_EQ(report.GetInteger("master_volume"), 80);
  // The report carries the walk table band by band, under keys 1 to 13.
  EXPECT_EQ(GainsOf(report),
            (std::vector<std::int64_t>{-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15}));
  EXPECT_TRUE(fake.debug.Contains("walk: True, default: False"));
  EXPECT_TRUE(fake.debug.Contains("sb info :  soundboost_info({"));
}

TEST_F(EqualizerTest, EveryWriterReplacesTheFileWholeInsteadOfWritingInPlace) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"3","value":4})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"master","value":60})"));
  SwitchEqualizer("off");
  SwitchEqualizer("on");
  // Five writers ran, so there must be five whole-file replacements and no WriteFile entry for the
  // file.
  EXPECT_EQ(fake.log.Count(std::string("ReplaceFile ") + kEqualizerTxt), 5u) << fake.log.Dump();
  EXPECT_FALSE(fake.log.Contains(std::string("WriteFile ") + kEqualizerTxt)) << fake.log.Dump();
}

// The flags after "walk"/"default" with and without "on", and which preset
// the file receives (always the named one).
struct FlagCase {
  // The command JSON sent to the booster handler.
  const char* command;
  // The two flags as they are set before the command.
  bool walk_before;
  bool default_before;
  bool walk_after;
  bool default_after;
  // Which preset text the file must hold afterwards, and which gain table the report must carry.
  bool file_is_walk;
  bool report_is_walk;
};

class BoosterFlags : public SoundBoostTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(BoosterFlags, SetTheFlagsWriteTheNamedPresetAndReportItsTable) {
  const FlagCase& c = GetParam();
  MarkInitialised();
  State().soundboost_walk = c.walk_before;
  State().soundboost_default = c.default_before;
  State().walk_gains[0] = -1;  // distinguishable adjusted tables
  State().default_gains[0] = 5;
  ApplyPresetCommand(Command(c.command));
  EXPECT_EQ(State().soundboost_walk, c.walk_after);
  EXPECT_EQ(State().soundboost_default, c.default_after);
  EXPECT_EQ(EqualizerText(), Crlf(c.file_is_walk ? kWalkFile : DefaultFile()));
  ASSERT_EQ(host.InfoScripts().size(), 1u);
  // Band 1 is -1 only in the walk table and 5 only in the default table, so this value shows which
  // table was reported.
  EXPECT_EQ(ReportOf(host.InfoScripts()[0]).GetInteger("1"), c.report_is_walk ? -1 : 5);
}

// A type of exactly "on" sets its own flag and clears the other one. Any other type, including a
// missing one or "ON", clears only its own flag. The file and the report follow the command name,
// whatever the type.
INSTANTIATE_TEST_SUITE_P(
    Transitions, BoosterFlags,
    ::testing::Values(
        FlagCase{R"({"command":"walk","type":"on"})", false, true, true, false, true, true},
        FlagCase{R"({"command":"walk","type":"off"})", true, false, false, false, true, true},
        FlagCase{R"({"command":"walk","type":"off"})", false, true, false, true, true, true},
        FlagCase{R"({"command":"walk"})", true, false, false, false, true, true},
        FlagCase{R"({"command":"walk","type":"ON"})", true, false, false, false, true, true},
        FlagCase{R"({"command":"default","type":"on"})", true, false, false, true, false, false},
        FlagCase{R"({"command":"default","type":"off"})", true, true, true, false, false, false},
        FlagCase{R"({"command":"default"})", false, true, false, false, false, false}));

// Command names are matched case-sensitively: "Walk" leaves the flag unset, sends no report and
// creates no file.
TEST_F(EqualizerTest, OtherCommandNamesAreIgnoredByTheBoosterHandler) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"Walk","type":"on"})"));
  EXPECT_FALSE(State().soundboost_walk);
  EXPECT_TRUE(host.InfoScripts().empty());
  EXPECT_FALSE(fake.files.Exists(kEqualizerTxt));
}

TEST_F(EqualizerTest, BandChangeOnTheWalkPresetRewritesWithTheMasterPreampAndAdjustedGain) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  host.scripts.clear();
  State().master_volume = 80;
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"9","value":10})"));

  std::vector<std::string> expected = kWalkFile;
  expected[2] = "Preamp: 18 DB";
  expected[11] = "Filter 9: ON PK Fc 2000 Hz Gain 10 dB Q 1.41";
  EXPECT_EQ(EqualizerText(), Crlf(expected));
  // Only the selected preset's table moves; band 9 of the default table stays 0.
  EXPECT_EQ(State().walk_gains[8], 10);
  EXPECT_EQ(State().default_gains[8], 0);
  EXPECT_TRUE(host.scripts.empty()) << "a band change is not answered";

  // Selecting walk again writes the fixed preset but reports the adjusted gain.
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  EXPECT_EQ(EqualizerText(), Crlf(kWalkFile));
  ASSERT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_EQ(ReportOf(host.InfoScripts()[0]).GetInteger("9"), 10);
}

TEST_F(EqualizerTest, BandChangeOnTheDefaultPresetStoresInTheDefaultTable) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"default","type":"on"})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"13","value":-4})"));
  EXPECT_EQ(State().default_gains[12], -4);
  EXPECT_EQ(State().walk_gains[12], -15);
  std::vector<std::string> expected = DefaultFile();
  expected[15] = "Filter 13: ON PK Fc 20000 Hz Gain -4 dB Q 1.41";
  EXPECT_EQ(EqualizerText(), Crlf(expected));
}

// With neither flag set, only the header is written and neither table stores the band's gain.
TEST_F(EqualizerTest, BandChangeWithNoPresetSelectedWritesOnlyTheHeader) {
  MarkInitialised();
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"5","value":-3})"));
  EXPECT_EQ(EqualizerText(), Crlf({"Device: all", "Channel: all", "Preamp: 0 DB"}));
  EXPECT_EQ(State().walk_gains, PresetGains(Preset::Walk));
  EXPECT_EQ(State().default_gains, PresetGains(Preset::Default));
  // The copy mirrors what was written: the header only.
  EXPECT_EQ(*State().config_copy, (Lines{"Device: all", "Channel: all", "Preamp: 0 DB"}));
}

TEST_F(EqualizerTest, VolumeValueIsReadAsAnInteger) {
  MarkInitialised();
  State().soundboost_walk = true;
  // A fractional number is rounded to the nearest integer, a numeric string is parsed and true
  // counts as 1. A non-numeric string or a missing value gives 0.
  const std::pair<const char*, std::int32_t> cases[] = {
      {R"({"command":"volume","type":"1","value":9.6})", 10},
      {R"({"command":"volume","type":"1","value":"12"})", 12},
      {R"({"command":"volume","type":"1","value":true})", 1},
      {R"({"command":"volume","type":"1","value":"loud"})", 0},
      {R"({"command":"volume","type":"1"})", 0},
      {R"({"command":"volume","type":"1","value":-7})", -7},
      // Beyond 32 bits the value is held at the slider's end, not wrapped to a small one.
      {R"({"command":"volume","type":"1","value":4294967297})", kMaxBandGain},
      {R"({"command":"volume","type":"1","value":-4294967297})", kMinBandGain},
  };
  for (const auto& [text, gain] : cases) {
    ApplyVolumeCommand(Command(text));
    EXPECT_EQ(State().walk_gains[0], gain) << text;
  }
}

// A page can ask for no level beyond its own sliders: band gains stay within
// -20..+20 dB and the master volume within 0..100 (preamp -30..+30 dB), at
// both ends, with the values a broken page sent in practice.
TEST_F(EqualizerTest, PageValuesAreHeldWithinTheSliders) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  struct Case {
    const char* command;
    const char* line;  // the line of equalizer.txt it leaves
    // Counts from zero: 2 is the preamp line, and 3 + band - 1 is a filter line.
    std::size_t line_index;
  };
  // Gains above 20 or below -20 stop at the slider's end. Master volumes above 100 or below 0 are
  // held first, giving 30 or -30 DB.
  const Case cases[] = {
      {R"({"command":"volume","type":"9","value":20})", "Filter 9: ON PK Fc 2000 Hz Gain 20 dB Q 1.41", 11},
      {R"({"command":"volume","type":"9","value":21})", "Filter 9: ON PK Fc 2000 Hz Gain 20 dB Q 1.41", 11},
      {R"({"command":"volume","type":"9","value":2147483647})", "Filter 9: ON PK Fc 2000 Hz Gain 20 dB Q 1.41", 11},
      {R"({"command":"volume","type":"1","value":-20})", "Filter 1: ON PK Fc 10 Hz Gain -20 dB Q 1.41", 3},
      {R"({"command":"volume","type":"1","value":-21})", "Filter 1: ON PK Fc 10 Hz Gain -20 dB Q 1.41", 3},
      {R"({"command":"volume","type":"1","value":-2147483648})", "Filter 1: ON PK Fc 10 Hz Gain -20 dB Q 1.41", 3},
      {R"({"command":"volume","type":"master","value":100})", "Preamp: 30 DB", 2},
      {R"({"command":"volume","type":"master","value":101})", "Preamp: 30 DB", 2},
      {R"({"command":"volume","type":"master","value":2147483647})", "Preamp: 30 DB", 2},
      {R"({"command":"volume","type":"master","value":-1})", "Preamp: -30 DB", 2},
      {R"({"command":"volume","type":"master","value":-2147483648})", "Preamp: -30 DB", 2},
  };
  for (const Case& c : cases) {
    ApplyVolumeCommand(Command(c.command));
    // Taken once, so the line check and the file check compare against the same lines.
    const Lines lines = *State().config_copy;
    ASSERT_GT(lines.size(), c.line_index) << c.command;
    EXPECT_EQ(lines[c.line_index], c.line) << c.command;
    EXPECT_EQ(EqualizerText(), Crlf(lines)) << c.command;
  }
  // The last master row sent the smallest 32-bit value, and it was held at the lowest volume.
  EXPECT_EQ(State().master_volume, kMinMasterVolume);
  // A held value is logged with both what the page sent and what was kept.
  EXPECT_TRUE(fake.debug.Contains("Set_Master_Volume : 2147483647 held at 100"));
  EXPECT_TRUE(fake.debug.Contains("Process_Booster_Volume : band 9 gain 21 held at 20"));
}

TEST_F(EqualizerTest, UnknownVolumeTypesChangeNothing) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  const int writes = fake.files.WriteCount(kEqualizerTxt);
  // A band number outside 1 to 13, "master" in another case, a leading space and a missing type
  // are all ignored.
  for (const char* text : {R"({"command":"volume","type":"14","value":1})",
                           R"({"command":"volume","type":"Master","value":1})",
                           R"({"command":"volume","type":"0","value":1})",
                           R"({"command":"volume","type":" 1","value":1})",
                           R"({"command":"volume","value":1})"}) {
    ApplyVolumeCommand(Command(text));
  }
  EXPECT_EQ(fake.files.WriteCount(kEqualizerTxt), writes);
  // The starting volume of 50 is untouched.
  EXPECT_EQ(State().master_volume, 50);
  EXPECT_EQ(State().walk_gains, PresetGains(Preset::Walk));
}

TEST_F(EqualizerTest, MasterVolumeReplacesOnlyThePreampLine) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  // A missing value reads as 0, giving -30 DB. 200 and -10 are held at 100 and 0 before the preamp
  // is worked out.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"command":"volume","type":"master","value":100})", "Preamp: 30 DB"},
      {R"({"command":"volume","type":"master","value":0})", "Preamp: -30 DB"},
      {R"({"command":"volume","type":"master","value":75})", "Preamp: 15 DB"},
      {R"({"command":"volume","type":"master"})", "Preamp: -30 DB"},
      {R"({"command":"volume","type":"master","value":200})", "Preamp: 30 DB"},
      {R"({"command":"volume","type":"master","value":-10})", "Preamp: -30 DB"},
  };
  for (const auto& [text, preamp] : cases) {
    ApplyVolumeCommand(Command(text));
    std::vector<std::string> expected = kWalkFile;
    expected[2] = preamp;
    EXPECT_EQ(EqualizerText(), Crlf(expected)) << text;
    // The copy is updated with the same lines as the file.
    EXPECT_EQ(*State().config_copy, expected) << text;
  }
  EXPECT_EQ(State().master_volume, kMinMasterVolume);  // -10 was held at the slider's end
}

TEST_F(EqualizerTest, MasterVolumeFindsThePreampLineInAnyCaseAndOnlyTheFirst) {
  MarkInitialised();
  // The first line containing "preamp" in any case, anywhere in the line, is replaced whole. 60
  // gives 36 - 30 = 6 DB, and the later preamp line stays as it was.
  fake.files.AddFile(kEqualizerTxt, "Device: all\r\nmy PREAMP note\r\nPreamp: 3 DB\r\n");
  SetMasterVolume(60);
  EXPECT_EQ(EqualizerText(), Crlf({"Device: all", "Preamp: 6 DB", "Preamp: 3 DB"}));
}

TEST_F(EqualizerTest, MasterVolumeOnAnEmptyFileAppendsTheLineAndOnRestoresJustThatLine) {
  MarkInitialised();
  // With no preamp line to replace, the line is appended. The copy then holds only that line, and
  // that line is all "on" puts back.
  fake.files.AddFile(kEqualizerTxt, "");
  SetMasterVolume(75);
  EXPECT_EQ(EqualizerText(), "Preamp: 15 DB\r\n");
  EXPECT_EQ(*State().config_copy, Lines{"Preamp: 15 DB"});
  SwitchEqualizer("off");
  EXPECT_EQ(EqualizerText(), "");
  SwitchEqualizer("on");
  EXPECT_EQ(EqualizerText(), "Preamp: 15 DB\r\n");
}

// With no file, only the volume is stored: no file is created and the copy keeps its earlier
// lines.
TEST_F(EqualizerTest, MasterVolumeWithoutAFileOnlyStoresTheVolume) {
  MarkInitialised();
  State().config_copy = Lines{"kept"};
  SetMasterVolume(70);
  EXPECT_EQ(State().master_volume, 70);
  EXPECT_FALSE(fake.files.Exists(kEqualizerTxt));
  EXPECT_EQ(*State().config_copy, Lines{"kept"});

  fake.files.AddFile(kEqualizerTxt, "Preamp: 0 DB\r\n");
  // Now the file exists but reading it fails, which is handled the same way as no file.
  fake.files.FailReads(kEqualizerTxt);
  SetMasterVolume(90);
  EXPECT_EQ(State().master_volume, 90);
  EXPECT_EQ(EqualizerText(), "Preamp: 0 DB\r\n");
  EXPECT_EQ(*State().config_copy, Lines{"kept"});
}

// "off" empties the file and "on" writes the copy back, so the text matches byte for byte; neither
// sends a report.
TEST_F(EqualizerTest, OffThenOnRestoresTheLastConfigurationByteForByte) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  host.scripts.clear();
  const std::string before = EqualizerText();
  SwitchEqualizer("off");
  EXPECT_EQ(EqualizerText(), "");
  SwitchEqualizer("on");
  EXPECT_EQ(EqualizerText(), before);
  EXPECT_TRUE(host.scripts.empty()) << "sound_all is not answered";
}

TEST_F(EqualizerTest, OnOffTypesAreCaseSensitive) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  const int writes = fake.files.WriteCount(kEqualizerTxt);
  // Only the exact lowercase words act; every other type writes nothing.
  for (const char* type : {"On", "ON", "", "OFF", "Off", "toggle"}) SwitchEqualizer(type);
  EXPECT_EQ(fake.files.WriteCount(kEqualizerTxt), writes);
  EXPECT_EQ(EqualizerText(), Crlf(kWalkFile));
}

// Without MarkInitialised, the commands update the flags, the table and the volume and send the
// preset report. They create neither the file nor the copy.
TEST_F(EqualizerTest, BeforeInitialisationCommandsChangeTheStateButWriteNoConfiguration) {
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"2","value":3})"));
  ApplyVolumeCommand(Command(R"({"command":"volume","type":"master","value":70})"));
  SwitchEqualizer("on");
  EXPECT_TRUE(State().soundboost_walk);
  EXPECT_EQ(State().walk_gains[1], 3);
  EXPECT_EQ(State().master_volume, 70);
  EXPECT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_FALSE(State().config_copy.has_value());
  EXPECT_FALSE(fake.files.Exists(kEqualizerTxt));
  EXPECT_FALSE(ConfigCopyExists());

  // "off" empties the file when its folder exists, initialised or not.
  fake.files.AddFile(kEqualizerTxt, "old\r\n");
  SwitchEqualizer("off");
  EXPECT_EQ(EqualizerText(), "");
}

TEST_F(EqualizerTest, UnwritableFileKeepsItsContentWhileStateAndCopyMoveOn) {
  MarkInitialised();
  fake.files.AddFile(kEqualizerTxt, "old\r\n");
  // Writes to the file fail from here on, so the file keeps "old" through every command below.
  fake.files.FailWrites(kEqualizerTxt);

  // walk: the flags and the report come first, the copy before the write;
  // the failure stays inside the handler.
  EXPECT_NO_THROW(ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})")));
  EXPECT_TRUE(State().soundboost_walk);
  EXPECT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_EQ(*State().config_copy, kWalkFile);
  EXPECT_EQ(EqualizerText(), "old\r\n");

  // A band change: the copy holds the new lines, the failure is swallowed.
  EXPECT_NO_THROW(ApplyVolumeCommand(Command(R"({"command":"volume","type":"9","value":1})")));
  EXPECT_EQ((*State().config_copy)[11], "Filter 9: ON PK Fc 2000 Hz Gain 1 dB Q 1.41");
  EXPECT_EQ(EqualizerText(), "old\r\n");

  // Master: the volume and the copy change, the file does not.
  EXPECT_NO_THROW(ApplyVolumeCommand(Command(R"({"command":"volume","type":"master","value":100})")));
  EXPECT_EQ(State().master_volume, 100);
  // The master change reads the old text into the copy and, finding no preamp line, appends one:
  // 100 gives 30 DB.
  EXPECT_EQ(*State().config_copy, (Lines{"old", "Preamp: 30 DB"}));
  EXPECT_EQ(EqualizerText(), "old\r\n");

  // sound_all lets its failure through to the command dispatcher.
  EXPECT_THROW(SwitchEqualizer("on"), std::exception);
  EXPECT_THROW(SwitchEqualizer("off"), std::exception);
  EXPECT_EQ(EqualizerText(), "old\r\n");
}

TEST_F(EqualizerTest, ReportByFlagsCarriesTheSelectedTableOrNone) {
  // No MarkInitialised here, because building a report only reads the state.
  State().walk_gains[0] = 1;
  State().default_gains[0] = 2;
  struct Case {
    bool walk, def;
    std::optional<int> band1;
  };
  // With both flags set the walk table wins. With neither, the report has only the two flags and
  // the master volume.
  const Case cases[] = {{true, false, 1}, {false, true, 2}, {true, true, 1}, {false, false, std::nullopt}};
  for (const Case& c : cases) {
    State().soundboost_walk = c.walk;
    State().soundboost_default = c.def;
    const json::Value report = BuildStateReport(GainSelection::ByFlags);
    EXPECT_EQ(report.GetBoolean("soundboost_walk"), c.walk);
    EXPECT_EQ(report.GetBoolean("soundboost_default"), c.def);
    EXPECT_EQ(report.GetInteger("master_volume"), 50);
    if (c.band1) {
      EXPECT_EQ(GainsOf(report).size(), 13u);
      EXPECT_EQ(report.GetInteger("1"), *c.band1);
    } else {
      EXPECT_EQ(report.Find("1"), nullptr);
      EXPECT_EQ(report.Members().size(), 3u);
    }
  }
  // The exact script: members in the order walk, default, master volume, with no spaces.
  SendSoundBoostInfo(InfoSelection::ByFlags);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0],
            R"(soundboost_info({"soundboost_walk":false,"soundboost_default":false,"master_volume":50}))");
}

TEST_F(EqualizerTest, ReadBackReportsByFlagsAndLogsEachFiltersGain) {
  MarkInitialised();
  ApplyPresetCommand(Command(R"({"command":"walk","type":"on"})"));
  host.scripts.clear();
  // Cleared so the counts below see only this read-back.
  fake.debug.Clear();
  ReportEqualizerState();
  ASSERT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_EQ(GainsOf(ReportOf(host.InfoScripts()[0])).size(), 13u);
  EXPECT_TRUE(fake.debug.Contains("Read_Equalizer_DataL master_volume: 50"));
  // Each filter line logs its gain word as read, then the negated gain as an integer: -19 gives 19
  // and 7 gives -7.
  EXPECT_EQ(fake.debug.Count("nimbo.exe : vlaue : Filter 1, -19, 19"), 1u) << fake.log.Dump();
  EXPECT_EQ(fake.debug.Count("nimbo.exe : vlaue : Filter 9, 7, -7"), 1u);
  EXPECT_EQ(fake.debug.Count("nimbo.exe : vlaue : Filter 13, -15, 15"), 1u);
  std::size_t value_lines = 0;
  for (const std::string& line : fake.debug.Lines()) value_lines += line.find("vlaue : ") != std::string::npos;
  EXPECT_EQ(value_lines, 13u) << "the header lines are not logged";
}

TEST_F(EqualizerTest, ReadBackStopsAtAWordThatIsNoNumberAndSendsNothingWithoutAFile) {
  MarkInitialised();
  // There is no file yet, so nothing is read and no report is sent.
  ReportEqualizerState();
  EXPECT_TRUE(host.scripts.empty());

  // Filter 1's 2.9 is logged, then negated and truncated to -2. The word "loud" stops the read, so
  // filter 3 is never logged, yet one report still goes out.
  fake.files.AddFile(kEqualizerTxt,
                     "Filter 1: ON PK Fc 10 Hz Gain 2.9 dB Q 1.41\r\n"
                     "Filter 2: ON PK Fc 21 Hz Gain loud dB Q 1.41\r\n"
                     "Filter 3: ON PK Fc 42 Hz Gain 3 dB Q 1.41\r\n");
  ReportEqualizerState();
  EXPECT_EQ(host.InfoScripts().size(), 1u);
  EXPECT_TRUE(fake.debug.Contains("vlaue : Filter 1, 2.9, -2"));
  EXPECT_FALSE(fake.debug.Contains("Filter 2,"));
  EXPECT_FALSE(fake.debug.Contains("Filter 3,"));
}

TEST_F(EqualizerTest, ClearingTheCopyEndsTheInitialisedState) {
  MarkInitialised();
  // MarkInitialised creates the copy, and the copy's existence is what counts as initialised.
  EXPECT_TRUE(ConfigCopyExists());
  State().registered_devices->push_back("{a}");
  // Clearing the devices leaves the list holding no value at all, not an empty list.
  ClearRegisteredDevices();
  EXPECT_FALSE(State().registered_devices.has_value());
  ClearConfigCopy();
  EXPECT_FALSE(ConfigCopyExists());
}

}  // namespace
}  // namespace nimbo::soundboost::testing
