// The session simulator: one simulated session of the strategy against a 37-pocket wheel.
//
// The always-correct path works on the Python objects the caller passed, with Python's own arithmetic:
//
//     initial_balance = round(initial_balance, 2)
//     balance = round(initial_balance, 2)
//     max_loss = round(max_loss, 2)
//     goal = round(goal, 2)
//     counter = 1
//     while (balance < initial_balance + goal and
//            balance >= (initial_balance - max_loss) + round(5 ** counter * base_unit, 2) and
//            balance >= round(5 ** counter * base_unit, 2)):
//         bet_amount = round(5 ** counter * base_unit, 2)
//         balance = round(balance - bet_amount, 2)
//         result = random.randint(0, 36)
//         if result in range(7, 37):
//             counter = 1
//             balance = round(balance + 6 * (bet_amount / 5), 2)
//         else:
//             counter = counter + 1
//     return "yes" if balance >= initial_balance + goal else "no"
//
// with one addition: the amounts are first checked as the live session checks them (amount_rules.hpp), before
// anything is drawn; so a base unit is above 0 and every round moves the balance.
#include <Python.h>

#include <array>
#include <source_location>
#include <utility>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/wheel.hpp"
#include "vandrel/session/amount_rules.hpp"
#include "vandrel/simulation/fast_path.hpp"
#include "vandrel/simulation/simulation_functions.hpp"
#include "vandrel/simulation/simulation_numbers.hpp"
#include "vandrel/simulation/simulator.hpp"

namespace vandrel {
namespace {

using capi::integer;
using capi::Ref;

constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Simulator"};
// The live session's bound is where the kernel's proof of exact cents ends.
static_assert(amount_rules::BOUND_HUNDREDTHS == kernel::HUNDREDTHS_LIMIT, "one bound for every amount");
constexpr std::array<const char*, 4> PARAMETERS = {"base_unit", "initial_balance", "goal", "max_loss"};

// The integer literals of the loop, made once per session as the interpreter keeps them in its constants.
// The wheel's are the kernel's: randint(0, 36) and range(7, 37).
struct Literals {
  Ref zero = integer(0);
  Ref one = integer(1);
  Ref five = integer(5);
  Ref six = integer(6);
  Ref first_winning = integer(static_cast<long>(kernel::LOSING_POCKETS));
  Ref last_pocket = integer(static_cast<long>(kernel::WHEEL_POCKETS) - 1);
  Ref pockets = integer(static_cast<long>(kernel::WHEEL_POCKETS));

