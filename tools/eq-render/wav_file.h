// A small reader and writer of WAVE files, for where libsndfile is not at
// hand (the Windows build of nimbo-eq-render, and the tests that make and
// compare sound files on both systems).
//
// Reads RIFF/WAVE with integer PCM of 8, 16, 24 or 32 bits or IEEE float of
// 32 or 64 bits, plain or WAVE_FORMAT_EXTENSIBLE, as interleaved float.
// Writes 32-bit IEEE float (WAVE_FORMAT_EXTENSIBLE beyond two channels, as
// the format asks).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::eqrender {

class WavReader {
 public:
  // nullptr with `error` set when the file is missing or no readable WAVE.
  static std::unique_ptr<WavReader> Open(const std::filesystem::path& path, std::string& error);

  std::uint32_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t frames() const { return frames_; }

  // Reads up to `frames` frames as interleaved float into `out`. The number
  // read (0 at the end), or nullopt on a read error.
  std::optional<std::size_t> Read(float* out, std::size_t frames);

 private:
  WavReader() = default;

  std::ifstream in_;
  std::uint32_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t frames_left_ = 0;
  bool is_float_ = false;
  std::uint32_t bytes_per_sample_ = 0;
  std::vector<unsigned char> buffer_;
};

class WavWriter {
 public:
  static std::unique_ptr<WavWriter> Create(const std::filesystem::path& path, std::uint32_t channels,
                                           std::uint32_t sample_rate, std::string& error);
  ~WavWriter();

  // Appends interleaved frames. False when the file refuses them.
  bool Write(const float* samples, std::size_t frames);
  // Writes the final sizes into the header; false when that fails. Called by
  // the destructor when not called before.
  bool Close();

 private:
  WavWriter() = default;

  std::ofstream out_;
  std::uint32_t channels_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t header_bytes_ = 0;
  bool closed_ = false;
};

// Whole-file helpers for tests and tools.
struct Sound {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;  // interleaved
};
std::optional<Sound> ReadWav(const std::filesystem::path& path, std::string& error);
bool WriteWav(const std::filesystem::path& path, const Sound& sound, std::string& error);

}  // namespace nimbo::eqrender
