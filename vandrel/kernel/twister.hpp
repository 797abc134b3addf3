// The 32-bit Mersenne Twister that Python's `random` draws from: its state, the twist and the tempering.
//
// Reference: M. Matsumoto and T. Nishimura, "Mersenne Twister: a 623-dimensionally equidistributed uniform
// pseudo-random number generator", ACM TOMACS 8(1), 1998, pp. 3-30. The constants below carry the paper's
// symbols (n, m, a and the tempering's u, s, b, t, c, l) so the code reads beside it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel::kernel {

// Words of state (n) and the offset of the word each new word folds in (m).
inline constexpr int N = 624;
inline constexpr int M = 397;
// The last row of the twist matrix A.
inline constexpr std::uint32_t A = 0x9908b0dfU;
// r = 31: a new word takes the top bit of one old word and the low 31 bits of the next.
inline constexpr std::uint32_t UPPER_BIT = 0x80000000U;
inline constexpr std::uint32_t LOWER_BITS = 0x7fffffffU;

inline constexpr int TEMPER_U = 11;
inline constexpr int TEMPER_S = 7;
inline constexpr std::uint32_t TEMPER_B = 0x9d2c5680U;
inline constexpr int TEMPER_T = 15;
inline constexpr std::uint32_t TEMPER_C = 0xefc60000U;
inline constexpr int TEMPER_L = 18;

// What random.getstate()[1] holds, in its order: the n words, then the index of the next word to hand out
// (0 to n; at n the block is spent).
struct TwisterState {
  std::uint32_t words[N];
  int index;
};

// random.seed(k) for an int k: `key` is abs(k) in 32-bit words, least significant first (at least one word,
// 0 for k = 0). Leaves the index at n, as getstate() shows right after seeding.
void seed_from_key(TwisterState& state, const std::uint32_t key[], std::size_t length) noexcept;

// Replaces all n words by the next n of the recurrence and restarts the index; out of line, as it runs
// once per n draws.
void twist(TwisterState& state) noexcept;

// The output transform the paper applies to each state word; kept apart from next_word() so that the wheel
// can temper a block of words in one pass.
inline std::uint32_t temper(std::uint32_t y) noexcept {
  y ^= y >> TEMPER_U;
  y ^= (y << TEMPER_S) & TEMPER_B;
  y ^= (y << TEMPER_T) & TEMPER_C;
  y ^= y >> TEMPER_L;
  return y;
}

// getrandbits(32): the next word of the block, tempered, after twisting in a new block if this one is spent.
inline std::uint32_t next_word(TwisterState& state) noexcept {
  if (state.index >= N) {
    twist(state);
  }
  return temper(state.words[state.index++]);
}

}  // namespace vandrel::kernel
