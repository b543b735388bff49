// The equalizer's audio path: preamp and a cascade of peaking sections per
// channel, then the output limiter, over interleaved float audio.
//
// A new configuration can be handed over from any thread while audio runs.
// The audio thread picks it up between blocks, first runs the new cascade
// over the last moments of input so that it starts in the state it would have
// had all along, then crossfades from the old output to the new one, so a
// configuration change never clicks.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "eqengine/biquad.h"
#include "eqengine/config.h"
#include "eqengine/limiter.h"
#include "eqengine/stereo_cascade.h"

namespace nimbo::eqengine {

// A configuration compiled for one channel count and sample rate, with its
// filter state.
class Chain {
 public:
  Chain(const EqConfig& config, std::size_t channels, double sample_rate);

  // Runs interleaved frames through the preamp and the sections, in place,
  // with denormal results flushed to zero.
  void Process(double* samples, std::size_t frames);
  // The analytic linear gain of one channel's path at a frequency.
  double MagnitudeAt(std::size_t channel, double frequency_hz) const;
  std::size_t sections(std::size_t channel) const;
  // True when every channel runs the same path (the fast path).
  bool uniform() const { return uniform_; }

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
};

class EqProcessor {
 public:
  static constexpr std::size_t kBlockFrames = 512;
  static constexpr double kCrossfadeSeconds = 0.01;
  // Input kept for starting a new cascade warm; long enough for the lowest
  // band's ringing (10 Hz, Q 1.41) to settle far below audibility.
  static constexpr double kWarmupSeconds = 0.4;

  EqProcessor(std::size_t channels, double sample_rate, const EqConfig& initial = {});
  ~EqProcessor();
  EqProcessor(const EqProcessor&) = delete;
  EqProcessor& operator=(const EqProcessor&) = delete;

  // Any thread: compiles `config` and queues it for the audio thread. The
  // lock is held only to exchange pointers; compiling and freeing happen here.
  void SetConfig(const EqConfig& config);

  // Audio thread: interleaved frames; `in` and `out` may be the same buffer.
  // Non-finite input samples are treated as silence.
  void Process(const float* in, float* out, std::size_t frames);

  std::size_t channels() const { return channels_; }
  double sample_rate() const { return sample_rate_; }
  std::size_t latency_frames() const { return limiter_.latency_frames(); }
  // Audio thread: whether a crossfade is under way.
  bool crossfading() const { return fade_pos_ < fade_length_ && fading_ != nullptr; }
  // Audio thread: the chain that is playing now.
  const Chain& active_chain() const { return *active_; }

 private:
  void TakePending();
  void WarmUp(Chain& chain);
  void ProcessBlock(const float* in, float* out, std::size_t frames);

  std::size_t channels_;
  double sample_rate_;

  std::unique_ptr<Chain> active_;
  std::unique_ptr<Chain> fading_;
  std::size_t fade_length_;
  std::size_t fade_pos_ = 0;

  std::mutex handoff_;
  std::unique_ptr<Chain> pending_;  // guarded by handoff_
  std::unique_ptr<Chain> retired_;  // guarded by handoff_; freed by SetConfig

  std::vector<double> scratch_;
  std::vector<double> fade_scratch_;
  std::vector<float> history_;
  std::size_t history_frames_;
  std::size_t history_pos_ = 0;

  Limiter limiter_;
};

}  // namespace nimbo::eqengine
