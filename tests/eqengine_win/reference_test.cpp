// The Linux renderer against the reference files that the Windows build
// compares its engine and its renderer with: as long as this passes, those
// files are what the Linux renderer makes today.
//
// NIMBO_WRITE_EQ_REFERENCE=1 writes the files afresh instead (after a
// deliberate change of the audio core), for review in the commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "eq_reference.h"
#include "wav_file.h"

namespace nimbo::eqtest {
namespace {

namespace fs = std::filesystem;

fs::path SourceDir() {
  const char* dir = std::getenv("NIMBO_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(NIMBO_EQWIN_SOURCE_DIR);
}
fs::path DataDir() { return SourceDir() / "tests" / "eqengine_win" / "data"; }
fs::path Renderer() {
  const char* dir = std::getenv("NIMBO_BIN_DIR");
  return fs::path(dir != nullptr && *dir != '\0' ? dir : ".") / "nimbo-eq-render";
}
bool Regenerate() {
  const char* value = std::getenv("NIMBO_WRITE_EQ_REFERENCE");
  return value != nullptr && std::string(value) == "1";
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class EqReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("nimbo-eqref-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(folder_ / "config");
    WriteText(folder_ / "config" / "config.txt", "Include: equalizer.txt\r\n");
    WriteText(folder_ / "config" / "equalizer.txt", WalkPresetText());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // Renders `samples` (stereo, 48 kHz) through the walk preset.
  eqrender::Sound Render(const std::vector<float>& samples) {
    std::string error;
    const eqrender::Sound in{.channels = 2, .sample_rate = kRate, .samples = samples};
    EXPECT_TRUE(eqrender::WriteWav(folder_ / "in.wav", in, error)) << error;
    const std::string command = "'" + Renderer().string() + "' '" + (folder_ / "in.wav").string() + "' '" +
                                (folder_ / "out.wav").string() + "' '" + (folder_ / "config").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::optional<eqrender::Sound> out = eqrender::ReadWav(folder_ / "out.wav", error);
    EXPECT_TRUE(out.has_value()) << error;
    return out ? *out : eqrender::Sound{};
  }

  fs::path folder_;
};

TEST_F(EqReferenceTest, WalkPresetBandGainsAreTheReferenceTable) {
  const eqrender::Sound out = Render(BandToneSignal());
  ASSERT_EQ(out.samples.size(), BandToneSignal().size());
  const std::array<double, 13> measured = MeasureBandGains(out.samples, 0);
  if (Regenerate()) WriteText(DataDir() / "walk_band_gains.txt", FormatGainTable(measured));
  const std::optional<std::array<double, 13>> reference = ReadGainTable(DataDir() / "walk_band_gains.txt");
  ASSERT_TRUE(reference.has_value()) << "missing or damaged " << (DataDir() / "walk_band_gains.txt");
  for (std::size_t band = 0; band < measured.size(); ++band) {
    EXPECT_NEAR(measured[band], (*reference)[band], 0.01) << kCentres[band] << " Hz";
    // The walk preset cuts everything but the 2 kHz band, which it raises
    // (the neighbours' skirts deepen every cut and take part of the raise).
    EXPECT_EQ(measured[band] > 1.0, kWalkGains[band] > 0) << kCentres[band] << " Hz: " << measured[band];
    EXPECT_EQ(measured[band] < -1.0, kWalkGains[band] < 0) << kCentres[band] << " Hz: " << measured[band];
  }
}

TEST_F(EqReferenceTest, ProbeRendersToTheReferenceSamples) {
  const eqrender::Sound out = Render(RenderProbeSignal());
  ASSERT_EQ(out.samples.size(), RenderProbeSignal().size());
  const fs::path reference_path = DataDir() / "probe_walk_render.wav";
  std::string error;
  if (Regenerate()) {
    ASSERT_TRUE(eqrender::WriteWav(reference_path, out, error)) << error;
  }
  const std::optional<eqrender::Sound> reference = eqrender::ReadWav(reference_path, error);
  ASSERT_TRUE(reference.has_value()) << reference_path << ": " << error;
  ASSERT_EQ(reference->samples.size(), out.samples.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(out.samples[i]) - reference->samples[i]));
  }
  // Bit for bit on the machine that made the file; the portable and the wide
  // kernel round differently in the last bits.
  EXPECT_LE(worst, 1e-5);
  RecordProperty("max_difference", std::to_string(worst));
}

}  // namespace
}  // namespace nimbo::eqtest
