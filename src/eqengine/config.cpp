#include "eqengine/config.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "eqengine/log.h"
#include "platform/path_utf8.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace nimbo::eqengine {

namespace fs = std::filesystem;

namespace {

constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at runs of blanks and, when `semicolons` is set, at ';' as well.
std::vector<std::string_view> Words(std::string_view text, bool semicolons = false) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  const auto separator = [semicolons](char c) { return IsBlank(c) || (semicolons && c == ';'); };
  while (i < text.size()) {
    while (i < text.size() && separator(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !separator(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool Is(std::string_view word, std::string_view expected) {
  return platform::EqualsIgnoreAsciiCase(word, expected);
}

std::string FormatDb(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

enum class ReadProblem { kNone, kUnreadable, kTooLarge };

// The whole file, at most `limit` bytes of it: a larger file (also one that
// grows while it is read) is not read at all, so no file can make the reader
// allocate more than the bound.
std::optional<std::string> ReadWholeFile(const fs::path& path, std::uintmax_t limit = kMaxConfigFileBytes,
                                         ReadProblem* problem = nullptr) {
  const auto fail = [problem](ReadProblem why) -> std::optional<std::string> {
    if (problem != nullptr) *problem = why;
    return std::nullopt;
  };
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fail(ReadProblem::kUnreadable);
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail(ReadProblem::kUnreadable);
  if (size > limit) return fail(ReadProblem::kTooLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ReadProblem::kUnreadable);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return fail(ReadProblem::kUnreadable);
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Grown since its size was taken: more than the bound, or half-written.
  if (in.peek() != std::char_traits<char>::eof()) return fail(ReadProblem::kTooLarge);
  if (problem != nullptr) *problem = ReadProblem::kNone;
  return text;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) and
// no control characters: what an include name must be before it becomes a
// path. (A path made from anything else can throw where paths are UTF-16.)
bool IsPlainUtf8Name(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      cp = c & 0x1FU;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      cp = c & 0x0FU;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      cp = c & 0x07U;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80U) return false;
      cp = (cp << 6) | (next & 0x3FU);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Why an include name would lead out of the configuration folder, or null
// when it stays inside: the names are relative, below the including file's
// folder. Windows forms are refused on every system, so that a configuration
// means the same on both: absolute ("/x", "\\x"), network ("\\\\server\\share", "//host"),
// drive ("C:x", and any ':' with it, which also names a file's stream) and
// climbing names ("..", and on Windows "..." or ". ." which it reads the
// same way).
const char* NameLeavesFolder(std::string_view name) {
  if (name.starts_with("\\\\") || name.starts_with("//")) return "is a network path";
  if (name.front() == '/' || name.front() == '\\') return "is an absolute path";
  if (name.find(':') != std::string_view::npos) return "names a drive or a stream";
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part.find_first_not_of(". ") == std::string_view::npos) return "climbs out of the configuration folder";
  }
  return nullptr;
}

// Standard WAVE channel order, so "Channel: L R" means the first two.
constexpr std::pair<std::string_view, std::size_t> kChannelNames[] = {
    {"L", 0}, {"R", 1}, {"C", 2}, {"LFE", 3}, {"RL", 4}, {"RR", 5}, {"SL", 6}, {"SR", 7}};

struct Context {
  const ParseOptions& options;
  std::vector<SourceFile>* files;
  std::vector<fs::path> include_stack;
  // The configuration folder, resolved: an included file (links followed)
  // must lie below it. Empty: no such check (a text parsed on its own).
  fs::path folder;
  EqConfig config;
  ChannelSet channels;
  bool device_active = true;
  std::size_t filters = 0;
  // Per-load budgets (limits.h).
  std::size_t files_opened = 0;
  std::uintmax_t bytes_read = 0;
  // The sum of the Preamp lines applied to each channel; the last entry
  // stands for every channel from 64 on, which only "all" selects.
  std::array<double, 65> preamp_total_db{};
};

class LineParser {
 public:
  LineParser(Context& context, const fs::path& file, std::size_t line_number)
      : context_(context), file_(file), line_number_(line_number) {}

  void Parse(std::string_view line);

 private:
  void Skip(std::string_view why) const {
    Log(Where().append(why));
  }
  std::string Where() const {
    return platform::PathToUtf8(file_.filename()) + ":" + std::to_string(line_number_) + ": ";
  }
  double Clamp(double value, double low, double high, std::string_view what) const {
    const double clamped = std::clamp(value, low, high);
    if (clamped != value) {
      Log(Where() + std::string(what) + " " + FormatDb(value) + " clamped to " + FormatDb(clamped));
    }
    return clamped;
  }

  void Include(std::string_view value);
  void Device(std::string_view value);
  void Channel(std::string_view value);
  void Preamp(std::string_view value);
  void Filter(std::string_view key, std::string_view value);
  void Focus(std::string_view value);

  Context& context_;
  const fs::path& file_;
  std::size_t line_number_;
};

void ParseFile(Context& context, const fs::path& file, std::string_view text);

// Whether `resolved` (a canonical path) lies below the configuration folder.
bool InsideFolder(const Context& context, const fs::path& resolved) {
  if (context.folder.empty()) return true;
  const fs::path relative = resolved.lexically_relative(context.folder);
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

void LoadFile(Context& context, const fs::path& file, bool included) {
  if (context.include_stack.size() >= static_cast<std::size_t>(kMaxIncludeDepth)) {
    Log(platform::PathToUtf8(file.filename()) + ": includes nested too deeply, skipped");
    return;
  }
  if (context.files_opened >= kMaxFilesPerLoad) {
    Log(platform::PathToUtf8(file.filename()) + ": more than " + std::to_string(kMaxFilesPerLoad) +
        " files in one configuration, skipped");
    return;
  }
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(file, ec);
  const fs::path& identity = ec ? file : canonical;
  // A name that passed the text rules may still reach out through a link
  // (a symbolic link or junction inside the folder): the resolved path
  // decides. One that cannot be resolved cannot be checked and is not read.
  if (included && (ec || !InsideFolder(context, canonical))) {
    Log(platform::PathToUtf8(file.filename()) + (ec ? ": cannot be resolved" : ": leads out of the configuration folder") +
        ", skipped");
    return;
  }
  if (std::find(context.include_stack.begin(), context.include_stack.end(), identity) !=
      context.include_stack.end()) {
    Log(platform::PathToUtf8(file.filename()) + ": includes itself, skipped");
    return;
  }
  ++context.files_opened;
  const std::uintmax_t budget = kMaxConfigBytesPerLoad - context.bytes_read;
  ReadProblem problem = ReadProblem::kNone;
  const std::optional<std::string> text = ReadWholeFile(file, std::min(budget, kMaxConfigFileBytes), &problem);
  if (context.files != nullptr) context.files->push_back(SourceFile{.path = file, .content = text});
  if (!text) {
    if (problem == ReadProblem::kTooLarge) {
      Log(platform::PathToUtf8(file) + ": larger than " +
          std::to_string(budget < kMaxConfigFileBytes ? budget : kMaxConfigFileBytes) +
          (budget < kMaxConfigFileBytes ? " bytes left for this configuration" : " bytes") +
          ", nothing applied from it");
    } else {
      Log(platform::PathToUtf8(file) + ": cannot be read, nothing applied from it");
    }
    return;
  }
  context.bytes_read += text->size();
  context.include_stack.push_back(identity);
  ParseFile(context, file, *text);
  context.include_stack.pop_back();
}

void ParseFile(Context& context, const fs::path& file, std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    LineParser(context, file, line_number).Parse(line);
  }
}

void LineParser::Parse(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() == '#') return;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    Skip("no ':' in line, skipped");
    return;
  }
  const std::string_view key = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  if (Is(key, "Include")) {
    Include(value);
  } else if (Is(key, "Device")) {
    Device(value);
  } else if (Is(key, "Channel")) {
    Channel(value);
  } else if (Is(key, "Preamp")) {
    Preamp(value);
  } else if (key.size() >= 6 && Is(key.substr(0, 6), "Filter")) {
    Filter(key, value);
  } else if (Is(key, "Focus")) {
    Focus(value);
  } else {
    Skip("unknown line '" + std::string(key) + "', skipped");
  }
}

void LineParser::Include(std::string_view value) {
  const std::vector<std::string_view> names = Words(value, true);
  if (names.empty()) {
    Skip("Include without a file name, skipped");
    return;
  }
  // Names are taken whole between ';' so that a folder with a blank works.
  std::size_t start = 0;
  std::size_t taken = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    const std::string_view name = Trim(value.substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    if (taken == kMaxNamesPerInclude) {
      Skip("more than " + std::to_string(kMaxNamesPerInclude) + " names in one Include, the rest skipped");
      return;
    }
    ++taken;
    if (!IsPlainUtf8Name(name)) {
      Skip("Include name is not plain UTF-8 text, skipped");
      continue;
    }
    // The audio service reads what these lines name: only files of the
    // configuration folder.
    if (const char* why = NameLeavesFolder(name)) {
      // The name as written, cut short: a line can be as long as a file.
      constexpr std::size_t kShownNameBytes = 120;
      std::size_t cut = std::min(name.size(), kShownNameBytes);
      while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0U) == 0x80U) --cut;
      const std::string_view shown = name.substr(0, cut);
      Skip("Include name '" + std::string(shown) + (shown.size() < name.size() ? "...' " : "' ") + why +
           ", skipped");
      continue;
    }
    fs::path target;
    try {
      target = file_.parent_path() / platform::PathFromUtf8(name);
    } catch (const std::exception& error) {
      Skip(std::string("Include name is no path here (") + error.what() + "), skipped");
      continue;
    }
    LoadFile(context_, target, /*included=*/true);
  }
}

