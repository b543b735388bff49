// Linux: libsndfile reads every format it knows; the emulated registry
// (NIMBO_REGISTRY) holds the engine key.
#include <sndfile.h>

#include "eqengine/config.h"
#include "platform/posix/posix_registry.h"
#include "render_platform.h"

namespace nimbo::eqrender {

namespace {

// Owns the SNDFILE handle that OpenSoundIn passes in and closes it when destroyed; channels and
// rate come from the SF_INFO that sf_open filled.
class SndfileIn final : public SoundIn {
 public:
  SndfileIn(SNDFILE* file, const SF_INFO& info) : file_(file), info_(info) {}
  ~SndfileIn() override { sf_close(file_); }
  std::uint32_t channels() const override { return static_cast<std::uint32_t>(info_.channels); }
  std::uint32_t sample_rate() const override { return static_cast<std::uint32_t>(info_.samplerate); }
  std::optional<std::size_t> Read(float* out, std::size_t frames) override {
    const sf_count_t got = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
    // A negative count, or zero while libsndfile reports an error, is a read error; zero with no
    // error is the end of the file, which is what stops the render loop.
    if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) return std::nullopt;
    return static_cast<std::size_t>(got);
  }

 private:
  SNDFILE* file_;
  SF_INFO info_;
};

// Close clears file_, so the destructor's call after an explicit Close returns true and does not
// close the handle a second time.
class SndfileOut final : public SoundOut {
 public:
  explicit SndfileOut(SNDFILE* file) : file_(file) {}
  ~SndfileOut() override { Close(); }
  bool Write(const float* samples, std::size_t frames) override {
    // Only a write that takes every frame counts as success; a short write is a failure.
    return sf_writef_float(file_, samples, static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
  }
  bool Close() override {
    if (file_ == nullptr) return true;
    const bool ok = sf_close(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<SoundIn> OpenSoundIn(const std::filesystem::path& path, std::string& error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // With a null handle sf_strerror gives the text for the last failed sf_open.
    error = sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileIn>(file, info);
}

std::unique_ptr<SoundOut> CreateSoundOut(const std::filesystem::path& path, std::uint32_t channels,
                                         std::uint32_t sample_rate, std::string& error) {
  // When writing, libsndfile needs the rate, channel count and format set before sf_open: a WAV
  // container of 32-bit float samples.
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample_rate);
  info.channels = static_cast<int>(channels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    error = sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileOut>(file);
}

// Looks up the configuration folder with the same FindConfigFolder the engine uses, over a
// PosixRegistry.
std::optional<std::filesystem::path> RegisteredConfigFolder() {
  posix::PosixRegistry registry;
  return eqengine::FindConfigFolder(registry);
}

}  // namespace nimbo::eqrender
