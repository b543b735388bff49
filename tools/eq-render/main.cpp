// nimbo-eq-render IN OUT [CONFIG_DIR]
//
// Runs a sound file through the equalizer exactly as the engine would play it
// (preamp, peaking sections, output limiter) and writes a 32-bit float WAV
// file with the same channels and rate. The configuration is CONFIG_DIR's
// config.txt, or without it the folder named by the engine key's ConfigPath in
// the registry (on Linux NIMBO_REGISTRY selects the emulated registry's
// store; on Windows it is the system's registry). The limiter's look-ahead
// delay is taken out, so the output lines up with the input sample for sample.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/processor.h"
#include "render_platform.h"

namespace {

namespace fs = std::filesystem;
using nimbo::eqengine::EqProcessor;
using nimbo::eqrender::SoundOut;

constexpr std::size_t kBlockFrames = 4096;

int Fail(const std::string& message) {
  std::fprintf(stderr, "nimbo-eq-render: %s\n", message.c_str());
  return 1;
}

std::optional<fs::path> ConfigFolder(int argc, char** argv) {
  if (argc == 4) return fs::path(argv[3]);
  return nimbo::eqrender::RegisteredConfigFolder();
}

// Writes `frames` frames, dropping the first `skip` frames still owed to the
// limiter's delay. False when the file refuses them.
bool WriteFrames(SoundOut& out, const float* data, std::size_t frames, std::size_t channels, std::size_t& skip) {
  const std::size_t dropped = std::min(skip, frames);
  skip -= dropped;
  const std::size_t count = frames - dropped;
  if (count == 0) return true;
  return out.Write(data + dropped * channels, count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: nimbo-eq-render IN OUT [CONFIG_DIR]\n");
    return 2;
  }
  const std::string in_path = argv[1];
  const std::string out_path = argv[2];

  std::string error;
  const std::unique_ptr<nimbo::eqrender::SoundIn> in = nimbo::eqrender::OpenSoundIn(fs::path(in_path), error);
  if (!in) return Fail("cannot read " + in_path + ": " + error);
  if (in->channels() < 1 || in->sample_rate() < 1) return Fail(in_path + " has no audio channels");

  const std::optional<fs::path> folder = ConfigFolder(argc, argv);
  if (!folder) {
    return Fail("no configuration folder: give CONFIG_DIR, or register the engine so that its key holds ConfigPath");
  }
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return Fail("configuration folder " + folder->string() + " does not exist");

  const std::size_t channels = in->channels();
  EqProcessor processor(channels, static_cast<double>(in->sample_rate()), nimbo::eqengine::LoadConfigFolder(*folder));

  const std::unique_ptr<SoundOut> out =
      nimbo::eqrender::CreateSoundOut(fs::path(out_path), in->channels(), in->sample_rate(), error);
  if (!out) return Fail("cannot write " + out_path + ": " + error);

  std::vector<float> input(kBlockFrames * channels);
  std::vector<float> output(kBlockFrames * channels);
  std::size_t skip = processor.latency_frames();
  for (;;) {
    const std::optional<std::size_t> got = in->Read(input.data(), kBlockFrames);
    if (!got) return Fail("read error in " + in_path);
    if (*got == 0) break;
    processor.Process(input.data(), output.data(), *got);
    if (!WriteFrames(*out, output.data(), *got, channels, skip)) return Fail("write error in " + out_path);
  }
  // Flush what the limiter still holds with silence.
  std::size_t tail = processor.latency_frames();
  std::fill(input.begin(), input.end(), 0.0F);
  while (tail > 0) {
    const std::size_t frames = std::min(tail, kBlockFrames);
    processor.Process(input.data(), output.data(), frames);
    if (!WriteFrames(*out, output.data(), frames, channels, skip)) return Fail("write error in " + out_path);
    tail -= frames;
  }
  if (!out->Close()) return Fail("write error in " + out_path);
  return 0;
}
