// Module body and function table of Menugraft, the body installing the strategy; create, exec and the
// definition are the shared frame's.
//
// In Python terms the exec step is the module body
//
//     import os
//     import sys
//     def add_code_after_line(file_path, code_to_add, target_line): ...
//     def add_code_after_two_lines(file_path, code_to_add, target_line): ...
//     def add_code_after_three_lines(file_path, code_to_add, target_line): ...
//     def delete_blocks_from_html_file(file_path, start_markers): ...
//     def delete_blocks_from_js_file(file_path, start_markers): ...
//     code1 = ...
//     code2 = ...
//     code3 = ...
//     code4 = ...
//     base_path = getattr(sys, "_MEIPASS", os.path.dirname(os.path.abspath(__file__)))
//     file_path_html = os.path.join(base_path, "index.html")
//     file_path_js = os.path.join(base_path, "scripts.js")
//     add_code_after_line(file_path_html, code1, ANCHOR_MENU_ENTRY)
//     add_code_after_two_lines(file_path_html, code2, ANCHOR_SUB_MENU)
//     add_code_after_line(file_path_js, code3, ANCHOR_TOGGLE_CALL)
//     add_code_after_three_lines(file_path_js, code4, ANCHOR_TOGGLE_FUNCTION)
//
// run at most once per process, in one interpreter, with two additions: an install step whose file already
// holds that step's text is skipped, and each step holds an exclusive lock on its file from that check to
// the end of its insertion (file_lock.hpp), waiting for it ten seconds at most. A page that is not a
// regular file is refused before it is opened. A host that is not unpacked afresh at every start would
// otherwise gather another menu entry, sub-menu (with duplicate element ids) and toggle function at each
// start, and two starts at the same moment would both find the text missing and both insert it.
#include <Python.h>

#include <initializer_list>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/file_status.hpp"
#include "capi/module_frame.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "menugraft/file_lock.hpp"
#include "menugraft/functions.hpp"
#include "menugraft/journal.hpp"
#include "menugraft/text_file.hpp"

