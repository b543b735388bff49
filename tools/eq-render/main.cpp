// nimbo-eq-render IN OUT [CONFIG_DIR]
//
// Runs a sound file through the equalizer exactly as the engine would play it
// (preamp, peaking sections, output limiter) and writes a 32-bit float WAV
// file with the same channels and rate. The configuration is CONFIG_DIR's
// config.txt, or without it the folder named by the engine key's ConfigPath in
// the registry (NIMBO_REGISTRY selects the emulated registry's store). The
// limiter's look-ahead delay is taken out, so the output lines up with the
// input sample for sample.
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/processor.h"
#include "platform/posix/posix_registry.h"

namespace {

namespace fs = std::filesystem;
using nimbo::eqengine::EqProcessor;

constexpr std::size_t kBlockFrames = 4096;

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

int Fail(const std::string& message) {
  std::fprintf(stderr, "nimbo-eq-render: %s\n", message.c_str());
  return 1;
}

std::optional<fs::path> ConfigFolder(int argc, char** argv) {
  if (argc == 4) return fs::path(argv[3]);
  nimbo::posix::PosixRegistry registry;
  return nimbo::eqengine::FindConfigFolder(registry);
}

// Writes `frames` frames, dropping the first `skip` frames still owed to the
// limiter's delay. False when the file refuses them.
bool WriteFrames(SNDFILE* out, const float* data, std::size_t frames, std::size_t channels, std::size_t& skip) {
  const std::size_t dropped = std::min(skip, frames);
  skip -= dropped;
  const std::size_t count = frames - dropped;
  if (count == 0) return true;
  return sf_writef_float(out, data + dropped * channels, static_cast<sf_count_t>(count)) ==
         static_cast<sf_count_t>(count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: nimbo-eq-render IN OUT [CONFIG_DIR]\n");
    return 2;
  }
  const std::string in_path = argv[1];
  const std::string out_path = argv[2];

  SF_INFO in_info{};
  const SoundFile in(sf_open(in_path.c_str(), SFM_READ, &in_info));
  if (!in) return Fail("cannot read " + in_path + ": " + sf_strerror(nullptr));
  if (in_info.channels < 1 || in_info.samplerate < 1) return Fail(in_path + " has no audio channels");

  const std::optional<fs::path> folder = ConfigFolder(argc, argv);
  if (!folder) {
    return Fail("no configuration folder: give CONFIG_DIR, or register the engine so that its key holds ConfigPath");
  }
  std::error_code ec;
  if (!fs::is_directory(*folder, ec)) return Fail("configuration folder " + folder->string() + " does not exist");

  const auto channels = static_cast<std::size_t>(in_info.channels);
  EqProcessor processor(channels, static_cast<double>(in_info.samplerate), nimbo::eqengine::LoadConfigFolder(*folder));

  SF_INFO out_info{};
  out_info.samplerate = in_info.samplerate;
  out_info.channels = in_info.channels;
  out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  const SoundFile out(sf_open(out_path.c_str(), SFM_WRITE, &out_info));
  if (!out) return Fail("cannot write " + out_path + ": " + sf_strerror(nullptr));

  std::vector<float> input(kBlockFrames * channels);
  std::vector<float> output(kBlockFrames * channels);
  std::size_t skip = processor.latency_frames();
  for (;;) {
    const sf_count_t got = sf_readf_float(in.get(), input.data(), static_cast<sf_count_t>(kBlockFrames));
    if (got < 0) return Fail("read error in " + in_path + ": " + sf_strerror(in.get()));
    if (got == 0) break;
    const auto frames = static_cast<std::size_t>(got);
    processor.Process(input.data(), output.data(), frames);
    if (!WriteFrames(out.get(), output.data(), frames, channels, skip)) {
      return Fail("write error in " + out_path + ": " + sf_strerror(out.get()));
    }
  }
  if (sf_error(in.get()) != SF_ERR_NO_ERROR) return Fail("read error in " + in_path + ": " + sf_strerror(in.get()));
  // Flush what the limiter still holds with silence.
  std::size_t tail = processor.latency_frames();
  std::fill(input.begin(), input.end(), 0.0F);
  while (tail > 0) {
    const std::size_t frames = std::min(tail, kBlockFrames);
    processor.Process(input.data(), output.data(), frames);
    if (!WriteFrames(out.get(), output.data(), frames, channels, skip)) {
      return Fail("write error in " + out_path + ": " + sf_strerror(out.get()));
    }
    tail -= frames;
  }
  return 0;
}
