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

#include <array>
#include <chrono>
#include <cmath>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/exact_chance.hpp"
#include "vandrel/session/amount_rules.hpp"
#include "vandrel_odds/functions.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;
namespace kernel = vandrel::kernel;
namespace amount_rules = vandrel::amount_rules;

constexpr const char* FUNCTION_NAME = "exact_chance";
constexpr std::array<const char*, 5> PARAMETERS = {"base_unit", "initial_balance", "goal", "max_loss",
                                                   "max_states"};

constexpr const char* MSG_NOT_A_NUMBER = "exact_chance() argument '%s' must be int or float, not %.200s";
constexpr const char* MSG_NOT_FINITE =
    "exact_chance() argument '%s' must be a finite float or an int of at most 2**53 in magnitude";
constexpr const char* MSG_MAX_STATES_TYPE = "exact_chance() argument 'max_states' must be int, not %.200s";
constexpr const char* MSG_MAX_STATES_VALUE = "exact_chance() argument 'max_states' must be at least 1";
constexpr const char* MSG_MAX_STATES_MEMORY =
    "exact_chance() argument 'max_states' must be at most %lld: more states than that, at %lld bytes each, "
    "are "
    "past the 2**48 bytes any machine can address";
// Filled with the kernel's bounds: the largest balance, in whole units, and the most stages.
constexpr const char* MSG_OUT_OF_RANGE =
    "exact_chance(): this setting is outside what the solver counts exactly in whole cents (a base unit "
    "above "
    "0, every balance within %lld, at most %d stages)";
constexpr const char* MSG_TOO_MANY_STATES =
    "exact_chance(): this setting has more than %lld reachable states (a larger max_states may take it)";
constexpr const char* MSG_NOT_A_TYPE = "Vandrel_Odds.%s is not the module's own type";

// An amount as the kernel takes it: a float, or an int that a double holds exactly, below the bound that
// every function of the strategy holds its amounts to. A bool is no amount.
bool exact_amount(const char* name, PyObject* value, double& amount, bool& is_int) noexcept {
  is_int = PyLong_CheckExact(value);
  if (is_int) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) {
      return false;
    }
    amount = static_cast<double>(n);
    if (overflow != 0 || !(std::fabs(amount) < amount_rules::BOUND)) {
      PyErr_Format(PyExc_ValueError, amount_rules::MSG_PAST_BOUND, name, value);
      return false;
    }
    return true;
  }
  if (!PyFloat_Check(value)) {
    PyErr_Format(PyExc_TypeError, MSG_NOT_A_NUMBER, name, Py_TYPE(value)->tp_name);
    return false;
  }
  amount = PyFloat_AS_DOUBLE(value);
  if (!std::isfinite(amount)) {
    PyErr_Format(PyExc_ValueError, MSG_NOT_FINITE, name);
    return false;
  }
  if (!(std::fabs(amount) < amount_rules::BOUND)) {
    PyErr_Format(PyExc_ValueError, amount_rules::MSG_PAST_BOUND, name, value);
    return false;
  }
  return true;
}

bool bind_exact_chance(PyObject* args, PyObject* kwargs, kernel::ChanceSetting& setting) noexcept {
  std::array<PyObject*, PARAMETERS.size()> values{};
  if (!capi::bind_arguments(FUNCTION_NAME, PARAMETERS, args, kwargs, values)) {
    return false;
  }
  kernel::SessionAmounts& amounts = setting.amounts;
  // Only the balance and the base unit decide whether a balance is an int.
  bool ignored = false;
  if (!exact_amount(PARAMETERS[0], values[0], amounts.base_unit, setting.int_base_unit) ||
      !exact_amount(PARAMETERS[1], values[1], amounts.initial_balance, setting.int_balance) ||
      !exact_amount(PARAMETERS[2], values[2], amounts.goal, ignored) ||
      !exact_amount(PARAMETERS[3], values[3], amounts.max_loss, ignored)) {
    return false;
  }
  if (!PyLong_Check(values[4]) || PyBool_Check(values[4])) {
    PyErr_Format(PyExc_TypeError, MSG_MAX_STATES_TYPE, Py_TYPE(values[4])->tp_name);
    return false;
  }
  int overflow = 0;
  const long long max_states = PyLong_AsLongLongAndOverflow(values[4], &overflow);
  if (max_states == -1 && PyErr_Occurred()) {
    return false;
  }
  if (overflow < 0 || (overflow == 0 && max_states < 1)) {
    PyErr_SetString(PyExc_ValueError, MSG_MAX_STATES_VALUE);
    return false;
  }
  if (overflow > 0 || max_states > kernel::MAX_STATES_LIMIT) {
    PyErr_Format(PyExc_ValueError, MSG_MAX_STATES_MEMORY, static_cast<long long>(kernel::MAX_STATES_LIMIT),
                 static_cast<long long>(kernel::BYTES_PER_STATE));
    return false;
  }
  setting.max_states = max_states;
  return true;
}

