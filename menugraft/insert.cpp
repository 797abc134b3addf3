// Anchored insertion: add_code_after_line, add_code_after_two_lines and add_code_after_three_lines.
//
// In Python terms, for the two-line form:
//
//     def add_code_after_two_lines(file_path, code_to_add, target_line):
//         try:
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
//                 print("Target line '" + str(target_line) + "' not found in file. Code not added.")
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

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "menugraft/functions.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {
namespace {

using capi::Ref;

constexpr std::array<const char*, 3> PARAMETERS = {"file_path", "code_to_add", "target_line"};

constexpr const char* MSG_NOT_FOUND = "Target line '%S' not found in file. Code not added.";
constexpr const char* MSG_ERROR = "An error occurred: %S";

// How many of the lines after the anchor go in once more, ahead of the text; the one-line form
// (no copies) takes the anchor's line break off instead.
enum class Form { after_line = 0, after_two_lines = 1, after_three_lines = 3 };

// print(message), for a message made just now (null if making it failed).
int print_line(PyObject* module, const Ref& message) noexcept {
  if (!message) {
    return -1;
  }
  return capi::call_name(module, "print", message) ? 0 : -1;
}

// The step at the first line holding the anchor, before the text is appended.
int at_anchor(Form form, PyObject* lines, PyObject* new_lines, PyObject* line, Py_ssize_t i) noexcept {
  if (form == Form::after_line) {
    Ref newline = capi::text("\n");
    if (!newline) {
      return -1;
    }
    Ref stripped = capi::call_attr(line, "rstrip", newline);
    if (!stripped) {
      return -1;
    }
    return PyList_SetItem(new_lines, PyList_GET_SIZE(new_lines) - 1, stripped.release());  // steals
  }
  const auto copies = static_cast<Py_ssize_t>(form);
  const Py_ssize_t count = PyObject_Size(lines);
  if (count < 0) {
    return -1;
  }
  // Copies only when every one of the lines exists: with fewer, nothing is copied.
  if (i + copies >= count) {
    return 0;
  }
  for (Py_ssize_t k = 1; k <= copies; ++k) {
    Ref following = Ref::steal(PySequence_GetItem(lines, i + k));
    if (!following || PyList_Append(new_lines, following.get()) < 0) {
      return -1;
    }
  }
  return 0;
}

// The body inside `try`: 0 when it ended normally, -1 with the exception set.
int insert_text(PyObject* module, const capi::FunctionTrace& trace, Form form, PyObject* file_path,
                PyObject* code_to_add, PyObject* target_line) noexcept {
  Ref lines = trace.check(read_lines(module, file_path));
  if (!lines) {
    return -1;
  }
  Ref new_lines = trace.check(Ref::steal(PyList_New(0)));
  if (!new_lines) {
    return -1;
  }
  Ref iterator = trace.check(Ref::steal(PyObject_GetIter(lines.get())));
  if (!iterator) {
    return -1;
  }
  bool found = false;
  for (Py_ssize_t i = 0;; ++i) {
    Ref line = Ref::steal(PyIter_Next(iterator.get()));
    if (!line) {
      if (PyErr_Occurred()) {
        trace.fail();
        return -1;
      }
      break;
    }
    if (trace.check_status(PyList_Append(new_lines.get(), line.get())) < 0) {
      return -1;
    }
    const int holds_anchor = trace.check_status(PySequence_Contains(line.get(), target_line));
    if (holds_anchor < 0) {
      return -1;
    }
    if (holds_anchor == 0 || found) {
      continue;
    }
    if (trace.check_status(at_anchor(form, lines.get(), new_lines.get(), line.get(), i)) < 0) {
      return -1;
    }
    if (trace.check_status(PyList_Append(new_lines.get(), code_to_add)) < 0) {
      return -1;
    }
    found = true;
  }
  if (!found) {
    return trace.check_status(
        print_line(module, Ref::steal(PyUnicode_FromFormat(MSG_NOT_FOUND, target_line))));
  }
  return trace.check_status(replace_lines(module, file_path, new_lines.get()));
}

// Binds the arguments, runs the body and reports an ordinary exception as one printed line.
PyObject* insert(PyObject* module, const capi::FunctionTrace& trace, std::source_location definition,
                 const char* name, Form form, PyObject* args, PyObject* kwargs) noexcept {
  std::array<PyObject*, 3> a{};
  if (!capi::bind_arguments(name, PARAMETERS, args, kwargs, a)) {
    return trace.fail(definition);
  }
  if (insert_text(module, trace, form, a[0], a[1], a[2]) == 0) {
    Py_RETURN_NONE;
  }
  // `except Exception`: an interrupt or an exit request is the caller's, with this function's entry.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) {
    return nullptr;
  }
  Ref error = Ref::steal(PyErr_GetRaisedException());
  if (trace.check_status(print_line(module, Ref::steal(PyUnicode_FromFormat(MSG_ERROR, error.get())))) < 0) {
    // Raised while handling the first error, which becomes its context, as in an except clause.
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetContext(raised, error.release());  // steals
    PyErr_SetRaisedException(raised);                 // steals
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyObject* add_code_after_line(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_line"};
  return insert(module, trace, std::source_location::current(), "add_code_after_line", Form::after_line, args,
                kwargs);
}

PyObject* add_code_after_two_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_two_lines"};
  return insert(module, trace, std::source_location::current(), "add_code_after_two_lines",
                Form::after_two_lines, args, kwargs);
}

PyObject* add_code_after_three_lines(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Menugraft.add_code_after_three_lines"};
  return insert(module, trace, std::source_location::current(), "add_code_after_three_lines",
                Form::after_three_lines, args, kwargs);
}

}  // namespace menugraft
