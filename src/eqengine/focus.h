// Footstep focus: a stage between the equalizer and the output limiter that
// makes short, quiet sounds in the footstep band stand out of what stays
// steady in that band, and pulls loud events down fast so that they leave
// room for what follows them.
//
// The signal is split into the footstep band (a 2nd-order high-pass at
// 500 Hz followed by a 2nd-order low-pass at 5 kHz) and the rest (the input
// minus the band), so that with no lift the two add up to the input exactly.
// Two gains are computed from detectors linked across every channel (the
// loudest channel's power decides, so the stereo or surround image never
// moves):
//
//  - the lift, on the band: a fast envelope of the band is compared with a
//    floor that follows the band's steady level (rising over hundreds of
//    milliseconds, falling in tens). Where the band jumps above its floor
//    while it is still quiet, as a step does over ambience or rain, the band
//    is raised, by up to max_lift_db, and let go over about a tenth of a
//    second. Loud jumps (gunfire) are not lifted.
//  - the clearing, on everything: above clear_threshold_db the wideband
//    level is turned down (clear_ratio) with a 1 ms attack and a release
//    short enough that the gain is back as soon as the loud event has
//    decayed; the steady background, below the threshold, is not touched.
//
// A fixed make-up gain keeps the loudness near the equalizer's own; the
// limiter that follows keeps the peaks below -1 dBFS. The stage looks at no
// future sample, so it adds no delay. The detectors take the highest power of
// each half millisecond and the gains are computed there and ramped linearly
// in between, which keeps the logarithms and most of the work off the
// per-sample path. It allocates only when constructed.
#pragma once

#include <cstddef>
#include <vector>

#include "eqengine/biquad.h"

namespace nimbo::eqengine {

// The stage's numbers (all times in seconds, levels in dBFS or dB). The
// defaults are what the engine runs; the focus benchmark was used to choose
// them.
struct FocusTuning {
  double band_low_hz = 500.0;
  double band_high_hz = 5000.0;
  // The band's fast envelope.
  double band_attack = 0.001;
  double band_release = 0.01;
  // The floor follows a steady band slowly upwards, so a step of a few tens
  // of milliseconds barely moves it, and quickly downwards, so that it is
  // back at the ambience soon after a loud event has passed.
  // It follows the band's power smoothed over floor_smooth, so that it sits
  // near the steady level instead of in the dips of a noisy one.
  double floor_smooth = 0.02;
  double floor_rise = 0.4;
  double floor_fall = 0.015;
  // A jump that stays above the floor for longer than this is no step but a
  // new steady sound: it is not lifted, and the floor catches up with it at
  // its falling speed.
  double longest_step = 0.2;
  // How long after a loud event the floor falls with the band at once.
  double after_loud = 0.5;
  // The lift starts where the band stands lift_onset_db above its floor and
  // grows by lift_per_db per dB beyond, up to max_lift_db.
  double lift_onset_db = 1.5;
  double lift_per_db = 4.0;
  double max_lift_db = 15.0;
  double lift_attack = 0.001;
  double lift_release = 0.12;
  // Above this band level a jump is no step (gunfire); the lift fades out
  // over the 6 dB above it.
  double quiet_band_db = -30.0;
  // The clearing: above the threshold the wideband level is divided by the
  // ratio, with these attack and release times.
  double clear_threshold_db = -12.0;
  double clear_ratio = 3.0;
  double clear_attack = 0.001;
  double clear_release = 0.06;
  double makeup_db = 6.0;
};

class Focus {
 public:
  // Gains are computed every kControlSeconds (at least kMinControlFrames
  // frames) and ramped linearly in between.
  static constexpr double kControlSeconds = 0.0005;
  static constexpr std::size_t kMinControlFrames = 16;

  Focus(std::size_t channels, double sample_rate, const FocusTuning& tuning = {});

  // Interleaved frames, in place.
  void Process(double* samples, std::size_t frames);
  // Clears the filter and detector state, as when new.
  void Reset();

  // The gains at the last control point, in dB (for tests and the benchmark).
  double lift_db() const { return lift_db_; }
  double clear_db() const { return clear_db_; }

 private:
  void Control();
  template <std::size_t N>
  void Run(double* samples, std::size_t frames, std::size_t channels);

  std::size_t channels_;
  std::size_t control_frames_;
  FocusTuning tuning_;
  double control_seconds_;  // the time between control points
  BiquadCoefficients high_pass_;
  BiquadCoefficients low_pass_;
  std::vector<BiquadState> state_;  // [channel][high-pass, low-pass]

  // Per-control-point smoothing factors of the power envelopes.
  double wide_attack_;
  double wide_release_;
  double band_attack_;
  double band_release_;
  // Per-control-point factors of the floor and of the lift's smoothing.
  double floor_smooth_;
  double floor_rise_;
  double floor_fall_;
  double lift_attack_;
  double lift_release_;
  double makeup_;
  double clear_threshold_power_;

  double wide_power_ = 0.0;
  double band_power_ = 0.0;
  // The highest power since the last control point.
  double wide_peak_ = 0.0;
  double band_peak_ = 0.0;
  double steady_power_ = 0.0;
  // From full scale: the floor falls to the first steady level within tens
  // of milliseconds instead of rising to it over seconds (which would lift
  // whatever a stream starts with).
  double floor_db_ = 0.0;
  double above_seconds_ = 0.0;  // how long the band has stood above its floor
  double loud_hold_ = 0.0;      // time left of the fast floor after a loud event
  double lift_db_ = 0.0;
  double clear_db_ = 0.0;
  std::size_t until_control_ = 0;
  // The linear gains ramped towards between control points.
  double wide_gain_;
  double wide_step_ = 0.0;
  double lift_gain_ = 1.0;
  double lift_step_ = 0.0;
};

}  // namespace nimbo::eqengine
