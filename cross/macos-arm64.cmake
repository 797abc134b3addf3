# Cross toolchain: macOS 11 and later on arm64, with zig's clang. Zig's own default minimum is its newest
# macOS; the wheel's tag (macosx_11_0_arm64) promises 11.0.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(CMAKE_OSX_ARCHITECTURES arm64)
set(CMAKE_OSX_DEPLOYMENT_TARGET 11.0)
set(ZIG_TARGET aarch64-macos.11.0)
include("${CMAKE_CURRENT_LIST_DIR}/zig.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/macos.cmake")
