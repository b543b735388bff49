// The equalizer configuration: state, presets, writers, state report and the
// booster commands of the sound boost page.
#include "soundboost/equalizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/debug_log.h"
#include "common/folders.h"
#include "common/format.h"
#include "common/shared_state.h"
#include "platform/path_utf8.h"
#include "platform/platform.h"
#include "shell/command_protocol.h"
#include "soundboost/soundboost.h"
#include "soundboost/soundboost_internal.h"

namespace nimbo::soundboost {

// The page protocol's names (shell/command_protocol.h).
using shell::kCommandField;
using shell::kTypeField;
using shell::kValueField;
using shell::kReportWalkField;
using shell::kReportDefaultField;
using shell::kReportMasterVolumeField;
using shell::SoundBoostInfoScript;

namespace {

using common::WriteDebugLog;

// A function-local static built on first use; State, ResetState and every writer below share this
// one instance.
SoundBoostState& MutableState() {
  static SoundBoostState state;
  return state;
}

using common::Format;

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

// Reads the whole file into lines; nothing when it cannot be read.
std::optional<Lines> ReadConfigLines(const std::filesystem::path& path) {
  // An empty path, meaning no code folder this run, reads as nothing rather than as an empty file.
  std::string text;
  if (path.empty() || !platform::Sys().files->ReadFile(path, text)) return std::nullopt;
  return SplitLines(text);
}

void AppendFilters(Lines& lines, const Gains& gains) {
  // Bands are numbered from 1 while gains index from 0, so band 1 takes gains[0].
  for (int band = 1; band <= kBandCount; ++band) {
    lines.push_back(FilterLine(band, gains[static_cast<std::size_t>(band - 1)]));
  }
}

// Every written configuration starts with these three lines; the preamp line is the third.
Lines HeaderLines(int preamp_db) {
  return {"Device: all", "Channel: all", PreampLine(preamp_db)};
}

// The byte is cast to unsigned first, so bytes from 0x80 up, such as parts of UTF-8 text, never
// count as blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlankOrControl(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlankOrControl(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// A line with no colon gives one piece, and "a:b:c" gives three. The state report reads only the
// piece after the first colon.
std::vector<std::string_view> SplitAtColons(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = line.find(':', start);
    if (colon == std::string_view::npos) {
      pieces.push_back(line.substr(start));
      return pieces;
    }
    pieces.push_back(line.substr(start, colon - start));
    start = colon + 1;
  }
}

// A whole word as a decimal number; throws when it is none.
double ParseNumber(const std::string& word) {
  double value = 0.0;
  const char* first = word.data();
  const char* last = word.data() + word.size();
  // from_chars does not accept a leading '+', so it is skipped here and "+3" reads as 3.
  if (first != last && *first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  // Trailing text fails, so "3dB" throws, and so does an infinity that from_chars accepts.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value)) {
    throw std::runtime_error("'" + word + "' is not a valid floating point value");
  }
  return value;
}

}  // namespace

// Both gain sets come from the same kBands table; any preset other than Walk takes the default
// column.
Gains PresetGains(Preset preset) {
  Gains gains{};
  for (std::size_t i = 0; i < kBands.size(); ++i) {
    gains[i] = preset == Preset::Walk ? kBands[i].walk_gain_db : kBands[i].default_gain_db;
  }
  return gains;
}

SoundBoostState& State() { return MutableState(); }

// Besides resetting the state, this gives up ownership, so the next command is checked against a
// new owner.
void ResetState() {
  MutableState() = SoundBoostState{};
  ReleaseOwnership();
}

int PreampForVolume(std::int32_t volume) {
  // Ten volume steps move the preamp six dB. For example, volume 50 gives trunc(30.0) - 30 = 0, 0
  // gives -30, and -7 gives trunc(-4.2) - 30 = -34. No clamping happens here.
  return static_cast<int>(std::trunc(static_cast<double>(volume) * 0.6)) - 30;
}

std::string PreampLine(int preamp_db) { return Format("Preamp: %d DB", preamp_db); }

std::string FilterLine(int band, std::int32_t gain_db) {
  // at() throws std::out_of_range for a band outside kBands instead of reading past the table.
  const int frequency = kBands.at(static_cast<std::size_t>(band - 1)).frequency_hz;
  return Format("Filter %d: ON PK Fc %d Hz Gain %d dB Q 1.41", band, frequency,
                static_cast<int>(gain_db));
}