void LineParser::Device(std::string_view value) {
  const std::vector<std::string_view> names = Words(value, true);
  if (names.empty()) {
    Skip("Device without a name, skipped");
    return;
  }
  const std::string& device = context_.options.device;
  bool active = device.empty();
  const std::string device_lower = platform::AsciiLower(device);
  for (const std::string_view name : names) {
    if (Is(name, "all") || device_lower.find(platform::AsciiLower(name)) != std::string::npos) {
      active = true;
    }
  }
  context_.device_active = active;
}

void LineParser::Channel(std::string_view value) {
  const std::vector<std::string_view> names = Words(value, true);
  if (names.empty()) {
    Skip("Channel without a selection, skipped");
    return;
  }
  ChannelSet set{.all = false, .mask = 0};
  for (const std::string_view name : names) {
    if (Is(name, "all")) {
      set.all = true;
      continue;
    }
    std::optional<std::size_t> index;
    for (const auto& [channel_name, channel_index] : kChannelNames) {
      if (Is(name, channel_name)) index = channel_index;
    }
    if (!index) {
      unsigned number = 0;
      const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
      if (ec == std::errc{} && ptr == name.data() + name.size() && number >= 1 && number <= 64) {
        index = number - 1;
      }
    }
    if (!index) {
      Skip("unknown channel '" + std::string(name) + "', selection unchanged");
      return;
    }
    set.mask |= std::uint64_t{1} << *index;
  }
  if (set.all) set.mask = 0;
  context_.channels = set;
}

