// The entries each variant of the kernel compiles, and the table of the one in use (variants.hpp).
#pragma once

#include <cstdint>

#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/twister.hpp"

namespace vandrel::kernel {

struct VariantOps {
  // twist(): the next block of words.
  void (*twist)(TwisterState& random) noexcept;
  // The wheel's codes of words[first] to words[N - 1], at their own places.
  void (*code_words)(const std::uint32_t* words, int first, std::uint8_t* codes) noexcept;
  // play_sessions().
  bool (*play_sessions)(const PlayablePlan& played, TwisterState& random, std::int64_t sessions,
                        std::int64_t round_budget, Progress& progress) noexcept;
  // draw_limit() of the kernel tool's bench.
  std::int64_t (*draw_limit)(TwisterState& random, std::int64_t count, std::uint64_t& checksum) noexcept;
};

// One table per variant compiled in, each in its variant's namespace.
namespace baseline {
extern const VariantOps OPS;
}
namespace avx2 {
extern const VariantOps OPS;
}
namespace avx512 {
extern const VariantOps OPS;
}

const VariantOps& ops_in_use() noexcept;

// The portable limit of the draws in the variant in use: a block generator that does nothing but twist,
// temper in a pass of its own, take the top 6 bits and drop 37 to 63, keeping the accepted draws in order
// as a wheel must. Returns the number of accepted draws, at least `count`; `checksum` keeps them alive.
inline std::int64_t draw_limit(TwisterState& random, std::int64_t count, std::uint64_t& checksum) noexcept {
  return ops_in_use().draw_limit(random, count, checksum);
}

}  // namespace vandrel::kernel
