// What the processor and the operating system offer the kernel's variants: the one query of the machine.
#pragma once

namespace vandrel::kernel {

struct ProcessorFeatures {
  // AVX2 with FMA, BMI1 and BMI2, and the ymm registers' state saved by the system.
  bool avx2 = false;
  // AVX-512 F, CD, DQ, BW and VL beside the above, and the opmask and zmm registers' state saved by the system.
  bool avx512 = false;
};

// Asked of cpuid and xgetbv on x86; nothing elsewhere.
ProcessorFeatures processor_features() noexcept;

}  // namespace vandrel::kernel
