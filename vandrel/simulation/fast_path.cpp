// The fast path's entries: the single session's route, the estimate's run, and the hand-over to the
// always-correct path. preconditions.cpp says when the kernel may stand in for the Python-level loop,
// slices.cpp how a run shares the interpreter.
#include "vandrel/simulation/fast_path.hpp"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/variants.hpp"
#include "vandrel/kernel/wheel.hpp"
#include "vandrel/simulation/draw_route.hpp"
#include "vandrel/simulation/preconditions.hpp"
#include "vandrel/simulation/simulator.hpp"
#include "vandrel/simulation/slices.hpp"

namespace vandrel::fast_path {
namespace {

using capi::Ref;

// Names the kernel's variant to use in place of the widest that runs here: for tests and the bench.
constexpr const char* KERNEL_VARIABLE = "VANDREL_KERNEL";

// round(x, 2) of an exact int or float, as the built-in gives it: an int unchanged, a float exactly.
Ref rounded(PyObject* amount) noexcept {
  return PyLong_CheckExact(amount)
             ? Ref::borrow(amount)
             : Ref::steal(PyFloat_FromDouble(kernel::round2(PyFloat_AS_DOUBLE(amount))));
}

// The variants this binary carries and the processor runs, for the message that refuses another.
std::string variants_that_run() {
  std::string names;
  for (const kernel::Variant variant : kernel::VARIANTS) {
    if (kernel::runs_here(variant)) {
      names += names.empty() ? "" : ", ";
      names += kernel::variant_name(variant);
    }
  }
  return names;
}

}  // namespace

bool choose_kernel() noexcept {
  // os.environ, as the module's own os: a value set there after the interpreter started counts. (Not
  // named environ: Windows' C library makes that a macro.)
  Ref os = Ref::steal(PyImport_ImportModule("os"));
  Ref variables = capi::getattr(os, "environ");
  Ref forced = capi::call_attr(variables, "get", capi::text(KERNEL_VARIABLE));
  if (!forced) {
    return false;
  }
  std::string_view name;
  if (forced.get() != Py_None) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(forced.get(), &size);
    if (text == nullptr) {
      return false;
    }
    name = {text, static_cast<std::size_t>(size)};
  }
  kernel::Variant variant = kernel::Variant::baseline;
  const kernel::Choice choice = kernel::choose_variant(name, variant);
  if (choice == kernel::Choice::chosen) {
    return true;
  }
  try {
    const std::string runs = variants_that_run();
    if (choice == kernel::Choice::unknown_name) {
      PyErr_Format(PyExc_ImportError, "%s=%R names no kernel variant: use baseline, avx2 or avx512",
                   KERNEL_VARIABLE, forced.get());
    } else {
      PyErr_Format(PyExc_ImportError, "%s=%s: %s cannot run the %s kernel (it runs: %s)", KERNEL_VARIABLE,
                   kernel::variant_name(variant),
                   choice == kernel::Choice::not_built ? "this build of Vandrel" : "this processor",
                   kernel::variant_name(variant), runs.c_str());
    }
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return false;
}

Outcome simulate(PyObject* module, const SimulatorArguments& amounts, Handover& where) noexcept {
  kernel::SessionPlan plan;
  Generator generator;
  if (!plan_for(amounts, plan) || !sessions_allowed(module, false) || !rounds_allowed(module, generator)) {
    return Outcome::not_taken;
  }
  where = Handover{.in_session = true, .balance = plan.start, .counter = 1};
  if (!play_by_draws(plan, GeneratorDraws(generator.instance, generator.twister), draw_route_rounds(plan),
                     where)) {
    return Outcome::failed;
  }
  if (!where.in_session) {
    return Outcome::done;
  }
  // Long enough to pay for moving the state into the kernel.
  return play_in_slices(module, plan, 1, false, generator, where);
}

Outcome count_reaching_goal(PyObject* module, const SimulatorArguments& amounts, Py_ssize_t sessions,
                            Handover& where) noexcept {
  kernel::SessionPlan plan;
  Generator generator;
  if (!plan_for(amounts, plan) || !sessions_allowed(module, true) || !rounds_allowed(module, generator)) {
    return Outcome::not_taken;
  }
  where = Handover{};
  return play_in_slices(module, plan, sessions, true, generator, where);
}

bool resume_locals(const SimulatorArguments& amounts, const Handover& where, SessionLocals& locals) noexcept {
  // Without a round played the balance is still round(initial_balance, 2). After one it is a float when
  // the balance or the stakes are, or once a round was won (the payout divides); else an int. With no
  // win, each round was a loss that raised the counter by one.
  static_assert(kernel::win_resets_and_loss_moves_on(), "a counter of 1 + rounds means no round was won");
  const bool won = where.counter != 1 + where.rounds;
  const bool is_float =
      PyFloat_CheckExact(amounts.initial_balance) || PyFloat_CheckExact(amounts.base_unit) || won;
  locals.initial_balance = rounded(amounts.initial_balance);
  locals.max_loss = rounded(amounts.max_loss);
  locals.goal = rounded(amounts.goal);
  if (where.rounds == 0) {
    locals.balance = rounded(amounts.initial_balance);
  } else if (is_float) {
    locals.balance = Ref::steal(PyFloat_FromDouble(kernel::from_hundredths(where.balance)));
  } else {
    locals.balance = Ref::steal(PyLong_FromLongLong(where.balance / 100));
  }
  locals.counter = Ref::steal(PyLong_FromLong(where.counter));
  locals.winning_numbers = capi::call(reinterpret_cast<PyObject*>(&PyRange_Type),
                                      capi::integer(static_cast<long>(kernel::LOSING_POCKETS)),
                                      capi::integer(static_cast<long>(kernel::WHEEL_POCKETS)));
  return locals.initial_balance && locals.max_loss && locals.goal && locals.balance && locals.counter &&
         locals.winning_numbers;
}

}  // namespace vandrel::fast_path
