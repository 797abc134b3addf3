# Cross toolchain: 64-bit Windows on x86-64 (win_amd64), with zig's clang, the mingw-w64 headers and the
# UCRT (the api-ms-win-crt-* C runtime of the official CPython for Windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZIG_TARGET x86_64-windows-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/zig.cmake")
