/*
 * Reads RIFF WAVE files holding integer PCM or IEEE float samples as interleaved floats, and
 * writes 32-bit float WAVE files. WavReader::Open walks the chunks once, keeping the format fields
 * until it meets the data chunk, and then leaves the stream at the first sample byte, so Read can
 * convert whole frames in order while counting frames_left_ down. WavWriter::Create writes a
 * header whose two size fields are zero, Write appends raw floats and counts their bytes, and
 * Close seeks back to patch both sizes. ReadWav and WriteWav wrap the two classes for whole sounds
 * held in memory.
 */
#include "wav_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/little_endian.h"

namespace nimbo::eqrender {

namespace {

// Format tags from the fmt chunk; the extensible tag puts the real one in its sub-format field.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kChunkFrames = 4096;

using platform::ReadLe16;
using platform::ReadLe32;

// Appends little-endian bytes: Put32(out, 16) appends 10 00 00 00.
void Put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void Put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Gives each sample as a float near [-1, 1). 8-bit PCM is unsigned with 128 as zero (0 gives -1.0,
// 255 gives 0.9921875); wider PCM is signed and divided by 2 to the power bits minus one; float
// samples are copied as they are.
float Sample(const unsigned char* p, std::uint32_t bytes, bool is_float) {
  if (is_float) {
    if (bytes == 4) {
      float value;
      std::memcpy(&value, p, 4);
      return value;
    }
    double value;
    std::memcpy(&value, p, 8);
    return static_cast<float>(value);
  }
  switch (bytes) {
    case 1:
      return (static_cast<float>(p[0]) - 128.0F) / 128.0F;
    case 2:
      return static_cast<float>(static_cast<std::int16_t>(ReadLe16(p))) / 32768.0F;
    case 3: {
      // The three bytes fill the top of a 32-bit word and a right shift by 8 carries the sign
      // down: bytes 00 00 80 give 0x80000000 >> 8 = -8388608, that is -1.0.
      const std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                           static_cast<std::uint32_t>(p[1]) << 16 |
                                                           static_cast<std::uint32_t>(p[2]) << 24) >>
                                 8;
      return static_cast<float>(value) / 8388608.0F;
    }
    default:
      // Divided in double so the 32-bit integer is not rounded before it is scaled.
      return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(ReadLe32(p))) / 2147483648.0);
  }
}

}  // namespace

std::unique_ptr<WavReader> WavReader::Open(const std::filesystem::path& path, std::string& error) {
  std::unique_ptr<WavReader> reader(new WavReader());
  std::ifstream& in = reader->in_;
  in.open(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return nullptr;
  }
  // Twelve bytes: "RIFF", a RIFF size that is never checked, then "WAVE".
  std::array<unsigned char, 12> riff{};
  if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    error = "not a RIFF WAVE file";
    return nullptr;
  }
  bool have_format = false;
  for (;;) {
    std::array<unsigned char, 8> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) {
      error = "no data chunk";
      return nullptr;
    }
    const std::uint32_t size = ReadLe32(head.data() + 4);
    if (std::memcmp(head.data(), "fmt ", 4) == 0) {
      if (size < 16 || size > 1024) {
        error = "damaged format chunk";
        return nullptr;
      }
      // RIFF pads odd-sized chunks to an even length; reading the pad byte too keeps the stream on
      // the next chunk header.
      std::vector<unsigned char> fmt(size + (size & 1));
      if (!in.read(reinterpret_cast<char*>(fmt.data()), static_cast<std::streamsize>(fmt.size()))) {
        error = "damaged format chunk";
        return nullptr;
      }
      std::uint16_t tag = ReadLe16(fmt.data());
      reader->channels_ = ReadLe16(fmt.data() + 2);
      reader->sample_rate_ = ReadLe32(fmt.data() + 4);
      const std::uint16_t block_align = ReadLe16(fmt.data() + 12);
      const std::uint16_t bits = ReadLe16(fmt.data() + 14);
      if (tag == kFormatExtensible) {
        if (size < 40) {
          error = "damaged extensible format chunk";
          return nullptr;
        }
        tag = ReadLe16(fmt.data() + 24);  // the first two bytes of the sub-format GUID
      }
      reader->is_float_ = tag == kFormatFloat;
      // The sample width comes from block_align, not from bits: 24-bit stereo with block_align 6
      // gives 3 bytes per sample, while bits is only checked for zero.
      reader->bytes_per_sample_ = reader->channels_ == 0 ? 0 : block_align / reader->channels_;
      const bool pcm_ok = tag == kFormatPcm && reader->bytes_per_sample_ >= 1 && reader->bytes_per_sample_ <= 4;
      const bool float_ok = tag == kFormatFloat && (reader->bytes_per_sample_ == 4 || reader->bytes_per_sample_ == 8);
      if ((!pcm_ok && !float_ok) || bits == 0 || reader->channels_ == 0 || reader->sample_rate_ == 0) {
        error = "unsupported sample format (integer PCM or IEEE float WAVE only)";
        return nullptr;
      }
      have_format = true;
    } else if (std::memcmp(head.data(), "data", 4) == 0) {
      if (!have_format) {
        error = "data chunk before the format chunk";
        return nullptr;
      }
      const std::uint64_t block = static_cast<std::uint64_t>(reader->bytes_per_sample_) * reader->channels_;
      // A partial frame at the end is dropped: size 1000 with a 6-byte frame gives 166 frames.
      // Chunks after data are never read.
      reader->frames_ = size / block;
      reader->frames_left_ = reader->frames_;
      return reader;
    } else {
      // Other chunks are skipped together with their pad byte.
      in.seekg(size + (size & 1), std::ios::cur);
      if (!in) {
        error = "damaged chunk";
        return nullptr;
      }
    }
  }
}

