// Planning a simulated session in whole hundredths, and playing it.
//
// Why whole hundredths are exact. Let every count of hundredths K, S below lie within HUNDREDTHS_LIMIT
// (2^47). Then every double the loop forms is below 2^41 in magnitude (2^47 / 100 < 1.41e12, and the
// largest, 6 * (s / 5), is at most 1.2 times that, < 1.69e12 < 2^41 = 2.2e12), so each rounding of it is
// off by at most 2^-13 (half the spacing of doubles below 2^41), which is 0.0123 hundredths. A balance
// after round(x, 2) is b = fl(K / 100); a stake is s = fl(S / 100), or exactly S / 100 for an int.
// - Loss: fl(b - s) lies within 3 * 2^-13 (0.037 hundredths) of (K - S) / 100, and round(., 2) takes the
//   hundredth nearest to it, which is K - S, whatever K is.
// - Win: s / 5 is within 2^-13 / 5 of S / 500 and fl(s / 5) (below 2^39) adds at most 2^-15; times 6
//   that is 1.2 * 2^-13 + 1.5 * 2^-13, the product's rounding adds 2^-13, the balance b and the sum's
//   rounding 2^-13 each: fl(b + 6 * (s / 5)) lies within 5.7 * 2^-13 (0.0696 hundredths) of
//   (K + 6S/5) / 100. 6S/5 is a multiple of 1/5, never a half, so its nearest whole number is at least 0.1
//   hundredths nearer than any other: round(., 2) adds round(6S/5) = (12S + 5) div 10 for S >= 0.
//   At 2^48 the doubles reach 2^42, every bound doubles and 5.7 * 2^-12 (0.139 hundredths) no longer
//   stays below 0.1: 2^47 is the largest power of two the argument covers.
// - The comparisons: the doubles are at most 2^-12 apart below 2^41, far closer than a hundredth, so
//   fl(K / 100) grows strictly with K, and `balance < aim` is K < (the least K with fl(K/100) >= aim);
//   likewise for each loss floor.
// Python ints within the limit are exact doubles (2^47 / 100 < 2^53), so an int and the float of the same
// value behave the same here.
// Signs of zero: only ever a zero's sign may differ from Python's here, and no comparison or sum with
// another number sees it.
//
// Four words a step: each round moves K by a whole number fixed by the stage and the draw, so a group of
// words moves it by a sum fixed by the stage and the draws, and its rounds' tests meet in one interval of
// the group's first K. docs/kernel.md explains the group tables with a worked group, and lists their
// invariants and the places that state the strategy's rule.
#include "vandrel/kernel/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

#include "vandrel/kernel/group_tables.hpp"
#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/variant_ops.hpp"

