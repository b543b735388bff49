// The footstep sound boost's equalizer configuration: the in-memory state,
// the 13-band table with its two presets, the master-volume preamp, the
// writers of the engine's configuration text and the state report sent to
// the sound boost page. Main thread only.
//
// The engine (running inside the audio service) reads "config.txt" from its
// configuration folder, follows its Include line to "equalizer.txt" and
// applies the filters listed there. It reads at its own pace, so every file
// here is replaced whole (write beside, then rename): the engine sees the old
// text or the new one, never a part.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace nimbo::soundboost {

inline constexpr int kBandCount = 13;

struct Band {
  int frequency_hz;
  int walk_gain_db;
  int default_gain_db;
};

// Every filter is an enabled peaking filter with Q 1.41. The walk preset cuts
// everything but the 2 kHz band, where footsteps sit; the default is flat.
inline constexpr std::array<Band, kBandCount> kBands = {{
    {10, -19, 0},
    {21, -18, 0},
    {42, -18, 0},
    {83, -19, 0},
    {166, -17, 0},
    {333, -14, 0},
    {577, -9, 0},
    {1000, -5, 0},
    {2000, 7, 0},
    {4000, -7, 0},
    {8000, -6, 0},
    {16000, -10, 0},
    {20000, -15, 0},
}};

enum class Preset { Walk, Default };

using Gains = std::array<std::int32_t, kBandCount>;
using Lines = std::vector<std::string>;

Gains PresetGains(Preset preset);

// What a page may ask for: the ranges of the sound boost page's own sliders,
// the master volume from 0 to 100 (a preamp of -30 to +30 dB) and each band
// from -20 to +20 dB. The page has no other way to set a level, so a value
// outside is a faulty or hostile page; it is held at the nearest end (and
// logged) instead of reaching the listener's ears as, say, a gain of 2^31 dB.
inline constexpr std::int32_t kMinMasterVolume = 0;
inline constexpr std::int32_t kMaxMasterVolume = 100;
inline constexpr std::int32_t kMinBandGain = -20;
inline constexpr std::int32_t kMaxBandGain = 20;

// The process-wide sound boost state. Nothing of it is saved between runs.
struct SoundBoostState {
  bool soundboost_walk = false;
  bool soundboost_default = false;
  std::int32_t master_volume = 50;  // 50 stands for 0 dB
  Gains walk_gains = PresetGains(Preset::Walk);
  Gains default_gains = PresetGains(Preset::Default);
  // The lines last written by WritePreset, WriteEqualizerConfig or
  // SetMasterVolume. Present = the sound boost was initialised in this run.
  std::optional<Lines> config_copy;
  // Ids of the render devices the engine was installed on in this run, in
  // installation order, duplicates kept. Present together with config_copy.
  std::optional<std::vector<std::string>> registered_devices;
};

// The one state of the process (main thread only).
SoundBoostState& State();
// Puts the state back to its start-of-process values (tests; a new run).
void ResetState();

// --- configuration text -----------------------------------------------------

// trunc(v * 0.6) - 30 dB: 50 is 0 dB, 0 is -30, 100 is +30; values outside
// 0..100 are mapped as they come.
int PreampForVolume(std::int32_t volume);

std::string PreampLine(int preamp_db);
// "Filter <band>: ON PK Fc <hz> Hz Gain <gain> dB Q 1.41", band 1-based.
std::string FilterLine(int band, std::int32_t gain_db);
// The fixed 16 lines of a preset: header, "Preamp: 0 DB", 13 filters.
Lines PresetLines(Preset preset);

// Lines as the engine's text: ASCII, every line (the last too) ends in CR LF.
std::string JoinLines(const Lines& lines);
// Text into lines as a line list reads it: CR LF, LF or CR end a line; a
// trailing line end adds no empty line; "" gives no line.
Lines SplitLines(std::string_view text);

// The administrators-only code folder's "eq_data" (common::CodeFolder), its
// "config" folder (the engine key's ConfigPath) and the two files in it.
// Empty when the code folder cannot be had: then nothing is written.
std::filesystem::path EqDataFolder();
std::filesystem::path ConfigFolder();
std::filesystem::path ConfigTxtPath();
std::filesystem::path EqualizerTxtPath();

// Replaces the file whole; false when it cannot be written.
bool WriteConfigFile(const std::filesystem::path& path, const Lines& lines);

// --- writers ----------------------------------------------------------------

// Writes the fixed preset text (preamp 0 dB) and keeps it as config_copy.
// Throws std::runtime_error when the file cannot be written (the caller
// decides what a failure means). Does nothing before initialisation.
void WritePreset(Preset preset);
// Rebuilds equalizer.txt from the selected preset's adjustable gains and the
// master volume's preamp. Failures are logged and swallowed.
void WriteEqualizerConfig();
// Stores the volume, held within the slider's range, and rewrites the first
// preamp line of equalizer.txt. Failures are swallowed; master_volume keeps
// the new value.
void SetMasterVolume(std::int32_t volume);
// Sends the state report by flags and logs the gains found in equalizer.txt.
void ReportEqualizerState();

// The state report: flags, master volume and (as the selection says) the 13
// gains as members "1" to "13".
enum class GainSelection { Walk, Default, ByFlags };
json::Value BuildStateReport(GainSelection selection);

}  // namespace nimbo::soundboost
