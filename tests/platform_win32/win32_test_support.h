// Shared pieces of the win32 backend tests (they run under wine in the
// Windows build, or on Windows itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "support/real_system.h"

namespace nimbo::win32::test {

// Debugger output that keeps every line, for tests that check what a
// backend logged (any thread).
class CollectingDebug final : public platform::DebugOutput {
 public:
  void Write(std::string_view line) override {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Debugger output that drops every line.
class NullDebug final : public platform::DebugOutput {
 public:
  void Write(std::string_view) override {}
};

// The helpers every real-system test shares (tests/support/real_system.h).
using nimbo::testing::ReadText;
using nimbo::testing::ScopedEnv;
using nimbo::testing::TempDir;
using nimbo::testing::WaitUntil;
using nimbo::testing::WriteText;

// A started program (CreateProcessW, no handles inherited).
class Process {
 public:
  // The command line as CreateProcessW takes it (program path first, quoted).
  explicit Process(const std::wstring& command_line);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return process_ != nullptr; }
  // The exit code, or nothing when it did not end in time.
  std::optional<std::uint32_t> Wait(std::chrono::milliseconds limit);

 private:
  void* process_ = nullptr;
};

// The test helper program and the folder of the test programs.
std::filesystem::path HelperPath();
// A UTF-8 argument quoted for a Windows command line.
std::wstring Quote(const std::string& argument);

// wine's version when the tests run under wine, else empty.
std::string WineVersion();

// The value of a setting, or empty.
std::string Setting(const char* name);

}  // namespace nimbo::win32::test
