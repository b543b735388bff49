// The engine as a LADSPA plugin, so a sound server's filter sink can run it
// in front of a render device (PulseAudio's module-ladspa-sink; PipeWire's
// pulse server implements the same module). It is the engine library itself
// that exports the descriptor, with the same audio core and the same way of
// finding its configuration: "ConfigPath" under the engine key of the
// registry store of the user the server runs as (NIMBO_REGISTRY, else the
// user's state folder), then config.txt and what it includes. Rewrites are
// picked up by the engine's watch thread; the audio callback only hands
// samples to the processor, which never allocates, waits or reads a file.
//
// One label per channel count (mivex_eq_1ch ... mivex_eq_8ch), each with one
// audio input and one audio output per channel, so a single instance sees
// all channels of a device together and its Channel lines mean the device's
// channels. A control output named "latency" reports the fixed delay of the
// output limiter in frames, as hosts that read it expect.
//
// Built against the ladspa.h of Debian's ladspa-sdk (LADSPA 1.1).
#include <ladspa.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "eqengine/engine.h"
#include "eqengine/engine_contract.h"
#include "eqengine/ladspa_plugin.h"
#include "eqengine/log.h"
#include "platform/posix/posix_registry.h"

namespace nimbo::eqengine::ladspa {

namespace {

// A rewrite is applied once two polls in a row have read it whole, so the
// audio follows within one to two intervals.
constexpr auto kWatchInterval = std::chrono::milliseconds(125);
// Frames interleaved per step of the run callback; the scratch buffer is
// sized for this at instantiation, so run never allocates whatever block
// size the host picks.
constexpr std::size_t kChunkFrames = 1024;

struct Instance {
  std::size_t channels = 0;
  std::vector<const LADSPA_Data*> inputs;
  std::vector<LADSPA_Data*> outputs;
  LADSPA_Data* latency = nullptr;
  std::unique_ptr<posix::PosixRegistry> registry;
  std::unique_ptr<EqEngine> engine;
  std::vector<float> interleaved;
};

// Port layout of the label for n channels: inputs 0..n-1, outputs n..2n-1,
// then the latency control output at 2n.
unsigned long LatencyPort(std::size_t channels) { return static_cast<unsigned long>(2 * channels); }

LADSPA_Handle Instantiate(const LADSPA_Descriptor* descriptor, unsigned long sample_rate) {
  if (descriptor == nullptr || sample_rate == 0) return nullptr;
  try {
    auto instance = std::make_unique<Instance>();
    instance->channels = (descriptor->PortCount - 1) / 2;
    instance->inputs.assign(instance->channels, nullptr);
    instance->outputs.assign(instance->channels, nullptr);
    instance->interleaved.assign(kChunkFrames * instance->channels, 0.0F);
    instance->registry = std::make_unique<posix::PosixRegistry>();
    EngineOptions options;
    options.registry = instance->registry.get();
    instance->engine =
        std::make_unique<EqEngine>(instance->channels, static_cast<double>(sample_rate), std::move(options));
    instance->engine->StartWatching(kWatchInterval);
    return instance.release();
  } catch (const std::exception& error) {
    LogQuietly("ladspa instantiate : ", error.what());
    return nullptr;
  } catch (...) {
    LogQuietly("ladspa instantiate : ", "unknown failure");
    return nullptr;
  }
}

void ConnectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr) return;
  const std::size_t n = instance->channels;
  if (port < n) {
    instance->inputs[port] = data;
  } else if (port < 2 * n) {
    instance->outputs[port - n] = data;
  } else if (port == LatencyPort(n)) {
    instance->latency = data;
  }
}

// Activation would reset the filter history; the engine keeps it instead:
// PulseAudio re-activates the plugin on every rewind of the sink, and a
// cleared cascade would click there, while a kept one carries on smoothly.
void Activate(LADSPA_Handle) {}

// Nothing here throws (no allocation, no lock, no file); the handler is the
// last guard of the sound server's real-time thread all the same.
void RunUnguarded(LADSPA_Handle handle, unsigned long sample_count);

void Run(LADSPA_Handle handle, unsigned long sample_count) {
  try {
    RunUnguarded(handle, sample_count);
  } catch (...) {
    // No log line here: the real-time thread may not take the log's lock.
  }
}