void LineParser::Preamp(std::string_view value) {
  const std::vector<std::string_view> words = Words(value);
  const std::optional<double> gain = words.empty() ? std::nullopt : ParseNumber(words[0]);
  if (!gain || words.size() > 2 || (words.size() == 2 && !Is(words[1], "dB"))) {
    Skip("Preamp is not '<number> dB', skipped");
    return;
  }
  if (!context_.device_active) return;
  double applied = Clamp(*gain, kMinPreampDb, kMaxPreampDb, "preamp");
  // The running total of every selected channel stays within its bounds: a
  // line that would take one beyond is cut to what is left for that channel.
  auto& totals = context_.preamp_total_db;
  const ChannelSet& channels = context_.channels;
  double room_up = kMaxPreampTotalDb;
  double room_down = kMinPreampTotalDb;
  for (std::size_t c = 0; c < totals.size(); ++c) {
    if (!channels.Contains(c)) continue;
    room_up = std::min(room_up, kMaxPreampTotalDb - totals[c]);
    room_down = std::max(room_down, kMinPreampTotalDb - totals[c]);
  }
  const double bounded = std::clamp(applied, std::min(room_down, 0.0), std::max(room_up, 0.0));
  if (bounded != applied) {
    Log(Where() + "preamp " + FormatDb(applied) + " would take the channel's preamp total beyond " +
        FormatDb(applied > 0.0 ? kMaxPreampTotalDb : kMinPreampTotalDb) + " dB, " +
        (bounded == 0.0 ? std::string("skipped") : "cut to " + FormatDb(bounded)));
    applied = bounded;
  }
  if (applied == 0.0 && *gain != 0.0) return;
  for (std::size_t c = 0; c < totals.size(); ++c) {
    if (channels.Contains(c)) totals[c] += applied;
  }
  context_.config.stages.push_back(Stage{.kind = Stage::Kind::Preamp,
                                         .gain_db = applied,
                                         .frequency_hz = 0.0,
                                         .q = 0.0,
                                         .channels = channels});
}

