// Anchored insertion: add_code_after_line, add_code_after_two_lines and add_code_after_three_lines.
//
// In Python terms, for the two-line form:
//
//     def add_code_after_two_lines(file_path, code_to_add, target_line):
//         try:
//             <take the file's lock and finish an interrupted rewrite: journal.hpp>
//             with open(file_path, "r") as file:
//                 lines = file.readlines()
//             new_lines = []
//             found = False
//             for i, line in enumerate(lines):
//                 new_lines.append(line)
//                 if target_line in line and not found:
//                     if i + 1 < len(lines):
//                         new_lines.append(lines[i + 1])
//                     new_lines.append(code_to_add)
//                     found = True
//             if not found:
//                 print(f"Target line '{target_line}' not found in file. Code not added.")
//                 return
//             <replace the file's content with new_lines: text_file.hpp>
//         except Exception as e:
//             print("An error occurred: " + str(e))
//
// At the anchor, the one-line form instead sets new_lines[-1] = line.rstrip("\n") and copies nothing;
// the three-line form copies lines[i + 1] to lines[i + 3] when i + 3 < len(lines).
#include <Python.h>

#include <array>
#include <source_location>
#include <utility>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/errors.hpp"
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

constexpr std::array<const char*, 3> PARAMETERS = {"file_path", "code_to_add", "target_line"};

// The arguments, bound in the order of PARAMETERS; borrowed from the call.
struct Arguments {
  PyObject* file_path;
  PyObject* code_to_add;
  PyObject* target_line;
};

constexpr const char* MSG_NOT_FOUND = "Target line '%U' not found in file. Code not added.";
constexpr const char* MSG_ERROR = "An error occurred: %S";

// What happens at the anchor's line before the text is appended: the one-line form takes the line break
// off the anchor's line; the others copy that many of the following lines once more.
struct Form {
  bool strip_anchor;
  Py_ssize_t copied_lines;
};
constexpr Form AFTER_LINE{.strip_anchor = true, .copied_lines = 0};
constexpr Form AFTER_TWO_LINES{.strip_anchor = false, .copied_lines = 1};
constexpr Form AFTER_THREE_LINES{.strip_anchor = false, .copied_lines = 3};

// print(message), for a message made just now (null if making it failed). False with the exception set.
bool print_line(PyObject* module, const Ref& message) noexcept {
  return message && capi::call_name(module, "print", message);
}

// The step at the first line holding the anchor, before the text is appended. False with the exception set.
bool at_anchor(const Form& form, PyObject* lines, PyObject* new_lines, PyObject* line,
               Py_ssize_t i) noexcept {
  if (form.strip_anchor) {
    Ref newline = capi::text("\n");
    if (!newline) {
      return false;
    }
    Ref stripped = capi::call_attr(line, "rstrip", newline);
    if (!stripped) {
      return false;
    }
    return PyList_SetItem(new_lines, PyList_GET_SIZE(new_lines) - 1, stripped.release()) == 0;  // steals
  }
  const Py_ssize_t count = PyObject_Size(lines);
  if (count < 0) {
    return false;
  }
  // Copies only when every one of the lines exists: with fewer, nothing is copied.
  if (i + form.copied_lines >= count) {
    return true;
  }
  for (Py_ssize_t k = 1; k <= form.copied_lines; ++k) {
    Ref following = Ref::steal(PySequence_GetItem(lines, i + k));
    if (!following || PyList_Append(new_lines, following.get()) < 0) {
      return false;
    }
  }
  return true;
}

// The body inside `try`: false with the exception set.
bool insert_text(PyObject* module, const capi::FunctionTrace& trace, const Form& form,
                 const Arguments& a) noexcept {
  // Each step runs only once the one before it succeeded, and records its own line when it fails.
  FileLock lock;
  Ref lines;
  Ref new_lines;
  Ref iterator;
  if (!trace.ok(begin_edit(module, a.file_path, lock)) ||
      !trace.set(lines, read_lines(module, a.file_path)) ||
      !trace.set(new_lines, Ref::steal(PyList_New(0))) || !trace.set(iterator, capi::iterate(lines))) {
    return false;
  }
  bool found = false;
  for (Py_ssize_t i = 0;; ++i) {
    Ref line = Ref::steal(PyIter_Next(iterator.get()));
    if (!line) {
      if (PyErr_Occurred()) {
        trace.fail();
        return false;
      }
      break;
    }
    if (!trace.ok(PyList_Append(new_lines.get(), line.get()))) {
      return false;
    }
    int holds_anchor = 0;
    if (!trace.set(holds_anchor, PySequence_Contains(line.get(), a.target_line))) {
      return false;
    }
    if (holds_anchor == 0 || found) {
      continue;
    }
    if (!trace.ok(at_anchor(form, lines.get(), new_lines.get(), line.get(), i))) {
      return false;
    }
    if (!trace.ok(PyList_Append(new_lines.get(), a.code_to_add))) {
      return false;
    }
    found = true;
  }
  if (!found) {
    // format(), as an f-string formats the anchor: it may differ from str() for a type of the caller's.
    Ref shown;
    return trace.set(shown, Ref::steal(PyObject_Format(a.target_line, nullptr))) &&
           trace.ok(print_line(module, Ref::steal(PyUnicode_FromFormat(MSG_NOT_FOUND, shown.get()))));
  }
  return trace.ok(replace_lines(module, a.file_path, new_lines.get()));
}

// Binds the arguments, runs the body and reports an ordinary exception as one printed line.
PyObject* insert(PyObject* module, const capi::FunctionTrace& trace, std::source_location definition,
                 const char* name, const Form& form, PyObject* args, PyObject* kwargs) noexcept {
  std::array<PyObject*, PARAMETERS.size()> bound{};
  if (!capi::bind_arguments(name, PARAMETERS, args, kwargs, bound)) {
    return trace.fail(definition);
  }
  const auto [file_path, code_to_add, target_line] = bound;
  if (insert_text(module, trace, form, Arguments{file_path, code_to_add, target_line})) {
    Py_RETURN_NONE;
  }
  // `except Exception`: an interrupt or an exit request is the caller's, with this function's entry.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) {
    return nullptr;
  }
  Ref error = capi::take_error();
  if (!trace.ok(print_line(module, Ref::steal(PyUnicode_FromFormat(MSG_ERROR, error.get()))))) {
    // Raised while handling the first error, which becomes its context, as in an except clause.
    capi::set_context(std::move(error));
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* add_code_after_line(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_line"};
  return insert(module, trace, std::source_location::current(), "add_code_after_line", AFTER_LINE, args,
                kwargs);
}

PyObject* add_code_after_two_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_two_lines"};
  return insert(module, trace, std::source_location::current(), "add_code_after_two_lines", AFTER_TWO_LINES,
                args, kwargs);
}

PyObject* add_code_after_three_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_three_lines"};
  return insert(module, trace, std::source_location::current(), "add_code_after_three_lines",
                AFTER_THREE_LINES, args, kwargs);
}

}  // namespace menugraft
