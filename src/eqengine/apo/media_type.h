// A media type object (IAudioMediaType) over an uncompressed wave format, and
// the reading of any media type into the few facts the engine cares about.
// The audio engine hands its own objects in; the engine makes these when it
// answers a format request with a format of its own.
#pragma once

#include <cstdint>
#include <optional>

#include "eqengine/apo/apo_interfaces.h"

namespace nimbo::eqengine::apo {

struct StreamFormat {
  bool is_float32 = false;  // IEEE float samples in 32-bit containers
  std::uint32_t channels = 0;
  double frames_per_second = 0.0;
  std::uint32_t channel_mask = 0;
};

// The format of `type`; nullopt when it is missing, compressed or unreadable.
std::optional<StreamFormat> ReadFormat(IAudioMediaType* type);

// A new media type (reference count 1) for 32-bit float samples of
// `channels` channels at `frames_per_second`, as WAVEFORMATEXTENSIBLE.
// `channel_mask` 0 takes the usual mask of the channel count. nullptr when out
// of memory.
IAudioMediaType* CreateFloatMediaType(std::uint32_t channels, std::uint32_t frames_per_second,
                                      std::uint32_t channel_mask = 0);

// Same for 16-bit integer samples (WAVEFORMATEX, PCM): a format the engine
// refuses, for the tests of that refusal.
IAudioMediaType* CreatePcm16MediaType(std::uint32_t channels, std::uint32_t frames_per_second);

}  // namespace nimbo::eqengine::apo