// "Focus: ON" or "Focus: OFF"; the last line that applies to the device wins.
void LineParser::Focus(std::string_view value) {
  const std::vector<std::string_view> words = Words(value);
  if (words.size() != 1 || !(Is(words[0], "ON") || Is(words[0], "OFF"))) {
    Skip("Focus is neither ON nor OFF, skipped");
    return;
  }
  if (!context_.device_active) return;
  context_.config.focus = Is(words[0], "ON");
}

void LineParser::Filter(std::string_view key, std::string_view value) {
  // "Filter", "Filter 3" or "Filter3": anything else after the word is no filter line.
  const std::string_view number = Trim(key.substr(6));
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    Skip("unknown line '" + std::string(key) + "', skipped");
    return;
  }
  const std::vector<std::string_view> words = Words(value);
  if (words.empty() || !(Is(words[0], "ON") || Is(words[0], "OFF"))) {
    Skip("filter is neither ON nor OFF, skipped");
    return;
  }
  if (Is(words[0], "OFF")) return;
  if (words.size() < 2 || !Is(words[1], "PK")) {
    Skip("filter type '" + std::string(words.size() < 2 ? "" : words[1]) +
         "' is not supported, skipped");
    return;
  }
  std::optional<double> fc;
  std::optional<double> gain;
  std::optional<double> q;
  for (std::size_t i = 2; i < words.size();) {
    const std::string_view name = words[i];
    const std::optional<double> number_value =
        i + 1 < words.size() ? ParseNumber(words[i + 1]) : std::nullopt;
    std::optional<double>* slot = Is(name, "Fc") ? &fc : Is(name, "Gain") ? &gain : Is(name, "Q") ? &q : nullptr;
    if (slot == nullptr || slot->has_value() || !number_value) {
      Skip("filter parameters are not 'Fc <Hz> Hz Gain <dB> dB Q <q>', skipped");
      return;
    }
    double scaled = *number_value;
    i += 2;
    if (i < words.size()) {
      const std::string_view unit = words[i];
      if (slot == &fc && Is(unit, "Hz")) {
        ++i;
      } else if (slot == &fc && Is(unit, "kHz")) {
        scaled *= 1000.0;
        ++i;
      } else if (slot == &gain && Is(unit, "dB")) {
        ++i;
      }
    }
    *slot = scaled;
  }
  if (!fc || !gain || !q) {
    Skip("peaking filter needs Fc, Gain and Q, skipped");
    return;
  }
  if (*fc <= 0.0 || *q <= 0.0) {
    Skip("peaking filter needs a positive Fc and Q, skipped");
    return;
  }
  if (!context_.device_active) return;
  if (context_.filters >= kMaxFilters) {
    Skip("more than " + std::to_string(kMaxFilters) + " filters, skipped");
    return;
  }
  ++context_.filters;
  context_.config.stages.push_back(
      Stage{.kind = Stage::Kind::Peaking,
            .gain_db = Clamp(*gain, kMinFilterGainDb, kMaxFilterGainDb, "filter gain"),
            .frequency_hz = Clamp(*fc, kMinFrequencyHz, kMaxFrequencyHz, "filter frequency"),
            .q = Clamp(*q, kMinQ, kMaxQ, "filter Q"),
            .channels = context_.channels});
}

