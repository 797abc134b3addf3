// The setting of Vandrel_Odds' functions: bound and checked, solved without the interpreter lock.
#include "vandrel_odds/setting.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <type_traits>

#include "capi/args.hpp"
#include "capi/call.hpp"
#include "vandrel/session/amount_rules.hpp"

namespace vandrel_odds {
namespace {

using capi::Ref;
namespace kernel = vandrel::kernel;
namespace amount_rules = vandrel::amount_rules;

// The order counts: bind_setting and bind_balances pick names and values by position. Positions 1
// to 4 match those of best_base_unit's own list, so its balances are reported under the right
// names too.
constexpr std::array<const char*, 5> PARAMETERS = {"base_unit", "initial_balance", "goal", "max_loss",
                                                   "max_states"};

constexpr const char* MSG_NOT_A_NUMBER = "%s() argument '%s' must be int or float, not %.200s";
constexpr const char* MSG_NOT_FINITE =
    "%s() argument '%s' must be a finite float or an int of at most 2**53 in magnitude";
constexpr const char* MSG_MAX_STATES_TYPE = "%s() argument 'max_states' must be int, not %.200s";
constexpr const char* MSG_MAX_STATES_VALUE = "%s() argument 'max_states' must be at least 1";
constexpr const char* MSG_MAX_STATES_MEMORY =
    "%s() argument 'max_states' must be at most %lld: more states than that, at %lld bytes each, are past "
    "the "
    "2**48 bytes any machine can address";
// Filled with the kernel's bounds: the largest balance, in whole units, and the most stages.
constexpr const char* MSG_OUT_OF_RANGE =
    "%s(): this setting is outside what the solver counts exactly in whole cents (a base unit above 0, every "
    "balance within %lld, at most %d stages)";
constexpr const char* MSG_TOO_MANY_STATES =
    "%s(): this setting has more than %lld reachable states (a larger max_states may take it)";
constexpr const char* MSG_NOT_A_TYPE = "Vandrel_Odds.%s is not the module's own type";
constexpr const char* MSG_STOPPED = "%s(): the solve was stopped with no exception set";

// One of the module's own types, found in its namespace at the moment of use.
Ref own_type(PyObject* module, const char* name) noexcept {
  // Looked up afresh on each use, so the name has to stay bound in the module. PyType_Check comes
  // before the callers cast the object to a type or raise it; an empty Ref means the exception is
  // set.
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
  // The hook is borrowed: solve_released keeps its own reference for as long as this object lives.
  // A null hook selects polling by time.
  explicit LockReleased(PyObject* hook, double interval) noexcept
      : hook_(hook),
        interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval))) {}

  // Must be called with the interpreter lock held, and returns with it held again. Between the
  // release and the restore no Python object may be touched except inside keep_going.
  template <class Answer>
  kernel::ChanceStatus solve(kernel::ChanceSetting& setting, Answer& answer) noexcept {
    // The setting now points at this stack object, so the poll is valid only during this call. It
    // is set anew for every solve, which lets best_base_unit reuse one setting for all its
    // candidates.
    setting.poll = {.keep_going = &LockReleased::keep_going, .context = this};
    last_ = Clock::now();
    saved_ = PyEval_SaveThread();
    kernel::ChanceStatus status;
    // Answer's type picks the kernel's entry point at compile time; the last branch serves Chance.
    if constexpr (std::is_same_v<Answer, kernel::Profile>) {
      status = kernel::session_profile(setting, answer);
    } else if constexpr (std::is_same_v<Answer, kernel::FinalBalances>) {
      status = kernel::final_balances(setting, answer);
    } else {
      status = kernel::exact_chance(setting, answer);
    }
    // saved_ is read only now because each poll that took the lock has replaced it.
    PyEval_RestoreThread(saved_);
    return status;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Called back by the kernel during a solve; false asks it to stop. With no hook and an interval
  // of 5 ms, a poll 1 ms after the start returns at once without the lock, while one at 6 ms goes
  // on to take it.
  static bool keep_going(void* context) noexcept {
    auto& self = *static_cast<LockReleased*>(context);
    const Clock::time_point now = Clock::now();
    if (self.hook_ == nullptr && now - self.last_ < self.interval_) {
      return true;
    }
    // Uses the time read before waiting for the lock, so a long wait counts towards the next
    // interval.
    self.last_ = now;
    PyEval_RestoreThread(self.saved_);
    bool going = true;
    if (self.hook_ != nullptr) {
      // Only success or failure matters: a hook that returns False, or any other object, lets the
      // solve go on, and one that raises stops it.
      going = static_cast<bool>(capi::call(self.hook_));
    }
    // The short circuit keeps signal handlers from running while the hook's exception is pending.
    // PyErr_CheckSignals gives -1 when a handler raised, as Ctrl-C's default handler does.
    going = going && PyErr_CheckSignals() == 0;
    // A failed hook or handler leaves its exception set in this thread for the caller.
    self.saved_ = PyEval_SaveThread();
    // The lock is released again even when the answer is false, since solve takes it back once the
    // kernel returns.
    return going;
  }

  PyObject* hook_;
  Clock::duration interval_;
  Clock::time_point last_{};
  // This thread's state while the lock is released; solve and keep_going hand it to each other
  // through this field.
  PyThreadState* saved_ = nullptr;
};

