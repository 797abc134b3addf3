# The macOS part of the cross toolchains: link rules that zig's linker follows.
# CMake's Darwin rules link modules with -bundle, which zig's linker writes as a file of zeros; a dylib
# made with -shared loads through dlopen just as well. The override is read after CMake's own rules.
set(CMAKE_USER_MAKE_RULES_OVERRIDE_CXX "${CMAKE_CURRENT_LIST_DIR}/macos-rules.cmake")
