/*
 * Chain turns an EqConfig into per-channel preamp gains and peaking biquad sections, then runs
 * them through one of four paths chosen at construction, with focus last. EqProcessor works in
 * blocks of at most kBlockFrames. For each block it cleans the input, records it in an atomic
 * history ring, runs the active chain (and the fading one during a crossfade), and then the
 * limiter. SetConfig builds and warms a Prepared on another thread and publishes it through
 * pending_. Between blocks the audio thread takes it, runs CatchUp over what played since, and
 * starts the crossfade.
 */
#include "eqengine/processor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "eqengine/log.h"
#include "eqengine/sample_loops.h"

namespace nimbo::eqengine {

// Stages apply in order, and preamp stages multiply into each selected channel's gain. For
// example, -3 dB and then +1 dB on channel 0 leave that channel a -2 dB gain.
Chain::Chain(const EqConfig& config, std::size_t channels, double sample_rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      sample_rate_(sample_rate),
      gains_(channels_, 1.0),
      sections_(channels_) {
  // Filters at or above Nyquist are only counted here and reported in one log line after the loop;
  // other unusable filters are logged one by one.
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
      // Every selected channel gets the same coefficients, so channels that share all their stages
      // end with equal lists, which the uniform test below compares.
      if (stage.channels.Contains(c)) sections_[c].push_back(*coefficients);
    }
  }
  // However the stages were made (a configuration file bounds its preamp
  // total already), no channel's gain may leave the finite range.
  const double lowest = DbToGain(kMinPreampTotalDb);
  const double highest = DbToGain(kMaxPreampTotalDb);
  for (double& gain : gains_) {
    // A product of gains that overflowed to infinity fails this test and is clamped to the highest
    // gain.
    if (!(gain >= lowest && gain <= highest)) {
      Log("channel preamp of " + std::to_string(GainToDb(gain)) + " dB kept within " +
          std::to_string(kMinPreampTotalDb) + " .. " + std::to_string(kMaxPreampTotalDb) + " dB");
      gain = std::clamp(gain, lowest, highest);
    }
  }
  if (dropped > 0) {
    Log(std::to_string(dropped) + " filter(s) at or above the Nyquist frequency of " +
        std::to_string(static_cast<long>(sample_rate_)) + " Hz left out");
  }
  // With one channel this loop does not run, so a mono chain is always uniform.
  for (std::size_t c = 1; c < channels_; ++c) {
    if (sections_[c] != sections_[0] || gains_[c] != gains_[0]) uniform_ = false;
  }
  // The uniform stereo path keeps its own state, so state_ stays empty. Otherwise the size is the
  // total section count, which for a uniform chain is sections times channels, matching the
  // [section][channel] layout.
  if (uniform_ && channels_ == 2) {
    stereo_.emplace(sections_[0], gains_[0]);
  } else {
    std::size_t total = 0;
    for (const auto& list : sections_) total += list.size();
    state_.assign(total, BiquadState{});
  }
  if (config.focus) focus_.emplace(channels_, sample_rate_);
}

void Chain::Reset() {
  std::fill(state_.begin(), state_.end(), BiquadState{});
  if (stereo_) stereo_->Reset();
  if (focus_) focus_->Reset();
}

// A channel past the chain's count reports no sections rather than indexing out of range.
std::size_t Chain::sections(std::size_t channel) const {
  return channel < channels_ ? sections_[channel].size() : 0;
}

// This multiplies the channel's preamp gain by each section's analytic magnitude. A channel out of
// range gives 0.
double Chain::MagnitudeAt(std::size_t channel, double frequency_hz) const {
  if (channel >= channels_) return 0.0;
  double magnitude = gains_[channel];
  for (const BiquadCoefficients& c : sections_[channel]) {
    magnitude *= eqengine::MagnitudeAt(c, sample_rate_, frequency_hz);
  }
  return magnitude;
}

// The compile-time N keeps the frame in a fixed local array (only N = 1 is used). Section s of
// channel c keeps its state at state_[s * N + c].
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

// Same layout as ProcessUniform, with the channel count taken at run time and the frame filtered
// in place.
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

// Each channel runs the whole block before the next one, since channels share nothing. Its states
// start right after the previous channel's, advanced by that channel's section count.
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

// The stereo cascade exists only for uniform two-channel chains, so it is tested first. Focus
// always runs on the equalized output.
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
  if (focus_) focus_->Process(samples, frames);
}

