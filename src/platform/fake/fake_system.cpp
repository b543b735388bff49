/*
 * Test doubles for the platform's system queries, debugger output, dynamic library loading and
 * process environment, each of the four classes guarding its own fields with its own mutex_.
 * Setters change what the platform-facing overrides return from then on. FakeLibraries matches a
 * load path against registered specs, applies a case-insensitive failure list and the fake file
 * system, counts live handles, and hands out Loaded objects whose entry calls take scripted
 * HRESULTs from the matching spec. Debug writes and library loads, entry calls and frees also
 * append a line to the shared OperationLog.
 */
#include "platform/fake/fake_system.h"

#include <algorithm>

#include "platform/fake/fake_util.h"

namespace nimbo::fake {

FakeSystemInfo::FakeSystemInfo() {
  // Seeds one adapter, so GetAdapters returns a one-element list until SetAdapters replaces it.
  adapters_.push_back(platform::NetworkAdapter{"Ethernet", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}});
}

bool FakeSystemInfo::IsWin64() {
  const std::lock_guard lock(mutex_);
  return win64_;
}

void FakeSystemInfo::GetOsVersion(std::uint32_t& major, std::uint32_t& minor) {
  const std::lock_guard lock(mutex_);
  major = major_;
  minor = minor_;
}

bool FakeSystemInfo::GetAdapters(std::vector<platform::NetworkAdapter>& adapters) {
  const std::lock_guard lock(mutex_);
  // The failure flag is checked before copying, so on failure the caller's vector keeps whatever
  // it held.
  if (adapters_fail_) return false;
  adapters = adapters_;
  return true;
}

std::string FakeSystemInfo::DesktopUserId() {
  const std::lock_guard lock(mutex_);
  return desktop_user_id_;
}

void FakeSystemInfo::SetDesktopUserId(std::string id) {
  const std::lock_guard lock(mutex_);
  desktop_user_id_ = std::move(id);
}

void FakeSystemInfo::SetWin64(bool win64) {
  const std::lock_guard lock(mutex_);
  win64_ = win64;
}

void FakeSystemInfo::SetOsVersion(std::uint32_t major, std::uint32_t minor) {
  const std::lock_guard lock(mutex_);
  major_ = major;
  minor_ = minor;
}

void FakeSystemInfo::SetAdapters(std::vector<platform::NetworkAdapter> adapters) {
  const std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
}

void FakeSystemInfo::SetAdaptersFail(bool fail) {
  const std::lock_guard lock(mutex_);
  adapters_fail_ = fail;
}

void FakeDebugOutput::Write(std::string_view line) {
  // The operation log is written before mutex_ is taken, so mutex_ is not held while calling into
  // log_. Lines and thread ids are appended under one lock, so index i of Lines() and Threads()
  // describe the same write.
  log_.Add("Debug " + std::string(line));
  const std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
  threads_.push_back(std::this_thread::get_id());
}

