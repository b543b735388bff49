// Soak of the audio object under wine: MivexEqualizer.dll's post-mix effect
// locked on 8 channels at 48 kHz, fed 10 ms buffers in real time, while the
// configuration is rewritten every 100 ms (the walk and the flat preset in
// turn, replaced whole as the launcher does) and the effect is unlocked and
// locked again every minute (a device that goes and comes). Every 10 s it
// prints the process's working set, private bytes and handle count; at the end
// their growth since the first minute.
//
//   nimbo-apo-soak.exe [seconds]     (default 3600)
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apo_effect.h"

namespace {

namespace fs = std::filesystem;

constexpr UINT32 kRate = 48000;
constexpr UINT32 kChannels = 8;
constexpr UINT32 kBlock = 480;
constexpr int kCentres[13] = {10, 21, 42, 83, 166, 333, 577, 1000, 2000, 4000, 8000, 16000, 20000};
constexpr int kGains[13] = {-19, -18, -18, -19, -17, -14, -9, -5, 7, -7, -6, -10, -15};

std::string Preset(bool walk) {
  std::string text = "Device: all\r\nChannel: all\r\nPreamp: 0 DB\r\n";
  for (int i = 0; i < 13; ++i) {
    text += "Filter " + std::to_string(i + 1) + ": ON PK Fc " + std::to_string(kCentres[i]) + " Hz Gain " +
            std::to_string(walk ? kGains[i] : 0) + " dB Q 1.41\r\n";
  }
  return text;
}

void Replace(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.wstring() + L".tmp";
  std::ofstream(temporary, std::ios::binary) << text;
  MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

struct Usage {
  double working_mib = 0;
  double private_mib = 0;
  DWORD handles = 0;
};

Usage Measure() {
  Usage usage;
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    usage.working_mib = static_cast<double>(counters.WorkingSetSize) / (1 << 20);
    usage.private_mib = static_cast<double>(counters.PrivateUsage) / (1 << 20);
  }
  GetProcessHandleCount(GetCurrentProcess(), &usage.handles);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 3600;
  const fs::path config = fs::temp_directory_path() / "nimbo-apo-soak";
  fs::create_directories(config);
  Replace(config / "config.txt", "Include: equalizer.txt\r\n");
  Replace(config / "equalizer.txt", Preset(true));
  auto effect = nimbo::bench::ApoEffect::Open(config, kChannels, kRate, kBlock);
  if (effect == nullptr || !effect->Lock()) return 1;

  std::vector<float> buffer(kBlock * kChannels);
  APO_CONNECTION_PROPERTY in{0, kBlock, BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  APO_CONNECTION_PROPERTY out{0, 0, BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
  in.pBuffer = out.pBuffer = reinterpret_cast<UINT_PTR>(buffer.data());
  APO_CONNECTION_PROPERTY* in_list[1] = {&in};
  APO_CONNECTION_PROPERTY* out_list[1] = {&out};

  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  std::uint64_t frame = 0;
  long long rewrites = 0;
  long long relocks = 0;
  long long non_finite = 0;
  Usage baseline;
  Usage last;
  std::printf("seconds  working-set MiB  private MiB  handles  rewrites  relocks\n");
  for (long long block = 0; block < static_cast<long long>(seconds) * 100; ++block) {
    for (UINT32 f = 0; f < kBlock; ++f, ++frame) {
      const auto x = static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 * 440.0 * frame / kRate));
      for (UINT32 c = 0; c < kChannels; ++c) buffer[f * kChannels + c] = x;
    }
    in.u32BufferFlags = BUFFER_VALID;
    effect->rt().APOProcess(1, in_list, 1, out_list);
    non_finite += std::count_if(buffer.begin(), buffer.end(), [](float v) { return !std::isfinite(v); });
    if (block % 10 == 9) {
      Replace(config / "equalizer.txt", Preset(rewrites % 2 == 1));
      ++rewrites;
    }
    if (block % 6000 == 5999) {
      effect->Unlock();
      if (!effect->Lock()) return 1;
      ++relocks;
    }
    if (block % 1000 == 999) {
      last = Measure();
      if (block == 5999) baseline = last;
      std::printf("%7lld  %15.1f  %11.1f  %7lu  %8lld  %7lld\n", (block + 1) / 100, last.working_mib,
                  last.private_mib, static_cast<unsigned long>(last.handles), rewrites, relocks);
      std::fflush(stdout);
    }
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  effect->Unlock();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("ran %.0f s: %lld rewrites, %lld relocks, %lld non-finite samples; since the first minute: "
              "working set %+.1f MiB, private %+.1f MiB, handles %+ld\n",
              elapsed, rewrites, relocks, non_finite, last.working_mib - baseline.working_mib,
              last.private_mib - baseline.private_mib, static_cast<long>(last.handles) - static_cast<long>(baseline.handles));
  effect.reset();
  std::error_code ec;
  fs::remove_all(config, ec);
  return non_finite == 0 ? 0 : 1;
}
