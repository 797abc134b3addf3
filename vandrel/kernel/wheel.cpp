// Block-wise randint(0, 36): a code for every word of the rest of the current block of the Twister.
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::kernel {

void Wheel::refill() noexcept {
  if (next_ >= static_cast<std::size_t>(N)) {
    twist(random_);
    next_ = 0;
  }
  // The first place as a local: the loop's byte stores may land anywhere as far as the compiler knows.
  const int first = static_cast<int>(next_);
  for (int i = first; i < N; ++i) {
    codes_[i] = code_of(getrandbits_6(random_.words[i]));
  }
  end_ = static_cast<std::size_t>(N);
}

}  // namespace vandrel::kernel
