// Machine identity, the debug output, libraries and the environment on Linux.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/system.h"

namespace nimbo::posix {

class PosixSystemInfo final : public platform::SystemInfo {
 public:
  // True on x86_64 and aarch64 (the machine uname reports).
  bool IsWin64() override;
  // Always 10.0: the program asks for the version only to choose between the
  // Windows 7 and the Windows 8+ ways, and Linux takes the newer one.
  void GetOsVersion(std::uint32_t& major, std::uint32_t& minor) override;
  // The link-layer entries of getifaddrs in system order. An all-zero address
  // (the loopback's) counts as no address.
  bool GetAdapters(std::vector<platform::NetworkAdapter>& adapters) override;
  // getuid() in decimal.
  std::string DesktopUserId() override;
};

// Standard error, one line per call: the text as given and "\n", written with
// one write so that lines from threads (and processes) never interleave.
class PosixDebugOutput final : public platform::DebugOutput {
 public:
  explicit PosixDebugOutput(int fd = 2) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  std::mutex mutex_;
  int fd_;
};

class PosixLibraries final : public platform::Libraries {
 public:
  // dlopen(RTLD_NOW | RTLD_LOCAL).
  std::unique_ptr<platform::LoadedLibrary> Load(const std::filesystem::path& path) override;
};

class PosixEnvironment final : public platform::Environment {
 public:
  // The arguments main was given.
  PosixEnvironment(int argc, char** argv);
  std::optional<std::string> GetVariable(const std::string& name) override;
  std::vector<std::string> CommandLine() override;

 private:
  std::vector<std::string> command_line_;
};

}  // namespace nimbo::posix