namespace menugraft {
namespace {

using capi::Ref;

// The removal functions' docstrings.
constexpr const char* DELETE_BLOCKS_FROM_HTML_FILE_DOC =
    "\n"
    "    Removes all blocks of code in an HTML file starting with any marker in start_markers\n"
    "    until the corresponding closing tag.\n"
    "    \n"
    "    :param file_path: Path to the HTML file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";
constexpr const char* DELETE_BLOCKS_FROM_JS_FILE_DOC =
    "\n"
    "    Removes all blocks of code in a file starting with any marker in start_markers until the next "
    "closing brace.\n"
    "    \n"
    "    :param file_path: Path to the JavaScript file.\n"
    "    :param start_markers: List of start markers that signify the beginning of a block to remove.\n"
    "    ";
// Created by the exec step in this order; only the removal functions have docstrings. The array is only
// read, but CPython's function objects keep non-const pointers into it.
PyMethodDef functions[] = {
    {"add_code_after_line", capi::as_method(add_code_after_line), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"add_code_after_two_lines", capi::as_method(add_code_after_two_lines), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"add_code_after_three_lines", capi::as_method(add_code_after_three_lines), METH_VARARGS | METH_KEYWORDS,
     nullptr},
    {"delete_blocks_from_html_file", capi::as_method(delete_blocks_from_html_file),
     METH_VARARGS | METH_KEYWORDS, DELETE_BLOCKS_FROM_HTML_FILE_DOC},
    {"delete_blocks_from_js_file", capi::as_method(delete_blocks_from_js_file), METH_VARARGS | METH_KEYWORDS,
     DELETE_BLOCKS_FROM_JS_FILE_DOC},
};

// The texts the install adds: the menu entry, the sub-menu, the toggle call and the toggle function.
// Each starts and ends with a line break, so that it stands on lines of its own in the host's files.
constexpr const char* CODE1 =
    "\n"
    "                                            <option value=\"Vandrel\">Vandrel</option>\n";
constexpr const char* CODE2 =
    "\n"
    "                                    <div id=\"option_menu_DS_vandrel_container\" class=\"hidden\">\n"
    "                                        <select id=\"option_menu_DS_vandrel\" "
    "name=\"option_menu_DS_vandrel\" >\n"
    "                                            <option value=\"\" disabled selected>The double street to "
    "leave open:</option>\n"
    "                                            <option value=\"1\">1/6</option>\n"
    "                                            <option value=\"2\">7/12</option>\n"
    "                                            <option value=\"3\">13/18</option>\n"
    "                                            <option value=\"4\">19/24</option>\n"
    "                                            <option value=\"5\">25/30</option>\n"
    "                                            <option value=\"6\">31/36</option>\n"
    "                                        </select> \n";
constexpr const char* CODE3 =
    "\n"
    "toggleVandrelOptions();\n";
constexpr const char* CODE4 =
    "\n"
    "function toggleVandrelOptions() {\n"
    "    var strategyDropdown = document.getElementById('option_menu_strategy');\n"
    "    var vandrelOptions = document.getElementById('option_menu_DS_vandrel_container'); \n"
    "    var vandrelMenu = document.getElementById('option_menu_DS_vandrel'); \n"
    "\n"
    "    // Event listener for strategy selection\n"
    "    strategyDropdown.addEventListener('change', function () {\n"
    "        if (this.value === 'Vandrel') {\n"
    "            vandrelOptions.classList.remove('hidden'); \n"
    "            vandrelMenu.setAttribute('required', 'required');\n"
    "        } else {\n"
    "            vandrelOptions.classList.add('hidden'); \n"
    "            vandrelMenu.removeAttribute('required'); \n"
    "            vandrelMenu.value = \"\"; \n";
// The host lines the texts go after. A line matches when it contains the anchor, blanks included:
// the Meridane entry ends in one blank, and the tollovar input is indented by 40.
constexpr const char* ANCHOR_MENU_ENTRY = "<option value=\"Meridane\">Meridane</option> ";
constexpr const char* ANCHOR_SUB_MENU =
    "                                        <input type=\"number\" id=\"tollovar_center_input\" "
    "name=\"tollovar_center\" placeholder=\"Your lucky number\" min=\"1\" max=\"36\">";
constexpr const char* ANCHOR_TOGGLE_CALL = "toggleQuillonOptions();";
constexpr const char* ANCHOR_TOGGLE_FUNCTION = "tollovarInput.value = \"\";";

// The install's own lines, in the form of the insertions' messages.
constexpr const char* MSG_ERROR = "An error occurred: %S";
constexpr const char* MSG_NOT_A_PAGE = "%R is not a regular file: it is left as it is";
constexpr const char* MSG_NO_LOCK = "An error occurred: no lock can be had on %R (%S): editing without one";

// One call of the install: function(file, text, anchor), the first three named in the namespace.
struct InstallStep {
  const char* function;
  const char* file;
  const char* text;
  const char* anchor;
};
constexpr InstallStep INSTALL_STEPS[] = {
    {"add_code_after_line", "file_path_html", "code1", ANCHOR_MENU_ENTRY},
    {"add_code_after_two_lines", "file_path_html", "code2", ANCHOR_SUB_MENU},
    {"add_code_after_line", "file_path_js", "code3", ANCHOR_TOGGLE_CALL},
    {"add_code_after_three_lines", "file_path_js", "code4", ANCHOR_TOGGLE_FUNCTION},
};

// os.path.<name>(*args), with `os` looked up in the namespace now; the arguments are made already.
template <class... Args>
Ref os_path_call(PyObject* module, const char* name, const Args&... args) noexcept {
  Ref os = capi::lookup_name(module, "os");
  if (!os) {
    return os;
  }
  Ref os_path = capi::getattr(os, "path");
  if (!os_path) {
    return os_path;
  }
  return capi::call_attr(os_path, name, args...);
}

// Whether a file holds an install step's text.
enum class Holding {
  holds,   // the text is there: the step is done
  lacks,   // the text is not there, or the file cannot be read as text: the insertion runs
  failed,  // an interrupt or exit request, set
};

// Whether `file` already holds `text` as read in text mode.
Holding holds_text(PyObject* module, PyObject* file, PyObject* text) noexcept {
  Ref content = read_text(module, file);
  if (!content) {
    // An unreadable file is not installed; the insertion that follows reads it again and reports why.
    return capi::drop_error(PyExc_Exception) ? Holding::lacks : Holding::failed;
  }
  const int found = PySequence_Contains(content.get(), text);
  if (found < 0) {
    // Content that is no text cannot hold the snippet; the insertion decides what to make of the file.
    return capi::drop_error(PyExc_Exception) ? Holding::lacks : Holding::failed;
  }
  return found == 1 ? Holding::holds : Holding::lacks;
}

// print("An error occurred: " + message) for an ordinary error now set, which it clears. False with an
// interrupt or exit request (or the print's own failure) set.
bool report_error(PyObject* module) noexcept {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) {
    return false;
  }
  Ref error = capi::take_error();
  Ref message = Ref::steal(PyUnicode_FromFormat(MSG_ERROR, error.get()));
  return message && capi::call_name(module, "print", message);
}

// Whether an install step may open its file: a regular file or a link to one may be, and so may a path
// that is not there at all (the insertion reports that).
enum class PageCheck {
  open,
  refused,  // anything else: the refusal is printed, the step ends
  failed,   // the exception set
};

PageCheck check_page_file(PyObject* module, PyObject* file) noexcept {
  Ref status = capi::call_attr(capi::lookup_name(module, "os"), "stat", file);
  if (!status) {
    return capi::drop_error(PyExc_OSError) ? PageCheck::open : PageCheck::failed;
  }
  const int regular = capi::is_regular_file(status.get());
  if (regular != 0) {
    return regular > 0 ? PageCheck::open : PageCheck::failed;
  }
  // A FIFO would hang the import in open(), and a device is no page.
  PyErr_Format(PyExc_OSError, MSG_NOT_A_PAGE, file);
  return report_error(module) ? PageCheck::refused : PageCheck::failed;
}

// One install step, from the check to the end of the insertion under the file's lock, so that a second
// process importing at the same moment finds the text in place instead of inserting it once more. A lock
// that cannot be had at all is said once per install (`told`), and the step goes on without it; a lock
// held by another process past the wait's bound leaves the file as it is, with the holder named.
// False with the exception set.
bool install_step(PyObject* module, const InstallStep& step, PyObject* file, PyObject* text,
                  bool& told) noexcept {
  switch (check_page_file(module, file)) {
    case PageCheck::open:
      break;
    case PageCheck::refused:
      return true;
    case PageCheck::failed:
      return false;
  }
  FileLock lock;
  switch (lock.acquire(file)) {
    case FileLock::Outcome::held:
    case FileLock::Outcome::without:
      break;
    case FileLock::Outcome::unavailable:
      if (!told) {
        told = true;
        Ref notice = Ref::steal(PyUnicode_FromFormat(MSG_NO_LOCK, file, lock.reason()));
        if (!notice || !capi::call_name(module, "print", notice)) {
          return false;
        }
      }
      break;
    case FileLock::Outcome::failed:
      return report_error(module);
  }
  // The insertion's own start tells of anything ignored under a journal's name.
  if (!finish_interrupted_rewrite(module, file, Notice::quiet)) {
    return report_error(module);
  }
  switch (holds_text(module, file, text)) {
    case Holding::lacks:
      break;
    case Holding::holds:
      return true;
    case Holding::failed:
      return false;
  }
  Ref anchor = capi::text(step.anchor);
  return static_cast<bool>(capi::call_name(module, step.function, file, text, anchor));
}

// import os, import sys, the functions, code1 to code4. False with the entry added.
bool bind_names(const capi::ModuleFrame& frame, PyObject* module, PyObject* globals) noexcept {
  const capi::FunctionTrace& init = frame.init;
  if (!init.ok(capi::prepare_namespace(frame, module))) {
    return false;
  }
  for (const char* name : {"os", "sys"}) {
    if (!init.ok(capi::bind(globals, name,
                            Ref::steal(PyImport_ImportModuleLevel(name, globals, nullptr, nullptr, 0))))) {
      return false;
    }
  }
  if (!init.ok(capi::add_functions(frame, module))) {
    return false;
  }
  const struct {
    const char* name;
    const char* text;
  } codes[] = {{"code1", CODE1}, {"code2", CODE2}, {"code3", CODE3}, {"code4", CODE4}};
  for (const auto& code : codes) {
    if (!init.ok(capi::bind(globals, code.name, capi::text(code.text)))) {
      return false;
    }
  }
  return true;
}

// base_path, file_path_html and file_path_js. False with the entry added.
bool bind_paths(const capi::FunctionTrace& init, PyObject* module, PyObject* globals) noexcept {
  // The fall-back is computed first, always, even when the packed host's folder is then taken instead.
  Ref own_file_name;
  Ref own_file;
  Ref own_folder;
  if (!init.set(own_file_name, capi::lookup_name(module, "__file__")) ||
      !init.set(own_file, os_path_call(module, "abspath", own_file_name)) ||
      !init.set(own_folder, os_path_call(module, "dirname", own_file))) {
    return false;
  }
  Ref sys = capi::lookup_name(module, "sys");
  Ref meipass = capi::text("_MEIPASS");
  if (!init.ok(sys && meipass)) {
    return false;
  }
  if (!init.ok(
          capi::bind(globals, "base_path", capi::call_name(module, "getattr", sys, meipass, own_folder)))) {
    return false;
  }
  const struct {
    const char* name;
    const char* file;
  } paths[] = {{"file_path_html", "index.html"}, {"file_path_js", "scripts.js"}};
  for (const auto& path : paths) {
    Ref base_path = capi::lookup_name(module, "base_path");
    Ref file = capi::text(path.file);
    if (!init.ok(base_path && file) ||
        !init.ok(capi::bind(globals, path.name, os_path_call(module, "join", base_path, file)))) {
      return false;
    }
  }
  return true;
}

// The four insertions, each under its file's lock. False with the entry added.
bool install(const capi::FunctionTrace& init, PyObject* module) noexcept {
  // Whether this install has said already that it goes on without a lock.
  bool told = false;
  for (const InstallStep& step : INSTALL_STEPS) {
    Ref file;
    Ref text;
    if (!init.set(file, capi::lookup_name(module, step.file)) ||
        !init.set(text, capi::lookup_name(module, step.text)) ||
        !init.ok(install_step(module, step, file.get(), text.get(), told))) {
      return false;
    }
  }
  return true;
}

// The module body: the names, the paths, the install. False with the entry "init Menugraft" added at the
// failing statement.
bool body(const capi::ModuleFrame& frame, PyObject* module) noexcept {
  PyObject* globals = PyModule_GetDict(module);
  return bind_names(frame, module, globals) && bind_paths(frame.init, module, globals) &&
         install(frame.init, module);
}

constexpr capi::ModuleFrame frame("Menugraft", "init Menugraft", functions, body);

}  // namespace
}  // namespace menugraft

PyMODINIT_FUNC PyInit_Menugraft(void) { return capi::FramedModule<menugraft::frame>::init(); }
