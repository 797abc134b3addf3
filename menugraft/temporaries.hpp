// The rewrite's temporary files: their names, their making, and the removal of those a killed rewrite left.
#pragma once

#include <Python.h>

#include "capi/ref.hpp"

namespace menugraft {

// obj.name where obj has it. Empty where it has not (AttributeError, cleared) and where the lookup failed
// otherwise, with that exception set: tell them apart by PyErr_Occurred().
inline capi::Ref attribute_if_any(PyObject* obj, const char* name) noexcept {
  capi::Ref value = capi::Ref::steal(PyObject_GetAttrString(obj, name));
  if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
  }
  return value;
}

// ".menugraft.<pid>-<start>.<8 letters>.tmp": the writer's process mark (lock/process_mark.hpp), then
// mkstemp's own random part.
inline constexpr const char* TEMP_PREFIX = ".menugraft.";
inline constexpr const char* TEMP_SUFFIX = ".tmp";

// What became of the attempt to make a temporary file.
enum class TempFile {
  made,            // fd and temp are set
  folder_refuses,  // the folder takes no new file (PermissionError, cleared)
  failed,          // the exception is set
};

// A new temporary file in `folder`, mode 0600, named after this process.
TempFile make_temp(PyObject* folder, capi::Ref& fd, capi::Ref& temp) noexcept;

// Removes from `folder` the temporary files of rewrites whose process has ended: exactly the names
// make_temp() gives, regular files of this process's user with the mode they are made with. It takes no
// lock, so it works where no lock can be had. False with the exception set.
bool remove_stale_temporaries(PyObject* os, PyObject* folder) noexcept;

}  // namespace menugraft
