// Reading a text file whole, through the `open` the module's namespace sees.
#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {

capi::Ref read_lines(PyObject* module, PyObject* file_path) noexcept {
  return capi::with_open_file(module, file_path, "r", "lines",
                              [](PyObject* file) { return capi::call_attr(file, "readlines"); });
}

capi::Ref read_text(PyObject* module, PyObject* file_path) noexcept {
  return capi::with_open_file(module, file_path, "r", "content",
                              [](PyObject* file) { return capi::call_attr(file, "read"); });
}

}  // namespace menugraft
