// The amounts a session may be played with: the live session's refusals, which the simulation and the exact
// chance give too.
//
// A base unit must be above 0 (a zero or negative stake could never end a live session, or would bet
// nonsense); every amount must be a finite number, below 2**47 hundredths in magnitude: past it Python's
// floats no longer keep a balance's cents exactly (vandrel/kernel/session.cpp derives the bound), and a
// figure computed there is an accident of rounding. The tests are Python's own comparisons, so they hold
// for any number type the host passes.
#pragma once

#include <Python.h>

#include <cmath>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"

namespace vandrel::amount_rules {

inline constexpr long long BOUND_HUNDREDTHS = 1LL << 47;
// The float nearest 2**47 / 100; an amount is refused at it or past it.
inline constexpr double BOUND = 1407374883553.28;

inline constexpr const char* MSG_BASE_UNIT = "base_unit must be positive";
inline constexpr const char* MSG_NOT_FINITE = "%s must be a finite number, got %R";
inline constexpr const char* MSG_PAST_BOUND =
    "%s must be below 1407374883553.28 in magnitude (2**47 hundredths, past which cents are not kept "
    "exactly), got %R";

enum class Verdict { fits, refused, failed };

// With `report`, a refusal sets its ValueError; without, it is only answered. `failed`: a comparison
// raised, its exception set.
inline Verdict refuse(bool report, const char* format, const char* name, PyObject* amount) noexcept {
  if (report) {
    PyErr_Format(PyExc_ValueError, format, name, amount);
  }
  return Verdict::refused;
}

// A comparison that raised: an amount that does not order against floats is no number this rule can judge,
// and the session's own arithmetic reports what is wrong with it.
inline Verdict unordered() noexcept {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) {
    return Verdict::failed;
  }
  PyErr_Clear();  // left to the session's arithmetic, which raises its own error at its own statement
  return Verdict::fits;
}

// One amount: finite (NaN is not equal to itself; the infinities equal the float ones), then within the
// bound.
inline Verdict check_amount(const char* name, PyObject* amount, bool report) noexcept {
  const capi::Ref infinity = capi::floating(HUGE_VAL);
  const capi::Ref minus_infinity = capi::floating(-HUGE_VAL);
  const capi::Ref above = capi::floating(BOUND);
  const capi::Ref below = capi::floating(-BOUND);
  if (!infinity || !minus_infinity || !above || !below) {
    return Verdict::failed;
  }
  const int itself = capi::compare(amount, amount, Py_EQ);
  if (itself < 0) {
    return unordered();
  }
  int infinite = 0;
  if (itself == 1) {
    infinite = capi::compare(amount, infinity, Py_EQ);
    if (infinite == 0) {
      infinite = capi::compare(amount, minus_infinity, Py_EQ);
    }
    if (infinite < 0) {
      return unordered();
    }
  }
  if (itself == 0 || infinite == 1) {
    return refuse(report, MSG_NOT_FINITE, name, amount);
  }
  int within = capi::compare(amount, above, Py_LT);
  if (within == 1) {
    within = capi::compare(amount, below, Py_GT);
  }
  if (within < 0) {
    return unordered();
  }
  return within == 1 ? Verdict::fits : refuse(report, MSG_PAST_BOUND, name, amount);
}

// The base unit: above 0, then as any amount.
inline Verdict check_base_unit(PyObject* base_unit, bool report) noexcept {
  const capi::Ref zero = capi::integer(0);
  const int positive = capi::compare(base_unit, zero, Py_GT);
  if (positive < 0) {
    return Verdict::failed;
  }
  if (positive == 0) {
    if (report) {
      PyErr_SetString(PyExc_ValueError, MSG_BASE_UNIT);
    }
    return Verdict::refused;
  }
  return check_amount("base_unit", base_unit, report);
}

// The three amounts beside the base unit, in the order of the parameters.
inline Verdict check_balances(PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                              bool report) noexcept {
  Verdict verdict = check_amount("initial_balance", initial_balance, report);
  if (verdict == Verdict::fits) {
    verdict = check_amount("goal", goal, report);
  }
  if (verdict == Verdict::fits) {
    verdict = check_amount("max_loss", max_loss, report);
  }
  return verdict;
}

// Every amount of a session, in the order of the parameters.
inline Verdict check_session(PyObject* base_unit, PyObject* initial_balance, PyObject* goal,
                             PyObject* max_loss, bool report) noexcept {
  const Verdict verdict = check_base_unit(base_unit, report);
  return verdict == Verdict::fits ? check_balances(initial_balance, goal, max_loss, report) : verdict;
}

}  // namespace vandrel::amount_rules
