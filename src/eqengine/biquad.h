// Second-order sections for the equalizer: the peaking filter of the audio
// EQ cookbook (R. Bristow-Johnson), normalised so that a0 = 1.
#pragma once

#include <cmath>
#include <optional>

namespace nimbo::eqengine {

struct BiquadCoefficients {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;
  friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

// Peaking filter at `frequency_hz` with `gain_db` at the centre and quality
// factor `q`. Nullopt when the centre lies at or above the Nyquist frequency
// (such a band cannot be represented at this rate and is left out), when the
// arguments are not positive and finite, or when they give no finite, stable
// section (a gain so large that 10^(gain/40) overflows, for one): the caller
// leaves that band flat.
std::optional<BiquadCoefficients> PeakingCoefficients(double sample_rate, double frequency_hz,
                                                      double gain_db, double q);

// Second-order high-pass (`high`) or low-pass section of the same cookbook
// at `frequency_hz` with quality factor `q` (1/sqrt(2): Butterworth). The
// frequency must lie below the Nyquist frequency.
BiquadCoefficients PassCoefficients(double sample_rate, double frequency_hz, bool high, double q);

// Every coefficient finite and both poles inside the unit circle.
bool IsFiniteAndStable(const BiquadCoefficients& c);

// |H(e^jw)| of one section at `frequency_hz`.
double MagnitudeAt(const BiquadCoefficients& c, double sample_rate, double frequency_hz);

// Transposed direct form II state of one section for one channel.
struct BiquadState {
  double z1 = 0.0;
  double z2 = 0.0;
};

inline double Tick(const BiquadCoefficients& c, BiquadState& s, double x) {
  const double y = c.b0 * x + s.z1;
  s.z1 = c.b1 * x - c.a1 * y + s.z2;
  s.z2 = c.b2 * x - c.a2 * y;
  return y;
}

inline double DbToGain(double db) { return std::pow(10.0, db / 20.0); }
inline double GainToDb(double gain) { return 20.0 * std::log10(gain); }

}  // namespace nimbo::eqengine
