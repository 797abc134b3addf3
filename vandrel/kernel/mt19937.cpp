// The Mersenne Twister's seeding and state regeneration, as CPython's Modules/_randommodule.c has them.
#include "vandrel/kernel/mt19937.hpp"

namespace vandrel::kernel {

// Initializes mt[N] with a seed.
void init_genrand(RandomObject& self, std::uint32_t s) noexcept {
  std::uint32_t* mt = self.state;
  mt[0] = s;
  int mti;
  for (mti = 1; mti < N; mti++) {
    mt[mti] = (1812433253U * (mt[mti - 1] ^ (mt[mti - 1] >> 30)) + static_cast<std::uint32_t>(mti));
  }
  self.index = mti;
}

// Initialize by an array; random.seed(n) passes the 32-bit words of abs(n), least significant first.
void init_by_array(RandomObject& self, const std::uint32_t init_key[], std::size_t key_length) noexcept {
  std::uint32_t* mt = self.state;
  init_genrand(self, 19650218U);
  std::size_t i = 1;
  std::size_t j = 0;
  std::size_t k = (static_cast<std::size_t>(N) > key_length ? static_cast<std::size_t>(N) : key_length);
  for (; k; k--) {
    // non linear
    mt[i] =
        (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1664525U)) + init_key[j] + static_cast<std::uint32_t>(j);
    i++;
    j++;
    if (i >= static_cast<std::size_t>(N)) {
      mt[0] = mt[N - 1];
      i = 1;
    }
    if (j >= key_length) {
      j = 0;
    }
  }
  for (k = N - 1; k; k--) {
    // non linear
    mt[i] = (mt[i] ^ ((mt[i - 1] ^ (mt[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
    i++;
    if (i >= static_cast<std::size_t>(N)) {
      mt[0] = mt[N - 1];
      i = 1;
    }
  }
  // MSB is 1; assuring non-zero initial array
  mt[0] = 0x80000000U;
}

// mag01[x] = x * MATRIX_A  for x=0,1; as a mask instead of CPython's table, so the loops vectorize.
namespace {
inline std::uint32_t mag01(std::uint32_t x) noexcept { return (0U - x) & MATRIX_A; }
}  // namespace

// Generate N words at one time.
void next_state(RandomObject& self) noexcept {
  std::uint32_t* mt = self.state;
  std::uint32_t y;
  int kk;
  for (kk = 0; kk < N - M; kk++) {
    y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
    mt[kk] = mt[kk + M] ^ (y >> 1) ^ mag01(y & 0x1U);
  }
  for (; kk < N - 1; kk++) {
    y = (mt[kk] & UPPER_MASK) | (mt[kk + 1] & LOWER_MASK);
    mt[kk] = mt[kk + (M - N)] ^ (y >> 1) ^ mag01(y & 0x1U);
  }
  y = (mt[N - 1] & UPPER_MASK) | (mt[0] & LOWER_MASK);
  mt[N - 1] = mt[M - 1] ^ (y >> 1) ^ mag01(y & 0x1U);
  self.index = 0;
}

}  // namespace vandrel::kernel
