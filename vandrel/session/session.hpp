// The live betting session's shared variables and its three phases: set-up, betting loop, close.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/python_numbers.hpp"

namespace vandrel::session {

using capi::Arg;
using capi::Ref;

// Every failure in any phase gets this one entry, at the failing statement.
inline constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Strategy"};

// The strategy tag shown by the window and carried by the record and the report.
inline constexpr const char* TAG = "Vandrel";

// The parameters, in order.
inline constexpr std::array<const char*, 11> PARAMETERS = {
    "casino",   "table",  "currency", "base_unit", "initial_balance", "goal",
    "max_loss", "number", "to_addr",  "version",   "liveStats"};

// One call's session variables. Parameters are borrowed from the call's arguments, which outlive it;
// everything else is owned here and dropped when the call returns.
struct Session {
  Session(PyObject* module_, const std::array<PyObject*, PARAMETERS.size()>& arguments) noexcept
      : module(module_),
        casino(arguments[0]),
        table(arguments[1]),
        currency(arguments[2]),
        base_unit(arguments[3]),
        initial_balance(arguments[4]),
        goal(arguments[5]),
        max_loss(arguments[6]),
        to_addr(arguments[8]),
        version(arguments[9]),
        live_stats(arguments[10]),
        number(Ref::borrow(arguments[7])) {}

  PyObject* module;
  PyObject* casino;
  PyObject* table;
  PyObject* currency;
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
  PyObject* to_addr;
  PyObject* version;
  PyObject* live_stats;
  // The open double street; set-up may replace the argument with the saved form value.
  Ref number;

  Ref start;
  Ref balance;
  Ref spins;
  Ref balances;
  Ref spin;
  Ref counter;
  bool win_on_first = false;
  bool just_start = true;
  Ref double_streets;
  Ref excluded_numbers;
  Ref winning_numbers;
  Ref live_graph;
  Ref bet_amount;
  Ref result;
  // Set by placing a bet, cleared by judging a spin: only the spin of a placed bet is judged (issue #3),
  // and the loop goes on, settling only, until it is (issue #10).
  bool bet_pending = false;
};

// Each phase returns false with the exception set and the traceback entry already added.
bool set_up(Session& s) noexcept;
bool run_betting_loop(Session& s) noexcept;
bool close(Session& s) noexcept;

// Python's truth of a step's result, as an `if` takes it: 1, 0, or -1 when the step or the test failed.
inline int truth(const Ref& value) noexcept { return value ? PyObject_IsTrue(value.get()) : -1; }

// int(x), null-propagating; `int` is the type itself, not a name looked up.
inline Ref to_int(Arg x) noexcept { return x.ptr ? Ref::steal(PyNumber_Long(x.ptr)) : Ref{}; }

// sequence[index], null-propagating.
inline Ref item(Arg sequence, long index) noexcept {
  Ref key = capi::integer(index);
  if (sequence.ptr == nullptr || !key) {
    return {};
  }
  return Ref::steal(PyObject_GetItem(sequence.ptr, key.get()));
}

// iter(x), null-propagating.
inline Ref iterate(Arg x) noexcept { return x.ptr ? Ref::steal(PyObject_GetIter(x.ptr)) : Ref{}; }

// list.append(value): 0, or -1 when the value's step or the append failed.
inline int append(const Ref& list, Arg value) noexcept {
  return value.ptr ? PyList_Append(list.get(), value.ptr) : -1;
}

// round(5 ** counter * base_unit, 2): the total stake of a bet at the current stage.
inline Ref total_stake(const Session& s) noexcept {
  return vandrel::total_stake(s.module, s.counter, s.base_unit);
}

// 5 ** (counter - 1) * base_unit: the stake on one double street at the current stage.
inline Ref street_stake(const Session& s) noexcept {
  return capi::multiply(capi::power(capi::integer(5), capi::subtract(s.counter, capi::integer(1))),
                        s.base_unit);
}

// Rotamat.max_bets(casino, table)[4]: the table's limit for the stake on one double street, asked now.
inline Ref table_limit(const Session& s) noexcept {
  return item(host::max_bets(s.module, s.casino, s.table), 4);
}

// time.sleep(seconds) through the module's `time`, looked up now (tests swap in a virtual clock).
inline Ref pause(PyObject* module, Arg seconds) noexcept {
  return capi::call_attr(capi::lookup_name(module, "time"), "sleep", seconds);
}

// A session variable read before any step gave it a value, reported as Python reports a local.
inline bool require_bound(const Ref& value, const char* name) noexcept {
  if (!value) {
    PyErr_Format(PyExc_UnboundLocalError,
                 "cannot access local variable '%s' where it is not associated with a value", name);
    return false;
  }
  return true;
}

}  // namespace vandrel::session
