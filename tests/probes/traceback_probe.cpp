// A module whose one function fails through capi::FunctionTrace, so that tests/test_traceback_names.py can
// read the entry's file name however the compiler was told to spell this file's path.
#include <Python.h>

#include "capi/traceback.hpp"

namespace {

constexpr capi::FunctionTrace TRACE("traceback_probe.fail");

PyObject* traceback_probe_fail(PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_ValueError, "probe");
  return TRACE.fail();
}

PyMethodDef methods[] = {
    {"fail", traceback_probe_fail, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},  // sentinel
};

PyModuleDef_Slot slots[] = {
    {0, nullptr},  // sentinel
};

PyModuleDef def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "traceback_probe",
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = methods,
    .m_slots = slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_traceback_probe() { return PyModuleDef_Init(&def); }
