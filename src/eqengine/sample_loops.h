// The per-sample loops around the filters, written over short vectors so that
// they run several samples per instruction on any target (the compiler maps
// the vectors onto the processor's, or onto scalars where it has none).
#pragma once

#include <cstddef>

namespace nimbo::eqengine {

// Copies `count` samples from `in` to `clean` and to `wide`, with every
// non-finite sample (NaN, infinity) replaced by silence.
void CleanInput(const float* in, float* clean, double* wide, std::size_t count);

// Rounds `count` samples to float.
void ToFloat(const double* in, float* out, std::size_t count);

// True when no sample's magnitude exceeds `limit`. NaNs are left out of the
// comparison, as the limiter's peak measure leaves them out.
bool AllWithin(const double* in, std::size_t count, double limit);

}  // namespace nimbo::eqengine
