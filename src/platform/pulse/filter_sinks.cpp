#include "platform/pulse/filter_sinks.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/logger.h"
#include "eqengine/engine_contract.h"
#include "platform/pulse/device_mirror.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/pulse/pulse_connection.h"
#include "platform/text.h"
#include "platform/types.h"

namespace nimbo::pulse {

void Log(const std::string& line) { common::WriteLogLine("nimbo: " + line); }

namespace {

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
    std::string channel_map;  // the server's names, "front-left,front-right,..."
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
    char map[PA_CHANNEL_MAP_SNPRINT_MAX] = {};
    if (pa_channel_map_valid(&info->channel_map) != 0) {
      pa_channel_map_snprint(map, sizeof map, &info->channel_map);
      sink.channel_map = map;
    }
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

// The default the server reports now; false when it does not answer.
bool ReadDefault(Connection& c, std::string& sink) {
  Snapshot fresh;
  Query query{c.loop(), &fresh};
  if (!c.Wait(pa_context_get_server_info(c.context(), &OnServer, &query))) return false;
  sink = fresh.default_sink;
  return true;
}

// Lets the server's events reach this connection for a moment: the loop's
// lock is given up while this thread sleeps.
void Pause(Connection& c) {
  pa_threaded_mainloop_unlock(c.loop());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pa_threaded_mainloop_lock(c.loop());
}

// PipeWire's pulse server acknowledges a new default at once but reports it
// only once its session manager has acted on it, a moment later (longer on a
// busy machine). A look taken meanwhile would still see the old default and
// read it as a choice the user made since, and the note of the user's own
// choice would go. So this waits until the server reports the new default,
// for at most about two seconds (PulseAudio reports it at once).
bool SetDefault(Connection& c, const std::string& sink) {
  std::pair<pa_threaded_mainloop*, bool> result{c.loop(), false};
  if (!c.Wait(pa_context_set_default_sink(c.context(), sink.c_str(), &OnSuccess, &result)) || !result.second) {
    return false;
  }
  std::string reported;
  for (int attempt = 0; attempt < 200 && ReadDefault(c, reported) && reported != sink; ++attempt) Pause(c);
  return true;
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
    Pause(c);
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

// The streams moved onto a filter sink by name, with the device each came
// from. A move by name is a user's choice to the server: it becomes the
// stream's preferred device, and the stream-restore database keeps it for
// the application. Only streams that were bound to a device other than the
// default are moved so (they had chosen that device, and go back to it);
// streams that follow the default follow it onto the filter sink and back
// without a move of ours, and so leave nothing saved.
//
// They are noted in the registry store (a value per stream, named by the
// server's stream index, under kMovedStreamsKey), not only in this process:
// a run that is killed leaves them on the filter sinks, and the run that
// takes those out at its start moves them back to the devices they had
// chosen. Stream indexes are the server's own and are not reused while it
// runs; the notes go once no filter sink of ours is left in the server (a
// new server starts its indexes again).
constexpr const char* kMovedStreamsKey = "SOFTWARE\\Nimbo\\SoundServer\\MovedStreams";

std::map<std::uint32_t, std::string> MovedStreams(platform::Registry& registry) {
  std::map<std::uint32_t, std::string> moved;
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::CurrentUser, kMovedStreamsKey, platform::reg_access::kRead, raw) !=
      platform::win_error::kSuccess) {
    return moved;
  }
  std::vector<std::string> names;
  {
    const platform::ScopedRegKey key(registry, raw);
    std::string name;
    for (std::uint32_t i = 0; registry.EnumValue(raw, i, name) == platform::win_error::kSuccess; ++i) {
      names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    std::uint32_t index = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
    const auto device = platform::ReadRegText(registry, platform::RegRoot::CurrentUser, kMovedStreamsKey, name);
    if (ec != std::errc() || end != name.data() + name.size() || !device || device->empty()) continue;
    moved[index] = *device;
  }
  return moved;
}

void NoteMovedStream(platform::Registry& registry, std::uint32_t index, const std::string& device) {
  platform::Registry::Key raw = 0;
  if (registry.CreateKey(platform::RegRoot::CurrentUser, kMovedStreamsKey, raw) != platform::win_error::kSuccess) {
    Log("a stream moved to the engine could not be noted in the registry");
    return;
  }
  const platform::ScopedRegKey key(registry, raw);
  if (registry.SetValue(raw, std::to_string(index), platform::RegType::Sz, platform::RegSzBytes(device)) !=
      platform::win_error::kSuccess) {
    Log("a stream moved to the engine could not be noted in the registry");
  }
}

void ForgetMovedStream(platform::Registry& registry, std::uint32_t index) {
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::CurrentUser, kMovedStreamsKey, platform::reg_access::kSetValue, raw) !=
      platform::win_error::kSuccess) {
    return;
  }
  const platform::ScopedRegKey key(registry, raw);
  registry.DeleteValue(raw, std::to_string(index));
}

