#include "eqengine/processor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "eqengine/log.h"
#include "eqengine/sample_loops.h"

namespace nimbo::eqengine {

Chain::Chain(const EqConfig& config, std::size_t channels, double sample_rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      sample_rate_(sample_rate),
      gains_(channels_, 1.0),
      sections_(channels_) {
  std::size_t dropped = 0;
  for (const Stage& stage : config.stages) {
    if (stage.kind == Stage::Kind::Preamp) {
      const double gain = DbToGain(stage.gain_db);
      if (!std::isfinite(gain)) {
        Log("preamp of " + std::to_string(stage.gain_db) + " dB is no finite gain: left flat");
        continue;
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        if (stage.channels.Contains(c)) gains_[c] *= gain;
      }
      continue;
    }
    // A 0 dB peaking section is the identity; leaving it out keeps the flat
    // preset bit-exact and cheap.
    if (stage.gain_db == 0.0) continue;
    const std::optional<BiquadCoefficients> coefficients =
        PeakingCoefficients(sample_rate_, stage.frequency_hz, stage.gain_db, stage.q);
    if (!coefficients) {
      if (stage.frequency_hz >= sample_rate_ / 2.0) {
        ++dropped;
      } else {
        Log("filter at " + std::to_string(stage.frequency_hz) + " Hz, " + std::to_string(stage.gain_db) + " dB, Q " +
            std::to_string(stage.q) + " gives no finite, stable filter: left flat");
      }
      continue;
    }
    for (std::size_t c = 0; c < channels_; ++c) {
      if (stage.channels.Contains(c)) sections_[c].push_back(*coefficients);
    }
  }
  if (dropped > 0) {
    Log(std::to_string(dropped) + " filter(s) at or above the Nyquist frequency of " +
        std::to_string(static_cast<long>(sample_rate_)) + " Hz left out");
  }
  for (std::size_t c = 1; c < channels_; ++c) {
    if (sections_[c] != sections_[0] || gains_[c] != gains_[0]) uniform_ = false;
  }
  if (uniform_ && channels_ == 2) {
    stereo_.emplace(sections_[0], gains_[0]);
  } else {
    std::size_t total = 0;
    for (const auto& list : sections_) total += list.size();
    state_.assign(total, BiquadState{});
  }
}

std::size_t Chain::sections(std::size_t channel) const {
  return channel < channels_ ? sections_[channel].size() : 0;
}

double Chain::MagnitudeAt(std::size_t channel, double frequency_hz) const {
  if (channel >= channels_) return 0.0;
  double magnitude = gains_[channel];
  for (const BiquadCoefficients& c : sections_[channel]) {
    magnitude *= eqengine::MagnitudeAt(c, sample_rate_, frequency_hz);
  }
  return magnitude;
}

template <std::size_t N>
void Chain::ProcessUniform(double* samples, std::size_t frames) {
  const std::vector<BiquadCoefficients>& list = sections_[0];
  const std::size_t count = list.size();
  const double gain = gains_[0];
  for (std::size_t f = 0; f < frames; ++f) {
    double* frame = samples + f * N;
    double v[N];
    for (std::size_t c = 0; c < N; ++c) v[c] = frame[c] * gain;
    BiquadState* state = state_.data();
    for (std::size_t s = 0; s < count; ++s, state += N) {
      const BiquadCoefficients& k = list[s];
      for (std::size_t c = 0; c < N; ++c) v[c] = Tick(k, state[c], v[c]);
    }
    for (std::size_t c = 0; c < N; ++c) frame[c] = v[c];
  }
}

void Chain::ProcessUniformAny(double* samples, std::size_t frames) {
  const std::vector<BiquadCoefficients>& list = sections_[0];
  const double gain = gains_[0];
  for (std::size_t f = 0; f < frames; ++f) {
    double* frame = samples + f * channels_;
    for (std::size_t c = 0; c < channels_; ++c) frame[c] *= gain;
    BiquadState* state = state_.data();
    for (const BiquadCoefficients& k : list) {
      for (std::size_t c = 0; c < channels_; ++c) frame[c] = Tick(k, state[c], frame[c]);
      state += channels_;
    }
  }
}

void Chain::ProcessPerChannel(double* samples, std::size_t frames) {
  BiquadState* state = state_.data();
  for (std::size_t c = 0; c < channels_; ++c) {
    const std::vector<BiquadCoefficients>& list = sections_[c];
    const double gain = gains_[c];
    for (std::size_t f = 0; f < frames; ++f) {
      double v = samples[f * channels_ + c] * gain;
      for (std::size_t s = 0; s < list.size(); ++s) v = Tick(list[s], state[s], v);
      samples[f * channels_ + c] = v;
    }
    state += list.size();
  }
}

void Chain::Process(double* samples, std::size_t frames) {
  const FlushDenormals flush;
  if (stereo_) {
    stereo_->Process(samples, frames);
  } else if (!uniform_) {
    ProcessPerChannel(samples, frames);
  } else if (channels_ == 1) {
    ProcessUniform<1>(samples, frames);
  } else {
    ProcessUniformAny(samples, frames);
  }
}

EqProcessor::EqProcessor(std::size_t channels, double sample_rate, const EqConfig& initial)
    : channels_(std::max<std::size_t>(channels, 1)),
      sample_rate_(sample_rate > 0.0 && std::isfinite(sample_rate) ? sample_rate : 48000.0),
      active_(std::make_unique<Chain>(initial, channels_, sample_rate_)),
      fade_length_(static_cast<std::size_t>(std::max(1.0, std::round(sample_rate_ * kCrossfadeSeconds)))),
      fade_pos_(fade_length_),
      scratch_(kBlockFrames * channels_),
      fade_scratch_(kBlockFrames * channels_),
      history_frames_(static_cast<std::size_t>(std::max(1.0, std::round(sample_rate_ * kWarmupSeconds)))),
      limiter_(channels_, sample_rate_) {
  history_.assign(history_frames_ * channels_, 0.0F);
}

EqProcessor::~EqProcessor() = default;

void EqProcessor::SetConfig(const EqConfig& config) {
  auto chain = std::make_unique<Chain>(config, channels_, sample_rate_);
  std::unique_ptr<Chain> unused;
  std::unique_ptr<Chain> retired;
  {
    const std::scoped_lock lock(handoff_);
    unused = std::exchange(pending_, std::move(chain));
    retired = std::move(retired_);
  }
  // `unused` (a configuration replaced before audio took it) and `retired`
  // are freed here, off the audio thread.
}

void EqProcessor::TakePending() {
  std::unique_lock lock(handoff_, std::try_to_lock);
  // Never wait on the audio thread; a busy lock means "next block".
  // A change that arrives during a crossfade waits for it to finish, so two
  // fades never overlap.
  if (!lock.owns_lock() || pending_ == nullptr || retired_ != nullptr || crossfading()) return;
  std::unique_ptr<Chain> next = std::move(pending_);
  retired_ = std::move(fading_);
  lock.unlock();
  WarmUp(*next);
  fading_ = std::move(active_);
  active_ = std::move(next);
  fade_pos_ = 0;
}

void EqProcessor::WarmUp(Chain& chain) {
  // The history ring holds the last history_frames_ input frames, oldest at
  // history_pos_.
  std::size_t done = 0;
  while (done < history_frames_) {
    const std::size_t start = (history_pos_ + done) % history_frames_;
    const std::size_t run = std::min({kBlockFrames, history_frames_ - done, history_frames_ - start});
    const float* source = history_.data() + start * channels_;
    std::copy(source, source + run * channels_, fade_scratch_.begin());
    chain.Process(fade_scratch_.data(), run);
    done += run;
  }
}

void EqProcessor::ProcessBlock(const float* in, float* out, std::size_t frames) {
  const std::size_t samples = frames * channels_;
  // Clean the input and record it for warming up a later configuration.
  for (std::size_t done = 0; done < frames;) {
    const std::size_t run = std::min(frames - done, history_frames_ - history_pos_);
    CleanInput(in + done * channels_, history_.data() + history_pos_ * channels_, scratch_.data() + done * channels_,
               run * channels_);
    history_pos_ += run;
    if (history_pos_ == history_frames_) history_pos_ = 0;
    done += run;
  }

  if (crossfading()) {
    std::copy(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(samples), fade_scratch_.begin());
    fading_->Process(fade_scratch_.data(), frames);
    active_->Process(scratch_.data(), frames);
    const double length = static_cast<double>(fade_length_);
    for (std::size_t f = 0; f < frames; ++f) {
      const double t = fade_pos_ < fade_length_ ? static_cast<double>(fade_pos_ + 1) / length : 1.0;
      if (fade_pos_ < fade_length_) ++fade_pos_;
      for (std::size_t c = 0; c < channels_; ++c) {
        const std::size_t i = f * channels_ + c;
        scratch_[i] = fade_scratch_[i] + (scratch_[i] - fade_scratch_[i]) * t;
      }
    }
  } else {
    active_->Process(scratch_.data(), frames);
  }
  limiter_.Process(scratch_.data(), out, frames);
}

void EqProcessor::Process(const float* in, float* out, std::size_t frames) {
  while (frames > 0) {
    TakePending();
    const std::size_t run = std::min(frames, kBlockFrames);
    ProcessBlock(in, out, run);
    in += run * channels_;
    out += run * channels_;
    frames -= run;
  }
}

}  // namespace nimbo::eqengine