Lines PresetLines(Preset preset) {
  // A preset file always carries a preamp of 0, whatever the master volume is.
  Lines lines = HeaderLines(0);
  AppendFilters(lines, PresetGains(preset));
  return lines;
}

// Every line ends with CRLF, the last one too, so an empty list gives an empty text.
std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

// CR, LF and CRLF each end a line. "a\r\n\nb" gives "a", "" and "b"; a final line without an
// ending is kept, and empty text gives no lines.
Lines SplitLines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // Only a CR directly followed by LF is merged; "\r\r" still gives two empty lines.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::filesystem::path EqDataFolder() {
  // The audio service runs the engine over these files: they live where
  // only administrators write, never beside a program a user could have
  // copied anywhere.
  const std::filesystem::path code = common::CodeFolder();
  // An empty code folder stays empty through ConfigFolder and each file path, and WriteConfigFile
  // then refuses it.
  return code.empty() ? code : code / "eq_data";
}

namespace {

std::filesystem::path InConfigFolder(std::string_view name) {
  const std::filesystem::path folder = ConfigFolder();
  return folder.empty() ? folder : folder / platform::PathFromUtf8(std::string(name));
}

}  // namespace

std::filesystem::path ConfigFolder() {
  const std::filesystem::path eq_data = EqDataFolder();
  return eq_data.empty() ? eq_data : eq_data / "config";
}
std::filesystem::path ConfigTxtPath() { return InConfigFolder("config.txt"); }
std::filesystem::path EqualizerTxtPath() { return InConfigFolder("equalizer.txt"); }

bool WriteConfigFile(const std::filesystem::path& path, const Lines& lines) {
  // No code folder this run: nothing is written anywhere else instead.
  if (path.empty()) return false;
  return platform::Sys().files->ReplaceFileAtomically(path, JoinLines(lines));
}

void WritePreset(Preset preset) {
  SoundBoostState& state = MutableState();
  // Without a saved copy nothing is written; the copy exists only once the installation has set
  // one.
  if (!state.config_copy) return;
  // The copy is replaced before the write, so it holds the preset even when the write throws.
  state.config_copy = PresetLines(preset);
  if (!WriteConfigFile(EqualizerTxtPath(), *state.config_copy)) {
    throw std::runtime_error("cannot write " + platform::PathToUtf8(EqualizerTxtPath()));
  }
}

void WriteEqualizerConfig() {
  try {
    SoundBoostState& state = MutableState();
    if (!state.config_copy) return;
    // Filters follow only for the active preset; with neither flag set, the file holds the header
    // alone.
    Lines lines = HeaderLines(PreampForVolume(state.master_volume));
    if (state.soundboost_walk) {
      AppendFilters(lines, state.walk_gains);
    } else if (state.soundboost_default) {
      AppendFilters(lines, state.default_gains);
    }
    // The copy is taken before the write: a later "on" brings back what the
    // page asked for, even when this write failed.
    state.config_copy = lines;
    if (!WriteConfigFile(EqualizerTxtPath(), lines)) {
      throw std::runtime_error("cannot write " + platform::PathToUtf8(EqualizerTxtPath()));
    }
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return Format("Process_Equalizer_Data : %s", e.what()); });
  }
}

void SetMasterVolume(std::int32_t requested) {
  try {
    // Out-of-range requests are stored at the nearer limit and logged; the stored value survives
    // every early return below.
    const std::int32_t volume = std::clamp(requested, kMinMasterVolume, kMaxMasterVolume);
    if (volume != requested) WriteDebugLog(true, Format("Set_Master_Volume : %d held at %d", requested, volume));
    SoundBoostState& state = MutableState();
    state.master_volume = volume;
    if (!state.config_copy) return;
    const int preamp = PreampForVolume(volume);
    std::optional<Lines> lines = ReadConfigLines(EqualizerTxtPath());
    if (!lines) return;
    // The first line containing "preamp" in any ASCII case is replaced; when there is none, a
    // preamp line is appended at the end.
    const auto it = std::find_if(lines->begin(), lines->end(), [](const std::string& line) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
      });
      return lower.find("preamp") != std::string::npos;
    });
    if (it != lines->end()) {
      *it = PreampLine(preamp);
    } else {
      lines->push_back(PreampLine(preamp));
    }
    // The copy follows the file as it was read, so any edits made to the file outside this code
    // are kept for a later "on".
    state.config_copy = *lines;
    // A failed write is ignored here: the copy is already updated, and the next write or "on"
    // brings the new preamp back.
    WriteConfigFile(EqualizerTxtPath(), *lines);
  } catch (const std::exception&) {
    // The volume stays stored; the next rewrite carries it.
  }
}

