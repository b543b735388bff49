// nimbo-eq-render.exe run as a user would on Windows: the same probe file
// rendered through the walk preset gives the samples the Linux renderer gave
// (data/probe_walk_render.wav, kept true by the Linux reference test).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "eq_reference.h"
#include "wav_file.h"
#include "win_test_util.h"

namespace nimbo::eqtest {
namespace {

// Runs the renderer and returns its exit code.
DWORD RunRenderer(const std::wstring& arguments) {
  // The executable's path is wrapped in quotes so a bin folder with spaces stays one argument. The
  // string is non-const because CreateProcessW may write into the command line buffer it is given.
  std::wstring command = L"\"" + (BinDir() / L"nimbo-eq-render.exe").wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // When the process cannot start, the result is 0xFFFFFFFF, the same value as an exit code that
  // could not be read; every test expects 0, 1 or 2.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return 0xFFFFFFFF;
  }
  // Waits at most two minutes. If the renderer is still running after that, GetExitCodeProcess
  // reports STILL_ACTIVE rather than an exit code.
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process.hProcess, &code);
  // Both handles that CreateProcessW hands back are closed here: the thread handle first, then the
  // process handle after its exit code has been read.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Quotes a path so that spaces inside it do not split the renderer's command line.
std::wstring Quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

class RenderWinTest : public ::testing::Test {
 protected:
  // Before each test, the folder gets config/config.txt, which includes equalizer.txt holding the
  // walk preset, and in.wav, the stereo probe at kRate. A failed write stops the test with the WAV
  // writer's message.
  void SetUp() override {
    fs::create_directories(folder_.path() / "config");
    WriteFileBytes(folder_.path() / "config" / "config.txt", "Include: equalizer.txt\r\n");
    WriteFileBytes(folder_.path() / "config" / "equalizer.txt", WalkPresetText());
    std::string error;
    const eqrender::Sound probe{.channels = 2, .sample_rate = kRate, .samples = RenderProbeSignal()};
    ASSERT_TRUE(eqrender::WriteWav(folder_.path() / "in.wav", probe, error)) << error;
  }
  TempFolder folder_;
};

TEST_F(RenderWinTest, RendersTheProbeToTheLinuxRenderersSamples) {
  const fs::path out = folder_.path() / "out.wav";
  // The renderer takes three arguments in this order: input file, output file, configuration
  // folder.
  ASSERT_EQ(RunRenderer(Quoted(folder_.path() / "in.wav") + L" " + Quoted(out) + L" " +
                        Quoted(folder_.path() / "config")),
            0U);
  std::string error;
  const std::optional<eqrender::Sound> windows = eqrender::ReadWav(out, error);
  ASSERT_TRUE(windows.has_value()) << error;
  const std::optional<eqrender::Sound> linux_render =
      eqrender::ReadWav(SourceDir() / "tests" / "eqengine_win" / "data" / "probe_walk_render.wav", error);
  ASSERT_TRUE(linux_render.has_value()) << error;
  EXPECT_EQ(windows->channels, 2U);
  EXPECT_EQ(windows->sample_rate, kRate);
  // The counts must match before the loop indexes both sample vectors with the same i.
  ASSERT_EQ(windows->samples.size(), linux_render->samples.size());
  double worst = 0.0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < windows->samples.size(); ++i) {
    // The difference is taken in double. worst keeps the largest absolute difference, and
    // differing counts every sample that is not bit-equal.
    const double difference = std::abs(static_cast<double>(windows->samples[i]) - linux_render->samples[i]);
    worst = std::max(worst, difference);
    if (difference != 0.0) ++differing;
  }
  // The same core from the same source: equal but for the last bits that
  // the two systems' maths libraries may round differently.
  EXPECT_LE(worst, 1e-5);
  // These values land in the test report as properties as well as on standard output.
  RecordProperty("max_difference", std::to_string(worst));
  RecordProperty("differing_samples", std::to_string(differing));
  std::printf("nimbo-eq-render.exe vs Linux: %zu of %zu samples differ, largest difference %.3g\n", differing,
              windows->samples.size(), worst);
}

TEST_F(RenderWinTest, BadInputsEndWithAnError) {
  // The file starts with "RIFF" but holds no valid WAV structure after it.
  WriteFileBytes(folder_.path() / "noise.wav", "RIFF this is no sound file");
  const fs::path out = folder_.path() / "out.wav";
  const fs::path config = folder_.path() / "config";
  // An unreadable input, a missing input and a missing configuration folder each end with exit
  // code 1.
  EXPECT_EQ(RunRenderer(Quoted(folder_.path() / "noise.wav") + L" " + Quoted(out) + L" " + Quoted(config)), 1U);
  EXPECT_EQ(RunRenderer(Quoted(folder_.path() / "missing.wav") + L" " + Quoted(out) + L" " + Quoted(config)), 1U);
  EXPECT_EQ(RunRenderer(Quoted(folder_.path() / "in.wav") + L" " + Quoted(out) + L" " +
                        Quoted(folder_.path() / "nowhere")),
            1U);
  // A wrong argument count gives a different code, 2, from the failures above.
  EXPECT_EQ(RunRenderer(L"only-one-argument"), 2U);
  // None of the failed runs may leave an output file behind.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace nimbo::eqtest
