// The simulated wheel: random.randint(0, 36) on the exact random.Random, drawn a block at a time.
//
// random.py draws randint(0, 36) as randrange(0, 37) -> _randbelow_with_getrandbits(37): k =
// (37).bit_length() = 6 bits, getrandbits(6) = next_word() >> 26, drawn again while it is 37 to 63.
// Here a refill takes the rest of the current block of 624 words in two passes: one tempers every word
// (a loop the compiler vectorises), the other keeps the accepted draws in order without a branch per word.
// The state words are left as they are. When the wheel is dropped, the generator's index is the one
// random.getstate() would show after the last spin.
//
// A draw is kept as its code, the pocket less 7 modulo 256: as a signed byte, -7 to -1 for the open
// numbers 0 to 6 (a lost round) and 0 to 29 for the covered 7 to 36, above that for a rejected draw. The
// session's loop takes a loss as the code's sign, with no comparison of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/kernel/twister.hpp"

namespace vandrel::kernel {

inline constexpr std::uint32_t WHEEL_POCKETS = 37;
inline constexpr int RANDBELOW_BITS = 6;
// range(7, 37): the session covers 7 to 36 and leaves 0 to 6 open.
inline constexpr std::uint32_t LOSING_POCKETS = 7;

// The top 6 bits of temper(word). Tempering's last step, y ^ (y >> 18), leaves the top 14 bits as they
// are, so it is not taken.
inline std::uint32_t getrandbits_6(std::uint32_t word) noexcept {
  std::uint32_t y = word;
  y ^= y >> TEMPER_U;
  y ^= (y << TEMPER_S) & TEMPER_B;
  y ^= (y << TEMPER_T) & TEMPER_C;
  return y >> (32 - RANDBELOW_BITS);
}

class Wheel {
 public:
  explicit Wheel(TwisterState& random) noexcept : random_(random) {}
  Wheel(const Wheel&) = delete;
  Wheel& operator=(const Wheel&) = delete;
  ~Wheel() { settle(); }

  std::uint32_t spin() noexcept {
    if (next_ == count_) {
      refill();
    }
    return static_cast<std::uint8_t>(codes_[next_++] + LOSING_POCKETS);
  }

  // The codes of the next spins, at least one, in the order spin() would return their pockets. A caller
  // that reads them in place reports with take() how many it used. The READ_PAST bytes after the last can
  // be read too, so that a caller may read a few codes as one word; what they hold is of no use.
  static constexpr std::size_t READ_PAST = 7;
  const std::uint8_t* ready(std::size_t& count) noexcept {
    if (next_ == count_) {
      refill();
    }
    count = count_ - next_;
    return codes_ + next_;
  }
  void take(std::size_t count) noexcept { next_ += count; }

 private:
  void refill() noexcept;
  // Moves the generator's index from the start of the current pass to just after the last spin taken.
  void settle() noexcept;

  TwisterState& random_;
  std::uint8_t codes_[N + READ_PAST] = {};
  // Not int, so that the generator's int fields cannot alias them in the caller's loop.
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace vandrel::kernel