json::Value BuildStateReport(GainSelection selection) {
  const SoundBoostState& state = MutableState();
  json::Value report = json::Value::MakeObject();
  report.Set(kReportWalkField, json::Value(state.soundboost_walk));
  report.Set(kReportDefaultField, json::Value(state.soundboost_default));
  report.Set(kReportMasterVolumeField, json::Value(static_cast<int>(state.master_volume)));
  const Gains* gains = nullptr;
  switch (selection) {
    case GainSelection::Walk: gains = &state.walk_gains; break;
    case GainSelection::Default: gains = &state.default_gains; break;
    // ByFlags prefers walk; with neither flag set, no gains are chosen and the report holds only
    // the flags and the volume.
    case GainSelection::ByFlags:
      if (state.soundboost_walk) {
        gains = &state.walk_gains;
      } else if (state.soundboost_default) {
        gains = &state.default_gains;
      }
      break;
  }
  if (gains != nullptr) {
    // Band gains go under the keys "1" to kBandCount, matching the type names that
    // ApplyVolumeCommand accepts.
    for (int band = 1; band <= kBandCount; ++band) {
      report.Set(std::to_string(band),
                 json::Value(static_cast<int>((*gains)[static_cast<std::size_t>(band - 1)])));
    }
  }
  return report;
}

void SendSoundBoostInfo(InfoSelection selection) {
  GainSelection gains = GainSelection::ByFlags;
  if (selection == InfoSelection::WalkPreset) gains = GainSelection::Walk;
  if (selection == InfoSelection::DefaultPreset) gains = GainSelection::Default;
  const std::string script = SoundBoostInfoScript(BuildStateReport(gains).Compact());
  // Without a host the report is only logged and published.
  if (SoundBoostHost* host = CurrentHost()) host->RunPortalScript(script);
  WriteDebugLog(true, Format("sb info :  %s", script.c_str()));
  PublishState();
}

void ReportEqualizerState() {
  try {
    WriteDebugLog(true, "Process_Read_Equalizer_Data");
    const std::optional<Lines> lines = ReadConfigLines(EqualizerTxtPath());
    if (!lines) throw std::runtime_error("cannot read " + platform::PathToUtf8(EqualizerTxtPath()));
    // The report comes from the in-memory state, not from the file; the file is only checked for
    // being readable here, and its lines are logged below.
    SendSoundBoostInfo(InfoSelection::ByFlags);
    WriteDebugLog(true, Format("Read_Equalizer_DataL master_volume: %d",
                               static_cast<int>(MutableState().master_volume)));
    for (const std::string& line : *lines) {
      const std::vector<std::string_view> pieces = SplitAtColons(line);
      if (pieces.size() < 2) continue;
      const std::string key = Trim(pieces[0]);
      const std::vector<std::string> words = Words(pieces[1]);
      // Only lines with more than seven words after the first colon are logged. For "Filter 1: ON
      // PK Fc F Hz Gain 3 dB Q 1.41", the gain word is words[6], "3", logged as -3. A preamp line
      // has two words and is skipped.
      if (words.size() <= 7) continue;
      const double gain = std::trunc(ParseNumber(words[6]));
      const long long shown = -static_cast<long long>(gain);
      WriteDebugLog(true, Format("vlaue : %s, %s, %lld", key.c_str(), words[6].c_str(), shown));
    }
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return Format("Process_Read_Equalizer_Data : %s", e.what()); });
  }
}

// --- the booster commands ---------------------------------------------------

