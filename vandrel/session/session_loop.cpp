// The betting loop: the stop rules, the betting step with its placement, and the settlement step.
//
//     while True:
//         if (balance < initial_balance + goal
//                 and balance >= initial_balance - max_loss + round(5 ** counter * base_unit, 2)
//                 and 5 ** (counter - 1) * base_unit <= Rotamat.max_bets(casino, table)[4]):
//             if Rotamat.can_I_bet(casino, table, number):
//                 spins.append(spin - 1)
//                 balances.append(balance)
//                 if not just_start and liveStats:
//                     live_graph.update_graph("Vandrel", spins, balances, round(5 ** counter * base_unit, 2))
//                     live_graph.keep_alive()
//                 if counter == 1 and win_on_first == 1:
//                     Rotamat.click_at_repeat(casino, table, initial_balance, version)
//                 elif counter == 1:
//                     place(round(base_unit * 5, 2), round(base_unit, 2))
//                 else:
//                     place(round(5 * bet_amount, 2), round(bet_amount, 2))
//                 bet_amount = round(5 ** counter * base_unit, 2)
//                 balance -= bet_amount
//                 balance = round(balance, 2)
//                 bet_pending = True
//         elif not bet_pending:        # issue #10: a placed bet is waited for until its spin is judged
//             break
//         just_start = False
//         if Rotamat.bet_time_closed(casino, table):
//             if Rotamat.can_I_bet(casino, table):
//                 if bet_pending:              # issue #3: judge only the spin of a placed bet
//                     spin = spin + 1
//                     result = Rotamat.result_check(casino, table, 1)
//                     if result in winning_numbers:
//                         if counter == 1:
//                             win_on_first = 1
//                         counter = 1
//                         balance += 6 * (bet_amount / 5)
//                         balance = round(balance, 2)
//                     else:
//                         counter = counter + 1
//                         win_on_first = 0
//                     bet_pending = False
//         time.sleep(1)
//
// where place(total, per_street) is
//
//     plan = Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version)
//     if plan == "Old way":
//         unit_counts_dict = Rotamat.find_best_combination(casino, table, currency, per_street, version)
//         for base_unit_1, count in unit_counts_dict.items():
//             Rotamat.click_at_base_unit(
//                 casino, table, currency, base_unit_1, balance, initial_balance, version)
//             for street in double_streets:
//                 for _ in range(count):
//                     Rotamat.click_on_six(casino, table, 2 * street - 1)
//                     time.sleep(0.1)
//     else:
//         bets, doubles = Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version)
//         for j in range(len(bets)):
//             if bets[j] != 0:
//                 Rotamat.click_at_base_unit(
//                     casino, table, currency, bets[j], balance, initial_balance, version)
//                 for street in double_streets:
//                     Rotamat.click_on_six(casino, table, 2 * street - 1)
//                     time.sleep(0.1)
//             if doubles[j] != 0:
//                 for _ in range(doubles[j]):
//                     Rotamat.click_at_double(casino, table, initial_balance, version)
//                     time.sleep(0.2)
#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/python_numbers.hpp"
#include "vandrel/session/session.hpp"

namespace vandrel::session {
namespace {

using capi::floating;
using capi::integer;
using capi::text;

// The pauses that pace the clicks on the casino page.
constexpr double SIX_LINE_PAUSE = 0.1;
constexpr double DOUBLE_PAUSE = 0.2;

// first, second = value, with the runtime's messages (CPython's unpack_iterable).
bool unpack_pair(const Ref& value, Ref& first, Ref& second) noexcept {
  Ref iterator = Ref::steal(PyObject_GetIter(value.get()));
  if (!iterator) {
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(value.get())->tp_iter == nullptr &&
        !PySequence_Check(value.get())) {
      PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object",
                   Py_TYPE(value.get())->tp_name);
    }
    return false;
  }
  Ref* targets[] = {&first, &second};
  for (int got = 0; got < 2; ++got) {
    *targets[got] = Ref::steal(PyIter_Next(iterator.get()));
    if (!*targets[got]) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", got);
      }
      return false;
    }
  }
  Ref extra = Ref::steal(PyIter_Next(iterator.get()));
  if (extra) {
    PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    return false;
  }
  return !PyErr_Occurred();
}

