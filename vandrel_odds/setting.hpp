// What the functions of Vandrel_Odds share: the setting bound and checked, the solve without the interpreter
// lock, the refusals it may end in, and their named results.
#pragma once

#include <Python.h>

#include <cstdint>

#include "capi/ref.hpp"
#include "vandrel/kernel/exact_chance.hpp"

namespace vandrel_odds {

// An amount as the kernel takes it: a float, or an int that a double holds exactly, below the bound that
// every function of the strategy holds its amounts to. A bool is no amount. `is_int` says which.
bool exact_amount(const char* funcname, const char* name, PyObject* value, double& amount,
                  bool& is_int) noexcept;

// max_states: an int from 1 up to what any machine's memory could hold.
bool bind_max_states(const char* funcname, PyObject* value, std::int64_t& max_states) noexcept;

// The three amounts of a session beside its base unit, into the setting.
bool bind_balances(const char* funcname, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                   vandrel::kernel::ChanceSetting& setting) noexcept;

// (base_unit, initial_balance, goal, max_loss, max_states), bound under the argument rules.
bool bind_setting(const char* funcname, PyObject* args, PyObject* kwargs,
                  vandrel::kernel::ChanceSetting& setting) noexcept;

// The kernel's solve, run without the interpreter lock; a status other than solved has its exception set
// (an interrupt's, or the module's TooManyStates or OutOfRange, named after `funcname`).
bool solve(PyObject* module, const char* funcname, vandrel::kernel::ChanceSetting& setting,
           vandrel::kernel::Chance& answer) noexcept;
bool solve(PyObject* module, const char* funcname, vandrel::kernel::ChanceSetting& setting,
           vandrel::kernel::Profile& answer) noexcept;
bool solve(PyObject* module, const char* funcname, vandrel::kernel::ChanceSetting& setting,
           vandrel::kernel::FinalBalances& answer) noexcept;

// A function of the setting alone: its arguments bound, the answer solved and made into a Python object by
// `result(module, answer)`, which returns a Ref.
template <class Answer, class Result>
PyObject* answer_of_setting(PyObject* module, const char* funcname, PyObject* args, PyObject* kwargs,
                            Result result) noexcept {
  vandrel::kernel::ChanceSetting setting;
  if (!bind_setting(funcname, args, kwargs, setting)) {
    return nullptr;
  }
  Answer answer;
  if (!solve(module, funcname, setting, answer)) {
    return nullptr;
  }
  return result(module, answer).release();
}

// A new instance of the module's struct sequence `type_name`, made of `fields` (each stolen); empty with
// the exception set when any is empty.
capi::Ref named_result(PyObject* module, const char* type_name, capi::Ref* fields, Py_ssize_t count) noexcept;

// The profile as the module's SessionProfile.
capi::Ref profile_result(PyObject* module, const vandrel::kernel::Profile& profile) noexcept;

}  // namespace vandrel_odds
