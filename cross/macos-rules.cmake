# Read after CMake's Darwin rules (see macos.cmake): modules are linked as dylibs.
set(CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS "-shared")
