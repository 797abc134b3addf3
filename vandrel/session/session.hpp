// The live betting session's shared variables and its three phases: set-up, betting loop, close.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/errors.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/session_numbers.hpp"

namespace vandrel::session {

using capi::Arg;
using capi::Ref;

// Every failure in any phase gets this one entry, at the failing statement.
inline constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Strategy"};

// The strategy tag shown by the window and carried by the record and the report.
inline constexpr const char* TAG = "Vandrel";

// The call's arguments, bound by name. Borrowed from the call, which outlives the session.
struct Arguments {
  PyObject* casino;
  PyObject* table;
  PyObject* currency;
  PyObject* base_unit;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
  PyObject* number;
  PyObject* to_addr;
  PyObject* version;
  PyObject* live_stats;
};

// One call's session variables: the arguments, borrowed; everything else owned here and dropped when the
// call returns.
struct Session {
  Session(PyObject* module_, const Arguments& arguments) noexcept
      : module(module_), args(arguments), number(Ref::borrow(arguments.number)) {}

  PyObject* module;
  const Arguments args;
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
  // Set by placing a bet, cleared by judging a spin: only the spin of a placed bet is judged, and the
  // loop goes on, settling only, until it is.
  bool bet_pending = false;
};

// Each phase returns false with the exception set and the traceback entry already added.
bool set_up(Session& s) noexcept;
bool run_betting_loop(Session& s) noexcept;
bool close(Session& s) noexcept;

// int(x), null-propagating; `int` is the type itself, not a name looked up.
inline Ref to_int(Arg x) noexcept { return x.ptr ? Ref::steal(PyNumber_Long(x.ptr)) : Ref{}; }

// round(5 ** counter * base_unit, 2): the total stake of a bet at the current stage.
inline Ref total_stake(const Session& s) noexcept {
  return vandrel::total_stake(s.module, s.counter, s.args.base_unit);
}

// 5 ** (counter - 1) * base_unit: the stake on one double street at the current stage.
inline Ref street_stake(const Session& s) noexcept {
  return capi::multiply(capi::power(capi::integer(5), capi::subtract(s.counter, capi::integer(1))),
                        s.args.base_unit);
}

// Rotamat.max_bets(casino, table)[4]: the table's limit for the stake on one double street, asked now.
inline Ref table_limit(const Session& s) noexcept {
  return capi::item(host::max_bets(s.module, s.args.casino, s.args.table), 4);
}

// time.sleep(seconds) through the module's `time`, looked up now (tests swap in a virtual clock).
inline Ref pause(PyObject* module, Arg seconds) noexcept {
  return capi::call_attr(capi::lookup_name(module, "time"), "sleep", seconds);
}

// A session variable read before any step gave it a value, reported as Python reports a local: false
// with the UnboundLocalError set.
inline bool require_bound(const Ref& value, const char* name) noexcept {
  return value ? true : capi::raise_unbound_local(name);
}

}  // namespace vandrel::session