void ForgetVanishedStreams(platform::Registry& registry, const Snapshot& snapshot) {
  const auto moved = MovedStreams(registry);
  if (moved.empty()) return;
  const bool filters = std::any_of(snapshot.sinks.begin(), snapshot.sinks.end(),
                                   [](const Snapshot::Sink& sink) { return IsFilterSink(sink.name); });
  if (!filters) {
    registry.DeleteKey(platform::RegRoot::CurrentUser, kMovedStreamsKey);
    return;
  }
  for (const auto& [index, device] : moved) {
    const bool alive = std::any_of(snapshot.inputs.begin(), snapshot.inputs.end(),
                                   [&](const Snapshot::Input& input) { return input.index == index; });
    if (!alive) ForgetMovedStream(registry, index);
  }
}

// Moves the client streams on device `from` to its filter sink `to`, and
// remembers them.
bool MoveStreamsToFilter(Connection& c, platform::Registry& registry, const Snapshot& snapshot,
                         const std::string& from, const std::string& to, FilterChange& change, std::string& error) {
  const Snapshot::Sink* source = snapshot.FindSink(from);
  if (source == nullptr || snapshot.FindSink(to) == nullptr) return true;
  bool ok = true;
  for (const Snapshot::Input& input : snapshot.inputs) {
    if (input.sink != source->index || !IsClientStream(input)) continue;
    if (Move(c, input.index, to)) {
      ++change.moved_streams;
      NoteMovedStream(registry, input.index, from);
    } else {
      ok = false;
      error = "stream " + std::to_string(input.index) + " could not move to " + to + ": " + c.LastError();
    }
  }
  return ok;
}

// Moves the streams that MoveStreamsToFilter put on `filter` back to their
// device. The others stay for the server, which puts them on the default
// when the filter sink goes, without saving anything.
bool MoveStreamsBack(Connection& c, platform::Registry& registry, const Snapshot& snapshot,
                     const Snapshot::Sink& filter, FilterChange& change, std::string& error) {
  bool ok = true;
  const auto moved = MovedStreams(registry);
  for (const Snapshot::Input& input : snapshot.inputs) {
    if (input.sink != filter.index || !IsClientStream(input)) continue;
    const auto it = moved.find(input.index);
    if (it == moved.end()) continue;
    const std::string& device = it->second;
    ForgetMovedStream(registry, input.index);
    if (snapshot.FindSink(device) == nullptr) continue;
    if (Move(c, input.index, device)) {
      ++change.moved_streams;
    } else {
      ok = false;
      error = "stream " + std::to_string(input.index) + " could not move back to " + device + ": " + c.LastError();
    }
  }
  return ok;
}

