// Block-wise randint(0, 36): the accepted draws of the rest of the current block of the Twister.
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::kernel {
namespace {

// 1 for the code of a draw that randint accepts: the pocket less 7, as a signed byte, below 30.
std::size_t accepted(std::uint8_t code) noexcept {
  return static_cast<std::int8_t>(code) < static_cast<int>(WHEEL_POCKETS - LOSING_POCKETS) ? 1 : 0;
}

}  // namespace

void Wheel::refill() noexcept {
  // The generator's index stays where the current pass began until the wheel settles.
  // Every spin of the last pass is used, and that pass ran to the end of the block: the words after its
  // last spin were all rejected, and randint takes them before it can accept another.
  if (next_ > 0) {
    random_.index = N;
  }
  count_ = 0;
  next_ = 0;
  // A pass with no accepted draw uses up its words the same way; go on with the next block.
  while (count_ == 0) {
    if (random_.index >= N) {
      twist(random_);
    }
    const int first = random_.index;
    // A local, so that neither pass has to allow for its stores landing in the generator or the count.
    std::uint8_t drawn[N];
    for (int i = first; i < N; ++i) {
      drawn[i] = static_cast<std::uint8_t>(getrandbits_6(random_.words[i]) - LOSING_POCKETS);
    }
    // Every draw is stored where the next accepted one goes, and the count moves on past the accepted ones.
    // Four draws a step, their places from the step's first: the count's own chain is then one sum a step.
    std::size_t count = 0;
    int i = first;
    for (; i + 4 <= N; i += 4) {
      const std::size_t kept0 = accepted(drawn[i]);
      const std::size_t kept1 = kept0 + accepted(drawn[i + 1]);
      const std::size_t kept2 = kept1 + accepted(drawn[i + 2]);
      codes_[count] = drawn[i];
      codes_[count + kept0] = drawn[i + 1];
      codes_[count + kept1] = drawn[i + 2];
      codes_[count + kept2] = drawn[i + 3];
      count += kept2 + accepted(drawn[i + 3]);
    }
    for (; i < N; ++i) {
      codes_[count] = drawn[i];
      count += accepted(drawn[i]);
    }
    count_ = count;
    if (count_ == 0) {
      random_.index = N;
    }
  }
}

void Wheel::settle() noexcept {
  // The pass began at the generator's index, over unchanged words: find the word of the last spin taken.
  std::size_t taken = 0;
  for (int i = random_.index; taken < next_; ++i) {
    if (getrandbits_6(random_.words[i]) < WHEEL_POCKETS) {
      ++taken;
    }
    if (taken == next_) {
      random_.index = i + 1;
    }
  }
}

}  // namespace vandrel::kernel
