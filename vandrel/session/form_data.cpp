// The saved form data: reading the host's form file and picking the strategy's own setting from it.
#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "capi/with_block.hpp"
#include "vandrel/session/session_functions.hpp"

namespace vandrel {

using capi::Ref;

// def read_data_from_file(file_path):
//     if os.stat(file_path).st_size == 0:
//         return None
//     with open(file_path, "r") as file:
//         data = json.load(file)
//     return data
PyObject* read_data_from_file(PyObject* module, PyObject* file_path) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.read_data_from_file"};
  Ref os = capi::lookup_name(module, "os");
  int empty = 0;
  if (!trace.set(empty, capi::compare(capi::getattr(capi::call_attr(os, "stat", file_path), "st_size"),
                                      capi::integer(0), Py_EQ))) {
    return nullptr;
  }
  if (empty == 1) {
    Py_RETURN_NONE;
  }
  bool parse_failed = false;
  Ref data = capi::with_open_file(module, file_path, "r", "data", [&](PyObject* file) {
    Ref parsed;
    parse_failed = !trace.set(parsed, capi::call_attr(capi::lookup_name(module, "json"), "load", file));
    return parsed;
  });
  if (!data) {
    // A parse error reported itself at its own statement; opening or leaving the file is reported here.
    return parse_failed ? nullptr : trace.fail();
  }
  return data.release();
}

// def process_data(data):
//     return data.get("option_menu_DS_vandrel")
PyObject* process_data(PyObject*, PyObject* data) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.process_data"};
  return trace.check(capi::call_attr(data, "get", capi::text("option_menu_DS_vandrel"))).release();
}

}  // namespace vandrel
