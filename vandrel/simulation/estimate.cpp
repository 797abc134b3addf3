// The goal probability estimate and the base unit search built on it.
//
//     def estimate_goal_percentage(base_unit, initial_balance, goal, max_loss):   # internal
//         result = 0
//         repetition = 10000
//         for _ in range(repetition):
//             result += Vandrel_Simulator(base_unit, initial_balance, goal, max_loss) == "yes"
//         return round(result * 100 / repetition, 2)
//
//     def Vandrel_Percentage(base_unit, initial_balance, goal, max_loss):
//         print("Please wait while calculating the probability ...")
//         return estimate_goal_percentage(base_unit, initial_balance, goal, max_loss)
//
//     def Vandrel_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss):
//         print("Please wait while calculating the optimal base unit ...")
//         percentages = []
//         base_units = Rotamat.get_base_units(casino, table, currency)
//         for base_unit in base_units:
//             if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
//                 percentages.append(estimate_goal_percentage(base_unit, initial_balance, goal, max_loss))
//             else:
//                 percentages.append(0.0)
//         max_percentage = max(percentages)
//         index = percentages.index(max_percentage)
//         return base_units[index], max_percentage
#include <Python.h>

#include <array>
#include <source_location>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/simulation/fast_path.hpp"
#include "vandrel/simulation/preconditions.hpp"
#include "vandrel/simulation/simulation_functions.hpp"
#include "vandrel/simulation/simulation_numbers.hpp"
#include "vandrel/simulation/simulator.hpp"

namespace vandrel {
namespace {

using capi::integer;
using capi::Ref;

constexpr Py_ssize_t REPETITIONS = 10000;

constexpr const char* PROBABILITY_NOTICE = "Please wait while calculating the probability ...";
constexpr const char* BASE_UNIT_NOTICE = "Please wait while calculating the optimal base unit ...";

constexpr std::array<const char*, 6> SEARCH_PARAMETERS = {"casino",          "table", "currency",
                                                          "initial_balance", "goal",  "max_loss"};

// The search's six arguments, as the caller passed them (borrowed).
struct SearchArguments {
  PyObject* casino;
  PyObject* table;
  PyObject* currency;
  PyObject* initial_balance;
  PyObject* goal;
  PyObject* max_loss;
};

bool bind_search_arguments(PyObject* args, PyObject* kwargs, SearchArguments& out) noexcept {
  std::array<PyObject*, SEARCH_PARAMETERS.size()> bound{};
  if (!capi::bind_arguments("Vandrel_Optimal_Base_Unit", SEARCH_PARAMETERS, args, kwargs, bound)) {
    return false;
  }
  out = {.casino = bound[0],
         .table = bound[1],
         .currency = bound[2],
         .initial_balance = bound[3],
         .goal = bound[4],
         .max_loss = bound[5]};
  return true;
}

// The always-correct path of the estimate: `repetitions` sessions, each through the namespace's
// Vandrel_Simulator, adding to `reached` the ones that answer "yes". Given `resume`, the first is the
// session the fast path handed over, already called and under way.
bool count_by_calls(PyObject* module, const SimulationScope& names, const capi::FunctionTrace& trace,
                    const SimulatorArguments& amounts, Py_ssize_t repetitions, SessionLocals* resume,
                    Py_ssize_t& reached) noexcept {
  const capi::Name simulator_name("Vandrel_Simulator");
  if (!simulator_name) {
    trace.fail();
    return false;
  }
  for (Py_ssize_t i = 0; i < repetitions; ++i) {
    Ref answer;
    if (i == 0 && resume != nullptr) {
      answer = Ref::steal(simulate_session(names, amounts, resume));
    } else {
      // Looked up at every repetition: a simulator the host assigned in the meantime is used.
      Ref simulator;
      if (!trace.set(simulator, names.scope.lookup(simulator_name))) {
        return false;
      }
      // Our own simulator is entered below its Python call, which would only bind the four arguments and
      // ask the fast path again: whether that declines or not, it plays what this path plays, draw for
      // draw.
      answer = fast_path::is_own_simulator(module, simulator.get())
                   ? Ref::steal(simulate_session(names, amounts))
                   : capi::call(simulator, amounts.base_unit, amounts.initial_balance, amounts.goal,
                                amounts.max_loss);
    }
    int yes = 0;
    if (!trace.set(yes, capi::compare(answer, names.yes.get(), Py_EQ))) {
      return false;
    }
    reached += yes;
  }
  return true;
}

// The estimate has no traceback entry of its own: a failure in it is reported in its caller's name,
// at the estimate's failing statement.
PyObject* estimate_goal_percentage(PyObject* module, const capi::FunctionTrace& trace,
                                   const SimulatorArguments& amounts) noexcept {
  fast_path::Handover where;
  const fast_path::Outcome fast = fast_path::count_reaching_goal(module, amounts, REPETITIONS, where);
  if (fast == fast_path::Outcome::failed) {
    // An interrupt stops the sessions inside the simulator, as it would on the always-correct path.
    constexpr capi::FunctionTrace simulator_trace{"Vandrel.Vandrel_Simulator"};
    simulator_trace.fail();
    return trace.fail();
  }
  const SimulationScope names(module);
  if (!names.ready()) {
    return trace.fail();
  }
  Py_ssize_t reached = 0;
  if (fast == fast_path::Outcome::done) {
    reached = where.reached_goal;
  } else if (fast == fast_path::Outcome::handed_over) {
    // The sessions the kernel finished count; the one under way and the rest go on here.
    reached = where.reached_goal;
    SessionLocals resume;
    if (where.in_session && !fast_path::resume_locals(amounts, where, resume)) {
      return trace.fail();
    }
    SessionLocals* under_way = where.in_session ? &resume : nullptr;
    if (!count_by_calls(module, names, trace, amounts, REPETITIONS - where.finished, under_way, reached)) {
      return nullptr;
    }
  } else if (!count_by_calls(module, names, trace, amounts, REPETITIONS, nullptr, reached)) {
    return nullptr;
  }
  Ref count = Ref::steal(PyLong_FromSsize_t(reached));
  Ref share =
      capi::true_divide(capi::multiply(count, integer(100)), Ref::steal(PyLong_FromSsize_t(REPETITIONS)));
  return trace.check(names.round_hundredths(names.scope, share)).release();
}

}  // namespace

PyObject* Vandrel_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Percentage"};
  constexpr auto definition = std::source_location::current();
  SimulatorArguments amounts{};
  if (!bind_simulator_arguments("Vandrel_Percentage", args, kwargs, amounts)) {
    return trace.fail(definition);
  }
  if (!trace.ok(capi::call_name(module, "print", capi::text(PROBABILITY_NOTICE)))) {
    return nullptr;
  }
  return estimate_goal_percentage(module, trace, amounts);
}

