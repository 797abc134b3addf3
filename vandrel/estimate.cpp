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
#include "capi/ref.hpp"
#include "capi/traceback.hpp"
#include "vandrel/fast_path.hpp"
#include "vandrel/functions.hpp"
#include "vandrel/pyops.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/simulator.hpp"

namespace vandrel {
namespace {

using capi::integer;
using capi::Ref;

constexpr long REPETITIONS = 10000;

constexpr const char* PROBABILITY_NOTICE = "Please wait while calculating the probability ...";
constexpr const char* BASE_UNIT_NOTICE = "Please wait while calculating the optimal base unit ...";

constexpr std::array<const char*, 4> PERCENTAGE_PARAMETERS = {"base_unit", "initial_balance", "goal",
                                                              "max_loss"};
constexpr std::array<const char*, 6> SEARCH_PARAMETERS = {"casino",          "table", "currency",
                                                          "initial_balance", "goal",  "max_loss"};

// The estimate has no traceback entry of its own: a failure in it is reported in its caller's name,
// at the estimate's failing statement.
PyObject* estimate_goal_percentage(PyObject* module, const capi::FunctionTrace& trace, PyObject* base_unit,
                                   PyObject* initial_balance, PyObject* goal, PyObject* max_loss) noexcept {
  long result = 0;
  PyObject* const amounts[4] = {base_unit, initial_balance, goal, max_loss};
  const fast_path::Outcome fast = fast_path::count_reaching_goal(module, amounts, REPETITIONS, result);
  if (fast == fast_path::Outcome::failed) {
    // An interrupt stops the sessions inside the simulator, as it would on the always-correct path.
    constexpr capi::FunctionTrace simulator_trace{"Vandrel.Vandrel_Simulator"};
    simulator_trace.fail();
    return trace.fail();
  }
  const SimulationScope names(module);
  const capi::Name simulator_name("Vandrel_Simulator");
  if (!names.ready() || !simulator_name) {
    return trace.fail();
  }
  for (long i = 0; fast == fast_path::Outcome::not_taken && i < REPETITIONS; ++i) {
    // Looked up at every repetition: a simulator the host assigned in the meantime is used.
    Ref simulator = trace.check(names.scope.lookup(simulator_name));
    if (!simulator) {
      return nullptr;
    }
    // Our own simulator is entered below its Python call, which would only bind the four arguments and ask
    // the fast path again: whether that declines or not, it plays what this path plays, draw for draw.
    Ref answer = is_own_simulator(module, simulator.get())
                     ? Ref::steal(simulate_session(names, amounts))
                     : capi::call(simulator, base_unit, initial_balance, goal, max_loss);
    const int reached = trace.check_status(capi::compare(answer, names.yes.get(), Py_EQ));
    if (reached < 0) {
      return nullptr;
    }
    result += reached;
  }
  return trace
      .check(names.round2(names.scope, capi::true_divide(capi::multiply(integer(result), integer(100)),
                                                         integer(REPETITIONS))))
      .release();
}

}  // namespace

PyObject* Vandrel_Percentage(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Percentage"};
  constexpr auto definition = std::source_location::current();
  std::array<PyObject*, 4> a{};
  if (!capi::bind_arguments("Vandrel_Percentage", PERCENTAGE_PARAMETERS, args, kwargs, a)) {
    return trace.fail(definition);
  }
  if (!trace.check(capi::call_name(module, "print", capi::text(PROBABILITY_NOTICE)))) {
    return nullptr;
  }
  return estimate_goal_percentage(module, trace, a[0], a[1], a[2], a[3]);
}

PyObject* Vandrel_Optimal_Base_Unit(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr capi::FunctionTrace trace{"Vandrel.Vandrel_Optimal_Base_Unit"};
  constexpr auto definition = std::source_location::current();
  std::array<PyObject*, 6> a{};
  if (!capi::bind_arguments("Vandrel_Optimal_Base_Unit", SEARCH_PARAMETERS, args, kwargs, a)) {
    return trace.fail(definition);
  }
  PyObject* const casino = a[0];
  PyObject* const table = a[1];
  PyObject* const currency = a[2];
  PyObject* const initial_balance = a[3];
  PyObject* const goal = a[4];
  PyObject* const max_loss = a[5];

  if (!trace.check(capi::call_name(module, "print", capi::text(BASE_UNIT_NOTICE)))) {
    return nullptr;
  }
  Ref percentages = trace.check(Ref::steal(PyList_New(0)));
  if (!percentages) {
    return nullptr;
  }
  Ref base_units = trace.check(host::get_base_units(module, casino, table, currency));
  if (!base_units) {
    return nullptr;
  }
  Ref candidates = trace.check(Ref::steal(PyObject_GetIter(base_units.get())));
  if (!candidates) {
    return nullptr;
  }
  while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
    // The three limits, tested in this order and only as far as the first that fails.
    int fits = capi::compare(base_unit, goal, Py_LE);
    if (fits == 1) {
      fits = capi::compare(base_unit, initial_balance, Py_LE);
    }
    if (fits == 1) {
      fits = capi::compare(base_unit, max_loss, Py_LE);
    }
    if (trace.check_status(fits) < 0) {
      return nullptr;
    }
    // A failing estimate reports itself, at its own failing statement.
    Ref percentage = fits == 1 ? Ref::steal(estimate_goal_percentage(module, trace, base_unit.get(),
                                                                     initial_balance, goal, max_loss))
                               : trace.check(capi::floating(0.0));
    if (!percentage) {
      return nullptr;
    }
    if (trace.check_status(PyList_Append(percentages.get(), percentage.get())) < 0) {
      return nullptr;
    }
  }
  if (PyErr_Occurred()) {
    return trace.fail();
  }
  Ref max_percentage = trace.check(capi::call_name(module, "max", percentages));
  if (!max_percentage) {
    return nullptr;
  }
  Ref index = trace.check(capi::call_attr(percentages, "index", max_percentage));
  if (!index) {
    return nullptr;
  }
  Ref chosen = trace.check(Ref::steal(PyObject_GetItem(base_units.get(), index.get())));
  if (!chosen) {
    return nullptr;
  }
  return trace.check(Ref::steal(PyTuple_Pack(2, chosen.get(), max_percentage.get()))).release();
}

}  // namespace vandrel
