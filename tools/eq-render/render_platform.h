// What nimbo-eq-render needs from the system it runs on: sound files in and
// out (libsndfile on Linux, our own WAVE reader on Windows) and the registry
// that names the engine's configuration folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace nimbo::eqrender {

class SoundIn {
 public:
  virtual ~SoundIn() = default;
  virtual std::uint32_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Up to `frames` interleaved frames; the count read (0 at the end), or
  // nullopt on a read error.
  virtual std::optional<std::size_t> Read(float* out, std::size_t frames) = 0;
};

class SoundOut {
 public:
  virtual ~SoundOut() = default;
  virtual bool Write(const float* samples, std::size_t frames) = 0;
  // Completes the file; false when that fails.
  virtual bool Close() = 0;
};

// nullptr with `error` set on failure.
std::unique_ptr<SoundIn> OpenSoundIn(const std::filesystem::path& path, std::string& error);
// A 32-bit float WAVE file with these channels and rate.
std::unique_ptr<SoundOut> CreateSoundOut(const std::filesystem::path& path, std::uint32_t channels,
                                         std::uint32_t sample_rate, std::string& error);

// The folder named by the engine key's "ConfigPath", nullopt when unset.
std::optional<std::filesystem::path> RegisteredConfigFolder();

}  // namespace nimbo::eqrender
