// The processor's vector units, from cpuid and the system's register state from xgetbv, behind one wrapper
// for GCC, Clang and MSVC.
#include "vandrel/kernel/processor.hpp"

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define VANDREL_X86 1
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

namespace vandrel::kernel {
namespace {

#if defined(VANDREL_X86)

struct Registers {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

Registers cpuid(std::uint32_t leaf, std::uint32_t subleaf) noexcept {
  Registers r;
#if defined(_MSC_VER) && !defined(__clang__)
  int out[4] = {};
  __cpuidex(out, static_cast<int>(leaf), static_cast<int>(subleaf));
  r = {static_cast<std::uint32_t>(out[0]), static_cast<std::uint32_t>(out[1]),
       static_cast<std::uint32_t>(out[2]), static_cast<std::uint32_t>(out[3])};
#else
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

// XCR0: which register states the system saves on a switch. Read only once cpuid reports OSXSAVE.
std::uint64_t saved_states() noexcept {
#if defined(_MSC_VER) && !defined(__clang__)
  return _xgetbv(0);
#else
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // The instruction by its bytes: the assembler of every target knows them, the mnemonic needs -mxsave.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (static_cast<std::uint64_t>(high) << 32) | low;
#endif
}

constexpr bool bit(std::uint32_t word, int n) noexcept { return ((word >> n) & 1U) != 0; }

// Leaf 1, ECX; leaf 7, EBX. MSVC's /arch:AVX2 may use FMA, its /arch:AVX512 DQ and CD: they are asked
// for too, though every processor with the rest has them.
constexpr int FMA = 12;
constexpr int OSXSAVE = 27;
constexpr int AVX = 28;
constexpr int BMI1 = 3;
constexpr int AVX2 = 5;
constexpr int BMI2 = 8;
constexpr int AVX512F = 16;
constexpr int AVX512DQ = 17;
constexpr int AVX512CD = 28;
constexpr int AVX512BW = 30;
constexpr int AVX512VL = 31;
// XCR0: sse and ymm; opmask, the upper halves of zmm0-15 and zmm16-31.
constexpr std::uint64_t YMM_STATE = 0x6;
constexpr std::uint64_t ZMM_STATE = 0xe0;

#endif

}  // namespace

ProcessorFeatures processor_features() noexcept {
  ProcessorFeatures features;
#if defined(VANDREL_X86)
  if (cpuid(0, 0).eax < 7) {
    return features;
  }
  const Registers basic = cpuid(1, 0);
  if (!bit(basic.ecx, OSXSAVE) || !bit(basic.ecx, AVX) || !bit(basic.ecx, FMA)) {
    return features;
  }
  // macOS saves the zmm state only once a thread has used it, so there AVX-512 shows as absent: the
  // AVX2 variant runs, which is safe.
  const std::uint64_t states = saved_states();
  const Registers extended = cpuid(7, 0);
  features.avx2 = (states & YMM_STATE) == YMM_STATE && bit(extended.ebx, AVX2) && bit(extended.ebx, BMI1) &&
                  bit(extended.ebx, BMI2);
  features.avx512 = features.avx2 && (states & ZMM_STATE) == ZMM_STATE && bit(extended.ebx, AVX512F) &&
                    bit(extended.ebx, AVX512BW) && bit(extended.ebx, AVX512VL) &&
                    bit(extended.ebx, AVX512DQ) && bit(extended.ebx, AVX512CD);
#endif
  return features;
}

}  // namespace vandrel::kernel