namespace vandrel::kernel {
namespace {

constexpr std::array<double, MAX_COUNTER + 1> POWERS_OF_FIVE = [] {
  std::array<double, MAX_COUNTER + 1> powers{};
  std::int64_t power = 1;
  for (double& p : powers) {
    p = static_cast<double>(power);
    power *= 5;
  }
  return powers;
}();

}  // namespace

// Placed by hand on a cache line's start: an over-aligned `new` needs macOS 10.14's runtime, and the wheel
// is built for 10.13.
PlayablePlan::PlayablePlan(const SessionPlan& plan) noexcept : plan_(plan) {
  std::size_t space = sizeof(GroupTables) + alignof(GroupTables) - 1;
  storage_.reset(new (std::nothrow) std::byte[space]);
  void* place = storage_.get();
  if (place != nullptr) {
    tables_ = new (std::align(alignof(GroupTables), sizeof(GroupTables), place, space)) GroupTables(plan);
  }
}

PlayablePlan::~PlayablePlan() = default;

namespace {

bool within_limit(std::int64_t k) noexcept { return -HUNDREDTHS_LIMIT <= k && k <= HUNDREDTHS_LIMIT; }

// The least K with fl(K / 100) >= v, for a v of at most about twice the limit (the sum of two amounts).
bool lowest_reaching(double v, std::int64_t& k) noexcept {
  constexpr double SEARCH_BOUND = 4.0 * static_cast<double>(HUNDREDTHS_LIMIT) / 100.0;
  if (!(std::fabs(v) <= SEARCH_BOUND)) {
    return false;
  }
  k = static_cast<std::int64_t>(std::ceil(v * 100.0));
  while (from_hundredths(k - 1) >= v) {
    --k;
  }
  while (from_hundredths(k) < v) {
    ++k;
  }
  return within_limit(k);
}

bool rounded_hundredths(double x, std::int64_t& k) noexcept {
  return round2_hundredths(x, k) && within_limit(k);
}

}  // namespace

PlanStatus plan_session(const SessionAmounts& amounts, SessionPlan& plan) noexcept {
  std::int64_t goal_k;
  std::int64_t max_loss_k;
  if (!rounded_hundredths(amounts.initial_balance, plan.start) || !rounded_hundredths(amounts.goal, goal_k) ||
      !rounded_hundredths(amounts.max_loss, max_loss_k)) {
    return PlanStatus::out_of_range;
  }
  // round(initial_balance, 2), round(goal, 2), round(max_loss, 2), up to the sign of a zero.
  const double initial_balance = from_hundredths(plan.start);
  const double goal = from_hundredths(goal_k);
  const double max_loss = from_hundredths(max_loss_k);
  if (!lowest_reaching(initial_balance + goal, plan.target)) {
    return PlanStatus::out_of_range;
  }
  if (plan.start >= plan.target) {
    // No round is played: the first test of the loop fails before any stake is formed.
    plan.last = 1;
    plan.floor[1] = plan.target;
    plan.width[1] = 0;
    return PlanStatus::ready;
  }
  // A stake that is zero or negative never bounds the counter; such sessions take the general path.
  if (!(amounts.base_unit > 0.0)) {
    return PlanStatus::out_of_range;
  }
  const double loss_base = initial_balance - max_loss;
  // The highest balance a round can start from.
  const double top = from_hundredths(plan.target - 1);
  for (int c = 1; c <= MAX_COUNTER; ++c) {
    const double bet_amount = round2(POWERS_OF_FIVE[static_cast<std::size_t>(c)] * amounts.base_unit);
    const double loss_floor = loss_base + bet_amount;
    if (!(top >= loss_floor && top >= bet_amount)) {
      // No balance below the goal meets this floor or pays this stake: no session plays a round at stage
      // c, so none gets past it. (For an int base unit whose product is past 2^53 the double is rounded,
      // but both it and Python's exact product are then far above any balance.)
      plan.floor[c] = plan.target;
      plan.width[c] = 0;
      plan.last = c;
      return PlanStatus::ready;
    }
    std::int64_t& stake = plan.stake[c];
    std::int64_t& floor = plan.floor[c];
    if (!rounded_hundredths(bet_amount, stake) || !lowest_reaching(loss_floor, floor)) {
      return PlanStatus::out_of_range;
    }
    // balance >= bet_amount is K >= stake: a round needs both.
    floor = std::max(floor, stake);
    // floor <= target - 1 since fl((target - 1) / 100) = top is at least loss_floor and bet_amount.
    plan.width[c] = static_cast<std::uint64_t>(plan.target - floor);
    plan.payout[c] = (12 * stake + 5) / 10;
    // The lowest balance after a loss and the highest after a win at this stage.
    if (!within_limit(floor - stake) || !within_limit(plan.target - 1 - stake + plan.payout[c])) {
      return PlanStatus::out_of_range;
    }
  }
  return PlanStatus::out_of_range;
}

bool play_sessions(const PlayablePlan& played, TwisterState& random, std::int64_t sessions,
                   std::int64_t round_budget, Progress& progress) noexcept {
  return ops_in_use().play_sessions(played, random, sessions, round_budget, progress);
}

}  // namespace vandrel::kernel
