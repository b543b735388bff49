#include "platform/pulse/filter_sinks.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/pulse/device_mirror.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::pulse {

namespace {

namespace fs = std::filesystem;

// The engine's classes as a render device's FxProperties name them: the
// pre-mix effect, the post-mix effect and the endpoint effect.
constexpr const char* kPreMixClsid = "{EACD2258-FCAC-4FF4-B36D-419E924A6D79}";
constexpr const char* kPostMixClsid = "{EC1CC9CE-FAED-4822-828A-82A81A6F018F}";
constexpr const char* kFxKey = "{d04e05a6-594b-4fb6-a80d-01af5eed7d1d}";
constexpr const char* kEngineKey = "SOFTWARE\\MivexEqualizer";
constexpr const char* kLibraryName = "MivexEqualizer.so";

void Log(const std::string& line) { std::fprintf(stderr, "nimbo: %s\n", line.c_str()); }

std::optional<std::string> ReadString(platform::Registry& registry, platform::RegRoot root, const std::string& path,
                                      const std::string& name) {
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(root, path, platform::reg_access::kRead, raw) != platform::win_error::kSuccess) {
    return std::nullopt;
  }
  const platform::ScopedRegKey key(registry, raw);
  platform::RegValue value;
  if (registry.QueryValue(raw, name, value) != platform::win_error::kSuccess) return std::nullopt;
  if (value.type != platform::RegType::Sz && value.type != platform::RegType::ExpandSz) return std::nullopt;
  std::u16string wide = platform::BytesToUtf16(value.data);
  while (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  return platform::Utf16ToUtf8(wide);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// Text the module argument parser would read as quoting or escaping, or
// that ends an argument, is refused rather than escaped: a path or name
// from the registry must never be able to add arguments of its own.
bool SafeArgumentText(const std::string& text) {
  return text.find_first_of("\"'\\\n\r") == std::string::npos;
}

// What the server has now.
struct Snapshot {
  struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t channels = 0;
    std::uint32_t owner_module = PA_INVALID_INDEX;
  };
  struct Input {
    std::uint32_t index = 0;
    std::uint32_t sink = 0;
    std::uint32_t client = PA_INVALID_INDEX;
    std::uint32_t owner_module = PA_INVALID_INDEX;
  };
  std::vector<Sink> sinks;
  std::vector<Input> inputs;
  std::string default_sink;

  const Sink* FindSink(const std::string& name) const {
    for (const Sink& sink : sinks) {
      if (sink.name == name) return &sink;
    }
    return nullptr;
  }
};

struct Query {
  pa_threaded_mainloop* loop;
  Snapshot* snapshot;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* query = static_cast<Query*>(data);
  if (eol == 0 && info != nullptr && info->name != nullptr) {
    Snapshot::Sink sink;
    sink.index = info->index;
    sink.name = info->name;
    sink.description = info->description != nullptr ? info->description : info->name;
    sink.channels = info->sample_spec.channels;
    sink.owner_module = info->owner_module;
    query->snapshot->sinks.push_back(std::move(sink));
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

void OnInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto* query = static_cast<Query*>(data);
  if (eol == 0 && info != nullptr) {
    query->snapshot->inputs.push_back({info->index, info->sink, info->client, info->owner_module});
  }
  pa_threaded_mainloop_signal(query->loop, 0);
}

void OnServer(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<Query*>(data);
  if (info != nullptr && info->default_sink_name != nullptr) query->snapshot->default_sink = info->default_sink_name;
  pa_threaded_mainloop_signal(query->loop, 0);
}

void OnSuccess(pa_context*, int success, void* data) {
  auto* result = static_cast<std::pair<pa_threaded_mainloop*, bool>*>(data);
  result->second = success != 0;
  pa_threaded_mainloop_signal(result->first, 0);
}

void OnIndex(pa_context*, std::uint32_t index, void* data) {
  auto* result = static_cast<std::pair<pa_threaded_mainloop*, std::uint32_t>*>(data);
  result->second = index;
  pa_threaded_mainloop_signal(result->first, 0);
}

// All calls below run with the connection's loop locked.
bool Take(Connection& c, Snapshot& snapshot) {
  snapshot = Snapshot{};
  Query query{c.loop(), &snapshot};
  return c.Wait(pa_context_get_sink_info_list(c.context(), &OnSink, &query)) &&
         c.Wait(pa_context_get_sink_input_info_list(c.context(), &OnInput, &query)) &&
         c.Wait(pa_context_get_server_info(c.context(), &OnServer, &query));
}

bool SetDefault(Connection& c, const std::string& sink) {
  std::pair<pa_threaded_mainloop*, bool> result{c.loop(), false};
  return c.Wait(pa_context_set_default_sink(c.context(), sink.c_str(), &OnSuccess, &result)) && result.second;
}

bool Move(Connection& c, std::uint32_t input, const std::string& sink) {
  std::pair<pa_threaded_mainloop*, bool> result{c.loop(), false};
  return c.Wait(pa_context_move_sink_input_by_name(c.context(), input, sink.c_str(), &OnSuccess, &result)) &&
         result.second;
}

bool Unload(Connection& c, std::uint32_t module) {
  std::pair<pa_threaded_mainloop*, bool> result{c.loop(), false};
  return c.Wait(pa_context_unload_module(c.context(), module, &OnSuccess, &result)) && result.second;
}

// The server answers an unload request before the module is gone: it
// unloads on its next main loop turn, so for a moment the sink is still
// listed. A look taken right after would count the filter sink as still in
// place (and, say, start following devices nobody asked for), so this looks
// again until those sinks are gone, for at most about a second.
bool TakeWhenGone(Connection& c, const std::vector<std::string>& sinks, Snapshot& snapshot) {
  for (int attempt = 0;; ++attempt) {
    if (!Take(c, snapshot)) return false;
    const bool listed = std::any_of(sinks.begin(), sinks.end(),
                                    [&](const std::string& name) { return snapshot.FindSink(name) != nullptr; });
    if (!listed || attempt == 100) return true;
    pa_threaded_mainloop_unlock(c.loop());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pa_threaded_mainloop_lock(c.loop());
  }
}

std::uint32_t Load(Connection& c, const std::string& arguments) {
  std::pair<pa_threaded_mainloop*, std::uint32_t> result{c.loop(), PA_INVALID_INDEX};
  if (!c.Wait(pa_context_load_module(c.context(), "module-ladspa-sink", arguments.c_str(), &OnIndex, &result))) {
    return PA_INVALID_INDEX;
  }
  return result.second;
}

// A stream a client plays (not one a module feeds, such as a filter sink's
// own stream into its device).
bool IsClientStream(const Snapshot::Input& input) { return input.client != PA_INVALID_INDEX; }

// Moves the client streams on `from` to `to`; counts the moves.
bool MoveStreams(Connection& c, const Snapshot& snapshot, const std::string& from, const std::string& to,
                 FilterChange& change, std::string& error) {
  const Snapshot::Sink* source = snapshot.FindSink(from);
  if (source == nullptr || snapshot.FindSink(to) == nullptr) return true;
  bool ok = true;
  for (const Snapshot::Input& input : snapshot.inputs) {
    if (input.sink != source->index || !IsClientStream(input)) continue;
    if (Move(c, input.index, to)) {
      ++change.moved_streams;
    } else {
      ok = false;
      error = "stream " + std::to_string(input.index) + " could not move to " + to + ": " + c.LastError();
    }
  }
  return ok;
}

}  // namespace

std::string PluginLabelFor(std::uint32_t channels) { return "mivex_eq_" + std::to_string(channels) + "ch"; }

bool IsFilterSink(const std::string& sink_name) {
  const std::string prefix = kFilterSinkPrefix;
  return sink_name.size() > prefix.size() && sink_name.compare(0, prefix.size(), prefix) == 0;
}

std::string FilterSinkFor(const std::string& device_sink) { return kFilterSinkPrefix + device_sink; }

std::string RealSinkName(const std::string& sink_name) {
  return IsFilterSink(sink_name) ? sink_name.substr(std::string(kFilterSinkPrefix).size()) : sink_name;
}

bool DeviceNamesEngine(platform::Registry& registry, const std::string& sink_name) {
  const std::string fx = std::string(kRenderKey) + "\\" + DeviceGuidForSink(sink_name) + "\\FxProperties";
  const std::string base = kFxKey;
  const std::pair<const char*, const char*> slots[] = {
      {",1", kPreMixClsid}, {",2", kPostMixClsid}, {",7", kPostMixClsid}};
  for (const auto& [suffix, clsid] : slots) {
    const auto value = ReadString(registry, platform::RegRoot::LocalMachine, fx, base + suffix);
    if (value && platform::EqualsIgnoreAsciiCase(*value, clsid)) return true;
  }
  return false;
}

std::optional<std::string> EnginePluginPath(platform::Registry& registry) {
  std::vector<std::string> candidates;
  if (auto server = ReadString(registry, platform::RegRoot::ClassesRoot,
                               std::string("CLSID\\") + kPreMixClsid + "\\InprocServer32", "")) {
    candidates.push_back(*server);
  }
  if (auto install = ReadString(registry, platform::RegRoot::LocalMachine, kEngineKey, "InstallPath")) {
    candidates.push_back((fs::path(*install) / kLibraryName).string());
  }
  for (const std::string& path : candidates) {
    if (!fs::path(path).is_absolute() || !IsFile(path)) continue;
    if (!SafeArgumentText(path)) {
      Log("the engine library's path cannot be handed to the sound server: " + path);
      continue;
    }
    return path;
  }
  return std::nullopt;
}

std::string FilterModuleArguments(const std::string& device_sink, const std::string& description,
                                  std::uint32_t channels, const std::string& plugin) {
  // The description is shown by mixers; only plain characters are kept.
  std::string shown;
  for (const char ch : description) {
    if (SafeArgumentText(std::string(1, ch)) && ch != '=') shown.push_back(ch);
  }
  return "sink_name=" + FilterSinkFor(device_sink) + " master=" + device_sink +
         " sink_properties=\"device.description='" + shown + " (MivexEqualizer)'\"" + " plugin=\"" + plugin + "\"" +
         " label=" + PluginLabelFor(channels);
}

bool ListFilterSinks(Connection& connection, std::vector<FilterSink>& filters, std::string& error) {
  filters.clear();
  if (!connection.good()) {
    error = connection.error();
    return false;
  }
  const Connection::Lock lock(connection);
  Snapshot snapshot;
  if (!Take(connection, snapshot)) {
    error = connection.LastError();
    return false;
  }
  for (const Snapshot::Sink& sink : snapshot.sinks) {
    if (IsFilterSink(sink.name)) filters.push_back({RealSinkName(sink.name), sink.owner_module});
  }
  return true;
}

bool ApplyFilterSinks(Connection& connection, platform::Registry* registry, FilterChange& change,
                      std::string& error) {
  change = FilterChange{};
  if (!connection.good()) {
    error = connection.error();
    return false;
  }
  const Connection::Lock lock(connection);
  Connection& c = connection;
  Snapshot now;
  if (!Take(c, now)) {
    error = c.LastError();
    return false;
  }

  // The devices that ask for the engine, and the library to run.
  std::set<std::string> wanted;
  std::optional<std::string> plugin;
  if (registry != nullptr) {
    for (const Snapshot::Sink& sink : now.sinks) {
      if (!IsFilterSink(sink.name) && DeviceNamesEngine(*registry, sink.name)) wanted.insert(sink.name);
    }
    if (!wanted.empty()) {
      plugin = EnginePluginPath(*registry);
      if (!plugin) {
        error = "the engine library was not found (class registration, InstallPath)";
        wanted.clear();
      }
    }
  }

  bool ok = error.empty();
  // 1. Filter sinks no device asks for any more, or whose device is gone:
  //    the default and the streams go back to the device first.
  std::vector<const Snapshot::Sink*> going;
  for (const Snapshot::Sink& sink : now.sinks) {
    if (IsFilterSink(sink.name) &&
        (wanted.count(RealSinkName(sink.name)) == 0 || now.FindSink(RealSinkName(sink.name)) == nullptr)) {
      going.push_back(&sink);
    }
  }
  if (!going.empty()) {
    for (const Snapshot::Sink* sink : going) {
      const std::string device = RealSinkName(sink->name);
      if (now.default_sink == sink->name && now.FindSink(device) != nullptr) {
        if (SetDefault(c, device)) {
          change.default_changed = true;
        } else {
          ok = false;
          error = "the default could not go back to " + device + ": " + c.LastError();
        }
      }
    }
    // Streams that follow the default have moved with it; the rest move now.
    Snapshot after;
    if (!Take(c, after)) {
      error = c.LastError();
      return false;
    }
    std::vector<std::string> unloaded_sinks;
    for (const Snapshot::Sink* sink : going) {
      ok &= MoveStreams(c, after, sink->name, RealSinkName(sink->name), change, error);
      if (sink->owner_module != PA_INVALID_INDEX && Unload(c, sink->owner_module)) {
        change.unloaded.push_back(RealSinkName(sink->name));
        unloaded_sinks.push_back(sink->name);
      } else {
        ok = false;
        error = "the filter sink " + sink->name + " could not be removed: " + c.LastError();
      }
    }
    if (!TakeWhenGone(c, unloaded_sinks, now)) {
      error = c.LastError();
      return false;
    }
  }

  // 2. Devices that ask for the engine and have no filter sink yet.
  for (const std::string& device : wanted) {
    if (now.FindSink(FilterSinkFor(device)) != nullptr) continue;
    const Snapshot::Sink* master = now.FindSink(device);
    if (master == nullptr) continue;
    if (master->channels == 0 || master->channels > kMaxPluginChannels || !SafeArgumentText(device)) {
      ok = false;
      error = "no filter sink for " + device + " (" + std::to_string(master->channels) + " channels)";
      continue;
    }
    const std::uint32_t module =
        Load(c, FilterModuleArguments(device, master->description, master->channels, *plugin));
    if (module == PA_INVALID_INDEX) {
      ok = false;
      error = "the filter sink for " + device + " could not be loaded: " + c.LastError();
      continue;
    }
    change.loaded.push_back(device);
  }
  if (!change.loaded.empty() && !Take(c, now)) {
    error = c.LastError();
    return false;
  }

  // 3. The default device's filter sink becomes the default; streams that
  //    follow the default move with it. The default is read again right
  //    before, so a choice the user has just made is not overridden with
  //    an older one.
  {
    Snapshot fresh;
    Query query{c.loop(), &fresh};
    if (c.Wait(pa_context_get_server_info(c.context(), &OnServer, &query))) now.default_sink = fresh.default_sink;
  }
  if (!IsFilterSink(now.default_sink) && now.FindSink(FilterSinkFor(now.default_sink)) != nullptr) {
    if (SetDefault(c, FilterSinkFor(now.default_sink))) {
      change.default_changed = true;
      if (!Take(c, now)) {
        error = c.LastError();
        return false;
      }
    } else {
      ok = false;
      error = "the default could not move to " + FilterSinkFor(now.default_sink) + ": " + c.LastError();
    }
  }

  // 4. Streams still playing straight on a device that just got its filter.
  for (const std::string& device : change.loaded) {
    ok &= MoveStreams(c, now, device, FilterSinkFor(device), change, error);
  }
  return ok;
}

}  // namespace nimbo::pulse
