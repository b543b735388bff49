#include "eqengine/focus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nimbo::eqengine {

namespace {

// Power below which the detectors read silence (-150 dBFS); keeps the
// logarithms finite.
constexpr double kPowerFloor = 1e-15;

// A one-pole smoothing factor for a time constant, per `step` frames.
double Factor(double seconds, double sample_rate, double step = 1.0) {
  return 1.0 - std::exp(-step / (std::max(seconds, 1e-6) * sample_rate));
}

// 2nd-order Butterworth sections; the band edges are kept below the Nyquist
// frequency at every rate the engine runs.
BiquadCoefficients Pass(double sample_rate, double frequency_hz, bool high) {
  return PassCoefficients(sample_rate, std::min(frequency_hz, 0.45 * sample_rate), high, std::numbers::sqrt2 / 2.0);
}

double PowerToDb(double power) { return 10.0 * std::log10(std::max(power, kPowerFloor)); }

}  // namespace

Focus::Focus(std::size_t channels, double sample_rate, const FocusTuning& tuning)
    : channels_(std::max<std::size_t>(channels, 1)),
      control_frames_(std::max(kMinControlFrames, static_cast<std::size_t>(std::lround(sample_rate * kControlSeconds)))),
      tuning_(tuning),
      control_seconds_(static_cast<double>(control_frames_) / sample_rate),
      high_pass_(Pass(sample_rate, tuning.band_low_hz, true)),
      low_pass_(Pass(sample_rate, tuning.band_high_hz, false)),
      state_(2 * channels_),
      wide_attack_(Factor(tuning.clear_attack, sample_rate, static_cast<double>(control_frames_))),
      wide_release_(Factor(tuning.clear_release, sample_rate, static_cast<double>(control_frames_))),
      band_attack_(Factor(tuning.band_attack, sample_rate, static_cast<double>(control_frames_))),
      band_release_(Factor(tuning.band_release, sample_rate, static_cast<double>(control_frames_))),
      floor_smooth_(Factor(tuning.floor_smooth, sample_rate, static_cast<double>(control_frames_))),
      floor_rise_(Factor(tuning.floor_rise, sample_rate, static_cast<double>(control_frames_))),
      floor_fall_(Factor(tuning.floor_fall, sample_rate, static_cast<double>(control_frames_))),
      lift_attack_(Factor(tuning.lift_attack, sample_rate, static_cast<double>(control_frames_))),
      lift_release_(Factor(tuning.lift_release, sample_rate, static_cast<double>(control_frames_))),
      makeup_(DbToGain(tuning.makeup_db)),
      clear_threshold_power_(std::pow(10.0, tuning.clear_threshold_db / 10.0)),
      wide_gain_(makeup_) {}

void Focus::Reset() {
  std::fill(state_.begin(), state_.end(), BiquadState{});
  wide_power_ = 0.0;
  band_power_ = 0.0;
  wide_peak_ = 0.0;
  band_peak_ = 0.0;
  steady_power_ = 0.0;
  floor_db_ = 0.0;
  above_seconds_ = 0.0;
  loud_hold_ = 0.0;
  lift_db_ = 0.0;
  clear_db_ = 0.0;
  until_control_ = 0;
  wide_gain_ = makeup_;
  wide_step_ = 0.0;
  lift_gain_ = 1.0;
  lift_step_ = 0.0;
}

