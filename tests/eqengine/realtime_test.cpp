// The audio callback as a sound server runs it: the engine's LADSPA plugin
// at 8 channels and 192 kHz, 10 ms periods paced by the clock, while the
// configuration is rewritten again and again. Every change must be heard,
// and no period may allocate or free memory, take a lock that can wait, or
// cost much more than the others (the new chain is warmed elsewhere; the
// callback only swaps it in and crossfades).
//
// Allocation is counted by replacing the global operators and wrapping the C
// allocator; locks and waits by wrapping their functions at link time (see
// CMakeLists.txt), for every call the engine's own code makes. The cost of a
// period is the thread's CPU time, which other programs on the machine do
// not inflate.
#include <gtest/gtest.h>
#include <ladspa.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "eqengine/ladspa_plugin.h"
#include "eq_test_util.h"
#include "platform/posix/posix_registry.h"
#include "platform/text.h"

namespace {
thread_local bool g_in_callback = false;
std::atomic<int> g_allocations{0};
std::atomic<int> g_frees{0};
std::atomic<int> g_lock_calls{0};

void CountAllocation() {
  if (g_in_callback) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void CountFree(const void* p) {
  if (g_in_callback && p != nullptr) g_frees.fetch_add(1, std::memory_order_relaxed);
}
void CountLock() {
  if (g_in_callback) g_lock_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// The replacements pair malloc with free throughout, which the compiler
// cannot see across them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  CountAllocation();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  CountAllocation();
  if (void* p = std::aligned_alloc(static_cast<std::size_t>(align),
                                   (size + static_cast<std::size_t>(align) - 1) & ~(static_cast<std::size_t>(align) - 1))) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void operator delete(void* p) noexcept {
  CountFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ::operator delete(p); }

// Link-time wraps (-Wl,--wrap=NAME): the engine's calls reach these first.
extern "C" {
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void __real_free(void*);
int __real_pthread_mutex_lock(pthread_mutex_t*);
int __real_pthread_mutex_trylock(pthread_mutex_t*);
int __real_pthread_mutex_timedlock(pthread_mutex_t*, const struct timespec*);
int __real_pthread_rwlock_rdlock(pthread_rwlock_t*);
int __real_pthread_rwlock_wrlock(pthread_rwlock_t*);
int __real_pthread_cond_wait(pthread_cond_t*, pthread_mutex_t*);
int __real_pthread_cond_timedwait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
int __real_sem_wait(sem_t*);
int __real_nanosleep(const struct timespec*, struct timespec*);
int __real_sched_yield();

void* __wrap_malloc(std::size_t size) {
  CountAllocation();
  return __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  CountAllocation();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  CountAllocation();
  return __real_realloc(p, size);
}
void __wrap_free(void* p) {
  CountFree(p);
  __real_free(p);
}
int __wrap_pthread_mutex_lock(pthread_mutex_t* m) {
  CountLock();
  return __real_pthread_mutex_lock(m);
}
int __wrap_pthread_mutex_trylock(pthread_mutex_t* m) {
  CountLock();
  return __real_pthread_mutex_trylock(m);
}
int __wrap_pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
  CountLock();
  return __real_pthread_mutex_timedlock(m, t);
}
int __wrap_pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  CountLock();
  return __real_pthread_rwlock_rdlock(l);
}
int __wrap_pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  CountLock();
  return __real_pthread_rwlock_wrlock(l);
}
int __wrap_pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  CountLock();
  return __real_pthread_cond_wait(c, m);
}
int __wrap_pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
  CountLock();
  return __real_pthread_cond_timedwait(c, m, t);
}
int __wrap_sem_wait(sem_t* s) {
  CountLock();
  return __real_sem_wait(s);
}
int __wrap_nanosleep(const struct timespec* t, struct timespec* left) {
  CountLock();
  return __real_nanosleep(t, left);
}
int __wrap_sched_yield() {
  CountLock();
  return __real_sched_yield();
}
}

