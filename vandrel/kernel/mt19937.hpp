// The Mersenne Twister behind Python's `random`, mirrored from CPython's Modules/_randommodule.c.
//
// Changes from the C original: the state struct carries only what random.getstate() exposes (624 words and
// the index), the names sit in a namespace, the tempering is its own function (wheel.hpp tempers a block at
// a time), the refill of the state is split out of genrand_uint32, and mag01 is a mask, not a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel::kernel {

// Period parameters, as in CPython.
inline constexpr int N = 624;
inline constexpr int M = 397;
inline constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;    // constant vector a
inline constexpr std::uint32_t UPPER_MASK = 0x80000000U;  // most significant w-r bits
inline constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;  // least significant r bits

// random.getstate()[1]: the 624 state words, then the index of the next word to temper (0 to 624).
struct RandomObject {
  std::uint32_t state[N];
  int index;
};

void init_genrand(RandomObject& self, std::uint32_t s) noexcept;
void init_by_array(RandomObject& self, const std::uint32_t init_key[], std::size_t key_length) noexcept;

// Regenerates all N words once the index has run off the end; out of line, it runs once per 624 draws.
void next_state(RandomObject& self) noexcept;

// The tempering of one state word, as genrand_uint32 applies it.
inline std::uint32_t temper(std::uint32_t y) noexcept {
  y ^= (y >> 11);
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= (y >> 18);
  return y;
}

// A random number on [0, 0xffffffff].
inline std::uint32_t genrand_uint32(RandomObject& self) noexcept {
  if (self.index >= N) {
    next_state(self);
  }
  return temper(self.state[self.index++]);
}

}  // namespace vandrel::kernel