// A sample rate that is not positive or not finite becomes 48000. At 48000 Hz the crossfade is 480
// frames and the history ring holds 19200 frames, and each has a minimum of 1.
EqProcessor::EqProcessor(std::size_t channels, double sample_rate, const EqConfig& initial)
    : channels_(std::max<std::size_t>(channels, 1)),
      sample_rate_(sample_rate > 0.0 && std::isfinite(sample_rate) ? sample_rate : 48000.0),
      active_(std::make_unique<Prepared>(initial, channels_, sample_rate_)),
      fade_length_(static_cast<std::size_t>(std::max(1.0, std::round(sample_rate_ * kCrossfadeSeconds)))),
      fade_pos_(fade_length_),
      scratch_(kBlockFrames * channels_),
      fade_scratch_(kBlockFrames * channels_),
      clean_(kBlockFrames * channels_),
      history_frames_(static_cast<std::size_t>(std::max(1.0, std::round(sample_rate_ * kWarmupSeconds)))),
      history_(std::make_unique<std::atomic<float>[]>(history_frames_ * channels_)),
      limiter_(channels_, sample_rate_) {}

// Only the hand-over slots need freeing here; active_ and fading_ own their chains.
EqProcessor::~EqProcessor() {
  delete pending_.exchange(nullptr, std::memory_order_acquire);
  delete retired_.exchange(nullptr, std::memory_order_acquire);
}

void EqProcessor::Warm(Prepared& prepared) {
  const std::size_t H = history_frames_;
  const std::size_t C = channels_;
  std::vector<float> copy;
  std::vector<double> block(kBlockFrames * C);
  bool started = false;
  // A few rounds: the input that played while the previous round ran is
  // taken too, so that what is left for the audio thread is short.
  for (int round = 0; round < 8; ++round) {
    const std::uint64_t written = history_written_.load(std::memory_order_acquire);
    const std::uint64_t valid = history_valid_from_.load(std::memory_order_acquire);
    // The oldest usable frame is the later of the last reset point and the oldest frame the ring
    // still holds.
    std::uint64_t from = std::max<std::uint64_t>(valid, written > H ? written - H : 0);
    if (started) {
      // Once fewer than 256 frames have come in since the last round, the rest is left to CatchUp
      // on the audio thread.
      if (written - prepared.warmed_to <= kBlockFrames / 2) break;
      from = std::max(from, prepared.warmed_to);
    }
    // Allocating here is allowed because Warm never runs on the audio thread.
    copy.resize(static_cast<std::size_t>(written - from) * C);
    for (std::uint64_t f = from; f < written; ++f) {
      const std::size_t slot = static_cast<std::size_t>(f % H) * C;
      float* target = copy.data() + static_cast<std::size_t>(f - from) * C;
      for (std::size_t c = 0; c < C; ++c) target[c] = history_[slot + c].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint64_t writing = history_writing_.load(std::memory_order_relaxed);
    // Frames the audio thread may have overwritten while they were copied.
    const std::uint64_t intact = std::max(from, writing > H ? writing - H : 0);
    // Nothing copied is intact, so the next round copies afresh.
    if (intact > written) continue;  // all of it overwritten; try again
    if (!started || intact > prepared.warmed_to) {
      // Nothing warmed yet, or a gap: this run is where the state starts.
      if (started) prepared.chain.Reset();
      prepared.warm_from = intact;
    }
    started = true;
    for (std::uint64_t f = intact; f < written;) {
      const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, written - f));
      const float* source = copy.data() + static_cast<std::size_t>(f - from) * C;
      std::copy(source, source + run * C, block.begin());
      prepared.chain.Process(block.data(), run);
      f += run;
    }
    prepared.warmed_to = written;
  }
}

void EqProcessor::SetConfig(const EqConfig& config) {
  auto prepared = std::make_unique<Prepared>(config, channels_, sample_rate_);
  Prepared* replaced = nullptr;
  {
    const std::scoped_lock lock(prepare_);
    Warm(*prepared);
    // The exchange returns the configuration queued earlier that the audio thread never took, if
    // there was one.
    replaced = pending_.exchange(prepared.release(), std::memory_order_acq_rel);
  }
  // A configuration replaced before the audio thread took it, and the chain
  // it last retired, are freed here, off the audio thread.
  delete replaced;
  ReleaseRetired();
}

void EqProcessor::ReleaseRetired() { delete retired_.exchange(nullptr, std::memory_order_acquire); }