namespace nimbo::eqengine::ladspa {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned long kRate = 192000;
constexpr std::size_t kChannels = 8;
constexpr std::size_t kPeriod = kRate / 100;  // 10 ms
constexpr double kTone = 2000.0;              // the walk preset raises it by 3.6 dB

void WriteFileAtomically(const fs::path& path, const std::string& text) {
  {
    std::ofstream out(path.string() + ".tmp", std::ios::binary);
    out << text;
  }
  fs::rename(path.string() + ".tmp", path);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the plugin while `text_for(n)` is written for the n-th change (n from 1);
// odd changes must put the 2 kHz tone below -2 dB, even ones above +3 dB.
void ExpectChangesCostNothing(const std::function<std::string(int)>& text_for) {
  g_allocations = 0;
  g_frees = 0;
  g_lock_calls = 0;
  const fs::path dir = fs::temp_directory_path() / ("nimbo-eq-rt-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "config");
  ::setenv("NIMBO_REGISTRY", (dir / "registry.dat").c_str(), 1);
  {
    posix::PosixRegistry registry;
    platform::Registry::Key key = 0;
    ASSERT_EQ(registry.CreateKey(platform::RegRoot::LocalMachine, "SOFTWARE\\MivexEqualizer", key),
              platform::win_error::kSuccess);
    std::u16string wide = platform::Utf8ToUtf16((dir / "config").string());
    wide.push_back(u'\0');
    ASSERT_EQ(registry.SetValue(key, "ConfigPath", platform::RegType::Sz, platform::Utf16ToBytes(wide)),
              platform::win_error::kSuccess);
    registry.CloseKey(key);
  }
  WriteFileAtomically(dir / "config" / "config.txt", "Include: equalizer.txt\r\n");
  const fs::path equalizer = dir / "config" / "equalizer.txt";
  WriteFileAtomically(equalizer, test::PresetText(true));

  const LADSPA_Descriptor* d = Descriptor(kChannels - 1);
  ASSERT_NE(d, nullptr);
  LADSPA_Handle handle = d->instantiate(d, kRate);
  ASSERT_NE(handle, nullptr);
  std::vector<std::vector<float>> ports(kChannels, std::vector<float>(kPeriod));
  float latency = 0.0F;
  for (std::size_t c = 0; c < kChannels; ++c) {
    d->connect_port(handle, c, ports[c].data());
    d->connect_port(handle, kChannels + c, ports[c].data());  // in place, as module-ladspa-sink runs it
  }
  d->connect_port(handle, 2 * kChannels, &latency);
  d->activate(handle);

  // The configuration thread: the launcher moving its master volume (the
  // walk preset with its preamp at 0 dB or at -6 dB: two chains of the same
  // cost, so the change itself is what a long period would show). Each
  // rewrite follows once the previous one has been heard, however slowly a
  // busy machine runs the engine's watch.
  std::atomic<int> heard = 0;
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    int written = 0;
    while (!stop) {
      if (heard.load() == written) {
        ++written;
        WriteFileAtomically(equalizer, text_for(written));
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  constexpr int kChanges = 8;
  std::vector<double> costs;
  std::uint64_t phase = 0;
  bool loud = true;  // the 2 kHz tone at +3.6 dB (preamp 0) or -2.4 dB (preamp -6)
  auto deadline = std::chrono::steady_clock::now();
  const auto give_up = deadline + 120s;
  while (heard.load() < kChanges && std::chrono::steady_clock::now() < give_up) {
    for (std::size_t f = 0; f < kPeriod; ++f, ++phase) {
      const auto x = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * kTone * static_cast<double>(phase) / kRate));
      for (std::size_t c = 0; c < kChannels; ++c) ports[c][f] = x;
    }
    g_in_callback = true;
    const double start = ThreadSeconds();
    d->run(handle, kPeriod);
    const double cost = ThreadSeconds() - start;
    g_in_callback = false;
    costs.push_back(cost);
    std::complex<double> sum = 0.0;
    for (std::size_t f = 0; f < kPeriod; ++f) {
      sum += static_cast<double>(ports[3][f]) *
             std::polar(1.0, -2.0 * std::numbers::pi * kTone * static_cast<double>(f) / kRate);
    }
    const double level = test::ToDb(2.0 * std::abs(sum) / kPeriod / 0.1);
    if (loud ? level < -2.0 : level > 3.0) {
      loud = !loud;
      ++heard;
    }
    deadline += 10ms;
    std::this_thread::sleep_until(deadline);
  }
  stop = true;
  writer.join();
  d->cleanup(handle);
  ::unsetenv("NIMBO_REGISTRY");
  fs::remove_all(dir);

  EXPECT_EQ(heard.load(), kChanges) << "the configuration changes did not all reach the audio";
  EXPECT_EQ(g_allocations.load(), 0) << "the callback allocated";
  EXPECT_EQ(g_frees.load(), 0) << "the callback freed memory";
  EXPECT_EQ(g_lock_calls.load(), 0) << "the callback called a lock, wait or sleep";
  // The first periods (cold caches, the first touch of the buffers) are left out.
  std::vector<double> steady(costs.begin() + 10, costs.end());
  std::vector<double> sorted = steady;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double worst = sorted.back();
  std::printf("%zu periods: median %.3f ms, worst %.3f ms of thread time (%.1fx); %d changes heard\n",
              costs.size(), median * 1e3, worst * 1e3, worst / median, heard.load());
  EXPECT_LT(worst, 8.0 * median) << "a period with a configuration change cost far more than the others";
}

TEST(EqRealtime, ConfigurationChangesCostTheCallbackNoAllocationLockOrLongPeriod) {
  ExpectChangesCostNothing([](int written) {
    std::string text = test::PresetText(true);
    if (written % 2 == 1) text.replace(text.find("Preamp: 0 DB"), 12, "Preamp: -6 DB");
    return text;
  });
}

// Footstep focus on, and switched on and off with every change: the stage
// runs in the callback and is handed over with the configuration, so the
// same rules hold. (With focus on the tone is raised by the stage's make-up
// gain, which keeps the two levels apart.)
TEST(EqRealtime, FocusOnAndToggledCostsTheCallbackNoAllocationLockOrLongPeriod) {
  ExpectChangesCostNothing([](int written) {
    std::string text = test::PresetText(true);
    if (written % 2 == 1) {
      text.replace(text.find("Preamp: 0 DB"), 12, "Preamp: -6 DB");
    } else {
      text += "Focus: ON\r\n";
    }
    return text;
  });
}

}  // namespace
}  // namespace nimbo::eqengine::ladspa
