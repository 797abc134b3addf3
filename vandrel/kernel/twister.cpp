// The Twister's seeding from an int key; its twist is the variant's in use (variant_kernel.cpp).
#include "vandrel/kernel/twister.hpp"

#include <algorithm>

#include "vandrel/kernel/variant_ops.hpp"

namespace vandrel::kernel {
namespace {

// The 2002 initialisation of the Twister seeds from a 32-bit word and then mixes in a key of any length;
// random.seed(k) takes both steps, from the fixed word 19650218 (tests/test_vandrel_kernel.py checks the
// result against random.Random(k).getstate()).
constexpr std::uint32_t KEY_BASE_SEED = 19650218U;
constexpr std::uint32_t SEED_FACTOR = 1812433253U;
constexpr std::uint32_t KEY_FACTOR = 1664525U;
constexpr std::uint32_t FINAL_FACTOR = 1566083941U;

// Folds a word's top bits into its low ones before it is multiplied, in all three passes of the seeding.
constexpr std::uint32_t fold(std::uint32_t x) noexcept { return x ^ (x >> 30); }

void seed_from_word(TwisterState& state, std::uint32_t seed) noexcept {
  std::uint32_t* x = state.words;
  x[0] = seed;
  for (std::uint32_t i = 1; i < static_cast<std::uint32_t>(N); ++i) {
    x[i] = SEED_FACTOR * fold(x[i - 1]) + i;
  }
  state.index = N;
}

// The key passes walk words 1 to n - 1 round and round; each time the walk wraps, word 0 takes the value
// of word n - 1, so that word 1 is next mixed with the word just written before it.
std::size_t next_mixed(std::uint32_t* x, std::size_t i) noexcept {
  if (++i < static_cast<std::size_t>(N)) {
    return i;
  }
  x[0] = x[N - 1];
  return 1;
}

}  // namespace

void seed_from_key(TwisterState& state, const std::uint32_t key[], std::size_t length) noexcept {
  seed_from_word(state, KEY_BASE_SEED);
  std::uint32_t* x = state.words;
  std::size_t i = 1;
  // Enough steps for every key word to go in and every state word to be mixed at least once.
  const std::size_t key_steps = std::max(static_cast<std::size_t>(N), length);
  std::size_t j = 0;
  for (std::size_t step = 0; step < key_steps; ++step) {
    x[i] = (x[i] ^ (fold(x[i - 1]) * KEY_FACTOR)) + key[j] + static_cast<std::uint32_t>(j);
    i = next_mixed(x, i);
    j = j + 1 < length ? j + 1 : 0;
  }
  for (std::size_t step = 1; step < static_cast<std::size_t>(N); ++step) {
    x[i] = (x[i] ^ (fold(x[i - 1]) * FINAL_FACTOR)) - static_cast<std::uint32_t>(i);
    i = next_mixed(x, i);
  }
  // Of word 0 the recurrence reads only the top bit. Setting it keeps the 19937 bits of state away from
  // all zeros, the one state the recurrence never leaves, whatever the key.
  x[0] = UPPER_BIT;
}

void twist(TwisterState& state) noexcept { ops_in_use().twist(state); }

}  // namespace vandrel::kernel
