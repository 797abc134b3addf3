// Which variants of the kernel this binary carries and the processor runs, and the choice among them.
#include "vandrel/kernel/variants.hpp"

#include "vandrel/kernel/processor.hpp"
#include "vandrel/kernel/variant_ops.hpp"

namespace vandrel::kernel {
namespace {

// CMake defines VANDREL_KERNEL_WIDE_VARIANTS where it compiled the AVX2 and AVX-512 variants (x86-64).
#if defined(VANDREL_KERNEL_WIDE_VARIANTS)
constexpr bool WIDE_VARIANTS = true;
#else
constexpr bool WIDE_VARIANTS = false;
#endif

const VariantOps* table_of(Variant variant) noexcept {
#if defined(VANDREL_KERNEL_WIDE_VARIANTS)
  switch (variant) {
    case Variant::avx2:
      return &avx2::OPS;
    case Variant::avx512:
      return &avx512::OPS;
    case Variant::baseline:
      break;
  }
#else
  static_cast<void>(variant);
#endif
  return &baseline::OPS;
}

// The one process-wide choice of the kernel: set once, at the module's import or the tool's start, before
// any run; every call of the kernel reads it.
struct InUse {
  Variant variant = Variant::baseline;
  const VariantOps* ops = &baseline::OPS;
};
constinit InUse in_use;

}  // namespace

const char* variant_name(Variant variant) noexcept {
  switch (variant) {
    case Variant::avx2:
      return "avx2";
    case Variant::avx512:
      return "avx512";
    case Variant::baseline:
      break;
  }
  return "baseline";
}

bool built_in(Variant variant) noexcept { return variant == Variant::baseline || WIDE_VARIANTS; }

bool runs_here(Variant variant) noexcept {
  if (!built_in(variant)) {
    return false;
  }
  const ProcessorFeatures features = processor_features();
  switch (variant) {
    case Variant::avx2:
      return features.avx2;
    case Variant::avx512:
      return features.avx512;
    case Variant::baseline:
      break;
  }
  return true;
}

Choice choose_variant(std::string_view forced, Variant& variant) noexcept {
  if (forced.empty()) {
    variant = Variant::baseline;
    for (const Variant candidate : VARIANTS) {
      variant = runs_here(candidate) ? candidate : variant;
    }
  } else {
    bool known = false;
    for (const Variant candidate : VARIANTS) {
      if (forced == variant_name(candidate)) {
        variant = candidate;
        known = true;
      }
    }
    if (!known) {
      return Choice::unknown_name;
    }
    if (!built_in(variant)) {
      return Choice::not_built;
    }
    if (!runs_here(variant)) {
      return Choice::not_supported;
    }
  }
  in_use = {variant, table_of(variant)};
  return Choice::chosen;
}

Variant variant_in_use() noexcept { return in_use.variant; }

const VariantOps& ops_in_use() noexcept { return *in_use.ops; }

}  // namespace vandrel::kernel
