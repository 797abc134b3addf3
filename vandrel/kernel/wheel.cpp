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
    std::uint8_t drawn[N];
    for (int i = first; i < N; ++i) {
      drawn[i] = static_cast<std::uint8_t>(getrandbits_6(random_.words[i]) - LOSING_POCKETS);
    }
    // Signed, the codes of the accepted 0 to 36 are -7 to 29; the rejected 37 to 63 become 30 to 56.
    std::size_t count = 0;
    for (int i = first; i < N; ++i) {
      codes_[count] = drawn[i];
      count += static_cast<std::int8_t>(drawn[i]) < WINNING_POCKETS ? 1 : 0;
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
