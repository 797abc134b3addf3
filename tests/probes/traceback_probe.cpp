// A module, on the modules' own frame, whose one function fails through capi::FunctionTrace, so that
// tests/test_traceback_names.py can read the entry's file name however the compiler was told to spell
// this file's path.
#include <Python.h>

#include "capi/module_frame.hpp"
#include "capi/traceback.hpp"

namespace {

constexpr capi::FunctionTrace TRACE("traceback_probe.fail");

PyObject* traceback_probe_fail(PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_ValueError, "probe");
  return TRACE.fail();
}

// Only read, but CPython's function objects keep non-const pointers into it.
PyMethodDef methods[] = {
    {"fail", traceback_probe_fail, METH_NOARGS, nullptr},
};

bool body(const capi::ModuleFrame& frame, PyObject* module) noexcept {
  return frame.init.ok(capi::add_functions(frame, module));
}

constexpr capi::ModuleFrame frame("traceback_probe", "init traceback_probe", methods, body);

}  // namespace

PyMODINIT_FUNC PyInit_traceback_probe() { return capi::FramedModule<frame>::init(); }