void Focus::Control() {
  const FocusTuning& t = tuning_;
  // The envelopes take the highest power of the frames since the last
  // control point (all channels: the loudest speaks for all).
  wide_power_ += (wide_peak_ - wide_power_) * (wide_peak_ > wide_power_ ? wide_attack_ : wide_release_);
  band_power_ += (band_peak_ - band_power_) * (band_peak_ > band_power_ ? band_attack_ : band_release_);
  // Whether the band is loud is judged on the unsmoothed peak too, so that
  // the first half millisecond of a gunshot, still low in the envelope, is
  // not taken for a step.
  const double loudest = std::max(band_power_, band_peak_);
  wide_peak_ = 0.0;
  band_peak_ = 0.0;
  // Clearing: the wideband level above the threshold, divided by the ratio.
  // (The logarithms and powers are skipped where the answer is known: the
  // stage runs on every frame of every stream.)
  clear_db_ = wide_power_ > clear_threshold_power_
                  ? -(PowerToDb(wide_power_) - t.clear_threshold_db) * (1.0 - 1.0 / t.clear_ratio)
                  : 0.0;

  // Lift: how far the band stands above its floor, while it is quiet. A loud
  // jump is no step: the lift fades out over the 6 dB above the quiet limit
  // (and is taken back at once), and the floor follows the loud sound at its
  // fast speed both ways, so that the tail it leaves is not taken for a jump
  // above a floor that stayed at the ambience.
  const double band_db = PowerToDb(band_power_);
  const double loudest_db = loudest > band_power_ ? PowerToDb(loudest) : band_db;
  const double quiet = std::clamp((t.quiet_band_db - loudest_db) / 6.0 + 1.0, 0.0, 1.0);
  steady_power_ += (band_power_ - steady_power_) * floor_smooth_;
  const double steady_db = PowerToDb(steady_power_);
  const double above = band_db - floor_db_ - t.lift_onset_db;
  above_seconds_ = above > 0.0 ? above_seconds_ + control_seconds_ : 0.0;
  const bool lasting = above_seconds_ > t.longest_step;
  const bool slowly = steady_db > floor_db_ && !lasting && quiet == 1.0;
  floor_db_ += (steady_db - floor_db_) * (slowly ? floor_rise_ : floor_fall_);
  // After a loud event its tail decays faster than the floor can fall; for a
  // while the floor drops with the band at once, so that a step under the
  // fading tail stands out of it as soon as it rises above it.
  loud_hold_ = quiet < 1.0 ? t.after_loud : std::max(0.0, loud_hold_ - control_seconds_);
  if (quiet == 1.0 && loud_hold_ > 0.0) floor_db_ = std::min(floor_db_, band_db);
  const double target = lasting ? 0.0 : std::clamp(above * t.lift_per_db, 0.0, t.max_lift_db) * quiet;
  lift_db_ += (target - lift_db_) * (target > lift_db_ || quiet < 1.0 ? lift_attack_ : lift_release_);
  if (lift_db_ < 1e-6) lift_db_ = 0.0;  // no endless decay into the denormal range

  const auto steps = static_cast<double>(control_frames_);
  wide_step_ = ((clear_db_ < 0.0 ? DbToGain(clear_db_) : 1.0) * makeup_ - wide_gain_) / steps;
  lift_step_ = ((lift_db_ > 1e-6 ? DbToGain(lift_db_) : 1.0) - lift_gain_) / steps;
  until_control_ = control_frames_;
}

// N > 0: that many channels, known when compiled (the common layouts); N = 0:
// `channels`. Between control points the state lives in locals, which the
// compiler can keep in registers (the samples could alias the members).
template <std::size_t N>
void Focus::Run(double* samples, std::size_t frames, std::size_t channels) {
  const std::size_t count = N > 0 ? N : channels;
  const BiquadCoefficients high = high_pass_;
  const BiquadCoefficients low = low_pass_;
  BiquadState local[N > 0 ? 2 * N : 1];
  BiquadState* const state = N > 0 ? local : state_.data();
  if constexpr (N > 0) std::copy(state_.begin(), state_.end(), local);
  for (std::size_t f = 0; f < frames;) {
    if (until_control_ == 0) Control();
    const std::size_t run = std::min(until_control_, frames - f);
    until_control_ -= run;
    double wide_peak = 0.0;
    double band_peak = 0.0;
    double wide_gain = wide_gain_;
    double lift_gain = lift_gain_;
    const double wide_step = wide_step_;
    const double lift_step = lift_step_;
    for (double* frame = samples + f * count; frame != samples + (f + run) * count; frame += count) {
      wide_gain += wide_step;
      lift_gain += lift_step;
      // The output is the rest plus the lifted band: x + (lift - 1) * band.
      const double extra = lift_gain - 1.0;
      for (std::size_t c = 0; c < count; ++c) {
        const double x = frame[c];
        const double band = Tick(low, state[2 * c + 1], Tick(high, state[2 * c], x));
        frame[c] = (x + extra * band) * wide_gain;
        // Linked detectors: the loudest channel speaks for all.
        wide_peak = std::max(wide_peak, x * x);
        band_peak = std::max(band_peak, band * band);
      }
    }
    wide_peak_ = std::max(wide_peak_, wide_peak);
    band_peak_ = std::max(band_peak_, band_peak);
    wide_gain_ = wide_gain;
    lift_gain_ = lift_gain;
    f += run;
  }
  if constexpr (N > 0) std::copy(local, local + 2 * N, state_.begin());
}

void Focus::Process(double* samples, std::size_t frames) {
  switch (channels_) {
    case 1: Run<1>(samples, frames, 1); break;
    case 2: Run<2>(samples, frames, 2); break;
    case 6: Run<6>(samples, frames, 6); break;
    case 8: Run<8>(samples, frames, 8); break;
    default: Run<0>(samples, frames, channels_); break;
  }
}

}  // namespace nimbo::eqengine
