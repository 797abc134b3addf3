// The exact fast path of the simulator and the estimate: the session loop on the Python-free kernel.
#pragma once

#include <Python.h>

#include <cstdint>

#include "vandrel/simulation/simulator.hpp"

namespace vandrel::fast_path {

enum class Outcome {
  // The arguments or the namespace are outside what the kernel is proved to match: nothing has happened,
  // no exception is set and the generator is untouched; take the always-correct path.
  not_taken,
  done,
  // Between two slices the namespace stopped meeting the preconditions: the generator holds the state
  // reached, and the always-correct path goes on from the Handover.
  handed_over,
  // An exception is set (an interrupt, or a failing getstate/setstate); the generator holds the state
  // reached.
  failed,
};

// Where a run stands when it ends or hands over.
struct Handover {
  Py_ssize_t finished = 0;      // sessions played to their end
  Py_ssize_t reached_goal = 0;  // of those, the ones that answered "yes"
  // A session under way, stopped between two rounds; resume_locals() gives its loop's variables.
  bool in_session = false;
  std::int64_t balance = 0;  // in hundredths
  int counter = 1;
  std::int64_t rounds = 0;  // rounds the session has played
};

// Chooses the kernel's variant once, at import (vandrel/kernel/variants.hpp): the one that the environment
// variable VANDREL_KERNEL names, read through os.environ, else the widest this processor runs.
// False with an ImportError set when the name is unknown or this binary or processor cannot run it.
bool choose_kernel() noexcept;

// One session of Vandrel_Simulator, the loop sketched at the head of simulator.cpp. A session of a few
// rounds draws straight from the shared generator; a longer one moves the generator's state into the
// kernel, at once where the plan's sessions are nearly all long (draw_route_rounds()).
Outcome simulate(PyObject* module, const SimulatorArguments& amounts, Handover& where) noexcept;

// The sessions of estimate_goal_percentage that answer "yes", when the namespace's Vandrel_Simulator is the
// module's own function.
Outcome count_reaching_goal(PyObject* module, const SimulatorArguments& amounts, Py_ssize_t sessions,
                            Handover& where) noexcept;

// The variables of the session under way in `where`, as the always-correct loop holds them after that
// many rounds: the same values and types. False with the exception set when an object could not be made.
bool resume_locals(const SimulatorArguments& amounts, const Handover& where, SessionLocals& locals) noexcept;

}  // namespace vandrel::fast_path