// The three stop rules, in order: 1 to bet on, 0 to stop, -1 failed.
int keep_betting(const Session& s) noexcept {
  const int below_goal =
      trace.check_status(capi::compare(s.balance, capi::add(s.initial_balance, s.goal), Py_LT));
  if (below_goal != 1) {
    return below_goal;
  }
  Ref loss_floor = trace.check(capi::subtract(s.initial_balance, s.max_loss));
  if (!loss_floor) {
    return -1;
  }
  const int affordable =
      trace.check_status(capi::compare(s.balance, capi::add(loss_floor, total_stake(s)), Py_GE));
  if (affordable != 1) {
    return affordable;
  }
  Ref per_street = trace.check(street_stake(s));
  if (!per_street) {
    return -1;
  }
  return trace.check_status(capi::compare(per_street, table_limit(s), Py_LE));
}

// for _ in range(count): body(), with `range` looked up now.
template <class Body>
bool repeat(const Session& s, PyObject* count, Body&& body) noexcept {
  Ref clicks = trace.check(iterate(capi::call_name(s.module, "range", count)));
  if (!clicks) {
    return false;
  }
  while (Ref next = Ref::steal(PyIter_Next(clicks.get()))) {
    if (!body()) {
      return false;
    }
  }
  if (PyErr_Occurred()) {
    trace.fail();
    return false;
  }
  return true;
}

// One click on the double street's six-line spot, 2 * street - 1, and its pause.
bool click_street(const Session& s, PyObject* street) noexcept {
  Ref position = capi::subtract(capi::multiply(integer(2), street), integer(1));
  if (!trace.check(host::click_on_six(s.module, s.casino, s.table, position))) {
    return false;
  }
  return static_cast<bool>(trace.check(pause(s.module, floating(SIX_LINE_PAUSE))));
}

// Each covered double street in turn, ascending: one click, or `count` clicks in a row.
bool click_streets(const Session& s, PyObject* count) noexcept {
  const Py_ssize_t streets = PyList_GET_SIZE(s.double_streets.get());
  for (Py_ssize_t index = 0; index < streets; ++index) {
    PyObject* street = PyList_GET_ITEM(s.double_streets.get(), index);
    const bool clicked = count == nullptr ? click_street(s, street)
                                          : repeat(s, count, [&] { return click_street(s, street); });
    if (!clicked) {
      return false;
    }
  }
  return true;
}

// Rotamat.click_at_base_unit(...): selects the chip; the balance is the one before this bet's debit.
bool select_chip(const Session& s, const Ref& chip) noexcept {
  return static_cast<bool>(trace.check(host::click_at_base_unit(s.module, s.casino, s.table, s.currency, chip,
                                                                s.balance, s.initial_balance, s.version)));
}

bool place_by_chips(const Session& s, const Ref& per_street) noexcept {
  Ref unit_counts = trace.check(
      host::find_best_combination(s.module, s.casino, s.table, s.currency, per_street, s.version));
  if (!unit_counts) {
    return false;
  }
  Ref pairs = trace.check(iterate(capi::call_attr(unit_counts, "items")));
  if (!pairs) {
    return false;
  }
  for (;;) {
    Ref pair = Ref::steal(PyIter_Next(pairs.get()));
    if (!pair) {
      if (PyErr_Occurred()) {
        trace.fail();
        return false;
      }
      return true;
    }
    Ref chip;
    Ref count;
    if (!unpack_pair(pair, chip, count)) {
      trace.fail();
      return false;
    }
    if (!select_chip(s, chip) || !click_streets(s, count.get())) {
      return false;
    }
  }
}

