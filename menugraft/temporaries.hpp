// The rewrite's temporary files: their names, and the removal of those a killed rewrite left behind.
#pragma once

#include <Python.h>

namespace menugraft {

inline constexpr const char* TEMP_PREFIX = ".menugraft.";
inline constexpr const char* TEMP_SUFFIX = ".tmp";

// The clean-up before a new temporary file is made in `folder`; `fcntl` is flock_module()'s result.
// False with the exception set.
bool remove_stale_temporaries(PyObject* os, PyObject* fcntl, PyObject* folder) noexcept;

}  // namespace menugraft
