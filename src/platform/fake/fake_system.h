// Fake machine identity, debugger output, in-process libraries and the
// process environment.
//
// Operation log lines: "Debug <line>", "LoadLibrary <path> -> ok|failed",
// "CallEntry <library> <entry> -> <hr>|missing", "FreeLibrary <library>".
// All thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/fake/fake_filesystem.h"
#include "platform/fake/operation_log.h"
#include "platform/system.h"

namespace nimbo::fake {

// Defaults: 64-bit Windows 10.0, one adapter "Ethernet" 00-1A-2B-3C-4D-5E,
// the desktop user kDesktopUserSid.
class FakeSystemInfo : public platform::SystemInfo {
 public:
  static constexpr const char* kDesktopUserSid = "S-1-5-21-1004336348-1177238915-682003330-1001";

  FakeSystemInfo();
  bool IsWin64() override;
  void GetOsVersion(std::uint32_t& major, std::uint32_t& minor) override;
  bool GetAdapters(std::vector<platform::NetworkAdapter>& adapters) override;
  std::string DesktopUserId() override;

  // Another user at the desktop ("" : the id cannot be read).
  void SetDesktopUserId(std::string id);

  void SetWin64(bool win64);
  void SetOsVersion(std::uint32_t major, std::uint32_t minor);
  void SetAdapters(std::vector<platform::NetworkAdapter> adapters);
  // GetAdapters fails while set.
  void SetAdaptersFail(bool fail);

 private:
  mutable std::mutex mutex_;
  bool win64_ = true;
  std::uint32_t major_ = 10;
  std::uint32_t minor_ = 0;
  std::vector<platform::NetworkAdapter> adapters_;
  bool adapters_fail_ = false;
  std::string desktop_user_id_ = kDesktopUserSid;
};

// Records every line (also into the operation log as "Debug <line>").
class FakeDebugOutput : public platform::DebugOutput {
 public:
  explicit FakeDebugOutput(OperationLog& log) : log_(log) {}
  void Write(std::string_view line) override;

  std::vector<std::string> Lines() const;
  // Lines equal to `line`.
  std::size_t Count(std::string_view line) const;
  bool Contains(std::string_view needle) const;  // some line contains it
  // The thread of each line, in order (to see which thread wrote what).
  std::vector<std::thread::id> Threads() const;
  void Clear();

 private:
  OperationLog& log_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

// A library the test makes loadable, with entry points returning scripted
// HRESULTs. `name` matches the loaded path's file name (case-insensitive),
// or the whole path when it contains a separator. When requires_file, the
// load also needs the file to exist in the fake file system (as LoadLibrary
// needs it on disk).
struct FakeLibrarySpec {
  std::string name;
  // Entry -> answers in order; the last one stays. An entry not listed is missing.
  std::map<std::string, std::deque<std::int32_t>> entries;
  bool requires_file = true;
};

class FakeLibraries : public platform::Libraries {
 public:
  FakeLibraries(OperationLog& log, FakeFileSystem& files) : log_(log), files_(files) {}
  std::unique_ptr<platform::LoadedLibrary> Load(const std::filesystem::path& path) override;

  void Register(FakeLibrarySpec spec);
  // Shorthand: a library with these entries answering `hr`.
  void Register(std::string name, std::vector<std::string> entries, std::int32_t hr = 0,
                bool requires_file = true);
  // Loading fails while set, even when registered.
  void FailLoad(std::string_view library, bool fail = true);

  // "<library>!<entry>" for every call, in order.
  std::vector<std::string> EntryCalls() const;
  int LoadedCount() const;  // libraries loaded and not yet freed

 private:
  class Loaded;
  OperationLog& log_;
  FakeFileSystem& files_;
  mutable std::mutex mutex_;
  std::vector<FakeLibrarySpec> specs_;
  std::vector<std::string> failing_;
  std::vector<std::string> calls_;
  int loaded_ = 0;
  // Objects handed to the program check this before touching the owner, so
  // one that outlives the fake (a global of the program) is destroyed safely.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Variables and the command line. Default command line: the executable
// path only. Not logged.
class FakeEnvironment : public platform::Environment {
 public:
  std::optional<std::string> GetVariable(const std::string& name) override;
  std::vector<std::string> CommandLine() override;

  void SetVariable(const std::string& name, std::string value);
  void UnsetVariable(const std::string& name);
  // The whole command line, ParamStr(0) included.
  void SetCommandLine(std::vector<std::string> argv);
  // Keeps ParamStr(0), replaces the arguments.
  void SetArguments(std::vector<std::string> args);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> variables_;
  std::vector<std::string> argv_;
};

}  // namespace nimbo::fake