void SwitchEqualizer(const std::string& type) {
  // Exceptions are not caught here: a failed write reaches the caller. Types other than "on" and
  // "off" do nothing.
  if (RefuseCommandOfNonOwner()) return;
  const SoundBoostState& state = MutableState();
  if (type == "on") {
    if (!state.config_copy) return;
    // "on" writes back the last saved configuration instead of rebuilding it, so it restores
    // exactly what was last asked for.
    if (!WriteConfigFile(EqualizerTxtPath(), *state.config_copy)) {
      throw std::runtime_error("Process_Equalizer_OnOff : cannot write " +
                               platform::PathToUtf8(EqualizerTxtPath()));
    }
  } else if (type == "off") {
    // An empty file: no filter, no preamp. config_copy stays for a later "on".
    if (!platform::Sys().files->ReplaceFileAtomically(EqualizerTxtPath(), "")) {
      throw std::runtime_error("Process_Equalizer_OnOff : cannot write " +
                               platform::PathToUtf8(EqualizerTxtPath()));
    }
  }
}

void ApplyPresetCommand(const json::Value& command) {
  try {
    if (RefuseCommandOfNonOwner()) return;
    const std::string name = command.GetString(kCommandField);
    WriteDebugLog(true, Format("Process_Booster_Data : %s", name.c_str()));
    Preset preset;
    // Unknown command names return with no change and no report.
    if (name == "default") {
      preset = Preset::Default;
    } else if (name == "walk") {
      preset = Preset::Walk;
    } else {
      return;
    }
    const bool on = command.GetString(kTypeField) == "on";
    SoundBoostState& state = MutableState();
    // Turning one preset on clears the other, but "off" clears only its own flag, so both can end
    // up off and never both on.
    if (preset == Preset::Default) {
      state.soundboost_default = on;
      if (on) state.soundboost_walk = false;
    } else {
      state.soundboost_walk = on;
      if (on) state.soundboost_default = false;
    }
    WriteDebugLog(true, Format("walk: %s, default: %s", TrueFalse(state.soundboost_walk),
                               TrueFalse(state.soundboost_default)));
    // The report is sent before the file write, so the page sees the new flags even when the write
    // then throws and is logged below.
    SendSoundBoostInfo(preset == Preset::Walk ? InfoSelection::WalkPreset
                                                : InfoSelection::DefaultPreset);
    WritePreset(preset);
  } catch (const std::exception& e) {
    WriteDebugLog(false, [&] { return Format("Process_Booster_Data : %s", e.what()); });
  }
}

namespace {

// "value" as a signed 32-bit integer. Numbers beyond the range are held at
// its ends rather than wrapped, so a huge value cannot turn into a small one
// of the other sign.
std::int32_t ReadInt32(const json::Value& command, std::string_view member) {
  // For example, 5000000000 becomes 2147483647.
  const std::int64_t v = command.GetInteger(member);
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void ApplyVolumeCommand(const json::Value& command) {
  if (RefuseCommandOfNonOwner()) return;
  const std::string type = command.GetString(kTypeField);
  if (type == "master") {
    SetMasterVolume(ReadInt32(command, kValueField));
    PublishState();
    return;
  }
  for (int band = 1; band <= kBandCount; ++band) {
    // The type must equal the band's decimal text exactly, so "01" or " 1" matches no band and is
    // ignored.
    if (type != std::to_string(band)) continue;
    const std::int32_t requested = ReadInt32(command, kValueField);
    const std::int32_t value = std::clamp(requested, kMinBandGain, kMaxBandGain);
    if (value != requested) {
      WriteDebugLog(true, Format("Process_Booster_Volume : band %d gain %d held at %d", band, requested, value));
    }
    SoundBoostState& state = MutableState();
    const auto index = static_cast<std::size_t>(band - 1);
    // With neither preset on, the gain is dropped, yet the file is still rewritten with the
    // current preamp and no filters.
    if (state.soundboost_walk) {
      state.walk_gains[index] = value;
    } else if (state.soundboost_default) {
      state.default_gains[index] = value;
    }
    WriteEqualizerConfig();
    PublishState();
    return;
  }
}

bool ConfigCopyExists() { return MutableState().config_copy.has_value(); }

// Dropping the copy also gives up ownership, and every writer that needs the copy then does
// nothing until it is set again.
void ClearConfigCopy() {
  MutableState().config_copy.reset();
  ReleaseOwnership();
}

// Only the recorded device list is forgotten; the configuration copy and the flags stay.
void ClearRegisteredDevices() { MutableState().registered_devices.reset(); }

}  // namespace nimbo::soundboost
