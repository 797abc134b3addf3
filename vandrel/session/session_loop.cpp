// The betting loop: the stop rules, the betting step with its placement, and the settlement step.
//
//     while True:
//         if (balance < initial_balance + goal
//                 and balance >= initial_balance - max_loss + (stake := round(5 ** counter * base_unit, 2))
//                 and balance >= stake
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
//         elif not bet_pending:        # a placed bet is waited for until its spin is judged
//             break
//         just_start = False
//         if Rotamat.bet_time_closed(casino, table):
//             if Rotamat.can_I_bet(casino, table):
//                 if bet_pending:              # judge only the spin of a placed bet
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
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/session.hpp"
#include "vandrel/session/session_numbers.hpp"

namespace vandrel::session {
namespace {

using capi::floating;
using capi::integer;
using capi::text;

// The pauses that pace the clicks on the casino page.
constexpr double SIX_LINE_PAUSE = 0.1;
constexpr double DOUBLE_PAUSE = 0.2;

// What the three stop rules say before a pass.
enum class StopRules { hold, broken, failed };

// The three stop rules, in order, each asked only when the ones before it hold.
StopRules test_stop_rules(const Session& s) noexcept {
  int below_goal = 0;
  if (!trace.set(below_goal,
                 capi::compare(s.balance, capi::add(s.args.initial_balance, s.args.goal), Py_LT))) {
    return StopRules::failed;
  }
  if (below_goal == 0) {
    return StopRules::broken;
  }
  Ref loss_floor;
  if (!trace.set(loss_floor, capi::subtract(s.args.initial_balance, s.args.max_loss))) {
    return StopRules::failed;
  }
  Ref stake;
  if (!trace.set(stake, total_stake(s))) {
    return StopRules::failed;
  }
  int affordable = 0;
  if (!trace.set(affordable, capi::compare(s.balance, capi::add(loss_floor, stake), Py_GE))) {
    return StopRules::failed;
  }
  // Below a loss floor under zero the floor alone would stake money the player does not have.
  if (affordable == 1 && !trace.set(affordable, capi::compare(s.balance, stake, Py_GE))) {
    return StopRules::failed;
  }
  if (affordable == 0) {
    return StopRules::broken;
  }
  Ref per_street;
  if (!trace.set(per_street, street_stake(s))) {
    return StopRules::failed;
  }
  int within_limit = 0;
  if (!trace.set(within_limit, capi::compare(per_street, table_limit(s), Py_LE))) {
    return StopRules::failed;
  }
  return within_limit == 1 ? StopRules::hold : StopRules::broken;
}

// for _ in range(count): body(), with `range` looked up now.
template <class Body>
bool repeat(const Session& s, PyObject* count, Body&& body) noexcept {
  Ref clicks;
  if (!trace.set(clicks, capi::iterate(capi::call_name(s.module, "range", count)))) {
    return false;
  }
  while (Ref next = Ref::steal(PyIter_Next(clicks.get()))) {
    if (!body()) {
      return false;
    }
  }
  // The iteration ended: by exhaustion, or by an error of the iterator.
  return trace.ok(!PyErr_Occurred());
}

// One click on the double street's six-line spot, 2 * street - 1, and its pause.
bool click_street(const Session& s, PyObject* street) noexcept {
  Ref position = capi::subtract(capi::multiply(integer(2), street), integer(1));
  if (!trace.ok(host::click_on_six(s.module, s.args.casino, s.args.table, position))) {
    return false;
  }
  return trace.ok(pause(s.module, floating(SIX_LINE_PAUSE)));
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
  return trace.ok(host::click_at_base_unit(s.module, s.args.casino, s.args.table, s.args.currency, chip,
                                           s.balance, s.args.initial_balance, s.args.version));
}

bool place_by_chips(const Session& s, const Ref& per_street) noexcept {
  Ref unit_counts;
  if (!trace.set(unit_counts, host::find_best_combination(s.module, s.args.casino, s.args.table,
                                                          s.args.currency, per_street, s.args.version))) {
    return false;
  }
  Ref pairs;
  if (!trace.set(pairs, capi::iterate(capi::call_attr(unit_counts, "items")))) {
    return false;
  }
  while (Ref pair = Ref::steal(PyIter_Next(pairs.get()))) {
    Ref chip;
    Ref count;
    if (!trace.ok(capi::unpack_pair(pair, chip, count))) {
      return false;
    }
    if (!select_chip(s, chip) || !click_streets(s, count.get())) {
      return false;
    }
  }
  // The iteration ended: by exhaustion, or by an error of the iterator.
  return trace.ok(!PyErr_Occurred());
}

bool place_by_plan(const Session& s, const Ref& bets, const Ref& doubles) noexcept {
  Py_ssize_t length = 0;
  if (!trace.set(length, PyObject_Length(bets.get()))) {
    return false;
  }
  for (Py_ssize_t j = 0; j < length; ++j) {
    Ref chip;
    if (!trace.set(chip, capi::item(bets, j))) {
      return false;
    }
    int betting = 0;
    if (!trace.set(betting, capi::compare(chip, integer(0), Py_NE))) {
      return false;
    }
    if (betting == 1 && (!select_chip(s, chip) || !click_streets(s, nullptr))) {
      return false;
    }
    Ref doubling;
    if (!trace.set(doubling, capi::item(doubles, j))) {
      return false;
    }
    int doubled = 0;
    if (!trace.set(doubled, capi::compare(doubling, integer(0), Py_NE))) {
      return false;
    }
    if (doubled == 0) {
      continue;
    }
    const bool doubled_all = repeat(s, doubling.get(), [&] {
      return trace.ok(host::click_at_double(s.module, s.args.casino, s.args.table, s.args.initial_balance,
                                            s.args.version)) &&
             trace.ok(pause(s.module, floating(DOUBLE_PAUSE)));
    });
    if (!doubled_all) {
      return false;
    }
  }
  return true;
}

// Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version): five double streets.
Ref ask_plan(const Session& s, const Ref& total) noexcept {
  return host::optimize_bet_placement(s.module, s.args.casino, s.args.table, s.args.currency, integer(5),
                                      total, s.args.version);
}

// The host's placement plan for the total, or its chip combination for the per-street amount; both
// amounts come rounded, formed before the plan is asked for.
bool place(const Session& s, const Ref& total, const Ref& per_street) noexcept {
  Ref plan;
  if (!trace.set(plan, ask_plan(s, total))) {
    return false;
  }
  int old_way = 0;
  if (!trace.set(old_way, capi::compare(plan, text("Old way"), Py_EQ))) {
    return false;
  }
  if (old_way == 1) {
    return place_by_chips(s, per_street);
  }
  // The plan is asked again and the second answer is the one used.
  if (!trace.set(plan, ask_plan(s, total))) {
    return false;
  }
  Ref bets;
  Ref doubles;
  if (!trace.ok(capi::unpack_pair(plan, bets, doubles))) {
    return false;
  }
  return place_by_plan(s, bets, doubles);
}

// place(round(total, 2), round(per_street, 2)): the arguments rounded left to right, as Python evaluates
// them, and both before the host is asked for its plan.
bool place_rounded(const Session& s, Arg total_amount, Arg per_street_amount) noexcept {
  Ref total;
  if (!trace.set(total, round_hundredths(s.module, total_amount))) {
    return false;
  }
  Ref per_street;
  if (!trace.set(per_street, round_hundredths(s.module, per_street_amount))) {
    return false;
  }
  return place(s, total, per_street);
}

bool place_bet(const Session& s) noexcept {
  int first_stage = 0;
  if (!trace.set(first_stage, capi::compare(s.counter, integer(1), Py_EQ))) {
    return false;
  }
  if (first_stage == 1 && s.win_on_first) {
    return trace.ok(
        host::click_at_repeat(s.module, s.args.casino, s.args.table, s.args.initial_balance, s.args.version));
  }
  if (first_stage == 1) {
    return place_rounded(s, capi::multiply(s.args.base_unit, integer(5)), s.args.base_unit);
  }
  // Past stage 1 a bet has been placed and judged (a loss moved the stage up), so bet_amount is bound.
  if (!trace.ok(require_bound(s.bet_amount, "bet_amount"))) {
    return false;
  }
  return place_rounded(s, capi::multiply(integer(5), s.bet_amount), s.bet_amount);
}

// The window's point for this pass, before the bet: not on the first pass, and only while liveStats asks.
bool show_pass(const Session& s) noexcept {
  if (s.just_start) {
    return true;
  }
  int live = 0;
  if (!trace.set(live, PyObject_IsTrue(s.args.live_stats))) {
    return false;
  }
  if (live == 0) {
    return true;
  }
  if (!trace.ok(require_bound(s.live_graph, "live_graph"))) {
    return false;
  }
  Ref next_stake;
  if (!trace.set(next_stake, total_stake(s))) {
    return false;
  }
  if (!trace.ok(host::update_graph(s.live_graph, text(TAG), s.spins, s.balances, next_stake))) {
    return false;
  }
  return trace.ok(capi::call_attr(s.live_graph, "keep_alive"));
}

bool betting_step(Session& s) noexcept {
  int may_bet = 0;
  if (!trace.set(may_bet, capi::truth(host::bets_open(s.module, s.args.casino, s.args.table, s.number)))) {
    return false;
  }
  if (may_bet == 0) {
    return true;
  }
  if (!trace.ok(capi::append(s.spins, capi::subtract(s.spin, integer(1))))) {
    return false;
  }
  if (!trace.ok(capi::append(s.balances, s.balance))) {
    return false;
  }
  if (!show_pass(s) || !place_bet(s)) {
    return false;
  }
  if (!trace.set(s.bet_amount, total_stake(s))) {
    return false;
  }
  if (!trace.set(s.balance, capi::inplace_subtract(s.balance, s.bet_amount))) {
    return false;
  }
  if (!trace.set(s.balance, round_hundredths(s.module, s.balance))) {
    return false;
  }
  s.bet_pending = true;
  return true;
}

// The judged spin: back to stage 1 with the winning street's return, or one stage up.
bool judge_spin(Session& s) noexcept {
  if (!trace.set(s.spin, capi::add(s.spin, integer(1)))) {
    return false;
  }
  if (!trace.set(s.result, host::result_check(s.module, s.args.casino, s.args.table, integer(1)))) {
    return false;
  }
  int won = 0;
  if (!trace.set(won, PySequence_Contains(s.winning_numbers.get(), s.result.get()))) {
    return false;
  }
  if (won == 1) {
    int first_stage = 0;
    if (!trace.set(first_stage, capi::compare(s.counter, integer(1), Py_EQ))) {
      return false;
    }
    if (first_stage == 1) {
      s.win_on_first = true;
    }
    if (!trace.set(s.counter, integer(1))) {
      return false;
    }
    // The winning double street's share of the stake back, with its five-to-one win.
    Ref share = capi::multiply(integer(6), capi::true_divide(s.bet_amount, integer(5)));
    if (!trace.set(s.balance, capi::inplace_add(s.balance, share))) {
      return false;
    }
    if (!trace.set(s.balance, round_hundredths(s.module, s.balance))) {
      return false;
    }
  } else {
    if (!trace.set(s.counter, capi::add(s.counter, integer(1)))) {
      return false;
    }
    s.win_on_first = false;
  }
  s.bet_pending = false;
  return true;
}

bool settlement_step(Session& s) noexcept {
  s.just_start = false;
  int closed = 0;
  if (!trace.set(closed, capi::truth(host::bet_time_closed(s.module, s.args.casino, s.args.table)))) {
    return false;
  }
  if (closed == 0) {
    return true;
  }
  int readable = 0;
  if (!trace.set(readable, capi::truth(host::result_ready(s.module, s.args.casino, s.args.table)))) {
    return false;
  }
  // A result read before any bet, or read again for a bet already judged, moves nothing.
  if (readable == 0 || !s.bet_pending) {
    return true;
  }
  return judge_spin(s);
}

}  // namespace

bool run_betting_loop(Session& s) noexcept {
  for (;;) {
    const StopRules rules = test_stop_rules(s);
    if (rules == StopRules::failed) {
      return false;
    }
    // A broken stop rule ends the loop only once the spin of the last placed bet has been judged: until
    // then the passes skip the betting step and only settle.
    if (rules == StopRules::broken && !s.bet_pending) {
      return true;
    }
    if (rules == StopRules::hold && !betting_step(s)) {
      return false;
    }
    if (!settlement_step(s)) {
      return false;
    }
    if (!trace.ok(pause(s.module, integer(1)))) {
      return false;
    }
  }
}

}  // namespace vandrel::session