bool place_by_plan(const Session& s, const Ref& bets, const Ref& doubles) noexcept {
  const Py_ssize_t length = PyObject_Length(bets.get());
  if (length < 0) {
    trace.fail();
    return false;
  }
  for (Py_ssize_t j = 0; j < length; ++j) {
    Ref chip = trace.check(item(bets, static_cast<long>(j)));
    if (!chip) {
      return false;
    }
    const int betting = trace.check_status(capi::compare(chip, integer(0), Py_NE));
    if (betting < 0) {
      return false;
    }
    if (betting == 1 && (!select_chip(s, chip) || !click_streets(s, nullptr))) {
      return false;
    }
    Ref doubling = trace.check(item(doubles, static_cast<long>(j)));
    if (!doubling) {
      return false;
    }
    const int doubled = trace.check_status(capi::compare(doubling, integer(0), Py_NE));
    if (doubled < 0) {
      return false;
    }
    if (doubled == 0) {
      continue;
    }
    const bool doubled_all = repeat(s, doubling.get(), [&] {
      return trace.check(host::click_at_double(s.module, s.casino, s.table, s.initial_balance, s.version)) &&
             trace.check(pause(s.module, floating(DOUBLE_PAUSE)));
    });
    if (!doubled_all) {
      return false;
    }
  }
  return true;
}

// Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version): five double streets.
Ref ask_plan(const Session& s, const Ref& total) noexcept {
  return host::optimize_bet_placement(s.module, s.casino, s.table, s.currency, integer(5), total, s.version);
}

// The host's placement plan for the total, or its chip combination for the per-street amount; both
// amounts come rounded, formed before the plan is asked for.
bool place(const Session& s, const Ref& total, const Ref& per_street) noexcept {
  Ref plan = trace.check(ask_plan(s, total));
  if (!plan) {
    return false;
  }
  const int old_way = trace.check_status(capi::compare(plan, text("Old way"), Py_EQ));
  if (old_way != 0) {
    return old_way == 1 && place_by_chips(s, per_street);
  }
  // The plan is asked again and the second answer is the one used.
  plan = trace.check(ask_plan(s, total));
  if (!plan) {
    return false;
  }
  Ref bets;
  Ref doubles;
  if (!unpack_pair(plan, bets, doubles)) {
    trace.fail();
    return false;
  }
  return place_by_plan(s, bets, doubles);
}

// place(round(total, 2), round(per_street, 2)): the arguments rounded left to right, as Python evaluates
// them, and both before the host is asked for its plan (issue #12).
bool place_rounded(const Session& s, Arg total_amount, Arg per_street_amount) noexcept {
  Ref total = trace.check(round_hundredths(s.module, total_amount));
  if (!total) {
    return false;
  }
  Ref per_street = trace.check(round_hundredths(s.module, per_street_amount));
  return per_street && place(s, total, per_street);
}

bool place_bet(const Session& s) noexcept {
  const int first_stage = trace.check_status(capi::compare(s.counter, integer(1), Py_EQ));
  if (first_stage < 0) {
    return false;
  }
  if (first_stage == 1 && s.win_on_first) {
    return static_cast<bool>(
        trace.check(host::click_at_repeat(s.module, s.casino, s.table, s.initial_balance, s.version)));
  }
  if (first_stage == 1) {
    return place_rounded(s, capi::multiply(s.base_unit, integer(5)), s.base_unit);
  }
  // Past stage 1 a bet has been placed and judged (a loss moved the stage up), so bet_amount is bound.
  if (!require_bound(s.bet_amount, "bet_amount")) {
    trace.fail();
    return false;
  }
  return place_rounded(s, capi::multiply(integer(5), s.bet_amount), s.bet_amount);
}

