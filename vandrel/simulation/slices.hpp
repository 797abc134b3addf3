// The fast path's runs in the kernel, slice by slice.
#pragma once

#include <Python.h>

#include "vandrel/kernel/session.hpp"
#include "vandrel/simulation/fast_path.hpp"
#include "vandrel/simulation/preconditions.hpp"

namespace vandrel::fast_path {

// Plays on from `where` (a session under way there has played where.rounds rounds) until `sessions` have
// finished, slice by slice; between two slices the namespace is checked again, and the run hands over when
// it no longer qualifies. `module`, `plan` and `generator` met the preconditions when the run began.
Outcome play_in_slices(PyObject* module, const kernel::SessionPlan& plan, Py_ssize_t sessions, bool estimate,
                       const Generator& generator, Handover& where) noexcept;

}  // namespace vandrel::fast_path