std::vector<std::string> FakeDebugOutput::Lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t FakeDebugOutput::Count(std::string_view line) const {
  const std::lock_guard lock(mutex_);
  // Whole-line equality, unlike Contains below, which matches substrings: for lines {"a b", "a"},
  // Count("a") is 1 while Contains("b") is true.
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

bool FakeDebugOutput::Contains(std::string_view needle) const {
  const std::lock_guard lock(mutex_);
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

std::vector<std::thread::id> FakeDebugOutput::Threads() const {
  const std::lock_guard lock(mutex_);
  return threads_;
}

void FakeDebugOutput::Clear() {
  const std::lock_guard lock(mutex_);
  lines_.clear();
  threads_.clear();
}

namespace {

// A spec name holding '/' or '\' is compared with the whole normalized path, ignoring ASCII case;
// any other name is compared through ProgramKey against the path's generic UTF-8 form.
bool NameMatches(const std::string& spec_name, const std::filesystem::path& path) {
  if (spec_name.find_first_of("/\\") != std::string::npos) {
    return platform::AsciiLower(FakeFileSystem::Normalize(spec_name)) ==
           platform::AsciiLower(FakeFileSystem::Normalize(path));
  }
  return ProgramKey(spec_name) == ProgramKey(GenericUtf8(path));
}

}  // namespace

// Handle returned by Load; it keeps a reference to the owner plus a weak_ptr to the owner's alive_
// flag, which expires when the owner is destroyed.
class FakeLibraries::Loaded : public platform::LoadedLibrary {
 public:
  Loaded(FakeLibraries& owner, std::string name)
      : owner_(owner), name_(std::move(name)), alive_(owner.alive_) {}
  ~Loaded() override {
    // Once the owner is gone, owner_ must not be touched, so nothing is logged or counted.
    if (alive_.expired()) return;
    owner_.log_.Add("FreeLibrary " + name_);
    const std::lock_guard lock(owner_.mutex_);
    // Balances the increment in Load, so LoadedCount drops when the program destroys the handle.
    --owner_.loaded_;
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  bool CallHresultEntry(std::string_view name, std::int32_t& hr) override {
    std::optional<std::int32_t> answer;
    {
      const std::lock_guard lock(owner_.mutex_);
      // Every call is recorded, including calls to entries that turn out to be missing.
      owner_.calls_.push_back(name_ + "!" + std::string(name));
      for (auto& spec : owner_.specs_) {
        // name_ is the spec's own name copied at load time, so exact comparison finds that spec;
        // the first match ends the search.
        if (spec.name != name_) continue;
        const auto it = spec.entries.find(std::string(name));
        // An entry whose answer queue is empty is treated the same as an unlisted one.
        if (it != spec.entries.end() && !it->second.empty()) {
          answer = it->second.front();
          // Pops only while more than one answer remains, so the last one repeats: answers {1, 2}
          // give 1, 2, 2, 2...
          if (it->second.size() > 1) it->second.pop_front();
        }
        break;
      }
    }
    // Logged after the lock is released.
    owner_.log_.Add("CallEntry " + name_ + " " + std::string(name) + " -> " +
                    (answer ? HresultText(*answer) : std::string("missing")));
    // On a missing entry hr is left unchanged.
    if (!answer) return false;
    hr = *answer;
    return true;
  }

 private:
  FakeLibraries& owner_;
  std::string name_;
  std::weak_ptr<bool> alive_;
};

// Spec lookup and the failure check happen under mutex_; the file check and logging happen outside
// it; the count is raised only once the load succeeds. The first spec in registration order that
// matches wins.
std::unique_ptr<platform::LoadedLibrary> FakeLibraries::Load(const std::filesystem::path& path) {
  std::optional<std::string> name;
  bool requires_file = true;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& spec : specs_) {
      if (NameMatches(spec.name, path)) {
        name = spec.name;
        requires_file = spec.requires_file;
        break;
      }
    }
    // failing_ holds lowercased names, so lowercasing the spec name makes FailLoad
    // case-insensitive.
    if (name && std::find(failing_.begin(), failing_.end(), platform::AsciiLower(*name)) != failing_.end()) {
      name.reset();
    }
  }
  if (name && requires_file && !files_.IsFile(path)) name.reset();
  log_.Add("LoadLibrary " + FakeFileSystem::Normalize(path) + (name ? " -> ok" : " -> failed"));
  if (!name) return nullptr;
  {
    const std::lock_guard lock(mutex_);
    // Only successful loads are counted, matching the decrement in ~Loaded.
    ++loaded_;
  }
  return std::make_unique<Loaded>(*this, *name);
}

// A spec whose name equals an existing one ignoring ASCII case replaces it in place, keeping its
// position, which matters because Load takes the first match.
void FakeLibraries::Register(FakeLibrarySpec spec) {
  const std::lock_guard lock(mutex_);
  for (auto& existing : specs_) {
    if (platform::EqualsIgnoreAsciiCase(existing.name, spec.name)) {
      existing = std::move(spec);
      return;
    }
  }
  specs_.push_back(std::move(spec));
}

void FakeLibraries::Register(std::string name, std::vector<std::string> entries, std::int32_t hr,
                             bool requires_file) {
  FakeLibrarySpec spec;
  spec.name = std::move(name);
  spec.requires_file = requires_file;
  // Each entry gets a one-element queue, so it answers hr on every call; a name repeated in
  // entries yields one entry.
  for (auto& entry : entries) spec.entries[std::move(entry)] = {hr};
  Register(std::move(spec));
}

void FakeLibraries::FailLoad(std::string_view library, bool fail) {
  const std::lock_guard lock(mutex_);
  const std::string key = platform::AsciiLower(library);
  // Removing before adding keeps at most one copy: FailLoad(x) twice then FailLoad(x, false)
  // clears it.
  failing_.erase(std::remove(failing_.begin(), failing_.end(), key), failing_.end());
  if (fail) failing_.push_back(key);
}

std::vector<std::string> FakeLibraries::EntryCalls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

int FakeLibraries::LoadedCount() const {
  const std::lock_guard lock(mutex_);
  return loaded_;
}

std::optional<std::string> FakeEnvironment::GetVariable(const std::string& name) {
  const std::lock_guard lock(mutex_);
  const auto it = variables_.find(name);
  if (it == variables_.end()) return std::nullopt;
  // An empty value is returned as a present empty string, distinct from an unset variable.
  return it->second;
}

std::vector<std::string> FakeEnvironment::CommandLine() {
  const std::lock_guard lock(mutex_);
  return argv_;
}

void FakeEnvironment::SetVariable(const std::string& name, std::string value) {
  const std::lock_guard lock(mutex_);
  variables_[name] = std::move(value);
}

void FakeEnvironment::UnsetVariable(const std::string& name) {
  const std::lock_guard lock(mutex_);
  variables_.erase(name);
}

void FakeEnvironment::SetCommandLine(std::vector<std::string> argv) {
  const std::lock_guard lock(mutex_);
  argv_ = std::move(argv);
}

void FakeEnvironment::SetArguments(std::vector<std::string> args) {
  const std::lock_guard lock(mutex_);
  // Keeps element zero; with an empty command line, an empty string becomes element zero. Example:
  // {"app", "-x"} with args {"-y", "-z"} becomes {"app", "-y", "-z"}.
  std::string zero = argv_.empty() ? std::string() : argv_.front();
  argv_.clear();
  argv_.push_back(std::move(zero));
  for (auto& a : args) argv_.push_back(std::move(a));
}

}  // namespace nimbo::fake
