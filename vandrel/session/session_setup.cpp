// Session set-up: the stake check, the open double street, the session variables, the is_light wait and
// the statistics window.
//
//     if not base_unit > 0:
//         raise ValueError("base_unit must be positive")
//     if number == 0:
//         user_data_path = os.path.join(os.getenv("APPDATA"), "Pallomar")
//         os.makedirs(user_data_path, exist_ok=True)
//         file_path = os.path.join(user_data_path, "form_data.txt")
//         data = read_data_from_file(file_path)
//         with open(file_path, "w"):
//             pass
//         while data == None:
//             data = read_data_from_file(file_path)
//         double_street = process_data(data)[0]
//         number = int(double_street)
//     if not any(number == d for d in range(1, 7)):
//         raise ValueError(f"the double street to leave open must be 1 to 6, got {number!r}")
//     start = time.time()
//     balance = initial_balance
//     spins, balances, spin, counter, win_on_first, just_start = [], [], 1, 1, 0, True
//     double_streets = [d for d in [1, 2, 3, 4, 5, 6] if d != number]
//     excluded_numbers = [6 * number - 5, ..., 6 * number]
//     winning_numbers = [k for k in range(1, 37) if k not in excluded_numbers]
//     mute_called = message_told = False
//     while Rotamat.is_light(casino, table):
//         if not mute_called:
//             Rotamat.mute(casino, table); mute_called = True
//         if not message_told:
//             Rotamat.speak_message(); time.sleep(7); Rotamat.speak_message(); message_told = True
//     if liveStats:
//         live_graph = Live_Graph.LiveGraph(
//             "Live Stats", "Vandrel", "assets/Rotamat_logo.ico", initial_balance)
//         live_graph.update_graph("Vandrel", [0], [initial_balance], 0)
//         live_graph.keep_alive()
#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/with_block.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/session.hpp"