std::optional<std::size_t> WavReader::Read(float* out, std::size_t frames) {
  // Never reads past the data chunk; returns 0 once it is used up, and nullopt when the file ends
  // before the bytes the chunk promised.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_left_));
  if (count == 0) return 0;
  const std::size_t block = static_cast<std::size_t>(bytes_per_sample_) * channels_;
  buffer_.resize(count * block);
  if (!in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()))) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < count * channels_; ++i) {
    out[i] = Sample(buffer_.data() + i * bytes_per_sample_, bytes_per_sample_, is_float_);
  }
  frames_left_ -= count;
  return count;
}

std::unique_ptr<WavWriter> WavWriter::Create(const std::filesystem::path& path, std::uint32_t channels,
                                             std::uint32_t sample_rate, std::string& error) {
  if (channels == 0 || channels > 0xFFFF || sample_rate == 0) {
    error = "no channels or no rate";
    return nullptr;
  }
  std::unique_ptr<WavWriter> writer(new WavWriter());
  writer->channels_ = channels;
  writer->out_.open(path, std::ios::binary | std::ios::trunc);
  if (!writer->out_) {
    error = "cannot create the file";
    return nullptr;
  }
  // More than two channels use the extensible form with a 40-byte fmt chunk; one or two use the
  // plain 16-byte float form.
  const bool extensible = channels > 2;
  std::string header = "RIFF";
  Put32(header, 0);  // filled in by Close
  header += "WAVEfmt ";
  Put32(header, extensible ? 40 : 16);
  Put16(header, extensible ? kFormatExtensible : kFormatFloat);
  Put16(header, static_cast<std::uint16_t>(channels));
  Put32(header, sample_rate);
  // Four bytes per sample: stereo at 48000 Hz gives a byte rate of 384000 and a block align of 8.
  Put32(header, sample_rate * channels * 4);
  Put16(header, static_cast<std::uint16_t>(channels * 4));
  Put16(header, 32);
  if (extensible) {
    // The length of the extension that follows.
    Put16(header, 22);
    Put16(header, 32);  // valid bits
    Put32(header, 0);   // no speaker positions claimed
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
    const unsigned char guid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    header.append(reinterpret_cast<const char*>(guid), sizeof guid);
  }
  header += "data";
  Put32(header, 0);
  // The header is 44 bytes in the plain form and 68 in the extensible form; Close finds the data
  // size field at header_bytes_ - 4.
  writer->header_bytes_ = header.size();
  if (!writer->out_.write(header.data(), static_cast<std::streamsize>(header.size()))) {
    error = "cannot write the file";
    return nullptr;
  }
  return writer;
}

// Patches the sizes when Close was never called; its result is lost here.
WavWriter::~WavWriter() { Close(); }

bool WavWriter::Write(const float* samples, std::size_t frames) {
  // Each frame is channels times four bytes.
  const std::size_t bytes = frames * channels_ * sizeof(float);
  // The file stores little-endian floats, which is what x86 and ARM hold.
  if (!out_.write(reinterpret_cast<const char*>(samples), static_cast<std::streamsize>(bytes))) return false;
  data_bytes_ += bytes;
  return true;
}

// A second call only reports the stream's state. The RIFF size is the file length minus 8: a
// 44-byte header with 1000 data bytes writes 1036 at offset 4 and 1000 at offset 40.
bool WavWriter::Close() {
  if (closed_) return static_cast<bool>(out_);
  closed_ = true;
  // Totals that do not fit the 32-bit size fields make Close report failure and leave both zeros
  // in place.
  if (data_bytes_ + header_bytes_ - 8 > 0xFFFFFFFFu) return false;
  std::string size;
  Put32(size, static_cast<std::uint32_t>(header_bytes_ - 8 + data_bytes_));
  out_.seekp(4);
  out_.write(size.data(), 4);
  size.clear();
  Put32(size, static_cast<std::uint32_t>(data_bytes_));
  out_.seekp(static_cast<std::streamoff>(header_bytes_ - 4));
  out_.write(size.data(), 4);
  out_.close();
  return !out_.fail();
}

// Sizes the buffer for the declared frame count, reads 4096 frames at a time, and trims the buffer
// to the frames actually read.
std::optional<Sound> ReadWav(const std::filesystem::path& path, std::string& error) {
  const std::unique_ptr<WavReader> reader = WavReader::Open(path, error);
  if (!reader) return std::nullopt;
  Sound sound;
  sound.channels = reader->channels();
  sound.sample_rate = reader->sample_rate();
  sound.samples.resize(static_cast<std::size_t>(reader->frames()) * sound.channels);
  std::size_t done = 0;
  while (done < reader->frames()) {
    const std::optional<std::size_t> got =
        reader->Read(sound.samples.data() + done * sound.channels, kChunkFrames);
    if (!got) {
      error = "read error";
      return std::nullopt;
    }
    if (*got == 0) break;
    done += *got;
  }
  sound.samples.resize(done * sound.channels);
  return sound;
}

bool WriteWav(const std::filesystem::path& path, const Sound& sound, std::string& error) {
  const std::unique_ptr<WavWriter> writer = WavWriter::Create(path, sound.channels, sound.sample_rate, error);
  if (!writer) return false;
  // The division by channels comes after Create has refused zero channels.
  if (!writer->Write(sound.samples.data(), sound.samples.size() / sound.channels) || !writer->Close()) {
    error = "write error";
    return false;
  }
  return true;
}

}  // namespace nimbo::eqrender