PyObject* Vandrel_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Optimal_Base_Unit"};
  constexpr auto definition = std::source_location::current();
  SearchArguments search{};
  if (!bind_search_arguments(args, kwargs, search)) {
    return trace.fail(definition);
  }

  if (!trace.ok(capi::call_name(module, "print", capi::text(BASE_UNIT_NOTICE)))) {
    return nullptr;
  }
  Ref percentages, base_units, candidates;
  if (!trace.set(percentages, Ref::steal(PyList_New(0)))) {
    return nullptr;
  }
  if (!trace.set(base_units, host::get_base_units(module, search.casino, search.table, search.currency))) {
    return nullptr;
  }
  if (!trace.set(candidates, capi::iterate(base_units))) {
    return nullptr;
  }
  while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
    // The three limits, tested in this order and only as far as the first that fails.
    int fits = capi::compare(base_unit, search.goal, Py_LE);
    if (fits == 1) {
      fits = capi::compare(base_unit, search.initial_balance, Py_LE);
    }
    if (fits == 1) {
      fits = capi::compare(base_unit, search.max_loss, Py_LE);
    }
    if (!trace.ok(fits)) {
      return nullptr;
    }
    const SimulatorArguments amounts{.base_unit = base_unit.get(),
                                     .initial_balance = search.initial_balance,
                                     .goal = search.goal,
                                     .max_loss = search.max_loss};
    // A failing estimate reports itself, at its own failing statement.
    Ref percentage = fits == 1 ? Ref::steal(estimate_goal_percentage(module, trace, amounts))
                               : trace.check(capi::floating(0.0));
    if (!percentage) {
      return nullptr;
    }
    if (!trace.ok(capi::append(percentages, percentage))) {
      return nullptr;
    }
  }
  if (PyErr_Occurred()) {
    return trace.fail();
  }
  Ref max_percentage, index, chosen;
  if (!trace.set(max_percentage, capi::call_name(module, "max", percentages))) {
    return nullptr;
  }
  if (!trace.set(index, capi::call_attr(percentages, "index", max_percentage))) {
    return nullptr;
  }
  if (!trace.set(chosen, Ref::steal(PyObject_GetItem(base_units.get(), index.get())))) {
    return nullptr;
  }
  return trace.check(Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()))).release();
}

}  // namespace vandrel
