// The engine in the sound server's audio path. Windows' audio engine loads
// the effect classes named by a render device's FxProperties into that
// device's processing; here a device whose FxProperties name the engine's
// classes gets a LADSPA filter sink in front of it (module-ladspa-sink with
// the device as master, running the engine library's plugin), the default
// device's filter sink becomes the default, and the streams that played on
// the device move to its filter sink. Taking the engine out reverses all of
// it: streams and the default go back to the devices, the filter sinks go.
//
// The filter sinks are recognised by their name alone ("mivex_eq." and the
// device's sink name), so a later run finds and removes the ones an earlier
// run left behind when it did not end normally.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_engine_host.h"
#include "platform/registry.h"

namespace nimbo::pulse {

class Connection;

// One line of the backend's diagnostics ("nimbo: " and the line), handed
// straight to the process's logger core (common/logger.h). Not through the
// program's debug log: that one names the executable through the installed
// platform, and this backend also runs where none is installed (its tests,
// the soak).
void Log(const std::string& line);

inline constexpr const char* kFilterSinkPrefix = "mivex_eq.";
// The plugin labels of the engine library, one per channel count.
inline constexpr std::uint32_t kMaxPluginChannels = 8;
std::string PluginLabelFor(std::uint32_t channels);

bool IsFilterSink(const std::string& sink_name);
std::string FilterSinkFor(const std::string& device_sink);
// The device a sink stands for: the device behind one of our filter sinks,
// else the sink itself.
std::string RealSinkName(const std::string& sink_name);

// The engine library to hand the server: the first of the target's libraries
// whose path the module's argument text can carry safely (the others are
// logged). Nullopt when none can.
std::optional<std::string> UsableEngineLibrary(const std::vector<std::string>& libraries);

// The module argument text that puts the plugin in front of `device_sink`,
// with the device's channel count and channel map (the server's names,
// comma-separated; left out when empty or not plain names).
std::string FilterModuleArguments(const std::string& device_sink, const std::string& description,
                                  std::uint32_t channels, const std::string& channel_map,
                                  const std::string& plugin);

struct FilterChange {
  std::vector<std::string> loaded;    // devices that got a filter sink
  std::vector<std::string> unloaded;  // devices whose filter sink went
  std::uint32_t moved_streams = 0;
  bool default_changed = false;
};

// Brings the server in line with `target`: a filter sink running its library
// in front of exactly the devices it names that the server has (a sink stands
// for the render device DeviceGuidForSink names; none when `target` is null).
// The default the user had before a filter sink took its place is noted in
// `registry` (HKCU\SOFTWARE\Nimbo\SoundServer "UserDefaultSink") and given
// back when the filter sinks go, also by a later run when this one ended
// without taking them out. Streams that follow the default are never moved
// by name, so the server saves no device for their applications.
// Returns false with `error` when the server could not be asked or a step
// failed; the steps that worked stand.
bool ApplyFilterSinks(Connection& connection, platform::Registry& registry, const platform::EngineTarget* target,
                      FilterChange& change, std::string& error);

// The filter sinks the server has now: {device sink name, module index}.
struct FilterSink {
  std::string device;
  std::uint32_t module = 0;
};
bool ListFilterSinks(Connection& connection, std::vector<FilterSink>& filters, std::string& error);

// Called by the endpoint watcher before it reports a new default device:
// while the engine is in the audio path, the registry's device keys are
// brought up to date first (the follower of pulse_service.cpp does it).
void MirrorDevicesWhileEngaged();

}  // namespace nimbo::pulse
