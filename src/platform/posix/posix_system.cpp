/*
 * Implements the Linux system-information, debug-output, library-loading and environment seams
 * over uname, getifaddrs, write, dlopen/dlsym and getenv. The classes share no state:
 * PosixDebugOutput serializes writers with its own mutex, each PosixLoadedLibrary owns one dlopen
 * handle until it is destroyed, and PosixEnvironment copies argv once at construction, so that
 * CommandLine returns that copy.
 */
#include "platform/posix/posix_system.h"

#include <dlfcn.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nimbo::posix {

// A failing uname counts as a 32-bit machine. Any machine string other than the three listed, such
// as i686 or armv7l, also gives false.
bool PosixSystemInfo::IsWin64() {
  struct utsname name {};
  if (::uname(&name) != 0) return false;
  const std::string_view machine = name.machine;
  return machine == "x86_64" || machine == "aarch64" || machine == "arm64";
}

void PosixSystemInfo::GetOsVersion(std::uint32_t& major, std::uint32_t& minor) {
  major = 10;
  minor = 0;
}

std::string PosixSystemInfo::DesktopUserId() { return std::to_string(::getuid()); }

bool PosixSystemInfo::GetAdapters(std::vector<platform::NetworkAdapter>& adapters) {
  adapters.clear();
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // Only AF_PACKET entries carry a link-layer address. Entries for IP addresses, and entries
    // with no address at all, are skipped.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    struct sockaddr_ll link {};
    std::memcpy(&link, entry->ifa_addr, sizeof link);
    platform::NetworkAdapter adapter;
    adapter.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    // sll_halen is capped at the 8-byte sll_addr array. An Ethernet interface reports 6, and a
    // larger reported length cannot read past the array.
    const std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
    adapter.address.assign(link.sll_addr, link.sll_addr + length);
    // For example, the loopback reports halen 6 with six zero bytes, so it ends up with an empty
    // address.
    if (std::all_of(adapter.address.begin(), adapter.address.end(), [](std::uint8_t b) { return b == 0; })) {
      adapter.address.clear();
    }
    adapters.push_back(std::move(adapter));
  }
  ::freeifaddrs(list);
  return true;
}

void PosixDebugOutput::Write(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  const std::lock_guard lock(mutex_);
  std::string_view rest = text;
  while (!rest.empty()) {
    // A short write returns fewer bytes and the loop resumes from the rest, while EINTR retries
    // the same chunk. The mutex is held for the whole loop, so another thread's line cannot land
    // in the middle.
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing debug channel
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

class PosixLoadedLibrary final : public platform::LoadedLibrary {
 public:
  explicit PosixLoadedLibrary(void* handle) : handle_(handle) {}
  PosixLoadedLibrary(const PosixLoadedLibrary&) = delete;
  PosixLoadedLibrary& operator=(const PosixLoadedLibrary&) = delete;
  // Copying is deleted, so a handle is closed exactly once, by its single owner.
  ~PosixLoadedLibrary() override { ::dlclose(handle_); }

  bool CallHresultEntry(std::string_view name, std::int32_t& hr) override {
    const std::string symbol(name);
    void* address = ::dlsym(handle_, symbol.c_str());
    if (address == nullptr) return false;
    using Entry = std::int32_t (*)();
    hr = reinterpret_cast<Entry>(address)();
    return true;
  }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<platform::LoadedLibrary> PosixLibraries::Load(const std::filesystem::path& path) {
  // RTLD_NOW resolves every symbol now, so a missing dependency gives null here rather than at a
  // later call. RTLD_LOCAL keeps this library's symbols out of lookups for libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::make_unique<PosixLoadedLibrary>(handle);
}

PosixEnvironment::PosixEnvironment(int argc, char** argv) {
  // Copying stops at argc, at a null argv, or at the first null entry, whichever comes first.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) command_line_.emplace_back(argv[i]);
}

std::optional<std::string> PosixEnvironment::GetVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives nullopt, while a variable that is set but empty gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> PosixEnvironment::CommandLine() { return command_line_; }

}  // namespace nimbo::posix
