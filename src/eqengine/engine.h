// One running equalizer: where its configuration comes from, the audio path,
// and the watch that picks up a rewritten configuration file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eqengine/config.h"
#include "eqengine/processor.h"

namespace nimbo::platform {
class Registry;
}

namespace nimbo::eqengine {

struct EngineOptions {
  // The configuration folder. Unset: the engine key's "ConfigPath" in `registry`.
  std::optional<std::filesystem::path> folder;
  platform::Registry* registry = nullptr;
  // The render device this engine serves (for Device lines); empty matches all.
  std::string device;
};

class EqEngine {
 public:
  // Loads the configuration at once, so audio starts with it.
  EqEngine(std::size_t channels, double sample_rate, EngineOptions options);
  ~EqEngine();
  EqEngine(const EqEngine&) = delete;
  EqEngine& operator=(const EqEngine&) = delete;

  // Reads the configuration now and hands it to the audio path.
  void Reload();
  // Compares the configuration files with what was loaded. A change is applied
  // once two consecutive polls have seen the same new content, so a file that
  // is caught half-written is not applied. True when it reloaded.
  bool Poll();

  // Polls on a background thread every `interval` until StopWatching or
  // destruction.
  void StartWatching(std::chrono::milliseconds interval);
  void StopWatching();

  // Audio thread.
  void Process(const float* in, float* out, std::size_t frames) { processor_.Process(in, out, frames); }
  EqProcessor& processor() { return processor_; }

  // The configuration most recently loaded, and the folder it came from.
  EqConfig config() const;
  std::optional<std::filesystem::path> folder() const;

 private:
  std::optional<std::filesystem::path> ResolveFolder();
  EqConfig LoadLocked(std::vector<SourceFile>& files);

  EngineOptions options_;

  mutable std::mutex mutex_;  // guards the four members below
  std::optional<std::filesystem::path> folder_;
  std::vector<SourceFile> loaded_;
  EqConfig config_;  // after folder_ and loaded_, which its loading fills
  std::optional<std::vector<SourceFile>> candidate_;

  // Constructed after the members above: it starts with the loaded config_.
  EqProcessor processor_;

  // The watch thread's stop is a flag under watch_mutex_, checked by the
  // watcher before each wait and after each wake-up, so a stop can never be
  // missed: at worst it is seen one interval late. (A std::stop_token wait
  // is not used: with the MinGW runtime, its callback hand-over can lose a
  // wake-up and leave the stopping thread, e.g. an unlocking audio service,
  // waiting forever.)
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool stop_watching_ = false;  // guarded by watch_mutex_
  std::thread watcher_;
};

}  // namespace nimbo::eqengine
