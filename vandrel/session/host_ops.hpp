// The host's operations that the strategy relies on, each called by name at the moment of use.
//
// `Rotamat` and `Live_Graph` are looked up in the module's namespace on every call, so a host that
// rebinds `Vandrel.Rotamat` (or one of its operations) is obeyed from the next call on. Arguments are
// borrowed and passed positionally, unchanged; results are new references (null with the host's
// exception set). Results the strategy does not rely on are still returned, for the caller to drop.
#pragma once

#include <Python.h>

#include "capi/call.hpp"
#include "capi/ref.hpp"

namespace vandrel::host {

using capi::Arg;
using capi::Ref;

// Rotamat.<operation>(*args)
template <class... Args>
Ref rotamat(PyObject* module, const char* operation, Args&&... args) noexcept {
  return capi::call_attr(capi::lookup_name(module, "Rotamat"), operation, static_cast<Args&&>(args)...);
}

inline Ref is_light(PyObject* m, Arg casino, Arg table) noexcept {
  return rotamat(m, "is_light", casino, table);
}
inline Ref mute(PyObject* m, Arg casino, Arg table) noexcept { return rotamat(m, "mute", casino, table); }
inline Ref speak_message(PyObject* m) noexcept { return rotamat(m, "speak_message"); }
// A sequence; item 4 is the table's limit for the stake on one double street.
inline Ref max_bets(PyObject* m, Arg casino, Arg table) noexcept {
  return rotamat(m, "max_bets", casino, table);
}
// The host answers two questions under one name, told apart by the open double street.
// Rotamat.can_I_bet(casino, table, open_street), truthy: bets may be placed.
inline Ref bets_open(PyObject* m, Arg casino, Arg table, Arg open_street) noexcept {
  return rotamat(m, "can_I_bet", casino, table, open_street);
}
// Rotamat.can_I_bet(casino, table), truthy: the spin's result can be read.
inline Ref result_ready(PyObject* m, Arg casino, Arg table) noexcept {
  return rotamat(m, "can_I_bet", casino, table);
}
inline Ref click_at_repeat(PyObject* m, Arg casino, Arg table, Arg initial_balance, Arg version) noexcept {
  return rotamat(m, "click_at_repeat", casino, table, initial_balance, version);
}
// "Old way", or a pair (bets, doubles) of sequences of equal length.
inline Ref optimize_bet_placement(PyObject* m, Arg casino, Arg table, Arg currency, Arg streets, Arg total,
                                  Arg version) noexcept {
  return rotamat(m, "optimize_bet_placement", casino, table, currency, streets, total, version);
}
// A mapping of chip value to click count.
inline Ref find_best_combination(PyObject* m, Arg casino, Arg table, Arg currency, Arg per_street,
                                 Arg version) noexcept {
  return rotamat(m, "find_best_combination", casino, table, currency, per_street, version);
}
inline Ref click_at_base_unit(PyObject* m, Arg casino, Arg table, Arg currency, Arg chip, Arg balance,
                              Arg initial_balance, Arg version) noexcept {
  return rotamat(m, "click_at_base_unit", casino, table, currency, chip, balance, initial_balance, version);
}
// One click of the selected chip on the six-line spot `position` (1, 3, 5, 7, 9 or 11).
inline Ref click_on_six(PyObject* m, Arg casino, Arg table, Arg position) noexcept {
  return rotamat(m, "click_on_six", casino, table, position);
}
inline Ref click_at_double(PyObject* m, Arg casino, Arg table, Arg initial_balance, Arg version) noexcept {
  return rotamat(m, "click_at_double", casino, table, initial_balance, version);
}
inline Ref bet_time_closed(PyObject* m, Arg casino, Arg table) noexcept {
  return rotamat(m, "bet_time_closed", casino, table);
}
// The winning number (the third argument is always 1).
inline Ref result_check(PyObject* m, Arg casino, Arg table, Arg one) noexcept {
  return rotamat(m, "result_check", casino, table, one);
}
inline Ref format_time(PyObject* m, Arg seconds) noexcept { return rotamat(m, "format_time", seconds); }
inline Ref save_balance(PyObject* m, Arg series) noexcept { return rotamat(m, "save_balance", series); }
inline Ref save_data(PyObject* m, Arg record) noexcept { return rotamat(m, "save_data", record); }
inline Ref get_base_units(PyObject* m, Arg casino, Arg table, Arg currency) noexcept {
  return rotamat(m, "get_base_units", casino, table, currency);
}

// Rotamat.send_email(*report, from_addr=sender): the eleven values of the session report.
Ref send_email(PyObject* m, PyObject* report, Arg from_addr) noexcept;

// Live_Graph.LiveGraph(title, tag, icon, initial_balance): the statistics window.
inline Ref live_graph(PyObject* m, Arg title, Arg tag, Arg icon, Arg initial_balance) noexcept {
  return capi::call_attr(capi::lookup_name(m, "Live_Graph"), "LiveGraph", title, tag, icon, initial_balance);
}
// window.update_graph(tag, xs, ys, next_stake); keep_alive() and run() go through capi::call_attr.
inline Ref update_graph(Arg window, Arg tag, Arg xs, Arg ys, Arg next_stake) noexcept {
  return capi::call_attr(window, "update_graph", tag, xs, ys, next_stake);
}

}  // namespace vandrel::host
