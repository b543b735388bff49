// The fake platform's central operation log: one readable line per call that
// changes something or talks to the outside (a shell execute, a file write, a
// service control, a script run in a web view...), in the order the calls were
// made, from every thread. Tests read it to check ORDER across facilities;
// each fake also keeps its own structured records for detailed checks.
//
// Line format: "<Operation> <arguments>", for example
//   "ShellExecute open regedit.exe /s \"/tmp/Audio_Render.Reg\""
//   "WriteFile /Program Files/Nimbo/eq_data/config/equalizer.txt"
//   "ServiceStop Audiosrv -> 0"
// Each fake documents the lines it writes next to its class.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::fake {

class OperationLog {
 public:
  // Thread-safe.
  void Add(std::string line);
  // A copy of every line, oldest first.
  std::vector<std::string> Entries() const;
  // The lines that start with `prefix` (e.g. "ShellExecute"), oldest first.
  std::vector<std::string> EntriesStartingWith(std::string_view prefix) const;
  // Index of the first line (at or after `from`) containing `needle`.
  std::optional<std::size_t> Find(std::string_view needle, std::size_t from = 0) const;
  bool Contains(std::string_view needle) const { return Find(needle).has_value(); }
  // How many lines contain `needle`.
  std::size_t Count(std::string_view needle) const;
  // True when a line containing `first` comes before a line containing
  // `second` (both must exist).
  bool Before(std::string_view first, std::string_view second) const;
  std::size_t Size() const;
  void Clear();
  // All lines joined with "\n" (for failure messages).
  std::string Dump() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace nimbo::fake