void RunUnguarded(LADSPA_Handle handle, unsigned long sample_count) {
  auto* instance = static_cast<Instance*>(handle);
  if (instance == nullptr) return;
  const std::size_t n = instance->channels;
  for (std::size_t c = 0; c < n; ++c) {
    if (instance->inputs[c] == nullptr || instance->outputs[c] == nullptr) return;
  }
  if (instance->latency != nullptr) {
    *instance->latency = static_cast<LADSPA_Data>(instance->engine->processor().latency_frames());
  }
  float* buffer = instance->interleaved.data();
  for (std::size_t done = 0; done < sample_count;) {
    const std::size_t frames = std::min<std::size_t>(kChunkFrames, sample_count - done);
    // Read every input of the step before writing any output: the host may
    // hand the same buffer as input and output (in-place processing).
    for (std::size_t c = 0; c < n; ++c) {
      const LADSPA_Data* in = instance->inputs[c] + done;
      for (std::size_t f = 0; f < frames; ++f) buffer[f * n + c] = in[f];
    }
    instance->engine->Process(buffer, buffer, frames);
    for (std::size_t c = 0; c < n; ++c) {
      LADSPA_Data* out = instance->outputs[c] + done;
      for (std::size_t f = 0; f < frames; ++f) out[f] = buffer[f * n + c];
    }
    done += frames;
  }
}

void Cleanup(LADSPA_Handle handle) {
  // Stops the watch thread and frees the engine, off the audio thread.
  try {
    const std::unique_ptr<Instance> owned(static_cast<Instance*>(handle));
  } catch (const std::exception& error) {
    LogQuietly("ladspa cleanup : ", error.what());
  } catch (...) {
    LogQuietly("ladspa cleanup : ", "unknown failure");
  }
}

// The descriptors and the strings they point at, built once.
class Catalogue {
 public:
  Catalogue() {
    for (std::size_t n = 1; n <= kMaxChannels; ++n) Add(n);
  }
  const LADSPA_Descriptor* Get(unsigned long index) const {
    return index < entries_.size() ? &entries_[index]->descriptor : nullptr;
  }

 private:
  struct Entry {
    std::string label;
    std::string name;
    std::vector<std::string> port_names;
    std::vector<const char*> port_name_pointers;
    std::vector<LADSPA_PortDescriptor> port_descriptors;
    std::vector<LADSPA_PortRangeHint> hints;
    LADSPA_Descriptor descriptor{};
  };

  void Add(std::size_t n) {
    auto entry = std::make_unique<Entry>();
    entry->label = LabelFor(n);
    entry->name = "MivexEqualizer (" + std::to_string(n) + (n == 1 ? " channel)" : " channels)");
    for (std::size_t c = 0; c < n; ++c) {
      entry->port_names.push_back("In " + std::to_string(c + 1));
      entry->port_descriptors.push_back(LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO);
    }
    for (std::size_t c = 0; c < n; ++c) {
      entry->port_names.push_back("Out " + std::to_string(c + 1));
      entry->port_descriptors.push_back(LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO);
    }
    entry->port_names.push_back("latency");
    entry->port_descriptors.push_back(LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL);
    for (const std::string& name : entry->port_names) entry->port_name_pointers.push_back(name.c_str());
    entry->hints.assign(entry->port_names.size(), LADSPA_PortRangeHint{LADSPA_HINT_DEFAULT_NONE, 0.0F, 0.0F});

    LADSPA_Descriptor& d = entry->descriptor;
    d.UniqueID = kUniqueIdBase + n;
    d.Label = entry->label.c_str();
    d.Properties = LADSPA_PROPERTY_HARD_RT_CAPABLE;
    d.Name = entry->name.c_str();
    d.Maker = "Mivex";
    d.Copyright = "Proprietary";
    d.PortCount = entry->port_names.size();
    d.PortDescriptors = entry->port_descriptors.data();
    d.PortNames = entry->port_name_pointers.data();
    d.PortRangeHints = entry->hints.data();
    d.ImplementationData = nullptr;
    d.instantiate = &Instantiate;
    d.connect_port = &ConnectPort;
    d.activate = &Activate;
    d.run = &Run;
    d.run_adding = nullptr;
    d.set_run_adding_gain = nullptr;
    d.deactivate = nullptr;
    d.cleanup = &Cleanup;
    entries_.push_back(std::move(entry));
  }

  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace

std::string LabelFor(std::size_t channels) { return engine_contract::PluginLabel(channels); }

const LADSPA_Descriptor* Descriptor(unsigned long index) {
  try {
    static const Catalogue catalogue;
    return catalogue.Get(index);
  } catch (const std::exception& error) {
    LogQuietly("ladspa_descriptor : ", error.what());
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace nimbo::eqengine::ladspa

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
  return nimbo::eqengine::ladspa::Descriptor(index);
}
