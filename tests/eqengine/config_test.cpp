// The configuration reader: the line kinds the launcher writes, what it does
// with lines it cannot use, clamping, includes and the pass-through cases.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "eqengine/config.h"
#include "eq_test_util.h"

namespace nimbo::eqengine {
namespace {

using test::CapturedLog;
using test::TempFolder;

Stage Peaking(double f, double g, double q, ChannelSet channels = {}) {
  return Stage{.kind = Stage::Kind::Peaking, .gain_db = g, .frequency_hz = f, .q = q, .channels = channels};
}
Stage Preamp(double g) {
  return Stage{.kind = Stage::Kind::Preamp, .gain_db = g, .frequency_hz = 0, .q = 0, .channels = {}};
}

struct LineCase {
  std::string_view line;
  std::optional<Stage> stage;  // what the line adds, if anything
  bool logs;                   // whether it writes a debug line
};

const LineCase kLines[] = {
    // The launcher's own lines.
    {"Device: all", std::nullopt, false},
    {"Channel: all", std::nullopt, false},
    {"Preamp: 0 DB", Preamp(0), false},
    {"Preamp: -30 DB", Preamp(-30), false},
    {"Preamp: 29 DB", Preamp(29), false},
    {"Filter 9: ON PK Fc 2000 Hz Gain 7 dB Q 1.41", Peaking(2000, 7, 1.41), false},
    {"Filter 1: ON PK Fc 10 Hz Gain -19 dB Q 1.41", Peaking(10, -19, 1.41), false},
    {"Filter 13: ON PK Fc 20000 Hz Gain -15 dB Q 1.410000", Peaking(20000, -15, 1.41), false},
    // Tolerated spellings.
    {"  preamp:   -3.5 db  ", Preamp(-3.5), false},
    {"Preamp: +2", Preamp(2), false},
    {"Filter: on pk fc 2 kHz gain 7 dB q 1.41", Peaking(2000, 7, 1.41), false},
    {"Filter 4: ON PK Gain 3 dB Q 2 Fc 500 Hz", Peaking(500, 3, 2), false},
    {"Filter 2: OFF PK Fc 100 Hz Gain 5 dB Q 1", std::nullopt, false},
    {"", std::nullopt, false},
    {"   \t ", std::nullopt, false},
    {"# Preamp: 10 DB", std::nullopt, false},
    // Out of range: clamped, with a debug line.
    {"Preamp: 90 DB", Preamp(kMaxPreampDb), true},
    {"Preamp: -200 DB", Preamp(kMinPreampDb), true},
    {"Filter 5: ON PK Fc 100 Hz Gain 45 dB Q 1.41", Peaking(100, kMaxFilterGainDb, 1.41), true},
    {"Filter 5: ON PK Fc 100 Hz Gain -99 dB Q 1.41", Peaking(100, kMinFilterGainDb, 1.41), true},
    {"Filter 5: ON PK Fc 100 Hz Gain 3 dB Q 500", Peaking(100, 3, kMaxQ), true},
    {"Filter 5: ON PK Fc 100 Hz Gain 3 dB Q 0.001", Peaking(100, 3, kMinQ), true},
    {"Filter 5: ON PK Fc 0.25 Hz Gain 3 dB Q 1", Peaking(kMinFrequencyHz, 3, 1), true},
    // Malformed or unsupported: skipped, with a debug line.
    {"Preamp: loud DB", std::nullopt, true},
    {"Preamp: 3 DB more", std::nullopt, true},
    {"Preamp: 3 Hz", std::nullopt, true},
    {"Preamp:", std::nullopt, true},
    {"Preamp: nan DB", std::nullopt, true},
    {"Preamp: 1e999 DB", std::nullopt, true},
    {"Preamp: --3 DB", std::nullopt, true},
    {"Filter 3: ON LP Fc 100 Hz", std::nullopt, true},
    {"Filter 3: ON", std::nullopt, true},
    {"Filter 3: MAYBE PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, true},
    {"Filter 3: ON PK Fc 100 Hz Gain 3 dB", std::nullopt, true},
    {"Filter 3: ON PK Fc abc Hz Gain 3 dB Q 1", std::nullopt, true},
    {"Filter 3: ON PK Fc 100 Hz Gain inf dB Q 1", std::nullopt, true},
    {"Filter 3: ON PK Fc 100 Hz Fc 200 Hz Gain 3 dB Q 1", std::nullopt, true},
    {"Filter 3: ON PK Fc 100 Hz Gain 3 dB Q 1 Bw 2", std::nullopt, true},
    {"Filter 3: ON PK Fc -100 Hz Gain 3 dB Q 1", std::nullopt, true},
    {"Filter 3: ON PK Fc 100 Hz Gain 3 dB Q -1", std::nullopt, true},
    {"Filterbank: ON PK Fc 100 Hz Gain 3 dB Q 1", std::nullopt, true},
    {"Loudness: on", std::nullopt, true},
    {"Preamp 3 DB", std::nullopt, true},
    {std::string_view("Preamp: 3\0 DB", 13), std::nullopt, true},
};

TEST(EqConfigLines, EachLineKindIsReadOrSkippedWithADebugLine) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(std::string(c.line));
    CapturedLog log;
    const EqConfig config = ParseConfigText(c.line, "equalizer.txt");
    if (c.stage) {
      ASSERT_EQ(config.stages.size(), 1U);
      EXPECT_EQ(config.stages[0].kind, c.stage->kind);
      EXPECT_DOUBLE_EQ(config.stages[0].gain_db, c.stage->gain_db);
      EXPECT_DOUBLE_EQ(config.stages[0].frequency_hz, c.stage->frequency_hz);
      EXPECT_DOUBLE_EQ(config.stages[0].q, c.stage->q);
      EXPECT_TRUE(config.stages[0].channels.all);
    } else {
      EXPECT_TRUE(config.stages.empty());
    }
    EXPECT_EQ(!log.lines().empty(), c.logs);
    for (const std::string& line : log.lines()) {
      EXPECT_TRUE(line.starts_with("MivexEqualizer : equalizer.txt:1: ")) << line;
    }
  }
}

TEST(EqConfigLines, ABadLineSpoilsOnlyItself) {
  CapturedLog log;
  const EqConfig config = ParseConfigText(
      "Preamp: -3 DB\r\nFilter 1: ON PK Fc what Hz Gain 1 dB Q 1\r\nFilter 2: ON PK Fc 50 Hz Gain 2 dB Q 1\r\n",
      "equalizer.txt");
  EXPECT_EQ(config.stages, (std::vector<Stage>{Preamp(-3), Peaking(50, 2, 1)}));
  ASSERT_EQ(log.lines().size(), 1U);
  EXPECT_NE(log.lines()[0].find("equalizer.txt:2:"), std::string::npos);
}

TEST(EqConfigLines, ChannelLinesSelectWhatFollows) {
  CapturedLog log;
  const EqConfig config = ParseConfigText(
      "Channel: L\nPreamp: -6 DB\nChannel: 2 C\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\n"
      "Channel: X\nFilter 2: ON PK Fc 200 Hz Gain 3 dB Q 1\nChannel: all\nPreamp: 1 DB\n",
      "equalizer.txt");
  ASSERT_EQ(config.stages.size(), 4U);
  EXPECT_EQ(config.stages[0].channels, (ChannelSet{.all = false, .mask = 0b001}));
  EXPECT_EQ(config.stages[1].channels, (ChannelSet{.all = false, .mask = 0b110}));
  // An unknown channel name leaves the selection as it was.
  EXPECT_EQ(config.stages[2].channels, (ChannelSet{.all = false, .mask = 0b110}));
  EXPECT_TRUE(config.stages[3].channels.all);
  EXPECT_EQ(log.lines().size(), 1U);
}

TEST(EqConfigLines, DeviceLinesSelectTheDevice) {
  const std::string text =
      "Device: Headphones\nPreamp: -6 DB\nDevice: realtek; usb\nPreamp: -3 DB\nDevice: all\nPreamp: -1 DB\n";
  const EqConfig speakers = ParseConfigText(text, "equalizer.txt", ParseOptions{.device = "Speakers (Realtek Audio)"});
  EXPECT_EQ(speakers.stages, (std::vector<Stage>{Preamp(-3), Preamp(-1)}));
  // Without a device (the renderer) every selection applies.
  const EqConfig any = ParseConfigText(text, "equalizer.txt");
  EXPECT_EQ(any.stages.size(), 3U);
}

TEST(EqConfigLines, FiltersBeyondTheCapAreDropped) {
  std::string text;
  for (std::size_t i = 0; i < kMaxFilters + 6; ++i) text += "Filter: ON PK Fc 1000 Hz Gain 30 dB Q 1\n";
  CapturedLog log;
  const EqConfig config = ParseConfigText(text, "equalizer.txt");
  EXPECT_EQ(config.stages.size(), kMaxFilters);
  EXPECT_EQ(log.lines().size(), 6U);
}

TEST(EqConfigFolder, TheLauncherPresetsReadAsThirteenBands) {
  TempFolder folder;
  folder.WriteLauncherConfig("\xEF\xBB\xBF" + test::PresetText(true));
  CapturedLog log;
  std::vector<SourceFile> files;
  const EqConfig config = LoadConfigFolder(folder.path(), {}, &files);
  EXPECT_TRUE(log.lines().empty());
  ASSERT_EQ(config.stages.size(), 14U);
  EXPECT_EQ(config.stages[0], Preamp(0));
  for (int i = 0; i < 13; ++i) {
    EXPECT_EQ(config.stages[i + 1], Peaking(test::kBands[i].frequency, test::kBands[i].walk_gain, 1.41));
  }
  EXPECT_FALSE(config.IsPassThrough());
  ASSERT_EQ(files.size(), 2U);
  EXPECT_EQ(files[0].path.filename(), "config.txt");
  EXPECT_EQ(files[1].path.filename(), "equalizer.txt");
  EXPECT_TRUE(files[1].content.has_value());

  folder.WriteLauncherConfig(test::PresetText(false));
  EXPECT_TRUE(LoadConfigFolder(folder.path()).IsPassThrough());
}

TEST(EqConfigFolder, MissingOrEmptyFilesPassThrough) {
  TempFolder folder;
  CapturedLog log;
  // No config.txt at all.
  std::vector<SourceFile> files;
  EXPECT_TRUE(LoadConfigFolder(folder.path(), {}, &files).stages.empty());
  EXPECT_FALSE(log.lines().empty());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_FALSE(files[0].content.has_value());
  // config.txt whose include is missing: recorded, so its appearance is noticed.
  test::WriteFile(folder.path() / "config.txt", "Include: equalizer.txt\r\n");
  files.clear();
  EXPECT_TRUE(LoadConfigFolder(folder.path(), {}, &files).stages.empty());
  ASSERT_EQ(files.size(), 2U);
  EXPECT_FALSE(files[1].content.has_value());
  // The launcher's "off": an empty equalizer.txt.
  folder.WriteLauncherConfig("");
  log.clear();
  EXPECT_TRUE(LoadConfigFolder(folder.path()).stages.empty());
  EXPECT_TRUE(log.lines().empty());
  // A folder that does not exist.
  EXPECT_TRUE(LoadConfigFolder(folder.path() / "nowhere").stages.empty());
}

TEST(EqConfigFolder, IncludeCyclesAndDeepNestingStop) {
  TempFolder folder;
  test::WriteFile(folder.path() / "config.txt", "Include: a.txt\nPreamp: -1 DB\n");
  test::WriteFile(folder.path() / "a.txt", "Preamp: -2 DB\nInclude: config.txt\nInclude: sub/b.txt\n");
  std::filesystem::create_directories(folder.path() / "sub");
  // Relative to the including file's own folder.
  test::WriteFile(folder.path() / "sub" / "b.txt", "Preamp: -3 DB\nInclude: b.txt\n");
  CapturedLog log;
  const EqConfig config = LoadConfigFolder(folder.path());
  EXPECT_EQ(config.stages, (std::vector<Stage>{Preamp(-2), Preamp(-3), Preamp(-1)}));
  EXPECT_EQ(log.lines().size(), 2U);  // the two cycles

  // A chain of distinct files deeper than the limit ends at the limit.
  test::WriteFile(folder.path() / "config.txt", "Include: d1.txt\n");
  for (int i = 1; i <= kMaxIncludeDepth + 3; ++i) {
    test::WriteFile(folder.path() / ("d" + std::to_string(i) + ".txt"),
                    "Preamp: -1 DB\nInclude: d" + std::to_string(i + 1) + ".txt\n");
  }
  log.clear();
  EXPECT_EQ(LoadConfigFolder(folder.path()).stages.size(), static_cast<std::size_t>(kMaxIncludeDepth - 1));
  EXPECT_FALSE(log.lines().empty());
}

// The audio service reads what Include lines name, so the names stay inside
// the configuration folder: a refused name is logged and skipped, the line's
// other names and the rest of the file still apply.
struct IncludeNameCase {
  std::string name;        // as written after "Include: "
  std::optional<double> applied;  // the included file's preamp, when it is read
  std::string logged;      // part of the debug line of a refusal
};

TEST(EqConfigFolder, IncludeNamesStayInsideTheConfigurationFolder) {
  TempFolder root;
  const std::filesystem::path folder = root.path() / "config";
  const std::filesystem::path outside = root.path() / "outside";
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::create_directories(outside);
  test::WriteFile(outside / "secret.txt", "Preamp: -20 DB\n");
  test::WriteFile(folder / "inside.txt", "Preamp: -3 DB\n");
  test::WriteFile(folder / "sub" / "inner.txt", "Preamp: -2 DB\n");
  // Links made inside the folder (only its owner could): one that stays in,
  // two that lead out. Where the system lets no link be made, those rows go.
  // Windows' standard library resolves no link in a path (there only
  // administrators can make one in the code folder at all): Linux rows.
#ifdef _WIN32
  const std::error_code link_error = std::make_error_code(std::errc::not_supported);
#else
  std::error_code link_error;
  std::filesystem::create_symlink(folder / "inside.txt", folder / "alias.txt", link_error);
  if (!link_error) std::filesystem::create_symlink(outside / "secret.txt", folder / "out.txt", link_error);
  if (!link_error) std::filesystem::create_directory_symlink(outside, folder / "outdir", link_error);
#endif

  const std::string absolute_outside = (outside / "secret.txt").string();
  std::vector<IncludeNameCase> cases = {
      {"inside.txt", -3, ""},
      {"./inside.txt", -3, ""},
      {"sub/inner.txt", -2, ""},
      {"sub/./inner.txt", -2, ""},
      {"../outside/secret.txt", std::nullopt, "climbs out of the configuration folder"},
      {"..\\outside\\secret.txt", std::nullopt, "climbs out of the configuration folder"},
      {"sub/../../outside/secret.txt", std::nullopt, "climbs out of the configuration folder"},
      {"sub/../inside.txt", std::nullopt, "climbs out of the configuration folder"},
      {".../outside/secret.txt", std::nullopt, "climbs out of the configuration folder"},
      {". ./outside/secret.txt", std::nullopt, "climbs out of the configuration folder"},
#ifdef _WIN32
      {absolute_outside, std::nullopt, "names a drive or a stream"},  // "C:\\..."
#else
      {absolute_outside, std::nullopt, "is an absolute path"},
#endif
      {"/etc/passwd", std::nullopt, "is an absolute path"},
      {"\\Windows\\win.ini", std::nullopt, "is an absolute path"},
      {"\\\\server\\share\\equalizer.txt", std::nullopt, "is a network path"},
      {"//server/share/equalizer.txt", std::nullopt, "is a network path"},
      {"\\\\?\\C:\\secret.txt", std::nullopt, "is a network path"},
      {"C:\\Users\\kim\\eq.txt", std::nullopt, "names a drive or a stream"},
      {"C:eq.txt", std::nullopt, "names a drive or a stream"},
      {"inside.txt:hidden", std::nullopt, "names a drive or a stream"},
  };
  if (!link_error) {
    cases.push_back({"alias.txt", -3, ""});
    cases.push_back({"out.txt", std::nullopt, "out.txt: leads out of the configuration folder"});
    cases.push_back({"outdir/secret.txt", std::nullopt, "secret.txt: leads out of the configuration folder"});
  }
  for (const IncludeNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFile(folder / "config.txt", "Include: " + c.name + "\nPreamp: -1 DB\n");
    CapturedLog log;
    const EqConfig config = LoadConfigFolder(folder);
    std::vector<Stage> expected;
    if (c.applied) expected.push_back(Preamp(*c.applied));
    expected.push_back(Preamp(-1));
    EXPECT_EQ(config.stages, expected);
    if (c.logged.empty()) {
      EXPECT_TRUE(log.lines().empty());
    } else {
      ASSERT_EQ(log.lines().size(), 1U);
      EXPECT_NE(log.lines()[0].find(c.logged), std::string::npos) << log.lines()[0];
      EXPECT_NE(log.lines()[0].find("skipped"), std::string::npos) << log.lines()[0];
    }
  }

  // One refused name on a line leaves the line's other names.
  test::WriteFile(folder / "config.txt", "Include: ../outside/secret.txt; inside.txt; /etc/passwd; sub/inner.txt\n");
  CapturedLog log;
  EXPECT_EQ(LoadConfigFolder(folder).stages, (std::vector<Stage>{Preamp(-3), Preamp(-2)}));
  EXPECT_EQ(log.lines().size(), 2U);
  // A file included from a subfolder may not climb back either.
  test::WriteFile(folder / "config.txt", "Include: sub/inner.txt\n");
  test::WriteFile(folder / "sub" / "inner.txt", "Preamp: -2 DB\nInclude: ../../outside/secret.txt\n");
  EXPECT_EQ(LoadConfigFolder(folder).stages, (std::vector<Stage>{Preamp(-2)}));
}

TEST(EqConfigNumbers, OnlyPlainFiniteDecimals) {
  EXPECT_EQ(ParseNumber("1.41"), 1.41);
  EXPECT_EQ(ParseNumber("-19"), -19.0);
  EXPECT_EQ(ParseNumber("+7"), 7.0);
  EXPECT_EQ(ParseNumber("2e3"), 2000.0);
  for (const std::string_view bad : {"", "+", "-", "1,41", "0x10", "nan", "-inf", "1.4.1", " 1", "+-1", "7dB"}) {
    EXPECT_FALSE(ParseNumber(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace nimbo::eqengine
