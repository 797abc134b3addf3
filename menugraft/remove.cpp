// Marked block removal: delete_blocks_from_html_file and delete_blocks_from_js_file.
//
// In Python terms, for a page ("<div" and "</div>"; a script counts "{" and "}"):
//
//     def delete_blocks_from_html_file(file_path, start_markers):
//         with open(file_path, "r") as file:
//             lines = file.readlines()
//         new_lines = []
//         in_block = False
//         open_tags = 0
//         for line in lines:
//             if any(marker in line for marker in start_markers):
//                 in_block = True
//                 open_tags = 0
//             if in_block:
//                 open_tags += line.count("<div") - line.count("</div>")
//                 if open_tags <= 0:
//                     in_block = False
//                 continue
//             new_lines.append(line)
//         <replace the file's content with new_lines: text_file.hpp>
//
// Nothing is caught: every error reaches the caller, and the file is rewritten only after the whole scan.
#include <Python.h>

#include <array>
#include <source_location>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "menugraft/functions.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr std::array<const char*, 2> PARAMETERS = {"file_path", "start_markers"};

// The tokens whose balance decides where a block ends.
struct Tokens {
  const char* opening;
  const char* closing;
};
constexpr Tokens HTML_TOKENS{"<div", "</div>"};
constexpr Tokens JS_TOKENS{"{", "}"};

// any(marker in line for marker in start_markers): 1, 0, or -1 with the exception set.
// The markers are walked afresh for every line, stopping at the first that occurs.
int holds_marker(PyObject* line, PyObject* start_markers) noexcept {
  Ref iterator = Ref::steal(PyObject_GetIter(start_markers));
  if (!iterator) {
    return -1;
  }
  while (Ref marker = Ref::steal(PyIter_Next(iterator.get()))) {
    const int found = PySequence_Contains(line, marker.get());
    if (found != 0) {
      return found;
    }
  }
  return PyErr_Occurred() ? -1 : 0;
}

// balance + (line.count(opening) - line.count(closing)), in Python's arithmetic: a line that is not a
// plain str may answer with any number, and a C integer would overflow where Python's keeps counting.
Ref add_line_balance(PyObject* balance, PyObject* line, const Tokens& tokens) noexcept {
  Ref opened = capi::call_attr(line, "count", capi::text(tokens.opening));
  if (!opened) {
    return opened;
  }
  Ref closed = capi::call_attr(line, "count", capi::text(tokens.closing));
  if (!closed) {
    return closed;
  }
  return capi::inplace_add(balance, capi::subtract(opened, closed));
}

PyObject* delete_blocks(PyObject* module, const capi::FunctionTrace& trace, std::source_location definition,
                        const char* name, const Tokens& tokens, PyObject* args, PyObject* kwargs) noexcept {
  std::array<PyObject*, 2> a{};
  if (!capi::bind_arguments(name, PARAMETERS, args, kwargs, a)) {
    return trace.fail(definition);
  }
  PyObject* const file_path = a[0];
  PyObject* const start_markers = a[1];
  Ref lines = trace.check(read_lines(module, file_path));
  if (!lines) {
    return nullptr;
  }
  Ref new_lines = trace.check(Ref::steal(PyList_New(0)));
  if (!new_lines) {
    return nullptr;
  }
  Ref iterator = trace.check(Ref::steal(PyObject_GetIter(lines.get())));
  if (!iterator) {
    return nullptr;
  }
  Ref zero = trace.check(capi::integer(0));
  if (!zero) {
    return nullptr;
  }
  bool in_block = false;
  Ref balance = Ref::borrow(zero.get());
  while (Ref line = Ref::steal(PyIter_Next(iterator.get()))) {
    const int starts = trace.check_status(holds_marker(line.get(), start_markers));
    if (starts < 0) {
      return nullptr;
    }
    if (starts == 1) {
      in_block = true;
      balance = Ref::borrow(zero.get());
    }
    if (in_block) {
      balance = trace.check(add_line_balance(balance.get(), line.get(), tokens));
      if (!balance) {
        return nullptr;
      }
      const int closed = trace.check_status(capi::compare(balance, zero, Py_LE));
      if (closed < 0) {
        return nullptr;
      }
      if (closed == 1) {
        in_block = false;
      }
      continue;
    }
    if (trace.check_status(PyList_Append(new_lines.get(), line.get())) < 0) {
      return nullptr;
    }
  }
  if (PyErr_Occurred()) {
    return trace.fail();
  }
  if (trace.check_status(replace_lines(module, file_path, new_lines.get())) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* delete_blocks_from_html_file(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.delete_blocks_from_html_file"};
  return delete_blocks(module, trace, std::source_location::current(), "delete_blocks_from_html_file",
                       HTML_TOKENS, args, kwargs);
}

PyObject* delete_blocks_from_js_file(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.delete_blocks_from_js_file"};
  return delete_blocks(module, trace, std::source_location::current(), "delete_blocks_from_js_file",
                       JS_TOKENS, args, kwargs);
}

}  // namespace menugraft