// sys.getswitchinterval(), the longest the lock is held away from other threads; 5 ms if it cannot be read.
double switch_interval() noexcept {
  constexpr double DEFAULT_INTERVAL = 0.005;
  PyObject* getter = PySys_GetObject("getswitchinterval");  // borrowed
  Ref interval = getter != nullptr ? capi::call(getter) : Ref{};
  // Both a missing getter and a failed conversion end up as -1.0, so the one test below covers
  // them.
  const double seconds = interval ? PyFloat_AsDouble(interval.get()) : -1.0;
  // Written as a negation so that a NaN also falls back to the default.
  if (!(seconds > 0.0)) {
    PyErr_Clear();  // the default stands in: a poll then only comes at its own pace
    return DEFAULT_INTERVAL;
  }
  return seconds;
}

// The common path of the three solve overloads: finds the hook, runs the kernel and turns its
// status into a Python exception. The answer is to be read only after true.
template <class Answer>
bool solve_released(PyObject* module, const char* funcname, kernel::ChanceSetting& setting,
                    Answer& answer) noexcept {
  Ref hook = Ref::steal(PyObject_GetAttrString(module, "_poll_hook"));
  if (!hook) {
    // Only a missing attribute means there is no hook; any other error from the lookup goes to the
    // caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
      return false;
    }
    PyErr_Clear();  // no hook: the usual case
  }
  // switch_interval calls into Python, so it has to run here, before solve releases the lock.
  LockReleased released(hook.get(), switch_interval());
  switch (released.solve(setting, answer)) {
    case kernel::ChanceStatus::solved:
      return true;
    case kernel::ChanceStatus::interrupted:
      // The poll's handler or hook raised: its exception is set.
      if (PyErr_Occurred() == nullptr) {
        // Gives the caller an exception in any case, since a C function that returns null without
        // one breaks CPython's calling rule.
        PyErr_Format(PyExc_SystemError, MSG_STOPPED, funcname);
      }
      return false;
    case kernel::ChanceStatus::out_of_range: {
      Ref type = own_type(module, "OutOfRange");
      if (type) {
        // The limit is kept in hundredths; dividing by 100 gives the whole units the message
        // speaks of.
        PyErr_Format(type.get(), MSG_OUT_OF_RANGE, funcname,
                     static_cast<long long>(kernel::HUNDREDTHS_LIMIT / 100), kernel::MAX_COUNTER);
      }
      return false;
    }
    case kernel::ChanceStatus::too_many_states: {
      Ref type = own_type(module, "TooManyStates");
      if (type) {
        PyErr_Format(type.get(), MSG_TOO_MANY_STATES, funcname, static_cast<long long>(setting.max_states));
      }
      return false;
    }
    case kernel::ChanceStatus::out_of_memory:
      PyErr_NoMemory();
      return false;
  }
  return false;
}

}  // namespace

// Reads one amount as a double and records whether it was an int. On false the exception is set,
// and amount may already hold the refused value.
bool exact_amount(const char* funcname, const char* name, PyObject* value, double& amount,
                  bool& is_int) noexcept {
  // Exact ints only: True or an instance of an int subclass is not taken here and then fails the
  // float test, so it ends as a TypeError. Float subclasses are accepted.
  is_int = PyLong_CheckExact(value);
  if (is_int) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    // -1 is ambiguous: it is a valid amount, the mark of an error and the result on overflow. Only
    // a pending exception means an error here.
    if (n == -1 && PyErr_Occurred()) {
      return false;
    }
    amount = static_cast<double>(n);
    // Overflow has to be tested by itself: 2**70 leaves n at -1, which would pass the magnitude
    // test. The bound itself is refused.
    if (overflow != 0 || !(std::fabs(amount) < amount_rules::BOUND)) {
      PyErr_Format(PyExc_ValueError, amount_rules::MSG_PAST_BOUND, name, value);
      return false;
    }
    return true;
  }
  if (!PyFloat_Check(value)) {
    PyErr_Format(PyExc_TypeError, MSG_NOT_A_NUMBER, funcname, name, Py_TYPE(value)->tp_name);
    return false;
  }
  amount = PyFloat_AS_DOUBLE(value);
  // Infinity and NaN would fail the bound test below as well; testing them first gives them their
  // own message.
  if (!std::isfinite(amount)) {
    PyErr_Format(PyExc_ValueError, MSG_NOT_FINITE, funcname, name);
    return false;
  }
  if (!(std::fabs(amount) < amount_rules::BOUND)) {
    PyErr_Format(PyExc_ValueError, amount_rules::MSG_PAST_BOUND, name, value);
    return false;
  }
  return true;
}

