# Cross toolchain: macOS 10.13 and later on x86-64, with zig's clang. Zig's own default minimum is its
# newest macOS; the wheel's tag (macosx_10_13_x86_64) promises 10.13.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_OSX_ARCHITECTURES x86_64)
set(CMAKE_OSX_DEPLOYMENT_TARGET 10.13)
set(ZIG_TARGET x86_64-macos.10.13)
include("${CMAKE_CURRENT_LIST_DIR}/zig.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/macos.cmake")