namespace vandrel::session {
namespace {

using capi::integer;
using capi::text;

// A zero or negative stake could never end a live session, or would bet nonsense.
constexpr const char* MSG_BASE_UNIT = "base_unit must be positive";
// Any other value would click six double streets while debiting five.
constexpr const char* MSG_OPEN_STREET = "the double street to leave open must be 1 to 6, got %R";

constexpr const char* WINDOW_TITLE = "Live Stats";
constexpr const char* WINDOW_ICON = "assets/Rotamat_logo.ico";

bool check_stake(const Session& s) noexcept {
  int positive = 0;
  if (!trace.set(positive, capi::compare(s.args.base_unit, integer(0), Py_GT))) {
    return false;
  }
  if (positive == 1) {
    return true;
  }
  PyErr_SetString(PyExc_ValueError, MSG_BASE_UNIT);
  trace.fail();
  return false;
}

// os.path.join(first, second), `os` looked up now.
Ref join_path(PyObject* module, Arg first, Arg second) noexcept {
  Ref join = capi::getattr(capi::getattr(capi::lookup_name(module, "os"), "path"), "join");
  return capi::call(join, first, second);
}

// os.makedirs(path, exist_ok=True)
Ref make_folder(PyObject* module, const Ref& path) noexcept {
  Ref makedirs = capi::getattr(capi::lookup_name(module, "os"), "makedirs");
  Ref keywords = Ref::steal(Py_BuildValue("(s)", "exist_ok"));
  if (!makedirs || !keywords) {
    return {};
  }
  PyObject* stack[] = {path.get(), Py_True};
  return Ref::steal(PyObject_Vectorcall(makedirs.get(), stack, 1, keywords.get()));
}

// The open double street from the saved form data, which is then emptied for the next session.
bool read_open_street(Session& s) noexcept {
  PyObject* m = s.module;
  Ref appdata;
  Ref user_data_path;
  Ref file_path;
  Ref data;
  Ref file;
  if (!trace.set(appdata, capi::call_attr(capi::lookup_name(m, "os"), "getenv", text("APPDATA")))) {
    return false;
  }
  if (!trace.set(user_data_path, join_path(m, appdata, text("Pallomar")))) {
    return false;
  }
  if (!trace.ok(make_folder(m, user_data_path))) {
    return false;
  }
  if (!trace.set(file_path, join_path(m, user_data_path, text("form_data.txt")))) {
    return false;
  }
  if (!trace.set(data, capi::call_name(m, "read_data_from_file", file_path))) {
    return false;
  }
  if (!trace.set(file, capi::call_name(m, "open", file_path, text("w")))) {
    return false;
  }
  if (!trace.ok(capi::with_block(file.get(), [](PyObject*) { return true; }))) {
    return false;
  }
  // The host writes the file from its own code; poll until it has.
  for (;;) {
    int missing = 0;
    if (!trace.set(missing, capi::compare(data, Py_None, Py_EQ))) {
      return false;
    }
    if (missing == 0) {
      break;
    }
    if (!trace.set(data, capi::call_name(m, "read_data_from_file", file_path))) {
      return false;
    }
  }
  Ref double_street;
  if (!trace.set(double_street, capi::item(capi::call_name(m, "process_data", data), 0))) {
    return false;
  }
  return trace.set(s.number, to_int(double_street));
}

bool check_open_street(const Session& s) noexcept {
  for (long street = 1; street <= 6; ++street) {
    int equal = 0;
    if (!trace.set(equal, capi::compare(s.number, integer(street), Py_EQ))) {
      return false;
    }
    if (equal == 1) {
      return true;
    }
  }
  PyErr_Format(PyExc_ValueError, MSG_OPEN_STREET, s.number.get());
  trace.fail();
  return false;
}

bool make_lists(Session& s) noexcept {
  if (!trace.set(s.double_streets, Ref::steal(PyList_New(0)))) {
    return false;
  }
  for (long street = 1; street <= 6; ++street) {
    Ref candidate = integer(street);
    int covered = 0;
    if (!trace.set(covered, capi::compare(candidate, s.number, Py_NE))) {
      return false;
    }
    if (covered == 1 && !trace.ok(capi::append(s.double_streets, candidate))) {
      return false;
    }
  }
  if (!trace.set(s.excluded_numbers, Ref::steal(PyList_New(0)))) {
    return false;
  }
  // 6 * number - 5, ..., 6 * number - 1, then 6 * number itself.
  for (long below = 5; below >= 0; --below) {
    Ref top = capi::multiply(integer(6), s.number);
    Ref pocket = below > 0 ? capi::subtract(top, integer(below)) : std::move(top);
    if (!trace.ok(capi::append(s.excluded_numbers, pocket))) {
      return false;
    }
  }
  if (!trace.set(s.winning_numbers, Ref::steal(PyList_New(0)))) {
    return false;
  }
  for (long pocket = 1; pocket <= 36; ++pocket) {
    Ref candidate = integer(pocket);
    int excluded = 0;
    if (!trace.set(excluded,
                   candidate ? PySequence_Contains(s.excluded_numbers.get(), candidate.get()) : -1)) {
      return false;
    }
    if (excluded == 0 && !trace.ok(capi::append(s.winning_numbers, candidate))) {
      return false;
    }
  }
  return true;
}

// The host's screen must be ready: mute once and tell the player twice, 7 seconds apart, then only ask again.
bool wait_for_light(const Session& s) noexcept {
  bool mute_called = false;
  bool message_told = false;
  for (;;) {
    int light = 0;
    if (!trace.set(light, capi::truth(host::is_light(s.module, s.args.casino, s.args.table)))) {
      return false;
    }
    if (light == 0) {
      return true;
    }
    if (!mute_called) {
      if (!trace.ok(host::mute(s.module, s.args.casino, s.args.table))) {
        return false;
      }
      mute_called = true;
    }
    if (!message_told) {
      if (!trace.ok(host::speak_message(s.module))) {
        return false;
      }
      if (!trace.ok(pause(s.module, integer(7)))) {
        return false;
      }
      if (!trace.ok(host::speak_message(s.module))) {
        return false;
      }
      message_told = true;
    }
  }
}

bool open_window(Session& s) noexcept {
  int wanted = 0;
  if (!trace.set(wanted, PyObject_IsTrue(s.args.live_stats))) {
    return false;
  }
  if (wanted == 0) {
    return true;
  }
  if (!trace.set(s.live_graph, host::live_graph(s.module, text(WINDOW_TITLE), text(TAG), text(WINDOW_ICON),
                                                s.args.initial_balance))) {
    return false;
  }
  Ref xs = Ref::steal(Py_BuildValue("[i]", 0));
  Ref ys = Ref::steal(Py_BuildValue("[O]", s.args.initial_balance));
  if (!trace.ok(host::update_graph(s.live_graph, text(TAG), xs, ys, integer(0)))) {
    return false;
  }
  return trace.ok(capi::call_attr(s.live_graph, "keep_alive"));
}

}  // namespace

bool set_up(Session& s) noexcept {
  if (!check_stake(s)) {
    return false;
  }
  int from_form = 0;
  if (!trace.set(from_form, capi::compare(s.number, integer(0), Py_EQ))) {
    return false;
  }
  if (from_form == 1 && !read_open_street(s)) {
    return false;
  }
  if (!check_open_street(s)) {
    return false;
  }
  if (!trace.set(s.start, capi::call_attr(capi::lookup_name(s.module, "time"), "time"))) {
    return false;
  }
  s.balance = Ref::borrow(s.args.initial_balance);
  if (!trace.set(s.spins, Ref::steal(PyList_New(0)))) {
    return false;
  }
  if (!trace.set(s.balances, Ref::steal(PyList_New(0)))) {
    return false;
  }
  if (!trace.set(s.spin, integer(1))) {
    return false;
  }
  if (!trace.set(s.counter, integer(1))) {
    return false;
  }
  return make_lists(s) && wait_for_light(s) && open_window(s);
}

}  // namespace vandrel::session
