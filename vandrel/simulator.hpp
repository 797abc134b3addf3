// One simulated session on the always-correct path, as the estimate runs it without a call through Python.
#pragma once

#include <Python.h>

#include "capi/call.hpp"

namespace vandrel {

// The names a session looks up at each use, and its two answers, interned once per exported call rather
// than at every use: a session looks names up several times a round, and the estimate plays 10000 of
// them. They live in the call's frame because the module keeps no state of its own between calls.
struct SessionNames {
  capi::Name round{"round"};
  capi::Name range{"range"};
  capi::Name random{"random"};
  capi::Name randint{"randint"};
  capi::Name yes{"yes"};
  capi::Name no{"no"};

  // False with the exception set when one of them could not be made.
  bool ready() const noexcept { return round && range && random && randint && yes && no; }
};

// Plays one session on the Python objects passed, looking every name up through `names`; its failures carry
// the traceback entry of Vandrel.Vandrel_Simulator. `names` must be ready().
PyObject* simulate_session(PyObject* module, const SessionNames& names, PyObject* const amounts[4]) noexcept;

// Whether `f` is this module's own Vandrel_Simulator, so that calling it is calling simulate_session after
// the fast path has declined.
bool is_own_simulator(PyObject* module, PyObject* f) noexcept;

}  // namespace vandrel