bool bind_max_states(const char* funcname, PyObject* value, std::int64_t& max_states) noexcept {
  // bool is a subclass of int, so True would otherwise pass as a limit of 1.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, MSG_MAX_STATES_TYPE, funcname, Py_TYPE(value)->tp_name);
    return false;
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (n == -1 && PyErr_Occurred()) {
    return false;
  }
  // n counts only when overflow is 0. For 2**70 it is -1, and without that condition a huge limit
  // would be reported as below 1; -2**70 is rightly caught by its negative overflow.
  if (overflow < 0 || (overflow == 0 && n < 1)) {
    PyErr_Format(PyExc_ValueError, MSG_MAX_STATES_VALUE, funcname);
    return false;
  }
  if (overflow > 0 || n > kernel::MAX_STATES_LIMIT) {
    PyErr_Format(PyExc_ValueError, MSG_MAX_STATES_MEMORY, funcname,
                 static_cast<long long>(kernel::MAX_STATES_LIMIT),
                 static_cast<long long>(kernel::BYTES_PER_STATE));
    return false;
  }
  // Written only once every check has passed, so a refused value leaves the setting's limit as it
  // was.
  max_states = n;
  return true;
}

// Separate from bind_setting because best_base_unit binds the balances once and then changes only
// the base unit from candidate to candidate.
bool bind_balances(const char* funcname, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                   kernel::ChanceSetting& setting) noexcept {
  kernel::SessionAmounts& amounts = setting.amounts;
  // Only the balance and the base unit decide whether a balance is an int.
  bool ignored = false;
  return exact_amount(funcname, PARAMETERS[1], initial_balance, amounts.initial_balance,
                      setting.int_balance) &&
         exact_amount(funcname, PARAMETERS[2], goal, amounts.goal, ignored) &&
         exact_amount(funcname, PARAMETERS[3], max_loss, amounts.max_loss, ignored);
}

bool bind_setting(const char* funcname, PyObject* args, PyObject* kwargs,
                  kernel::ChanceSetting& setting) noexcept {
  std::array<PyObject*, PARAMETERS.size()> values{};
  if (!capi::bind_arguments(funcname, PARAMETERS, args, kwargs, values)) {
    return false;
  }
  // Checked from left to right, stopping at the first failure, so the earliest bad argument is the
  // one reported.
  return exact_amount(funcname, PARAMETERS[0], values[0], setting.amounts.base_unit, setting.int_base_unit) &&
         bind_balances(funcname, values[1], values[2], values[3], setting) &&
         bind_max_states(funcname, values[4], setting.max_states);
}

bool solve(PyObject* module, const char* funcname, kernel::ChanceSetting& setting,
           kernel::Chance& answer) noexcept {
  return solve_released(module, funcname, setting, answer);
}

bool solve(PyObject* module, const char* funcname, kernel::ChanceSetting& setting,
           kernel::Profile& answer) noexcept {
  return solve_released(module, funcname, setting, answer);
}

bool solve(PyObject* module, const char* funcname, kernel::ChanceSetting& setting,
           kernel::FinalBalances& answer) noexcept {
  return solve_released(module, funcname, setting, answer);
}

// Moves the fields into a new struct sequence. They must stand in the order the type declares
// them, with count equal to its number of fields, because unfilled slots stay null.
Ref named_result(PyObject* module, const char* type_name, Ref* fields, Py_ssize_t count) noexcept {
  Ref type = own_type(module, type_name);
  if (!type) {
    return {};
  }
  Ref result = Ref::steal(PyStructSequence_New(reinterpret_cast<PyTypeObject*>(type.get())));
  if (!result) {
    return {};
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Callers build their fields without checking each one; a failed one shows up here as an empty
    // Ref with its exception set. Fields already moved are freed with result, the rest with the
    // caller's array.
    if (!fields[i]) {
      return {};
    }
    PyStructSequence_SetItem(result.get(), i, fields[i].release());  // steals
  }
  return result;
}

Ref profile_result(PyObject* module, const kernel::Profile& profile) noexcept {
  // Same order as profile_fields in the module body: values are matched to names by position
  // alone, so a change must be made in both places.
  Ref fields[] = {capi::floating(profile.chance),
                  capi::floating(profile.chance_loss_floor),
                  capi::floating(profile.chance_beyond_balance),
                  capi::floating(profile.expected_rounds),
                  capi::floating(profile.expected_staked),
                  capi::floating(profile.expected_result),
                  capi::floating(profile.expected_loss_when_not_won),
                  Ref::steal(PyLong_FromLongLong(profile.states))};
  return named_result(module, "SessionProfile", fields, std::size(fields));
}

}  // namespace vandrel_odds
