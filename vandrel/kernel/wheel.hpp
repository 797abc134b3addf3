// The simulated wheel: random.randint(0, 36) on the exact random.Random, drawn a block at a time.
//
// random.py draws randint(0, 36) as randrange(0, 37) -> _randbelow_with_getrandbits(37): k =
// (37).bit_length() = 6 bits, getrandbits(6) = next_word() >> 26, drawn again while it is 37 to 63.
// Here a refill tempers the rest of the current block of 624 words in one pass (a loop the compiler
// vectorises) into one code per word, rejected draws included; the state words are left as they are. A
// word's code is its draw times 4 plus its kind: WON, LOST (the open numbers 0 to 6) or REJECTED (drawn
// again). The session's loop reads the kinds of four words at once, so it needs no pass that drops the
// rejected ones. When the wheel is dropped, the generator's index is the one random.getstate() would show
// after the last word taken.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/kernel/twister.hpp"

namespace vandrel::kernel {

inline constexpr std::uint32_t WHEEL_POCKETS = 37;
inline constexpr int RANDBELOW_BITS = 6;
// range(7, 37): the session covers 7 to 36 and leaves 0 to 6 open.
inline constexpr std::uint32_t LOSING_POCKETS = 7;
inline constexpr std::uint32_t WINNING_POCKETS = WHEEL_POCKETS - LOSING_POCKETS;

// `result in range(7, 37)` for a pocket of randint(0, 36).
constexpr bool wins(std::uint32_t pocket) noexcept { return pocket >= LOSING_POCKETS; }

// The top 6 bits of temper(word). Tempering's last step, y ^ (y >> 18), leaves the top 14 bits as they
// are, so it is not taken.
inline std::uint32_t getrandbits_6(std::uint32_t word) noexcept {
  std::uint32_t y = word;
  y ^= y >> TEMPER_U;
  y ^= (y << TEMPER_S) & TEMPER_B;
  y ^= (y << TEMPER_T) & TEMPER_C;
  return y >> (32 - RANDBELOW_BITS);
}

// What a word's draw does to a round, in the low two bits of its code.
enum Kind : std::uint8_t { WON = 0, LOST = 1, REJECTED = 2 };
inline constexpr int KIND_BITS = 2;

// The code of a draw of getrandbits(6), branch-free so that the tempering loop stays vectorised: the draws
// 7 to 63 plus 57 reach 64, the draws 37 to 63 plus 27 do.
constexpr std::uint8_t code_of(std::uint32_t draw) noexcept {
  constexpr std::uint32_t DRAWS = 1U << RANDBELOW_BITS;
  const std::uint32_t lost = ((draw + (DRAWS - LOSING_POCKETS)) >> RANDBELOW_BITS) ^ 1U;
  const std::uint32_t rejected = (draw + (DRAWS - WHEEL_POCKETS)) >> RANDBELOW_BITS;
  return static_cast<std::uint8_t>((draw << KIND_BITS) | (rejected * REJECTED) | (lost * LOST));
}

// The codes agree with wins() and with randint's rejection for every draw.
constexpr bool codes_follow_the_pockets() noexcept {
  for (std::uint32_t draw = 0; draw < (1U << RANDBELOW_BITS); ++draw) {
    const unsigned kind = code_of(draw) & ((1U << KIND_BITS) - 1);
    const unsigned want = draw >= WHEEL_POCKETS ? REJECTED : wins(draw) ? WON : LOST;
    if (kind != want || code_of(draw) >> KIND_BITS != draw) {
      return false;
    }
  }
  return true;
}
static_assert(codes_follow_the_pockets(), "a code's kind is what its draw does to a round");

class Wheel {
 public:
  explicit Wheel(TwisterState& random) noexcept
      : random_(random), next_(static_cast<std::size_t>(random.index)), end_(next_) {}
  Wheel(const Wheel&) = delete;
  Wheel& operator=(const Wheel&) = delete;
  ~Wheel() { random_.index = static_cast<int>(next_); }

  // The codes of the next words, at least one, in the order the generator hands them out. A caller that
  // reads them in place reports with take() how many it used. The READ_PAST bytes after the last can be
  // read too, so that a caller may read a few codes as one word; what they hold is of no use.
  static constexpr std::size_t READ_PAST = 7;
  const std::uint8_t* ready(std::size_t& count) noexcept {
    if (next_ == end_) {
      refill();
    }
    count = end_ - next_;
    return codes_ + next_;
  }
  void take(std::size_t count) noexcept { next_ += count; }

 private:
  // Tempers the words from the next one to the end of the block, after twisting in a new block if that
  // one is spent. Asked for only when a word is about to be taken, as random twists only then.
  void refill() noexcept;

  TwisterState& random_;
  // A code for every word of the block, at the word's own place.
  std::uint8_t codes_[N + READ_PAST] = {};
  // The next word to take and the end of the tempered ones. Not int, so that the generator's int fields
  // cannot alias them in the caller's loop.
  std::size_t next_;
  std::size_t end_;
};

}  // namespace vandrel::kernel
