// The kernel's builds for the processor's vector units in one binary, and the one the kernel uses.
//
// The refill, the twist and the session loop are compiled once per variant (variant_kernel.cpp, CMake
// gives each its flags and namespace); every variant gives the same bits. One is chosen before the kernel
// is first used, from what the processor reports, or as the environment variable VANDREL_KERNEL forces.
#pragma once

#include <string_view>

namespace vandrel::kernel {

enum class Variant { baseline, avx2, avx512 };

inline constexpr Variant VARIANTS[] = {Variant::baseline, Variant::avx2, Variant::avx512};

// The name VANDREL_KERNEL takes for it.
const char* variant_name(Variant variant) noexcept;

// Compiled into this binary: the baseline always, the others on x86-64 targets.
bool built_in(Variant variant) noexcept;

// Built in, and the processor and the system can run it.
bool runs_here(Variant variant) noexcept;

enum class Choice {
  chosen,
  unknown_name,
  not_built,
  not_supported,
};

// Chooses the variant the kernel uses from now on: the one `forced` names (VANDREL_KERNEL's value), else,
// when it is empty, the widest that runs here. Anything but `chosen` leaves the choice as it was and names
// the variant in `variant` when the name was known.
Choice choose_variant(std::string_view forced, Variant& variant) noexcept;

// The variant the kernel uses: the baseline until another is chosen.
Variant variant_in_use() noexcept;

}  // namespace vandrel::kernel
