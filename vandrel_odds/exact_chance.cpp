// exact_chance(): its arguments bound and checked, the kernel's solve without the interpreter lock, the answer.
//
//     def exact_chance(base_unit, initial_balance, goal, max_loss, max_states):
//         setting = <the four amounts as doubles, which of them are ints, max_states>
//         status, answer = solve(setting)          # without the interpreter lock, taken back now and then
//                                                  # for the signal handlers (and the hook _poll_hook)
//         if status is out of range: raise OutOfRange(...)
//         if status is too many states: raise TooManyStates(...)
//         return ExactChance((answer.chance, answer.expected_rounds, answer.states))
#include <Python.h>

#include <iterator>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel_odds/functions.hpp"
#include "vandrel_odds/setting.hpp"

namespace vandrel_odds {

PyObject* exact_chance(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  return answer_of_setting<vandrel::kernel::Chance>(
      module, "exact_chance", args, kwargs,
      [](PyObject* owner, const vandrel::kernel::Chance& answer) noexcept {
        capi::Ref fields[] = {capi::floating(answer.chance), capi::floating(answer.expected_rounds),
                              capi::Ref::steal(PyLong_FromLongLong(answer.states))};
        return named_result(owner, "ExactChance", fields, std::size(fields));
      });
}

}  // namespace vandrel_odds
