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
//            balance >= (initial_balance - max_loss) + round(5 ** counter * base_unit, 2)):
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
// with one addition: a zero base unit that would enter the loop answers "no" at once, since a zero stake
// never moves the balance and the loop would never end.
#include <Python.h>

#include <array>
#include <source_location>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/functions.hpp"
#include "vandrel/simulation/fast_path.hpp"
#include "vandrel/simulation/python_numbers.hpp"
#include "vandrel/simulation/simulator.hpp"

namespace vandrel {
namespace {

using capi::integer;
using capi::Ref;

constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Simulator"};
constexpr std::array<const char*, 4> PARAMETERS = {"base_unit", "initial_balance", "goal", "max_loss"};

// The integer literals of the loop, made once per session as the interpreter keeps them in its constants.
struct Literals {
  Ref zero = integer(0);
  Ref one = integer(1);
  Ref five = integer(5);
  Ref six = integer(6);
  Ref seven = integer(7);
  Ref thirty_six = integer(36);
  Ref thirty_seven = integer(37);

  bool ready() const noexcept { return zero && one && five && six && seven && thirty_six && thirty_seven; }
};

}  // namespace

PyObject* simulate_session(const SimulationScope& names, PyObject* const amounts[4]) noexcept {
  PyObject* const base_unit = amounts[0];
  const Literals literals;
  if (!literals.ready()) {
    return trace.fail();
  }
  Ref initial_balance = trace.check(names.round_hundredths(names.scope, amounts[1]));
  if (!initial_balance) {
    return nullptr;
  }
  Ref balance = trace.check(names.round_hundredths(names.scope, initial_balance));
  if (!balance) {
    return nullptr;
  }
  Ref max_loss = trace.check(names.round_hundredths(names.scope, amounts[3]));
  if (!max_loss) {
    return nullptr;
  }
  Ref goal = trace.check(names.round_hundredths(names.scope, amounts[2]));
  if (!goal) {
    return nullptr;
  }
  Ref counter = Ref::borrow(literals.one.get());
  Ref winning_numbers =
      trace.check(capi::call(names.scope.lookup(names.range), literals.seven, literals.thirty_seven));
  if (!winning_numbers) {
    return nullptr;
  }
  for (bool first_round = true;; first_round = false) {
    const int below_goal =
        trace.check_status(capi::compare(balance, capi::add(initial_balance, goal), Py_LT));
    if (below_goal <= 0) {
      if (below_goal < 0) {
        return nullptr;
      }
      break;
    }
    // Two computed operands: the left one first, as Python evaluates them (C++ leaves the order open).
    Ref loss_base = trace.check(capi::subtract(initial_balance, max_loss));
    if (!loss_base) {
      return nullptr;
    }
    const int within_floor = trace.check_status(capi::compare(
        balance, capi::add(loss_base, names.round_hundredths.total_stake(names.scope, counter, base_unit)),
        Py_GE));
    if (within_floor <= 0) {
      if (within_floor < 0) {
        return nullptr;
      }
      break;
    }
    if (first_round) {
      const int zero_stake = trace.check_status(capi::compare(base_unit, literals.zero, Py_EQ));
      if (zero_stake < 0) {
        return nullptr;
      }
      if (zero_stake == 1) {
        return Ref::borrow(names.no.get()).release();
      }
    }
    Ref bet_amount = trace.check(names.round_hundredths.total_stake(names.scope, counter, base_unit));
    if (!bet_amount) {
      return nullptr;
    }
    balance = trace.check(names.round_hundredths(names.scope, capi::subtract(balance, bet_amount)));
    if (!balance) {
      return nullptr;
    }
    Ref result = trace.check(
        capi::call_attr(names.scope.lookup(names.random), names.randint, literals.zero, literals.thirty_six));
    if (!result) {
      return nullptr;
    }
    const int won = trace.check_status(PySequence_Contains(winning_numbers.get(), result.get()));
    if (won < 0) {
      return nullptr;
    }
    if (won == 1) {
      counter = Ref::borrow(literals.one.get());
      balance = trace.check(names.round_hundredths(
          names.scope,
          capi::add(balance, capi::multiply(literals.six, capi::true_divide(bet_amount, literals.five)))));
    } else {
      counter = trace.check(capi::add(counter, literals.one));
    }
    if (!counter || !balance) {
      return nullptr;
    }
  }
  const int reached = trace.check_status(capi::compare(balance, capi::add(initial_balance, goal), Py_GE));
  if (reached < 0) {
    return nullptr;
  }
  return Ref::borrow(reached == 1 ? names.yes.get() : names.no.get()).release();
}

bool is_own_simulator(PyObject* module, PyObject* f) noexcept {
  return f != nullptr && PyCFunction_CheckExact(f) && PyCFunction_GET_SELF(f) == module &&
         PyCFunction_GET_FUNCTION(f) == capi::as_method(Vandrel_Simulator);
}

PyObject* Vandrel_Simulator(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr auto definition = std::source_location::current();
  std::array<PyObject*, 4> arguments{};
  if (!capi::bind_arguments("Vandrel_Simulator", PARAMETERS, args, kwargs, arguments)) {
    return trace.fail(definition);
  }
  bool reached_goal = false;
  switch (fast_path::simulate(module, arguments.data(), reached_goal)) {
    case fast_path::Outcome::done:
      return capi::text(reached_goal ? "yes" : "no").release();
    case fast_path::Outcome::failed:
      return trace.fail();
    case fast_path::Outcome::not_taken:
      break;
  }
  const SimulationScope names(module);
  if (!names.ready()) {
    return trace.fail();
  }
  return simulate_session(names, arguments.data());
}

}  // namespace vandrel
