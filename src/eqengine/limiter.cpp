#include "eqengine/limiter.h"

#include <algorithm>
#include <cmath>

namespace nimbo::eqengine {

Limiter::Limiter(std::size_t channels, double sample_rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      lookahead_(static_cast<std::size_t>(
          std::max(1.0, std::round(sample_rate * kLookaheadSeconds)))),
      // The margin keeps the product x * (ceiling / peak) and its rounding to
      // float at or below -1 dBFS.
      ceiling_(std::pow(10.0, kCeilingDb / 20.0) * (1.0 - 1e-6)),
      release_(1.0 - std::exp(-1.0 / (std::max(sample_rate, 1.0) * kReleaseSeconds))),
      delay_(lookahead_ * channels_, 0.0),
      delayed_need_(lookahead_, 1.0),
      min_values_(lookahead_ + 2, 1.0),
      min_frames_(lookahead_ + 2, 0),
      box_(lookahead_, 1.0),
      box_sum_(static_cast<double>(lookahead_)) {}

void Limiter::Recount() {
  box_sum_ = 0.0;
  for (const double value : box_) box_sum_ += value;
  since_recount_ = 0;
}

void Limiter::Process(const double* in, float* out, std::size_t frames) {
  const std::size_t capacity = min_values_.size();
  for (std::size_t f = 0; f < frames; ++f, ++frame_) {
    const double* frame_in = in + f * channels_;
    double peak = 0.0;
    for (std::size_t c = 0; c < channels_; ++c) peak = std::max(peak, std::abs(frame_in[c]));
    const double needed = peak > ceiling_ ? ceiling_ / peak : 1.0;

    // Sliding minimum of `needed` over the frames frame_-lookahead_ .. frame_.
    // Ring indices wrap by comparison: a division per frame would cost more
    // than the rest of the limiter.
    const auto wrap = [capacity](std::size_t i) { return i >= capacity ? i - capacity : i; };
    while (min_count_ > 0 && min_values_[wrap(min_head_ + min_count_ - 1)] >= needed) {
      --min_count_;
    }
    const std::size_t tail = wrap(min_head_ + min_count_);
    min_values_[tail] = needed;
    min_frames_[tail] = frame_;
    ++min_count_;
    while (min_frames_[min_head_] + lookahead_ < frame_) {
      min_head_ = wrap(min_head_ + 1);
      --min_count_;
    }
    const double held = min_values_[min_head_];

    // Falls at once, recovers exponentially; snaps to exactly 1 at the end so
    // that the limiter becomes fully transparent again.
    released_ = std::min(held, released_ + (1.0 - released_) * release_);
    if (held >= 1.0 && 1.0 - released_ < 1e-5) released_ = 1.0;

    const double old = box_[box_pos_];
    if (old != 1.0) --box_below_unity_;
    if (released_ != 1.0) ++box_below_unity_;
    box_sum_ += released_ - old;
    box_[box_pos_] = released_;
    if (++box_pos_ == lookahead_) box_pos_ = 0;
    if (++since_recount_ >= lookahead_) Recount();
    // The mean is never above the leaving frame's own need nor below zero;
    // the clamp only guards against the running sum's rounding when gains
    // span many orders of magnitude.
    double& leaving_need = delayed_need_[delay_pos_];
    const double gain =
        box_below_unity_ == 0
            ? 1.0
            : std::clamp(box_sum_ / static_cast<double>(lookahead_), 0.0, std::min(1.0, leaving_need));
    leaving_need = needed;
    last_gain_ = gain;

    double* slot = delay_.data() + delay_pos_ * channels_;
    float* frame_out = out + f * channels_;
    for (std::size_t c = 0; c < channels_; ++c) {
      frame_out[c] = static_cast<float>(slot[c] * gain);
      slot[c] = frame_in[c];
    }
    if (++delay_pos_ == lookahead_) delay_pos_ = 0;
  }
}

}  // namespace nimbo::eqengine