// This runs the chain from warmed_to up to frames_, but over no more than kMaxCatchUpFrames and
// never over frames the ring has lost. For example, with warmed_to = 1000 and frames_ = 2000, it
// starts at 1488 and runs 512 frames.
void EqProcessor::CatchUp(Prepared& prepared) {
  const std::size_t H = history_frames_;
  std::uint64_t from = prepared.warmed_to;
  if (prepared.warm_from < valid_from_) {
    // Warmed on input from before a reset.
    prepared.chain.Reset();
    from = valid_from_;
  }
  from = std::max({from, valid_from_, frames_ > kMaxCatchUpFrames ? frames_ - kMaxCatchUpFrames : 0,
                   frames_ > H ? frames_ - H : 0});
  while (from < frames_) {
    const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, frames_ - from));
    for (std::size_t f = 0; f < run; ++f) {
      const std::size_t slot = static_cast<std::size_t>((from + f) % H) * channels_;
      for (std::size_t c = 0; c < channels_; ++c) {
        fade_scratch_[f * channels_ + c] = history_[slot + c].load(std::memory_order_relaxed);
      }
    }
    // fade_scratch_ serves as a temporary here, since ProcessBlock refills it before use. Each run
    // is at most kBlockFrames, so it fits.
    prepared.chain.Process(fade_scratch_.data(), run);
    from += run;
  }
  prepared.warmed_to = frames_;
}

void EqProcessor::TakePending() {
  // A change that arrives during a crossfade waits for it to finish, so two
  // fades never overlap.
  if (crossfading() || pending_.load(std::memory_order_relaxed) == nullptr) return;
  // fading_ still holds the chain from the last finished crossfade. It can only leave through the
  // retire slot, because the audio thread never frees memory.
  if (fading_ != nullptr) {
    // The retire slot is emptied by the other threads; while it is full the
    // change waits (a block or a watch interval), the audio thread does not.
    if (retired_.load(std::memory_order_acquire) != nullptr) return;
    retired_.store(fading_.release(), std::memory_order_release);
  }
  std::unique_ptr<Prepared> next(pending_.exchange(nullptr, std::memory_order_acq_rel));
  if (next == nullptr) return;
  CatchUp(*next);
  // The old active chain becomes the fading one, and fade_pos_ = 0 starts a fade of fade_length_
  // frames.
  fading_ = std::move(active_);
  active_ = std::move(next);
  fade_pos_ = 0;
}

void EqProcessor::ResetOnAudioThread() {
  active_->chain.Reset();
  fade_pos_ = fade_length_;  // the fading chain is silenced for good; it is retired at the next change
  limiter_.Reset();
  // Moving valid_from_ makes CatchUp and Warm ignore all input from before the reset.
  valid_from_ = frames_;
  history_valid_from_.store(frames_, std::memory_order_release);
}

void EqProcessor::ProcessBlock(const float* in, float* out, std::size_t frames) {
  const std::size_t samples = frames * channels_;
  // Clean the input and record it for warming up a later configuration.
  CleanInput(in, clean_.data(), scratch_.data(), samples);
  // This is raised and fenced before any slot is stored, so a reader that loads it after copying
  // sees any overwrite in progress.
  history_writing_.store(frames_ + frames, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  for (std::size_t done = 0; done < frames;) {
    // The write wraps at the ring's end. With H = 19200, history_pos_ = 19000 and 512 frames, the
    // first run writes 200 frames and the second writes 312 from slot 0.
    const std::size_t run = std::min(frames - done, history_frames_ - history_pos_);
    std::atomic<float>* slot = history_.get() + history_pos_ * channels_;
    const float* source = clean_.data() + done * channels_;
    for (std::size_t i = 0; i < run * channels_; ++i) slot[i].store(source[i], std::memory_order_relaxed);
    history_pos_ += run;
    if (history_pos_ == history_frames_) history_pos_ = 0;
    done += run;
  }
  frames_ += frames;
  history_written_.store(frames_, std::memory_order_release);

  // Both chains filter the same cleaned input, the old one from a copy. The mix t is (fade_pos_ +
  // 1) / fade_length_, so with 480 frames the first frame gets 1/480 of the new output and frame
  // 480 gets all of it. Later frames in the block stay at 1.
  if (crossfading()) {
    std::copy(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(samples), fade_scratch_.begin());
    fading_->chain.Process(fade_scratch_.data(), frames);
    active_->chain.Process(scratch_.data(), frames);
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
    active_->chain.Process(scratch_.data(), frames);
  }
  // The input was already copied into clean_ and scratch_, so writing out here works even when it
  // is the same buffer as in.
  limiter_.Process(scratch_.data(), out, frames);
}

void EqProcessor::Process(const float* in, float* out, std::size_t frames) {
  while (frames > 0) {
    // The plain load spares the atomic exchange in the usual case where no reset is pending.
    if (reset_requested_.load(std::memory_order_relaxed) &&
        reset_requested_.exchange(false, std::memory_order_acquire)) {
      ResetOnAudioThread();
    }
    // Because the reset runs first, a chain taken in the same block sees the new valid_from_ and
    // restarts its state in CatchUp.
    TakePending();
    const std::size_t run = std::min(frames, kBlockFrames);
    ProcessBlock(in, out, run);
    in += run * channels_;
    out += run * channels_;
    frames -= run;
  }
}

}  // namespace nimbo::eqengine
