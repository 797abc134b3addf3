// Marked block removal: delete_blocks_from_html_file and delete_blocks_from_js_file.
//
// In Python terms, for a page ("<div" and "</div>"; a script counts "{" and "}"):
//
//     def delete_blocks_from_html_file(file_path, start_markers):
//         if isinstance(start_markers, (str, bytes, bytearray)):
//             raise TypeError(...)                  # one string: each character would be a marker
//         <take the file's lock and finish an interrupted rewrite: journal.hpp>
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
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "menugraft/file_lock.hpp"
#include "menugraft/functions.hpp"
#include "menugraft/journal.hpp"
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

constexpr const char* MSG_ONE_MARKER = "%s() start_markers must be a collection of strings, not %.200s";

// The arguments, bound in the order of PARAMETERS; borrowed from the call.
struct Arguments {
  PyObject* file_path;
  PyObject* start_markers;
};

// The scan and the rewrite: false with the exception set and the function's entry added.
bool delete_from(PyObject* module, const capi::FunctionTrace& trace, const Tokens& tokens,
                 const Arguments& a) noexcept {
  // Each step runs only once the one before it succeeded, and records its own line when it fails.
  FileLock lock;
  Ref lines;
  Ref new_lines;
  Ref iterator;
  Ref zero;
  if (!trace.ok(begin_edit(module, a.file_path, lock)) ||
      !trace.set(lines, read_lines(module, a.file_path)) ||
      !trace.set(new_lines, Ref::steal(PyList_New(0))) || !trace.set(iterator, capi::iterate(lines)) ||
      !trace.set(zero, capi::integer(0))) {
    return false;
  }
  bool in_block = false;
  Ref balance = Ref::borrow(zero.get());
  while (Ref line = Ref::steal(PyIter_Next(iterator.get()))) {
    int starts = 0;
    if (!trace.set(starts, holds_marker(line.get(), a.start_markers))) {
      return false;
    }
    if (starts == 1) {
      in_block = true;
      balance = Ref::borrow(zero.get());
    }
    if (in_block) {
      if (!trace.set(balance, add_line_balance(balance.get(), line.get(), tokens))) {
        return false;
      }
      int closed = 0;
      if (!trace.set(closed, capi::compare(balance, zero, Py_LE))) {
        return false;
      }
      if (closed == 1) {
        in_block = false;
      }
      continue;
    }
    if (!trace.ok(PyList_Append(new_lines.get(), line.get()))) {
      return false;
    }
  }
  if (PyErr_Occurred()) {
    trace.fail();
    return false;
  }
  return trace.ok(replace_lines(module, a.file_path, new_lines.get()));
}

PyObject* delete_blocks(PyObject* module, const capi::FunctionTrace& trace, std::source_location definition,
                        const char* name, const Tokens& tokens, PyObject* args, PyObject* kwargs) noexcept {
  std::array<PyObject*, PARAMETERS.size()> bound{};
  if (!capi::bind_arguments(name, PARAMETERS, args, kwargs, bound)) {
    return trace.fail(definition);
  }
  const auto [file_path, start_markers] = bound;
  // A str is a collection of strings too, of its characters: walked as markers, they would empty the file.
  if (PyUnicode_Check(start_markers) || PyBytes_Check(start_markers) || PyByteArray_Check(start_markers)) {
    PyErr_Format(PyExc_TypeError, MSG_ONE_MARKER, name, Py_TYPE(start_markers)->tp_name);
    return trace.fail(definition);
  }
  if (!delete_from(module, trace, tokens, Arguments{file_path, start_markers})) {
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
