# The part of every cross toolchain here that names zig's clang and its archiver. ZIG is the zig
# executable (PyPI's ziglang ships one); ZIG_TARGET, set by the toolchain file, is zig's target triple.
if(NOT ZIG)
  message(FATAL_ERROR "Set ZIG to the zig executable, as cross/build.py does (PyPI's ziglang ships one)")
endif()
# try_compile projects read this file again: hand them the same zig.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZIG)

set(CMAKE_CXX_COMPILER "${ZIG}" c++)
set(CMAKE_CXX_COMPILER_TARGET "${ZIG_TARGET}")

# CMake runs one program as the archiver and one as ranlib, so each gets a two-line wrapper.
foreach(tool ar ranlib)
  set(wrapper "${CMAKE_BINARY_DIR}/zig-${tool}")
  file(WRITE "${wrapper}" "#!/bin/sh\nexec \"${ZIG}\" ${tool} \"$@\"\n")
  file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  string(TOUPPER "${tool}" upper)
  set(CMAKE_${upper} "${wrapper}" CACHE FILEPATH "zig ${tool}" FORCE)
endforeach()

# Headers, libraries and programs of the target come from zig alone, never from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
