// The single session's cheap route: a session of few rounds drawn straight from the shared generator.
//
// random.randint(0, 36) is randrange(0, 37), which draws _randbelow_with_getrandbits(37): getrandbits(6),
// again while it is 37 to 63. Calling the generator's own getrandbits(6) that way draws the very words the
// Python loop would and leaves the generator exactly where it would, without moving its 625-word state
// in and out of the kernel (getstate alone costs more than a short session's draws).
#pragma once

#include <Python.h>

#include <cstdint>

#include "capi/c_method.hpp"
#include "vandrel/kernel/session.hpp"
#include "vandrel/simulation/fast_path.hpp"

namespace vandrel::fast_path {

// randint(0, 36) through `instance`'s getrandbits, the C method of `twister` (_random.Random).
class GeneratorDraws {
 public:
  GeneratorDraws(PyObject* instance, PyTypeObject* twister) noexcept;

  // A pocket from 0 to 36, or -1 with the exception set.
  int spin() const noexcept;

 private:
  PyObject* instance_;
  capi::CMethod getrandbits_;
};

// Rounds a single session of `plan` draws through the generator before its state moves into the kernel.
std::int64_t draw_route_rounds(const kernel::SessionPlan& plan) noexcept;

// Plays the session under way in `where` on `plan`, drawing from `draws`, until it ends or has played
// `max_rounds` rounds in all. False with the exception set when a draw failed.
bool play_by_draws(const kernel::SessionPlan& plan, const GeneratorDraws& draws, std::int64_t max_rounds,
                   Handover& where) noexcept;

}  // namespace vandrel::fast_path
