// The engine's LADSPA face: what a sound server's filter sink loads from the
// engine library ("ladspa_descriptor"), and the names the launcher's sound
// server backend asks it for.
#pragma once

#include <cstddef>
#include <string>

struct _LADSPA_Descriptor;

namespace nimbo::eqengine::ladspa {

// Labels exist for 1 to kMaxChannels channels.
inline constexpr std::size_t kMaxChannels = 8;
// The plugins' unique ids are this base plus the channel count.
inline constexpr unsigned long kUniqueIdBase = 0x4D5645;  // "MVE"

// The label of the plugin for `channels` channels ("mivex_eq_2ch").
std::string LabelFor(std::size_t channels);

// The descriptor at `index` (0 is one channel), null past the last one.
const _LADSPA_Descriptor* Descriptor(unsigned long index);

}  // namespace nimbo::eqengine::ladspa