// The configuration folder as included files are compared with it.
fs::path ResolvedFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) resolved = fs::absolute(folder, ec).lexically_normal();
  return ec ? fs::path() : resolved;
}

}  // namespace

SourceFile ReadSourceFile(const fs::path& path, std::uintmax_t limit) {
  return SourceFile{.path = path, .content = ReadWholeFile(path, std::min(limit, kMaxConfigFileBytes))};
}

bool EqConfig::IsPassThrough() const {
  return !focus &&
         std::all_of(stages.begin(), stages.end(), [](const Stage& stage) { return stage.gain_db == 0.0; });
}

std::optional<double> ParseNumber(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

EqConfig ParseConfigText(std::string_view text, const fs::path& file, const ParseOptions& options,
                         std::vector<SourceFile>* files) {
  Context context{.options = options, .files = files, .include_stack = {}, .folder = {}, .config = {},
                  .channels = {}, .device_active = true, .filters = 0, .files_opened = 0,
                  .bytes_read = 0, .preamp_total_db = {}};
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(file, ec);
  context.include_stack.push_back(ec ? file : canonical);
  context.folder = ResolvedFolder(file.parent_path());
  ++context.files_opened;
  context.bytes_read = std::min<std::uintmax_t>(text.size(), kMaxConfigBytesPerLoad);
  ParseFile(context, file, text);
  return std::move(context.config);
}

EqConfig LoadConfigFolder(const fs::path& folder, const ParseOptions& options,
                          std::vector<SourceFile>* files) {
  Context context{.options = options, .files = files, .include_stack = {}, .folder = ResolvedFolder(folder),
                  .config = {}, .channels = {}, .device_active = true, .filters = 0, .files_opened = 0,
                  .bytes_read = 0, .preamp_total_db = {}};
  LoadFile(context, folder / kEntryFileName, /*included=*/false);
  return std::move(context.config);
}

std::optional<fs::path> FindConfigFolder(platform::Registry& registry) {
  platform::Registry::Key raw = 0;
  if (registry.OpenKey(platform::RegRoot::LocalMachine, kEngineKey,
                       platform::reg_access::kRead | platform::reg_access::kWow64_64Key,
                       raw) != 0) {
    return std::nullopt;
  }
  const platform::ScopedRegKey key(registry, raw);
  platform::RegValue value;
  if (registry.QueryValue(key.get(), kConfigPathValue, value) != 0 ||
      (value.type != platform::RegType::Sz && value.type != platform::RegType::ExpandSz)) {
    return std::nullopt;
  }
  const std::string utf8 = platform::RegSzText(value.data);
  if (utf8.empty()) return std::nullopt;
  const fs::path folder(std::u8string(utf8.begin(), utf8.end()));
  std::error_code ec;
  if (fs::path::preferred_separator == '/' && !fs::exists(folder, ec) &&
      utf8.find('\\') != std::string::npos) {
    std::string slashed = utf8;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    fs::path alternative(std::u8string(slashed.begin(), slashed.end()));
    if (fs::exists(alternative, ec)) return alternative;
  }
  return folder;
}

}  // namespace nimbo::eqengine
