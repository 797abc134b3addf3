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
