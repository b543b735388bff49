#include "eqengine/sample_loops.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace nimbo::eqengine {
namespace {

constexpr std::size_t kLanes = 4;
using Floats = float __attribute__((vector_size(kLanes * sizeof(float))));
using FloatBits = std::int32_t __attribute__((vector_size(kLanes * sizeof(float))));
using Doubles = double __attribute__((vector_size(kLanes * sizeof(double))));

// The vectors are loaded and stored with memcpy in the loops themselves: the
// eight-double ones are wider than the baseline registers, so they are never
// passed to or returned from a function.

}  // namespace

void CleanInput(const float* in, float* clean, double* wide, std::size_t count) {
  constexpr float kMax = std::numeric_limits<float>::max();
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Floats x;
    std::memcpy(&x, in + i, sizeof x);
    // Infinities and NaNs fail one of the comparisons; their lanes become 0.
    const FloatBits finite = (x <= kMax) & (x >= -kMax);
    const Floats y = finite ? x : Floats{};
    const Doubles w = __builtin_convertvector(y, Doubles);
    std::memcpy(clean + i, &y, sizeof y);
    std::memcpy(wide + i, &w, sizeof w);
  }
  for (; i < count; ++i) {
    const float x = std::isfinite(in[i]) ? in[i] : 0.0F;
    clean[i] = x;
    wide[i] = x;
  }
}

void ToFloat(const double* in, float* out, std::size_t count) {
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    Doubles x;
    std::memcpy(&x, in + i, sizeof x);
    const Floats y = __builtin_convertvector(x, Floats);
    std::memcpy(out + i, &y, sizeof y);
  }
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

bool AllWithin(const double* in, std::size_t count, double limit) {
  // Two lanes, the baseline registers' width: wider double comparisons
  // would be split into scalar ones where the target has no wider registers.
  using Pair = double __attribute__((vector_size(2 * sizeof(double))));
  Pair peak = {0.0, 0.0};
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    Pair x;
    std::memcpy(&x, in + i, sizeof x);
    const Pair magnitude = x < 0.0 ? -x : x;
    peak = magnitude > peak ? magnitude : peak;  // a NaN never wins
  }
  double largest = std::max(peak[0], peak[1]);
  for (; i < count; ++i) largest = std::max(largest, std::abs(in[i]));
  return largest <= limit;
}

}  // namespace nimbo::eqengine
