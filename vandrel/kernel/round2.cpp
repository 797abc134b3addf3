// Exact round(x, 2) on the binary value of a double: integer arithmetic on its significand.
#include "vandrel/kernel/round2.hpp"

#include <bit>
#include <cmath>

namespace vandrel::kernel {
namespace {

constexpr int SIGNIFICAND_BITS = 52;
constexpr std::uint64_t FRACTION_MASK = (std::uint64_t{1} << SIGNIFICAND_BITS) - 1;
constexpr int EXPONENT_BIAS = 1075;  // x = m * 2^(biased - 1075) for a normal x with its hidden bit in m
constexpr std::uint64_t EXACT_INTEGERS = std::uint64_t{1} << 53;  // every integer up to here is a double

// The nearest integer to n / 2^s, ties to even, for s >= 1.
std::uint64_t shift_round_even(std::uint64_t n, int s) noexcept {
  const std::uint64_t q = n >> s;
  const std::uint64_t rest = n & ((std::uint64_t{1} << s) - 1);
  const std::uint64_t half = std::uint64_t{1} << (s - 1);
  return (rest > half || (rest == half && (q & 1) != 0)) ? q + 1 : q;
}

// The double nearest to k / 100 for 2^53 < k < 2^57, where k itself is no longer a double: the quotient is
// formed in units of 2^-6 (k * 64 < 2^63) and rounded to the spacing of doubles at its magnitude.
double large_from_hundredths(std::uint64_t k) noexcept {
  constexpr int UNIT_BITS = 6;
  const std::uint64_t scaled = k << UNIT_BITS;
  const std::uint64_t q = scaled / 100;
  const std::uint64_t rem = scaled % 100;
  // k > 2^53 puts k / 100 above 2^46, so q has at least 53 bits and j >= 0.
  const int j = static_cast<int>(std::bit_width(q)) - 53;
  std::uint64_t t = q >> j;
  // What is left below the last kept bit, in hundredths of a unit of 2^-6: (q mod 2^j) + rem / 100.
  const std::uint64_t rest = (q & ((std::uint64_t{1} << j) - 1)) * 100 + rem;
  const std::uint64_t half = std::uint64_t{50} << j;
  if (rest > half || (rest == half && (t & 1) != 0)) {
    ++t;
  }
  return std::ldexp(static_cast<double>(t), j - UNIT_BITS);
}

}  // namespace

bool round2_hundredths(double x, std::int64_t& k) noexcept {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool negative = (bits >> 63) != 0;
  const int biased = static_cast<int>((bits >> SIGNIFICAND_BITS) & 0x7ff);
  const std::uint64_t fraction = bits & FRACTION_MASK;
  if (biased == 0x7ff || std::fabs(x) >= ALWAYS_HUNDREDTHS) {
    return false;
  }
  // x = m * 2^-s exactly; |x| < 2^50 gives s >= 3.
  const std::uint64_t m = biased == 0 ? fraction : (fraction | (std::uint64_t{1} << SIGNIFICAND_BITS));
  const int s = biased == 0 ? 1074 : EXPONENT_BIAS - biased;
  // m < 2^53 and 100 < 2^7, so 100 * m < 2^60; from s = 61 on, 100 * x < 1/2 rounds to zero hundredths.
  const std::uint64_t scaled = m * 100;
  const std::uint64_t magnitude = s >= 61 ? 0 : shift_round_even(scaled, s);
  k = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

double from_hundredths(std::int64_t k) noexcept {
  const std::uint64_t magnitude = k < 0 ? 0 - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
  // Both operands exact, so the IEEE quotient is the correctly rounded k / 100.
  const double value =
      magnitude <= EXACT_INTEGERS ? static_cast<double>(magnitude) / 100.0 : large_from_hundredths(magnitude);
  return k < 0 ? -value : value;
}

double round2(double x) noexcept {
  std::int64_t k;
  if (x == 0.0 || !round2_hundredths(x, k)) {
    return x;
  }
  // A result of zero hundredths keeps the sign of x: Python prints it as "-0e-2" and reads back -0.0.
  return k == 0 ? std::copysign(0.0, x) : from_hundredths(k);
}

}  // namespace vandrel::kernel
