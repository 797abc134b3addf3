// The simulated session and the estimate's run of sessions, in whole hundredths of the currency.
//
// The loop is the simulator's (Vandrel_Simulator), whose Python form heads vandrel/simulation/simulator.cpp.
// plan_session() evaluates, with Python's own double arithmetic and round(x, 2), everything that depends on
// the counter alone (stakes, loss floors, payouts) and the goal, and turns them into whole hundredths; the
// loop then runs on integers. Python ints within HUNDREDTHS_LIMIT are exact doubles and the loop's only
// divisions are true divisions, so an int and the float of the same value behave the same.
// docs/kernel.md explains the group tables the loop reads, their invariants, and where the strategy's rule
// is written; session.cpp proves the integers exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vandrel/kernel/twister.hpp"

namespace vandrel::kernel {

// 5 ** counter is an exact double up to 5^22 (< 2^53), so Python's conversion of the int and ours agree
// without any rounding; a session that could play a stage beyond it is left to the general path.
inline constexpr int MAX_COUNTER = 22;

// Every balance, stake and threshold a planned session can reach stays within this many hundredths
// (2^47, about 1.4e12 in currency units); session.cpp derives why the integer loop is exact below it, and
// why the same argument fails at 2^48.
inline constexpr std::int64_t HUNDREDTHS_LIMIT = std::int64_t{1} << 47;

// The four arguments as doubles: an exact int (|n| <= 2^53, so the double is the int) or a float.
struct SessionAmounts {
  double base_unit;
  double initial_balance;
  double goal;
  double max_loss;
};

// The strategy's rule for the stage: a win goes back to stage 1, a loss moves on.
constexpr int stage_after(int c, bool won) noexcept { return won ? 1 : c + 1; }

// True while stage_after() is the rule above. The shortcuts that hold only for it assert this where they
// stand (docs/kernel.md lists them).
constexpr bool win_resets_and_loss_moves_on() noexcept {
  for (int c = 1; c <= MAX_COUNTER; ++c) {
    if (stage_after(c, true) != 1 || stage_after(c, false) != c + 1) {
      return false;
    }
  }
  return true;
}

// low <= x < low + width, in one comparison: x - low as an unsigned number is below width.
constexpr bool within(std::int64_t x, std::int64_t low, std::uint64_t width) noexcept {
  return static_cast<std::uint64_t>(x - low) < width;
}

// What one round does: the hundredths it adds to the balance and the stage it leaves.
struct Round {
  std::int64_t moved;
  int stage;
};

struct SessionPlan {
  std::int64_t start;   // round(initial_balance, 2)
  std::int64_t target;  // balance < initial_balance + goal  <=>  K < target
  // floor[c] is the least K that meets the stage's loss floor and pays its stake; width[c] = target -
  // floor[c], zero when no balance qualifies, as at stage `last`.
  std::int64_t floor[MAX_COUNTER + 1];
  std::uint64_t width[MAX_COUNTER + 1];
  std::int64_t stake[MAX_COUNTER + 1];   // round(5 ** c * base_unit, 2)
  std::int64_t payout[MAX_COUNTER + 1];  // what round(balance + 6 * (bet_amount / 5), 2) adds
  int last;                              // the stage no session gets past

  // The loop's test: a round is played at stage c with the balance K when floor[c] <= K < target.
  bool plays(std::int64_t k, int c) const noexcept { return within(k, floor[c], width[c]); }
  // The round at stage c, won or lost: it stakes stake[c], and a win pays payout[c].
  Round round(int c, bool won) const noexcept {
    return {won ? payout[c] - stake[c] : -stake[c], stage_after(c, won)};
  }
};

enum class PlanStatus {
  ready,
  // Outside the range where the integer loop is proved equal to Python's arithmetic.
  out_of_range,
};

PlanStatus plan_session(const SessionAmounts& amounts, SessionPlan& plan) noexcept;

// Where a run of sessions stands; a session cut off by the round budget resumes where it stopped.
struct Progress {
  std::int64_t finished = 0;      // sessions played to their end
  std::int64_t reached_goal = 0;  // of those, the ones that answered "yes"
  std::int64_t rounds = 0;        // rounds played in all
  std::int64_t balance = 0;       // of the session under way, when `in_session`
  int counter = 0;
  bool in_session = false;
};

class GroupTables;

// A plan ready to be played: the plan and its group tables, about 97 KB, made once per plan and kept on
// the heap (a thread's stack may be as small as 32 KB).
class PlayablePlan {
 public:
  // Without tables (false) when memory is short.
  explicit PlayablePlan(const SessionPlan& plan) noexcept;
  ~PlayablePlan();
  PlayablePlan(const PlayablePlan&) = delete;
  PlayablePlan& operator=(const PlayablePlan&) = delete;

  explicit operator bool() const noexcept { return tables_ != nullptr; }
  const SessionPlan& plan() const noexcept { return plan_; }
  const GroupTables& tables() const noexcept { return *tables_; }

 private:
  SessionPlan plan_;
  std::unique_ptr<std::byte[]> storage_;
  const GroupTables* tables_ = nullptr;  // within storage_
};

// Plays sessions until `sessions` have finished in all, or until `round_budget` more rounds have been
// played (then it stops between two rounds). True when all sessions have finished. `played` must hold
// its tables.
bool play_sessions(const PlayablePlan& played, TwisterState& random, std::int64_t sessions,
                   std::int64_t round_budget, Progress& progress) noexcept;

}  // namespace vandrel::kernel
