// The single session's cheap route: draws through the shared generator's own getrandbits(6).
#include "vandrel/simulation/draw_route.hpp"

#include <algorithm>

#include "capi/ref.hpp"
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::fast_path {

using capi::Ref;

namespace {

// Below what moving the state into the kernel and back costs (getstate and setstate, some 21 us, nearly
// all of it the 1250 ints they make and free) at the draw route's pace, some 24 ns a round; on plans whose
// sessions run some 100 to 2000 rounds, 512, 768 and 1024 measure alike, 256 and 128 slower.
constexpr std::int64_t DRAW_ROUTE_ROUNDS = 512;

// A session that loses its way out from the start less often than once in this many rounds almost
// always outlasts the draw route, when its goal is out of the draw route's reach too.
constexpr std::int64_t RARE_STREAK_ROUNDS = 8 * DRAW_ROUTE_ROUNDS;

// The shortcuts below hold for this rule only: every run of rounds from stage 1 is losses, then a win
// back to stage 1.
static_assert(kernel::win_resets_and_loss_moves_on(),
              "a session is a row of loss streaks, each ended by a win");

// Whether no session of the plan reaches its goal within `rounds` rounds. Each streak ends in a win that
// adds at most `best` over the whole streak, and before that win its losses have left the balance no
// higher than at the streak's start: after r rounds the balance is at most start + r * best.
bool goal_beyond(const kernel::SessionPlan& plan, std::int64_t rounds) noexcept {
  std::int64_t best = 0;
  std::int64_t lost = 0;
  for (int c = 1; c < plan.last; ++c) {
    best = std::max(best, lost + plan.round(c, true).moved);
    lost += plan.round(c, false).moved;
  }
  // Without a streak that gains, only the losses end a session.
  return best == 0 || plan.target - plan.start > rounds * best;
}

// Whether the losses in a row that end a session from its start come less often than once in `rounds`
// rounds: (LOSING_POCKETS / WHEEL_POCKETS) ** n < 1 / rounds. It stops at the first n that is rare
// enough, before the powers could overflow.
bool quick_end_rarer_than(const kernel::SessionPlan& plan, std::int64_t rounds) noexcept {
  std::int64_t k = plan.start;
  int c = 1;
  std::int64_t losing = 1;
  std::int64_t all = 1;
  while (all <= rounds * losing) {
    if (!plan.plays(k, c)) {
      return false;
    }
    const kernel::Round lost = plan.round(c, false);
    k += lost.moved;
    c = lost.stage;
    losing *= kernel::LOSING_POCKETS;
    all *= kernel::WHEEL_POCKETS;
  }
  return true;
}

}  // namespace

std::int64_t draw_route_rounds(const kernel::SessionPlan& plan) noexcept {
  // Nearly every session of such a plan is long: the rounds drawn here would only add to the move.
  return goal_beyond(plan, DRAW_ROUTE_ROUNDS) && quick_end_rarer_than(plan, RARE_STREAK_ROUNDS)
             ? 0
             : DRAW_ROUTE_ROUNDS;
}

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