// One of the module's own types, found in its namespace at the moment of use.
Ref own_type(PyObject* module, const char* name) noexcept {
  Ref type = capi::getattr(module, name);
  if (type && !PyType_Check(type.get())) {
    PyErr_Format(PyExc_TypeError, MSG_NOT_A_TYPE, name);
    return {};
  }
  return type;
}

// The solve runs without the interpreter lock, so the host's other threads run meanwhile. A signal (Ctrl-C)
// is only handled by the main thread holding the lock: once a switch interval has passed, the poll takes
// the lock back, runs the pending handlers and releases it again. A test's hook, the module's _poll_hook,
// is called at every poll instead, with the lock held.
class LockReleased {
 public:
  explicit LockReleased(PyObject* hook, double interval) noexcept
      : hook_(hook),
        interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval))) {}

  kernel::Poll poll() noexcept { return {.keep_going = &LockReleased::keep_going, .context = this}; }

  kernel::ChanceStatus solve(kernel::ChanceSetting& setting, kernel::Chance& answer) noexcept {
    setting.poll = poll();
    last_ = Clock::now();
    saved_ = PyEval_SaveThread();
    const kernel::ChanceStatus status = kernel::exact_chance(setting, answer);
    PyEval_RestoreThread(saved_);
    return status;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static bool keep_going(void* context) noexcept {
    auto& self = *static_cast<LockReleased*>(context);
    const Clock::time_point now = Clock::now();
    if (self.hook_ == nullptr && now - self.last_ < self.interval_) {
      return true;
    }
    self.last_ = now;
    PyEval_RestoreThread(self.saved_);
    bool going = true;
    if (self.hook_ != nullptr) {
      going = static_cast<bool>(capi::call(self.hook_));
    }
    going = going && PyErr_CheckSignals() == 0;
    // A failed hook or handler leaves its exception set in this thread for the caller.
    self.saved_ = PyEval_SaveThread();
    return going;
  }

  PyObject* hook_;
  Clock::duration interval_;
  Clock::time_point last_{};
  PyThreadState* saved_ = nullptr;
};

// sys.getswitchinterval(), the longest the lock is held away from other threads; 5 ms if it cannot be read.
double switch_interval() noexcept {
  constexpr double DEFAULT_INTERVAL = 0.005;
  PyObject* getter = PySys_GetObject("getswitchinterval");  // borrowed
  Ref interval = getter != nullptr ? capi::call(getter) : Ref{};
  const double seconds = interval ? PyFloat_AsDouble(interval.get()) : -1.0;
  if (!(seconds > 0.0)) {
    PyErr_Clear();  // the default stands in: a poll then only comes at its own pace
    return DEFAULT_INTERVAL;
  }
  return seconds;
}

PyObject* exact_chance_impl(PyObject* module, kernel::ChanceSetting& setting) noexcept {
  kernel::Chance answer;
  Ref hook = Ref::steal(PyObject_GetAttrString(module, "_poll_hook"));
  if (!hook) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      return nullptr;
    }
    PyErr_Clear();  // no hook: the usual case
  }
  LockReleased released(hook.get(), switch_interval());
  const kernel::ChanceStatus status = released.solve(setting, answer);
  switch (status) {
    case kernel::ChanceStatus::solved:
      break;
    case kernel::ChanceStatus::interrupted:
      // The poll's handler or hook raised: its exception is set.
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "exact_chance(): the solve was stopped with no exception set");
      }
      return nullptr;
    case kernel::ChanceStatus::out_of_range: {
      Ref type = own_type(module, "OutOfRange");
      return type ? PyErr_Format(type.get(), MSG_OUT_OF_RANGE,
                                 static_cast<long long>(kernel::HUNDREDTHS_LIMIT / 100), kernel::MAX_COUNTER)
                  : nullptr;
    }
    case kernel::ChanceStatus::too_many_states: {
      Ref type = own_type(module, "TooManyStates");
      return type ? PyErr_Format(type.get(), MSG_TOO_MANY_STATES, static_cast<long long>(setting.max_states))
                  : nullptr;
    }
    case kernel::ChanceStatus::out_of_memory:
      return PyErr_NoMemory();
  }
  Ref type = own_type(module, "ExactChance");
  if (!type) {
    return nullptr;
  }
  Ref result = Ref::steal(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(type.get())));
  Ref fields[] = {capi::floating(answer.chance), capi::floating(answer.expected_rounds),
                  Ref::steal(PyLong_FromLongLong(answer.states))};
  if (!result) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < 3; ++i) {
    if (!fields[i]) {
      return nullptr;
    }
    PyStructSequence_SetItem(result.get(), i, fields[i].release());  // steals
  }
  return result.release();
}

}  // namespace

PyObject* exact_chance(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  kernel::ChanceSetting setting;
  if (!bind_exact_chance(args, kwargs, setting)) {
    return nullptr;
  }
  return exact_chance_impl(module, setting);
}

}  // namespace vandrel_odds
