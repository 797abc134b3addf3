// Block-wise randint(0, 36): a code for every word of the rest of the current block of the Twister.
#include "vandrel/kernel/wheel.hpp"

#include "vandrel/kernel/variant_ops.hpp"

namespace vandrel::kernel {

void Wheel::refill() noexcept {
  if (next_ >= static_cast<std::size_t>(N)) {
    twist(random_);
    next_ = 0;
  }
  // The codes by the variant in use, which vectorises the pass for its unit.
  ops_in_use().code_words(random_.words, static_cast<int>(next_), codes_);
  end_ = static_cast<std::size_t>(N);
}

}  // namespace vandrel::kernel
