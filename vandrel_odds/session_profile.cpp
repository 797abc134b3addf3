// session_profile() and best_base_unit(): a session's whole exact profile, and the base unit a search picks
// by it.
//
//     def session_profile(base_unit, initial_balance, goal, max_loss, max_states):
//         return SessionProfile(solve_profile(setting))       # as exact_chance solves, refuses and polls
//
//     def best_base_unit(candidates, initial_balance, goal, max_loss, max_states):
//         best = None
//         for base_unit in candidates:
//             if (base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss
//                     and <the live session would play base_unit>):
//                 profile = session_profile(base_unit, initial_balance, goal, max_loss, max_states)
//                 if best is None or profile.chance > best[1].chance:
//                     best = (base_unit, profile)
//         return best
#include <Python.h>

#include <array>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "vandrel/session/amount_rules.hpp"
#include "vandrel_odds/functions.hpp"
#include "vandrel_odds/setting.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;
namespace kernel = vandrel::kernel;
namespace amount_rules = vandrel::amount_rules;

constexpr const char* SEARCH_NAME = "best_base_unit";
constexpr std::array<const char*, 5> SEARCH_PARAMETERS = {"candidates", "initial_balance", "goal", "max_loss",
                                                          "max_states"};

// The search's rule for a candidate: at most the goal, the balance and the maximum loss, as
// Vandrel_Optimal_Base_Unit tests them, and a unit the live session plays. 1, 0, or -1 with the exception
// set.
int qualifies(PyObject* base_unit, const std::array<PyObject*, SEARCH_PARAMETERS.size()>& values) noexcept {
  int fits = capi::compare(base_unit, values[2], Py_LE);
  if (fits == 1) {
    fits = capi::compare(base_unit, values[1], Py_LE);
  }
  if (fits == 1) {
    fits = capi::compare(base_unit, values[3], Py_LE);
  }
  if (fits == 1) {
    const amount_rules::Verdict verdict = amount_rules::check_base_unit(base_unit, false);
    fits = verdict == amount_rules::Verdict::failed
               ? -1
               : static_cast<int>(verdict == amount_rules::Verdict::fits);
  }
  return fits;
}

}  // namespace

PyObject* session_profile(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return answer_of_setting<kernel::Profile>(module, "session_profile", args, kwargs, profile_result);
}

PyObject* best_base_unit(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  std::array<PyObject*, SEARCH_PARAMETERS.size()> values{};
  if (!capi::bind_arguments(SEARCH_NAME, SEARCH_PARAMETERS, args, kwargs, values)) {
    return nullptr;
  }
  kernel::ChanceSetting setting;
  if (!bind_balances(SEARCH_NAME, values[1], values[2], values[3], setting) ||
      !bind_max_states(SEARCH_NAME, values[4], setting.max_states)) {
    return nullptr;
  }
  Ref candidates = capi::iterate(values[0]);
  if (!candidates) {
    return nullptr;
  }
  Ref best_unit;
  kernel::Profile best;
  while (Ref base_unit = Ref::steal(PyIter_Next(candidates.get()))) {
    const int fits = qualifies(base_unit.get(), values);
    if (fits < 0) {
      return nullptr;
    }
    if (fits == 0) {
      continue;
    }
    if (!exact_amount(SEARCH_NAME, "base_unit", base_unit.get(), setting.amounts.base_unit,
                      setting.int_base_unit)) {
      return nullptr;
    }
    kernel::Profile profile;
    if (!solve(module, SEARCH_NAME, setting, profile)) {
      return nullptr;
    }
    // The first of the best, as the search keeps it.
    if (!best_unit || profile.chance > best.chance) {
      best_unit = std::move(base_unit);
      best = profile;
    }
  }
  if (PyErr_Occurred()) {
    return nullptr;
  }
  if (!best_unit) {
    return Py_NewRef(Py_None);
  }
  Ref profile = profile_result(module, best);
  if (!profile) {
    return nullptr;
  }
  return PyTuple_Pack(2, best_unit.get(), profile.get());
}

}  // namespace vandrel_odds