bool betting_step(Session& s) noexcept {
  const int may_bet = trace.check_status(truth(host::can_I_bet(s.module, s.casino, s.table, s.number)));
  if (may_bet <= 0) {
    return may_bet == 0;
  }
  if (trace.check_status(append(s.spins, capi::subtract(s.spin, integer(1)))) < 0) {
    return false;
  }
  if (trace.check_status(append(s.balances, s.balance)) < 0) {
    return false;
  }
  if (!s.just_start) {
    const int live = trace.check_status(PyObject_IsTrue(s.live_stats));
    if (live < 0) {
      return false;
    }
    if (live == 1) {
      if (!require_bound(s.live_graph, "live_graph")) {
        trace.fail();
        return false;
      }
      Ref next_stake = trace.check(total_stake(s));
      if (!next_stake) {
        return false;
      }
      if (!trace.check(host::update_graph(s.live_graph, text(TAG), s.spins, s.balances, next_stake))) {
        return false;
      }
      if (!trace.check(capi::call_attr(s.live_graph, "keep_alive"))) {
        return false;
      }
    }
  }
  if (!place_bet(s)) {
    return false;
  }
  s.bet_amount = trace.check(total_stake(s));
  if (!s.bet_amount) {
    return false;
  }
  s.balance = trace.check(capi::inplace_subtract(s.balance, s.bet_amount));
  if (!s.balance) {
    return false;
  }
  s.balance = trace.check(round_hundredths(s.module, s.balance));
  if (!s.balance) {
    return false;
  }
  s.bet_pending = true;
  return true;
}

bool settlement_step(Session& s) noexcept {
  s.just_start = false;
  const int closed = trace.check_status(truth(host::bet_time_closed(s.module, s.casino, s.table)));
  if (closed <= 0) {
    return closed == 0;
  }
  const int readable = trace.check_status(truth(host::can_I_bet(s.module, s.casino, s.table)));
  if (readable <= 0) {
    return readable == 0;
  }
  // A result read before any bet, or read again for a bet already judged, moves nothing (issue #3).
  if (!s.bet_pending) {
    return true;
  }
  s.spin = trace.check(capi::add(s.spin, integer(1)));
  if (!s.spin) {
    return false;
  }
  s.result = trace.check(host::result_check(s.module, s.casino, s.table, integer(1)));
  if (!s.result) {
    return false;
  }
  const int won = trace.check_status(PySequence_Contains(s.winning_numbers.get(), s.result.get()));
  if (won < 0) {
    return false;
  }
  if (won == 1) {
    const int first_stage = trace.check_status(capi::compare(s.counter, integer(1), Py_EQ));
    if (first_stage < 0) {
      return false;
    }
    if (first_stage == 1) {
      s.win_on_first = true;
    }
    s.counter = trace.check(integer(1));
    if (!s.counter) {
      return false;
    }
    // The winning double street's share of the stake back, with its five-to-one win.
    s.balance = trace.check(capi::inplace_add(
        s.balance, capi::multiply(integer(6), capi::true_divide(s.bet_amount, integer(5)))));
    if (!s.balance) {
      return false;
    }
    s.balance = trace.check(round_hundredths(s.module, s.balance));
    if (!s.balance) {
      return false;
    }
  } else {
    s.counter = trace.check(capi::add(s.counter, integer(1)));
    if (!s.counter) {
      return false;
    }
    s.win_on_first = false;
  }
  s.bet_pending = false;
  return true;
}

}  // namespace

bool run_betting_loop(Session& s) noexcept {
  for (;;) {
    const int go = keep_betting(s);
    if (go < 0) {
      return false;
    }
    // A failing stop rule ends the loop only once the spin of the last placed bet has been judged:
    // until then the passes skip the betting step and only settle (issue #10).
    if (go == 0 && !s.bet_pending) {
      return true;
    }
    if (go == 1 && !betting_step(s)) {
      return false;
    }
    if (!settlement_step(s)) {
      return false;
    }
    if (!trace.check(pause(s.module, integer(1)))) {
      return false;
    }
  }
}

}  // namespace vandrel::session
