// The single session's cheap route: draws through the shared generator's own getrandbits(6).
#include "vandrel/simulation/draw_route.hpp"

#include "capi/ref.hpp"
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::fast_path {

using capi::Ref;

GeneratorDraws::GeneratorDraws(PyObject* instance, PyTypeObject* twister) noexcept
    : instance_(instance), getrandbits_(twister, "getrandbits") {}

int GeneratorDraws::spin() const noexcept {
  // Small ints are shared objects: the bit count and the draws cost no allocation.
  Ref bits = Ref::steal(PyLong_FromLong(kernel::RANDBELOW_BITS));
  for (;;) {
    Ref word = getrandbits_(instance_, bits.get());
    if (!word) {
      return -1;
    }
    const long pocket = PyLong_AsLong(word.get());
    if (pocket == -1 && PyErr_Occurred()) {
      return -1;
    }
    if (pocket < static_cast<long>(kernel::WHEEL_POCKETS)) {
      return static_cast<int>(pocket);
    }
  }
}

bool play_by_draws(const kernel::SessionPlan& plan, const GeneratorDraws& draws, std::int64_t max_rounds,
                   Handover& where) noexcept {
  while (where.rounds < max_rounds) {
    if (!plan.plays(where.balance, where.counter)) {
      where.in_session = false;
      where.finished = 1;
      where.reached_goal = where.balance >= plan.target ? 1 : 0;
      return true;
    }
    const int pocket = draws.spin();
    if (pocket < 0) {
      return false;
    }
    const kernel::Round round = plan.round(where.counter, kernel::wins(static_cast<std::uint32_t>(pocket)));
    where.balance += round.moved;
    where.counter = round.stage;
    ++where.rounds;
  }
  return true;
}

}  // namespace vandrel::fast_path
