// Python's round(x, 2) for floats, exactly: the nearest hundredth of x's exact binary value (ties to even),
// then the double nearest to that hundredth, as float.__round__ gets from its correctly rounded dtoa and
// strtod. No string round trip.
#pragma once

#include <cstdint>

namespace vandrel::kernel {

// Below this magnitude a double is not always a whole number of hundredths. From 2^50 up the spacing of
// doubles is at least 2^-2, so x = m * 2^e with e >= -2, 100 * x is an integer, and round(x, 2) == x.
inline constexpr double ALWAYS_HUNDREDTHS = 1125899906842624.0;  // 2^50

// The hundredths count k of round(x, 2) for a finite x with |x| < 2^50 (then |k| <= 100 * 2^50 < 2^57);
// false for NaN, infinities and larger magnitudes, where round(x, 2) is x itself.
bool round2_hundredths(double x, std::int64_t& k) noexcept;

// The double nearest to k / 100 (ties to even), for |k| < 2^57: what Python's strtod makes of "ke-2".
double from_hundredths(std::int64_t k) noexcept;

// round(x, 2). NaN and infinities come back unchanged, as do zeros with their sign and every |x| >= 2^50;
// a result of zero keeps the sign of x, as Python's does.
double round2(double x) noexcept;

}  // namespace vandrel::kernel
