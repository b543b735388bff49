// Windows: WAVE files through our own reader and writer; the engine key in
// the real registry, read the way the engine library reads it.
#include "eqengine/config.h"
#include "platform/win32/win32_registry.h"
#include "render_platform.h"
#include "wav_file.h"

namespace nimbo::eqrender {

namespace {

// Adapts WavReader to SoundIn by forwarding each call; it owns the reader, so the input stream
// closes when WavIn is destroyed.
class WavIn final : public SoundIn {
 public:
  explicit WavIn(std::unique_ptr<WavReader> reader) : reader_(std::move(reader)) {}
  std::uint32_t channels() const override { return reader_->channels(); }
  std::uint32_t sample_rate() const override { return reader_->sample_rate(); }
  std::optional<std::size_t> Read(float* out, std::size_t frames) override { return reader_->Read(out, frames); }

 private:
  std::unique_ptr<WavReader> reader_;
};

// Forwards to WavWriter, whose destructor calls Close, so an output dropped without Close still
// gets its size fields written.
class WavOut final : public SoundOut {
 public:
  explicit WavOut(std::unique_ptr<WavWriter> writer) : writer_(std::move(writer)) {}
  bool Write(const float* samples, std::size_t frames) override { return writer_->Write(samples, frames); }
  bool Close() override { return writer_->Close(); }

 private:
  std::unique_ptr<WavWriter> writer_;
};

}  // namespace

std::unique_ptr<SoundIn> OpenSoundIn(const std::filesystem::path& path, std::string& error) {
  // WavReader::Open sets error itself on every failure, so nothing more is added here.
  std::unique_ptr<WavReader> reader = WavReader::Open(path, error);
  if (!reader) return nullptr;
  return std::make_unique<WavIn>(std::move(reader));
}

std::unique_ptr<SoundOut> CreateSoundOut(const std::filesystem::path& path, std::uint32_t channels,
                                         std::uint32_t sample_rate, std::string& error) {
  // WavWriter::Create refuses zero channels, more than 65535 channels or a zero rate, and sets
  // error when it does.
  std::unique_ptr<WavWriter> writer = WavWriter::Create(path, channels, sample_rate, error);
  if (!writer) return nullptr;
  return std::make_unique<WavOut>(std::move(writer));
}

// The same lookup as on Linux, but over the system registry.
std::optional<std::filesystem::path> RegisteredConfigFolder() {
  win32::Win32Registry registry;
  return eqengine::FindConfigFolder(registry);
}

}  // namespace nimbo::eqrender
