#include "eqengine/format_negotiation.h"

#include <cmath>
#include <cstring>

#include "platform/little_endian.h"

namespace nimbo::eqengine {

namespace {

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
constexpr std::size_t kWaveFormatExSize = 18;
constexpr std::size_t kExtensibleSize = 40;

// KSDATAFORMAT_SUBTYPE_* of a wave format tag: the tag in the first field of
// 00000000-0000-0010-8000-00aa00389b71, in memory layout.
void SubtypeOf(std::uint16_t tag, std::uint8_t out[16]) {
  const std::uint8_t base[16] = {0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
  std::memcpy(out, base, 16);
  out[0] = static_cast<std::uint8_t>(tag & 0xFF);
  out[1] = static_cast<std::uint8_t>(tag >> 8);
}

std::uint16_t U16(const std::uint8_t* p) { return platform::ReadLe16(p); }
std::uint32_t U32(const std::uint8_t* p) { return platform::ReadLe32(p); }

}  // namespace

std::uint32_t DefaultChannelMask(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return 0x4;  // front centre
    case 2:
      return 0x3;  // front left, front right
    case 4:
      return 0x33;  // front and back pairs
    case 6:
      return 0x3F;  // 5.1
    case 8:
      return 0x63F;  // 7.1 surround
    default:
      return 0;
  }
}

StreamFormat ToStreamFormat(const UncompressedFormat& format) {
  std::uint8_t float_subtype[16];
  SubtypeOf(kTagFloat, float_subtype);
  StreamFormat result;
  result.is_float32 = std::memcmp(format.subtype, float_subtype, 16) == 0 && format.bytes_per_container == 4 &&
                      format.valid_bits == 32;
  result.channels = format.samples_per_frame;
  result.frames_per_second = format.frames_per_second;
  result.channel_mask = format.channel_mask;
  return result;
}

std::optional<UncompressedFormat> DescribeWaveFormat(const void* bytes, std::size_t size) {
  if (bytes == nullptr || size < 16) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::uint16_t tag = U16(p);
  const std::uint16_t channels = U16(p + 2);
  const std::uint32_t rate = U32(p + 4);
  const std::uint16_t block_align = U16(p + 12);
  const std::uint16_t bits = U16(p + 14);
  UncompressedFormat format;
  format.samples_per_frame = channels;
  format.bytes_per_container = channels == 0 ? 0 : block_align / channels;
  format.frames_per_second = static_cast<float>(rate);
  if (tag == kTagExtensible) {
    if (size < kExtensibleSize) return std::nullopt;
    const std::uint16_t extra = U16(p + 16);
    if (extra < kExtensibleSize - kWaveFormatExSize || kWaveFormatExSize + extra > size) return std::nullopt;
    format.valid_bits = U16(p + 18);
    format.channel_mask = U32(p + 20);
    std::memcpy(format.subtype, p + 24, 16);
    return format;
  }
  if (tag != kTagPcm && tag != kTagFloat) return std::nullopt;
  format.valid_bits = bits;
  format.channel_mask = DefaultChannelMask(channels);
  SubtypeOf(tag, format.subtype);
  return format;
}

bool InRange(const StreamFormat& format) {
  return format.channels >= kMinStreamChannels && format.channels <= kMaxStreamChannels &&
         format.frames_per_second >= kMinFrameRate && format.frames_per_second <= kMaxFrameRate &&
         format.frames_per_second == std::floor(format.frames_per_second);
}

bool Processable(const StreamFormat& format) { return format.is_float32 && InRange(format); }

Negotiation NegotiateFormat(const std::optional<StreamFormat>& opposite, const std::optional<StreamFormat>& requested) {
  Negotiation answer;
  if (!requested || !InRange(*requested)) return answer;
  // The other side's format, when it is one we can run, decides the count
  // and the rate.
  StreamFormat wanted = *requested;
  if (opposite && InRange(*opposite)) {
    wanted.channels = opposite->channels;
    wanted.frames_per_second = opposite->frames_per_second;
    wanted.channel_mask = opposite->channel_mask;
  }
  if (Processable(*requested) && requested->channels == wanted.channels &&
      requested->frames_per_second == wanted.frames_per_second) {
    answer.result = Negotiation::Result::kAccept;
    return answer;
  }
  answer.result = Negotiation::Result::kSuggest;
  answer.suggested = StreamFormat{.is_float32 = true,
                                  .channels = wanted.channels,
                                  .frames_per_second = wanted.frames_per_second,
                                  .channel_mask = wanted.channel_mask};
  return answer;
}

ConnectionCheck CheckConnection(const std::optional<StreamFormat>& in, std::uint32_t in_max_frames,
                                const std::optional<StreamFormat>& out, std::uint32_t out_max_frames) {
  if (!in || !out || !Processable(*in) || !Processable(*out) || in->channels != out->channels ||
      in->frames_per_second != out->frames_per_second) {
    return ConnectionCheck::kInvalidFormat;
  }
  if (out_max_frames < in_max_frames) return ConnectionCheck::kInvalidMaxFrames;
  return ConnectionCheck::kOk;
}

}  // namespace nimbo::eqengine
