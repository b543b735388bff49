// nimbo-eq-render, run as a user would: a sound file in, the equalized float
// WAV out, lined up sample for sample, and a clear error for a bad input.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "eq_test_util.h"

namespace nimbo::eqengine {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

fs::path Tool() { return test::BinDir() / "nimbo-eq-render"; }

struct Sound {
  SF_INFO info{};
  std::vector<float> samples;
};

Sound ReadSound(const fs::path& path) {
  Sound sound;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
  if (file == nullptr) return sound;
  sound.samples.resize(static_cast<std::size_t>(sound.info.frames * sound.info.channels));
  sf_readf_float(file, sound.samples.data(), sound.info.frames);
  sf_close(file);
  return sound;
}

class EqRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stereo 16-bit PCM: a 100 Hz rumble and a 2 kHz tone, 1.5 s.
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    input_ = folder_.path() / "in.wav";
    SNDFILE* file = sf_open(input_.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(2 * kFrames);
    for (std::size_t n = 0; n < kFrames; ++n) {
      const double t = static_cast<double>(n) / kRate;
      samples[2 * n] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 100 * t) +
                                          0.1 * std::sin(2 * std::numbers::pi * 2000 * t));
      samples[2 * n + 1] = -samples[2 * n];
    }
    sf_writef_float(file, samples.data(), kFrames);
    sf_close(file);
    std::filesystem::create_directories(folder_.path() / "config");
  }
  int Render(const fs::path& in, const fs::path& out, const std::string& extra = "") {
    const std::string command = Tool().string() + " '" + in.string() + "' '" + out.string() + "' " + extra +
                                " 2> '" + (folder_.path() / "stderr.txt").string() + "'";
    return std::system(command.c_str());
  }
  std::string Errors() {
    std::ifstream in(folder_.path() / "stderr.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr std::size_t kFrames = 72000;
  test::TempFolder folder_;
  fs::path input_;
};

TEST_F(EqRenderTest, RendersTheWalkPresetIntoAnAlignedFloatWav) {
  const fs::path config = folder_.path() / "config";
  const fs::path output = folder_.path() / "out.wav";

  test::WriteFile(config / "config.txt", "Include: equalizer.txt\r\n");
  test::WriteFile(config / "equalizer.txt", test::PresetText(false));
  ASSERT_EQ(Render(input_, output, "'" + config.string() + "'"), 0) << Errors();
  const Sound in = ReadSound(input_);
  const Sound flat = ReadSound(output);
  EXPECT_EQ(flat.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(flat.info.channels, 2);
  EXPECT_EQ(flat.info.samplerate, kRate);
  // The flat preset passes the sound through, sample for sample.
  ASSERT_EQ(flat.samples, in.samples);

  test::WriteFile(config / "equalizer.txt", test::PresetText(true));
  ASSERT_EQ(Render(input_, output, "'" + config.string() + "'"), 0) << Errors();
  const Sound walk = ReadSound(output);
  ASSERT_EQ(walk.info.frames, static_cast<sf_count_t>(kFrames));
  for (std::size_t channel = 0; channel < 2; ++channel) {
    const auto level = [&](const Sound& s, double f) {
      return test::ToDb(test::ToneAmplitude(s.samples, 2, channel, kRate, f, 24000, 48000));
    };
    EXPECT_LT(level(walk, 100.0) - level(in, 100.0), -20.0);
    EXPECT_GT(level(walk, 2000.0) - level(in, 2000.0), 3.0);
  }
}

TEST_F(EqRenderTest, BadInputsEndWithAClearMessage) {
  const fs::path output = folder_.path() / "out.wav";
  const fs::path config = folder_.path() / "config";
  test::WriteFile(folder_.path() / "noise.wav", "RIFF this is no sound file");
  EXPECT_NE(Render(folder_.path() / "noise.wav", output, "'" + config.string() + "'"), 0);
  EXPECT_NE(Errors().find("nimbo-eq-render: cannot read"), std::string::npos) << Errors();
  EXPECT_NE(Render(folder_.path() / "missing.wav", output, "'" + config.string() + "'"), 0);
  EXPECT_NE(Errors().find("missing.wav"), std::string::npos) << Errors();
  EXPECT_NE(Render(input_, output, "'" + (folder_.path() / "nowhere").string() + "'"), 0);
  EXPECT_NE(Errors().find("does not exist"), std::string::npos) << Errors();
  EXPECT_NE(Render(input_, folder_.path() / "no" / "such" / "dir.wav", "'" + config.string() + "'"), 0);
  EXPECT_NE(Errors().find("cannot write"), std::string::npos) << Errors();
  EXPECT_NE(std::system((Tool().string() + " only-one-argument 2> /dev/null").c_str()), 0);
}

}  // namespace
}  // namespace nimbo::eqengine
