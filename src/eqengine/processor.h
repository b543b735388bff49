// The equalizer's audio path: preamp and a cascade of peaking sections per
// channel, footstep focus when the configuration turns it on (focus.h), then
// the output limiter, over interleaved float audio.
//
// A new configuration can be handed over from any thread while audio runs.
// That thread compiles it and runs the new cascade over the last moments of
// input (which the audio thread keeps in a ring the other threads can read
// without a lock), so that it starts in the state it would have had all
// along. The audio thread picks it up between blocks with one atomic
// exchange, brings it up to date over at most kMaxCatchUpFrames frames of
// input, and crossfades from the old output to the new one, so a
// configuration change never clicks and never costs the audio thread more
// than a bounded amount of work. The chain it is done with goes into a
// one-place retire slot that the other threads empty; the audio thread
// never allocates, frees, locks or waits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "eqengine/biquad.h"
#include "eqengine/config.h"
#include "eqengine/focus.h"
#include "eqengine/limiter.h"
#include "eqengine/stereo_cascade.h"

namespace nimbo::eqengine {

// A configuration compiled for one channel count and sample rate, with its
// filter state: the preamp and the sections, then footstep focus when the
// configuration asks for it. Focus is part of the chain so that turning it on
// or off is handed over, warmed and crossfaded like any equalizer change.
class Chain {
 public:
  Chain(const EqConfig& config, std::size_t channels, double sample_rate);

  // Runs interleaved frames through the preamp, the sections and focus, in
  // place, with denormal results flushed to zero.
  void Process(double* samples, std::size_t frames);
  // The analytic linear gain of one channel's equalizer at a frequency
  // (focus, which follows the signal, left out).
  double MagnitudeAt(std::size_t channel, double frequency_hz) const;
  std::size_t sections(std::size_t channel) const;
  // True when every channel runs the same path (the fast path).
  bool uniform() const { return uniform_; }
  // The focus stage, when on.
  const Focus* focus() const { return focus_ ? &*focus_ : nullptr; }
  // Clears the filter state, as when new.
  void Reset();

 private:
  template <std::size_t N>
  void ProcessUniform(double* samples, std::size_t frames);
  void ProcessUniformAny(double* samples, std::size_t frames);
  void ProcessPerChannel(double* samples, std::size_t frames);

  std::size_t channels_;
  double sample_rate_;
  bool uniform_ = true;
  std::vector<double> gains_;                              // per channel
  std::vector<std::vector<BiquadCoefficients>> sections_;  // per channel
  // Uniform: [section][channel]; otherwise channel after channel. Unused by
  // the uniform stereo path, which keeps its own.
  std::vector<BiquadState> state_;
  std::optional<StereoCascade> stereo_;
  std::optional<Focus> focus_;
};

class EqProcessor {
 public:
  static constexpr std::size_t kBlockFrames = 512;
  static constexpr double kCrossfadeSeconds = 0.01;
  // Input kept for starting a new cascade warm; long enough for the lowest
  // band's ringing (10 Hz, Q 1.41) to settle far below audibility.
  static constexpr double kWarmupSeconds = 0.4;
  // The most input the audio thread runs a handed-over chain over to bring
  // its warm-up to the present (the frames that played while it was being
  // warmed, or while a crossfade kept it waiting).
  static constexpr std::size_t kMaxCatchUpFrames = kBlockFrames;

  EqProcessor(std::size_t channels, double sample_rate, const EqConfig& initial = {});
  ~EqProcessor();
  EqProcessor(const EqProcessor&) = delete;
  EqProcessor& operator=(const EqProcessor&) = delete;

  // Any thread but the audio thread: compiles `config`, warms it on the
  // recent input and queues it for the audio thread. Calls are serialised
  // among themselves; the audio thread never waits for them.
  void SetConfig(const EqConfig& config);
  // Any thread but the audio thread: frees the chain the audio thread last
  // finished with (SetConfig does it too).
  void ReleaseRetired();
  // Any thread: at its next block the audio thread clears the filter and
  // limiter state and forgets the input it kept (a stream that restarts).
  void RequestReset() { reset_requested_.store(true, std::memory_order_release); }

  // Audio thread: interleaved frames; `in` and `out` may be the same buffer.
  // Non-finite input samples are treated as silence.
  void Process(const float* in, float* out, std::size_t frames);

  std::size_t channels() const { return channels_; }
  double sample_rate() const { return sample_rate_; }
  std::size_t latency_frames() const { return limiter_.latency_frames(); }
  // Audio thread: whether a crossfade is under way.
  bool crossfading() const { return fade_pos_ < fade_length_ && fading_ != nullptr; }
  // Audio thread: the chain that is playing now.
  const Chain& active_chain() const { return active_->chain; }

 private:
  // A chain with the span of input frames [warm_from, warmed_to) it has run.
  struct Prepared {
    Prepared(const EqConfig& config, std::size_t channels, double sample_rate)
        : chain(config, channels, sample_rate) {}
    Chain chain;
    std::uint64_t warm_from = 0;
    std::uint64_t warmed_to = 0;
  };

  void Warm(Prepared& prepared);
  void TakePending();
  void CatchUp(Prepared& prepared);
  void ResetOnAudioThread();
  void ProcessBlock(const float* in, float* out, std::size_t frames);

  std::size_t channels_;
  double sample_rate_;

  // Audio thread only.
  std::unique_ptr<Prepared> active_;
  std::unique_ptr<Prepared> fading_;
  std::size_t fade_length_;
  std::size_t fade_pos_ = 0;
  std::uint64_t frames_ = 0;        // input frames taken so far
  std::uint64_t valid_from_ = 0;    // the first frame kept since the last reset
  std::size_t history_pos_ = 0;     // ring slot of frame frames_
  std::vector<double> scratch_;
  std::vector<double> fade_scratch_;
  std::vector<float> clean_;

  // The hand-over: each slot holds one chain or none, exchanged atomically.
  std::mutex prepare_;  // serialises SetConfig callers; never taken by the audio thread
  std::atomic<Prepared*> pending_{nullptr};
  std::atomic<Prepared*> retired_{nullptr};
  std::atomic<bool> reset_requested_{false};

  // The last history_frames_ input frames, written by the audio thread and
  // read by SetConfig. A reader validates what it copied like a sequence
  // lock: history_writing_ is raised before a block's frames are stored and
  // history_written_ after, so frames below history_writing_ - history_frames_
  // may have been overwritten while they were read.
  std::size_t history_frames_;
  std::unique_ptr<std::atomic<float>[]> history_;
  std::atomic<std::uint64_t> history_writing_{0};
  std::atomic<std::uint64_t> history_written_{0};
  std::atomic<std::uint64_t> history_valid_from_{0};

  Limiter limiter_;
};

}  // namespace nimbo::eqengine
