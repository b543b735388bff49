// How many "volume" commands per second the booster turns into a rewritten
// equalizer.txt: the console text is parsed leniently (as the console bridge
// does), handed to ApplyVolumeCommand, and the file is replaced whole on
// the real file system in a temporary folder. The replacement flushes the
// new file and its folder to disk (the engine must never see half a file), so
// the file benchmarks report wall-clock time: that flush is most of the cost.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/json.h"
#include "common/shared_state.h"
#include "platform/platform.h"
#include "platform/posix/posix_filesystem.h"
#include "soundboost/equalizer.h"
#include "soundboost/soundboost.h"

namespace {

namespace sb = nimbo::soundboost;

// A program folder in the temporary folder, with the walk preset written,
// installed as the process's platform for the benchmark's duration.
class Bench {
 public:
  Bench() {
    dir_ = std::filesystem::temp_directory_path() /
           ("nimbo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "eq_data" / "config");
    platform_.files = &files_;
    nimbo::platform::Install(&platform_);
    nimbo::common::State().AppDir = dir_.string() + "/";
    sb::ResetState();
    sb::State().config_copy.emplace();
    sb::State().soundboost_walk = true;
    sb::WritePreset(sb::Preset::Walk);
  }
  ~Bench() {
    nimbo::platform::Install(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool FileHolds(std::string_view needle) {
    std::string text;
    files_.ReadFile(sb::EqualizerTxtPath(), text);
    return text.find(needle) != std::string::npos;
  }

 private:
  std::filesystem::path dir_;
  nimbo::posix::PosixFileSystem files_;
  nimbo::platform::Platform platform_;
};

// A band change: the whole file is rebuilt from the gain table.
void BM_VolumeBandCommand(benchmark::State& state) {
  Bench bench;
  int value = 0;
  for (auto _ : state) {
    const std::string text =
        R"({"command":"volume","type":"9","value":)" + std::to_string(value++ % 20 - 10) + "}";
    const std::optional<nimbo::json::Value> command = nimbo::json::ParseLenient(text);
    sb::ApplyVolumeCommand(*command);
  }
  if (!bench.FileHolds("Filter 9: ON PK Fc 2000 Hz Gain ")) state.SkipWithError("file not written");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VolumeBandCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A master-volume change: the file is read, its preamp line replaced, and
// written back.
void BM_VolumeMasterCommand(benchmark::State& state) {
  Bench bench;
  int value = 0;
  for (auto _ : state) {
    const std::string text =
        R"({"command":"volume","type":"master","value":)" + std::to_string(value++ % 101) + "}";
    const std::optional<nimbo::json::Value> command = nimbo::json::ParseLenient(text);
    sb::ApplyVolumeCommand(*command);
  }
  if (!bench.FileHolds("Preamp: ")) state.SkipWithError("file not written");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VolumeMasterCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same path without the file: parse and state change only, for scale.
void BM_VolumeCommandParseOnly(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    const std::string text =
        R"({"command":"volume","type":"9","value":)" + std::to_string(value++ % 20) + "}";
    const std::optional<nimbo::json::Value> command = nimbo::json::ParseLenient(text);
    benchmark::DoNotOptimize(command->GetInteger("value"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VolumeCommandParseOnly);

}  // namespace

BENCHMARK_MAIN();
