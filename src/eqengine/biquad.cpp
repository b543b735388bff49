#include "eqengine/biquad.h"

#include <complex>
#include <numbers>

namespace nimbo::eqengine {

std::optional<BiquadCoefficients> PeakingCoefficients(double sample_rate, double frequency_hz,
                                                      double gain_db, double q) {
  if (!(sample_rate > 0.0) || !(frequency_hz > 0.0) || !(q > 0.0) || !std::isfinite(sample_rate) ||
      !std::isfinite(frequency_hz) || !std::isfinite(q) || !std::isfinite(gain_db)) {
    return std::nullopt;
  }
  if (frequency_hz >= sample_rate / 2.0) return std::nullopt;
  const double a = std::pow(10.0, gain_db / 40.0);
  const double w0 = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double cos_w0 = std::cos(w0);
  const double a0 = 1.0 + alpha / a;
  const BiquadCoefficients c{.b0 = (1.0 + alpha * a) / a0,
                             .b1 = (-2.0 * cos_w0) / a0,
                             .b2 = (1.0 - alpha * a) / a0,
                             .a1 = (-2.0 * cos_w0) / a0,
                             .a2 = (1.0 - alpha / a) / a0};
  if (!IsFiniteAndStable(c)) return std::nullopt;
  return c;
}

BiquadCoefficients PassCoefficients(double sample_rate, double frequency_hz, bool high, double q) {
  const double w = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
  const double cosw = std::cos(w);
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  BiquadCoefficients c;
  c.b0 = (high ? (1.0 + cosw) : (1.0 - cosw)) / 2.0 / a0;
  c.b1 = (high ? -(1.0 + cosw) : (1.0 - cosw)) / a0;
  c.b2 = c.b0;
  c.a1 = -2.0 * cosw / a0;
  c.a2 = (1.0 - alpha) / a0;
  return c;
}

bool IsFiniteAndStable(const BiquadCoefficients& c) {
  for (const double k : {c.b0, c.b1, c.b2, c.a1, c.a2}) {
    if (!std::isfinite(k)) return false;
  }
  // Both poles of 1 + a1 z^-1 + a2 z^-2 strictly inside the unit circle
  // (the stability triangle).
  return std::abs(c.a2) < 1.0 && std::abs(c.a1) < 1.0 + c.a2;
}

double MagnitudeAt(const BiquadCoefficients& c, double sample_rate, double frequency_hz) {
  const double w = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  const std::complex<double> numerator = c.b0 + c.b1 * z1 + c.b2 * z2;
  const std::complex<double> denominator = 1.0 + c.a1 * z1 + c.a2 * z2;
  return std::abs(numerator / denominator);
}

}  // namespace nimbo::eqengine
