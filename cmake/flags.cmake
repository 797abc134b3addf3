# Language standard, warnings and the flags that matter for exact floating point, for every target. Included
# once by whichever CMakeLists.txt is the top project: the whole build, or the kernel built on its own.
include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

option(WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

# The project root, whichever folder CMake was pointed at.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH VANDREL_ROOT)

include(CheckCXXCompilerFlag)
if(MSVC)
  # /fp:precise (without /fp:contract) does not fuse a*b+c; it is the default, named here on purpose.
  add_compile_options(/W4 /fp:precise)
  if(WARNINGS_AS_ERRORS)
    add_compile_options(/WX)
  endif()
else()
  # Python's float arithmetic is the reference: no fused multiply-add, no fast-math.
  add_compile_options(-ffp-contract=off -Wall -Wextra -Wpedantic -Wshadow)
  if(WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
  # Traceback entries name the C++ source relative to the project root.
  check_cxx_compiler_flag("-ffile-prefix-map=a=b" HAVE_FILE_PREFIX_MAP)
  if(HAVE_FILE_PREFIX_MAP)
    add_compile_options("-ffile-prefix-map=${VANDREL_ROOT}/=")
  endif()
endif()

# The kernel's variants (vandrel/kernel/variants.hpp): the baseline everywhere, and on x86-64 targets the
# AVX2 and AVX-512 builds beside it, chosen at run time. A build for several architectures at once
# (a universal macOS binary) carries the baseline alone.
set(VANDREL_KERNEL_VARIANTS baseline)
set(VANDREL_KERNEL_FLAGS_baseline "")
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" vandrel_processor)
list(LENGTH CMAKE_OSX_ARCHITECTURES vandrel_osx_architectures)
if(APPLE AND vandrel_osx_architectures EQUAL 1)
  string(TOLOWER "${CMAKE_OSX_ARCHITECTURES}" vandrel_processor)
endif()
if(vandrel_processor MATCHES "^(x86_64|amd64|x64)$" AND vandrel_osx_architectures LESS_EQUAL 1)
  list(APPEND VANDREL_KERNEL_VARIANTS avx2 avx512)
  if(MSVC)
    set(VANDREL_KERNEL_FLAGS_avx2 /arch:AVX2)
    set(VANDREL_KERNEL_FLAGS_avx512 /arch:AVX512)
  else()
    # What processor_features() checks for each, and nothing more.
    set(VANDREL_KERNEL_FLAGS_avx2 -mavx2 -mbmi -mbmi2)
    set(VANDREL_KERNEL_FLAGS_avx512 -mavx512f -mavx512bw -mavx512vl -mavx2 -mbmi -mbmi2)
  endif()
endif()
