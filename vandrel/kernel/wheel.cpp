// Block-wise randint(0, 36): the accepted draws of the rest of the current block of the Twister.
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::kernel {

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
    // Locals, so that neither pass has to allow for its stores landing in the generator or the count.
    // The first pass also notes which draws randint accepts, as 1 or 0, so that the second adds the note in
    // place of a comparison of its own.
    std::uint8_t drawn[N];
    std::uint8_t accepted[N];
    for (int i = first; i < N; ++i) {
      const std::uint32_t bits = getrandbits_6(random_.words[i]);
      drawn[i] = static_cast<std::uint8_t>(bits - LOSING_POCKETS);
      accepted[i] = bits < WHEEL_POCKETS ? 1 : 0;
    }
    // Four draws a step: the loop's own count and test are then a small part of the work.
    std::size_t count = 0;
    int i = first;
    for (; i + 4 <= N; i += 4) {
      codes_[count] = drawn[i];
      count += accepted[i];
      codes_[count] = drawn[i + 1];
      count += accepted[i + 1];
      codes_[count] = drawn[i + 2];
      count += accepted[i + 2];
      codes_[count] = drawn[i + 3];
      count += accepted[i + 3];
    }
    for (; i < N; ++i) {
      codes_[count] = drawn[i];
      count += accepted[i];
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