  bool ready() const noexcept {
    return zero && one && five && six && first_winning && last_pocket && pockets;
  }
};

}  // namespace

bool bind_simulator_arguments(const char* funcname, PyObject* args, PyObject* kwargs,
                              SimulatorArguments& out) noexcept {
  std::array<PyObject*, PARAMETERS.size()> bound{};
  if (!capi::bind_arguments(funcname, PARAMETERS, args, kwargs, bound)) {
    return false;
  }
  out = {.base_unit = bound[0], .initial_balance = bound[1], .goal = bound[2], .max_loss = bound[3]};
  return true;
}

bool playable(const SimulatorArguments& amounts) noexcept {
  return amount_rules::check_session(amounts.base_unit, amounts.initial_balance, amounts.goal,
                                     amounts.max_loss, true) == amount_rules::Verdict::fits;
}

PyObject* simulate_session(const SimulationScope& names, const SimulatorArguments& amounts,
                           SessionLocals* resume) noexcept {
  const Literals literals;
  if (!literals.ready()) {
    return trace.fail();
  }
  const capi::Scope& scope = names.scope;
  const RoundHundredths& round_hundredths = names.round_hundredths;
  PyObject* const base_unit = amounts.base_unit;

  Ref initial_balance, balance, max_loss, goal, counter, winning_numbers;
  if (resume != nullptr) {
    initial_balance = std::move(resume->initial_balance);
    balance = std::move(resume->balance);
    max_loss = std::move(resume->max_loss);
    goal = std::move(resume->goal);
    counter = std::move(resume->counter);
    winning_numbers = std::move(resume->winning_numbers);
  } else {
    if (!trace.set(initial_balance, round_hundredths(scope, amounts.initial_balance))) {
      return nullptr;
    }
    if (!trace.set(balance, round_hundredths(scope, initial_balance))) {
      return nullptr;
    }
    if (!trace.set(max_loss, round_hundredths(scope, amounts.max_loss))) {
      return nullptr;
    }
    if (!trace.set(goal, round_hundredths(scope, amounts.goal))) {
      return nullptr;
    }
    counter = Ref::borrow(literals.one.get());
    Ref range = scope.lookup(names.range);
    if (!trace.set(winning_numbers, capi::call(range, literals.first_winning, literals.pockets))) {
      return nullptr;
    }
  }

  for (;;) {
    int below_goal = 0;
    Ref target = capi::add(initial_balance, goal);
    if (!trace.set(below_goal, capi::compare(balance, target, Py_LT))) {
      return nullptr;
    }
    if (below_goal == 0) {
      break;
    }
    // Two computed operands: the left one first, as Python evaluates them (C++ leaves the order open).
    Ref loss_base;
    if (!trace.set(loss_base, capi::subtract(initial_balance, max_loss))) {
      return nullptr;
    }
    int within_floor = 0;
    Ref loss_floor = capi::add(loss_base, round_hundredths.total_stake(scope, counter, base_unit));
    if (!trace.set(within_floor, capi::compare(balance, loss_floor, Py_GE))) {
      return nullptr;
    }
    if (within_floor == 0) {
      break;
    }
    // The stake must be paid from the balance: with a loss floor below zero the floor alone would bet
    // money the player does not have.
    int affordable = 0;
    Ref next_stake = round_hundredths.total_stake(scope, counter, base_unit);
    if (!trace.set(affordable, capi::compare(balance, next_stake, Py_GE))) {
      return nullptr;
    }
    if (affordable == 0) {
      break;
    }

    Ref bet_amount, result;
    int won = 0;
    if (!trace.set(bet_amount, round_hundredths.total_stake(scope, counter, base_unit))) {
      return nullptr;
    }
    if (!trace.set(balance, round_hundredths(scope, capi::subtract(balance, bet_amount)))) {
      return nullptr;
    }
    Ref random = scope.lookup(names.random);
    if (!trace.set(result, capi::call_attr(random, names.randint, literals.zero, literals.last_pocket))) {
      return nullptr;
    }
    if (!trace.set(won, PySequence_Contains(winning_numbers.get(), result.get()))) {
      return nullptr;
    }
    if (won == 1) {
      counter = Ref::borrow(literals.one.get());
      Ref payout = capi::multiply(literals.six, capi::true_divide(bet_amount, literals.five));
      if (!trace.set(balance, round_hundredths(scope, capi::add(balance, payout)))) {
        return nullptr;
      }
    } else if (!trace.set(counter, capi::add(counter, literals.one))) {
      return nullptr;
    }
  }
  int reached = 0;
  if (!trace.set(reached, capi::compare(balance, capi::add(initial_balance, goal), Py_GE))) {
    return nullptr;
  }
  return Ref::borrow(reached == 1 ? names.yes.get() : names.no.get()).release();
}

PyObject* Vandrel_Simulator(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr auto definition = std::source_location::current();
  SimulatorArguments arguments{};
  if (!bind_simulator_arguments("Vandrel_Simulator", args, kwargs, arguments)) {
    return trace.fail(definition);
  }
  if (!playable(arguments)) {
    return trace.fail();
  }
  fast_path::Handover where;
  SessionLocals resume;
  switch (fast_path::simulate(module, arguments, where)) {
    case fast_path::Outcome::done:
      return capi::text(where.reached_goal == 1 ? "yes" : "no").release();
    case fast_path::Outcome::failed:
      return trace.fail();
    case fast_path::Outcome::handed_over:
      if (!fast_path::resume_locals(arguments, where, resume)) {
        return trace.fail();
      }
      break;
    case fast_path::Outcome::not_taken:
      break;
  }
  const SimulationScope names(module);
  if (!names.ready()) {
    return trace.fail();
  }
  return simulate_session(names, arguments, resume.balance ? &resume : nullptr);
}

}  // namespace vandrel
