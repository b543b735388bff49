// The engine's text configuration: "config.txt" in the configuration folder,
// which normally holds only "Include: equalizer.txt", and the launcher's
// "equalizer.txt" with its Device, Channel, Preamp and peaking Filter lines.
//
// The reader is forgiving the way an audio engine has to be: a line it does
// not understand is skipped with a debug line, values outside sane ranges are
// clamped, and a missing, unreadable or empty file leaves the audio untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eqengine/engine_contract.h"
#include "eqengine/limits.h"

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine {

// The bounds of what a configuration may ask for are in limits.h.

// The channels a stage applies to: all, or a set of zero-based indices below 64.
struct ChannelSet {
  bool all = true;
  std::uint64_t mask = 0;
  bool Contains(std::size_t channel) const {
    return all || (channel < 64 && ((mask >> channel) & 1U) != 0);
  }
  friend bool operator==(const ChannelSet&, const ChannelSet&) = default;
};

struct Stage {
  enum class Kind { Preamp, Peaking };
  Kind kind = Kind::Preamp;
  double gain_db = 0.0;
  double frequency_hz = 0.0;  // Peaking only
  double q = 0.0;             // Peaking only
  ChannelSet channels;
  friend bool operator==(const Stage&, const Stage&) = default;
};

// A parsed configuration: the stages in file order.
struct EqConfig {
  std::vector<Stage> stages;
  // Footstep focus after the equalizer ("Focus: ON"; focus.h). It applies to
  // every channel at once, whatever Channel line it follows.
  bool focus = false;
  // True when nothing changes the sound (no stage, or only 0 dB ones, and no focus).
  bool IsPassThrough() const;
  friend bool operator==(const EqConfig&, const EqConfig&) = default;
};

// A file the reader looked at and the bytes it parsed (nullopt: it could not
// be read). Comparing these with the disk tells whether a reload is due.
struct SourceFile {
  std::filesystem::path path;
  std::optional<std::string> content;
  friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

// Reads the file as a SourceFile (content nullopt when it is no readable file
// or larger than `limit`, at most kMaxConfigFileBytes). A watcher passes what
// the load had left of its kMaxConfigBytesPerLoad at that file, so that a file
// the load refused for the budget reads the same way again.
SourceFile ReadSourceFile(const std::filesystem::path& path, std::uintmax_t limit = kMaxConfigFileBytes);

struct ParseOptions {
  // The render device the engine runs on. Empty: every Device line matches
  // (the offline renderer, tests).
  std::string device;
};

// Parses the text of one file. `file` is the file's own path, used to resolve
// Include lines relative to its folder and in debug lines; include recursion
// stops at kMaxIncludeDepth, on a cycle and at the per-load bounds of
// limits.h. Never throws but for lack of memory. Every included file looked at
// (read or missing) is appended to `files` when given, so a watcher can notice
// a change, or one that appears later.
EqConfig ParseConfigText(std::string_view text, const std::filesystem::path& file,
                         const ParseOptions& options = {},
                         std::vector<SourceFile>* files = nullptr);

// Reads "config.txt" in `folder` and everything it includes. A missing folder
// or file gives an empty (pass-through) configuration with a debug line.
EqConfig LoadConfigFolder(const std::filesystem::path& folder, const ParseOptions& options = {},
                          std::vector<SourceFile>* files = nullptr);

using engine_contract::kConfigPathValue;
using engine_contract::kEngineKey;
inline constexpr std::string_view kEntryFileName = "config.txt";

// The folder named by the engine key's "ConfigPath" value under
// HKEY_LOCAL_MACHINE; nullopt when the key or value is missing or no text.
// A value written with Windows separators on a system that uses '/' is
// accepted when only its '/' form exists.
std::optional<std::filesystem::path> FindConfigFolder(platform::Registry& registry);

// Number parsing shared with the tools: a plain decimal with optional sign,
// fraction and exponent; nullopt for anything else, including nan and inf.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace nimbo::eqengine