// The default the user had before a filter sink of ours took its place. The
// server keeps (and its restore module saves) whatever default was set last,
// so a default of ours left behind by a run that was killed, or by a
// session that ended, would name a sink that no longer exists. The user's
// choice is kept in the registry store of this user until the default is
// theirs again, so a later run can give it back.
//
// Beside it, the default that we set in its place ("StandInDefaultSink"):
// while the default in effect is still that one, or that one is gone and
// the server picked another by itself, the user has not chosen since, and
// their choice stands. That is what keeps a choice whose device is away
// (a headset unplugged): the server cannot keep a default for a sink it
// does not have (PulseAudio refuses to set one; the pulse protocol shows
// only the default in effect), so the device behind the filter sink stands
// in, and the user's device becomes the default again when it comes back,
// while this run follows the devices or at a later start.
constexpr const char* kStateKey = "SOFTWARE\\Nimbo\\SoundServer";
constexpr const char* kUserDefaultValue = "UserDefaultSink";
constexpr const char* kStandInValue = "StandInDefaultSink";

void WriteState(platform::Registry& registry, const char* name, const std::string& value) {
  platform::Registry::Key raw = 0;
  if (registry.CreateKey(platform::RegRoot::CurrentUser, kStateKey, raw) != platform::win_error::kSuccess) {
    Log("the default device could not be noted in the registry");
    return;
  }
  const platform::ScopedRegKey key(registry, raw);
  if (registry.SetValue(raw, name, platform::RegType::Sz, platform::RegSzBytes(value)) !=
      platform::win_error::kSuccess) {
    Log("the default device could not be noted in the registry");
  }
}

void RecordUserDefault(platform::Registry& registry, const std::string& user, const std::string& stand_in) {
  WriteState(registry, kUserDefaultValue, user);
  WriteState(registry, kStandInValue, stand_in);
}

void ForgetUserDefault(platform::Registry& registry) {
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::CurrentUser, kStateKey, platform::reg_access::kSetValue, raw) !=
      platform::win_error::kSuccess) {
    return;
  }
  const platform::ScopedRegKey key(registry, raw);
  registry.DeleteValue(raw, kUserDefaultValue);
  registry.DeleteValue(raw, kStandInValue);
}

// The default in effect, when there is one: while a device goes, the
// server may for a moment have none, or name one it no longer lists
// (PipeWire's pulse server then says "@DEFAULT_SINK@").
std::string DefaultInEffect(const Snapshot& snapshot, const std::string& current) {
  return snapshot.FindSink(current) != nullptr ? current : std::string();
}

// The user's noted choice of default while it still stands with `current`
// in effect; a choice made since (the default is no longer the one we set,
// and that one is still there) replaces it, and the note goes.
//
// A sink that stood in and is gone (it went with its device, or a run's
// filter sinks went) stands in no more: the default in effect now takes its
// place in the note (none, while the server has none). Otherwise its return
// (the device plugged in again, and its filter sink with it) would read as a
// choice of the user's away from it, and the user's own choice would be
// lost. Having no default at all is no choice either.
std::optional<std::string> UserDefault(platform::Registry& registry, const Snapshot& snapshot,
                                       const std::string& current) {
  auto user = platform::ReadRegText(registry, platform::RegRoot::CurrentUser, kStateKey, kUserDefaultValue);
  if (!user || user->empty() || IsFilterSink(*user)) return std::nullopt;
  auto stand_in = platform::ReadRegText(registry, platform::RegRoot::CurrentUser, kStateKey, kStandInValue);
  if (stand_in && (stand_in->empty() || snapshot.FindSink(*stand_in) == nullptr)) {
    const std::string in_effect = DefaultInEffect(snapshot, current);
    if (in_effect != *stand_in) WriteState(registry, kStandInValue, in_effect);
    stand_in = in_effect;
  }
  if (stand_in && !stand_in->empty() && current != *stand_in && snapshot.FindSink(current) != nullptr) {
    ForgetUserDefault(registry);
    return std::nullopt;
  }
  return user;
}

// Channel map text as the server prints it: names and commas only.
bool PlainChannelMap(const std::string& map) {
  return !map.empty() && map.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-,") == std::string::npos;
}

}  // namespace

std::string PluginLabelFor(std::uint32_t channels) { return engine_contract::PluginLabel(channels); }

