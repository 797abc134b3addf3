// final_balances(): the exact distribution of a session's final balance, as a tuple of its bins.
//
//     def final_balances(base_unit, initial_balance, goal, max_loss, max_states):
//         answer = solve_final_balances(setting)   # as session_profile solves, refuses and polls
//         return tuple(FinalBalance((answer.low + i * answer.width) / 100,
//                                   (answer.low + (i + 1) * answer.width) / 100,
//                                   answer.chance[i])
//                      for i in range(FINAL_BALANCE_BINS))
#include <Python.h>

#include <cstdint>
#include <iterator>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel_odds/functions.hpp"
#include "vandrel_odds/setting.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;
namespace kernel = vandrel::kernel;

// Hundredths as currency units, divided as Python divides an int by 100: one correctly rounded step.
Ref units(std::int64_t hundredths) noexcept {
  constexpr double HUNDREDTHS = 100.0;
  return capi::floating(static_cast<double>(hundredths) / HUNDREDTHS);
}

Ref bins_result(PyObject* module, const kernel::FinalBalances& answer) noexcept {
  Ref bins = Ref::steal(PyTuple_New(kernel::FINAL_BALANCE_BINS));
  if (!bins) {
    return {};
  }
  for (std::int64_t i = 0; i < kernel::FINAL_BALANCE_BINS; ++i) {
    const std::int64_t low = answer.low + i * answer.width;
    Ref fields[] = {units(low), units(low + answer.width), capi::floating(answer.chance[i])};
    Ref bin = named_result(module, "FinalBalance", fields, std::size(fields));
    if (!bin) {
      return {};
    }
    PyTuple_SET_ITEM(bins.get(), static_cast<Py_ssize_t>(i), bin.release());  // steals
  }
  return bins;
}

}  // namespace

PyObject* final_balances(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return answer_of_setting<kernel::FinalBalances>(module, "final_balances", args, kwargs, bins_result);
}

}  // namespace vandrel_odds