bool IsFilterSink(const std::string& sink_name) {
  const std::string prefix = kFilterSinkPrefix;
  return sink_name.size() > prefix.size() && sink_name.compare(0, prefix.size(), prefix) == 0;
}

std::string FilterSinkFor(const std::string& device_sink) { return kFilterSinkPrefix + device_sink; }

std::string RealSinkName(const std::string& sink_name) {
  return IsFilterSink(sink_name) ? sink_name.substr(std::string(kFilterSinkPrefix).size()) : sink_name;
}

std::optional<std::string> UsableEngineLibrary(const std::vector<std::string>& libraries) {
  for (const std::string& path : libraries) {
    if (!SafeArgumentText(path)) {
      Log("the engine library's path cannot be handed to the sound server: " + path);
      continue;
    }
    return path;
  }
  return std::nullopt;
}

std::string FilterModuleArguments(const std::string& device_sink, const std::string& description,
                                  std::uint32_t channels, const std::string& channel_map,
                                  const std::string& plugin) {
  // The description is shown by mixers; only plain characters are kept.
  std::string shown;
  for (const char ch : description) {
    if (SafeArgumentText(std::string(1, ch)) && ch != '=') shown.push_back(ch);
  }
  // The filter sink takes the device's channels and their order: without
  // them PipeWire's pulse server makes every filter sink stereo, which
  // downmixes a surround device and points Channel lines at other speakers.
  std::string layout = " channels=" + std::to_string(channels);
  if (PlainChannelMap(channel_map)) layout += " channel_map=" + channel_map;
  return "sink_name=" + FilterSinkFor(device_sink) + " master=" + device_sink + layout +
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

bool ApplyFilterSinks(Connection& connection, platform::Registry& registry, const platform::EngineTarget* target,
                      FilterChange& change, std::string& error) {
  const bool engine = target != nullptr;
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
  ForgetVanishedStreams(registry, now);

  // The devices that ask for the engine, and the library to run.
  std::set<std::string> wanted;
  std::optional<std::string> plugin;
  if (engine) {
    for (const Snapshot::Sink& sink : now.sinks) {
      if (IsFilterSink(sink.name)) continue;
      const std::string device = DeviceGuidForSink(sink.name);
      const bool named = std::any_of(target->devices.begin(), target->devices.end(), [&](const std::string& name) {
        return platform::EqualsIgnoreAsciiCase(name, device);
      });
      if (named) wanted.insert(sink.name);
    }
    if (!wanted.empty()) {
      plugin = UsableEngineLibrary(target->libraries);
      if (!plugin) {
        error = "the engine library was not found (class registration, InstallPath)";
        wanted.clear();
      }
    }
  }

  bool ok = error.empty();
  // 1. Filter sinks no device asks for any more, or whose device is gone.
  std::vector<const Snapshot::Sink*> going;
  std::size_t staying = 0;
  for (const Snapshot::Sink& sink : now.sinks) {
    if (!IsFilterSink(sink.name)) continue;
    if (wanted.count(RealSinkName(sink.name)) == 0 || now.FindSink(RealSinkName(sink.name)) == nullptr) {
      going.push_back(&sink);
    } else {
      ++staying;
    }
  }
  if (!going.empty()) {
    // The default goes back first: to the one the user had when a filter
    // sink took its place, else to the device behind the filter sink.
    // Streams that follow the default move with it, and the server saves
    // nothing for them.
    const bool default_going = std::any_of(going.begin(), going.end(), [&](const Snapshot::Sink* sink) {
      return sink->name == now.default_sink;
    });
    if (default_going) {
      std::string back = RealSinkName(now.default_sink);
      if (const auto user = UserDefault(registry, now, now.default_sink); user && now.FindSink(*user) != nullptr) {
        back = *user;
      }
      if (now.FindSink(back) != nullptr) {
        if (SetDefault(c, back)) {
          change.default_changed = true;
        } else {
          ok = false;
          error = "the default could not go back to " + back + ": " + c.LastError();
        }
      }
    }
    Snapshot after;
    if (!Take(c, after)) {
      error = c.LastError();
      return false;
    }
    // Every going sink is waited for, not only those this call unloaded: a
    // filter sink whose device went may already be on its way out by the
    // server's own hand, and a look that still listed it would misread
    // the default.
    std::vector<std::string> going_names;
    for (const Snapshot::Sink* sink : going) going_names.push_back(sink->name);
    for (const Snapshot::Sink* sink : going) {
      if (const Snapshot::Sink* filter = after.FindSink(sink->name)) {
        ok &= MoveStreamsBack(c, registry, after, *filter, change, error);
      }
      // What is still on it goes to the default when it is unloaded.
      if (sink->owner_module != PA_INVALID_INDEX && Unload(c, sink->owner_module)) {
        change.unloaded.push_back(RealSinkName(sink->name));
      } else {
        ok = false;
        error = "the filter sink " + sink->name + " could not be removed: " + c.LastError();
      }
    }
    if (!TakeWhenGone(c, going_names, now)) {
      error = c.LastError();
      return false;
    }
  }
  // With no filter sink of ours left, the default is the user's own again
  // (a default noted by a run that ended without taking its filter sinks
  // out included), unless their device is away.
  if (staying == 0 && (!engine || !going.empty())) {
    if (const auto user = UserDefault(registry, now, now.default_sink)) {
      if (now.FindSink(*user) == nullptr) {
        WriteState(registry, kStandInValue, DefaultInEffect(now, now.default_sink));
      } else {
        if (now.default_sink != *user && SetDefault(c, *user)) change.default_changed = true;
        ForgetUserDefault(registry);
      }
    } else {
      ForgetUserDefault(registry);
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
    const std::uint32_t module = Load(
        c, FilterModuleArguments(device, master->description, master->channels, master->channel_map, *plugin));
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
  //    an older one; that choice is what goes back at the end.
  {
    std::string fresh;
    if (ReadDefault(c, fresh)) now.default_sink = fresh;
  }
  //    The user's own choice, noted when their device was away, is the
  //    default again once that device is back.
  if (engine) {
    const std::string current = now.default_sink;
    const auto user = UserDefault(registry, now, current);
    std::string target;
    std::string chosen;  // the user's choice the target stands for
    if (user && now.FindSink(*user) != nullptr) {
      chosen = *user;
      target = now.FindSink(FilterSinkFor(*user)) != nullptr ? FilterSinkFor(*user) : *user;
    } else if (!IsFilterSink(current) && now.FindSink(FilterSinkFor(current)) != nullptr) {
      chosen = user ? *user : current;
      target = FilterSinkFor(current);
    } else if (user && IsFilterSink(current) && now.FindSink(current) != nullptr) {
      // The user's device is away and the server picked a filter sink of
      // ours by itself: it stands in until the user chooses or the device
      // is back.
      if (platform::ReadRegText(registry, platform::RegRoot::CurrentUser, kStateKey, kStandInValue) != current) {
        WriteState(registry, kStandInValue, current);
      }
    }
    if (!target.empty() && target != current) {
      if (target != chosen) RecordUserDefault(registry, chosen, target);
      if (SetDefault(c, target)) {
        change.default_changed = true;
        if (target == chosen) ForgetUserDefault(registry);
        if (!Take(c, now)) {
          error = c.LastError();
          return false;
        }
      } else {
        ok = false;
        error = "the default could not move to " + target + ": " + c.LastError();
      }
    }
  }

  // 4. Streams still playing straight on another device that just got its
  //    filter: they were bound to that device, and are moved by name (and
  //    back at the end). Streams on the default's device are left to the
  //    server, which moves those that follow the default (PipeWire's
  //    session manager does so a moment later, so a move of ours would
  //    race it and turn a follower into a bound stream).
  const std::string default_device = RealSinkName(now.default_sink);
  for (const std::string& device : change.loaded) {
    if (device == default_device) continue;
    ok &= MoveStreamsToFilter(c, registry, now, device, FilterSinkFor(device), change, error);
  }
  return ok;
}

}  // namespace nimbo::pulse
