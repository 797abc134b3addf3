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
#include "vandrel/kernel/session.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/wheel.hpp"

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

// The session loop's mark after the ready draws: a code no draw has (the pocket 0 is -7), and negative like
// a loss, so that it moves the loop's stage on as a loss would.
constexpr int SPAN_END = -8;
constexpr int LOWEST_CODE = SPAN_END;
// Places per stage in the session loop's tables. A power of two above every code's place: for a multiple r
// of it, r & code is r for the negative codes (every bit from 3 up set) and 0 for the winning 0 to 29.
constexpr int CODES = 64;

// Four rounds a step. Of a draw the session needs only whether it lost (the open numbers 0 to 6), the sign
// of its code; a group's four losses make a pattern of four bits, round j of the group in bit j.
constexpr int GROUP = 4;
constexpr int PATTERNS = 1 << GROUP;

constexpr bool lost(unsigned pattern, int round) noexcept { return ((pattern >> round) & 1U) != 0; }

// The pattern of the four codes from `codes` on: each code's sign bit moved to its round's bit by one
// multiplication, the codes read as one word in the machine's byte order.
unsigned loss_pattern(const std::uint8_t* codes) noexcept {
  std::uint32_t word;
  std::memcpy(&word, codes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = (word >> 24) | ((word >> 8) & 0xff00U) | ((word << 8) & 0xff0000U) | (word << 24);
  }
  // Sign bits at bits 0, 8, 16, 24, then gathered into bits 24 to 27; every other product lands below bit
  // 24 or beyond bit 31.
  return (((word >> 7) & 0x01010101U) * 0x01020408U) >> 24;
}

// What four rounds from stage c do, whatever the slack they start from: the slack they need (low <=
// slack and slack - low below width, for every one of the four to be played and the session to go on
// after them), and what they add to it.
struct Group {
  std::int64_t low;
  std::uint64_t width;
  std::int64_t delta;
};

// The same for the first one, two, three and four rounds of a group: when a group is refused, the first
// of these that the slack misses names the round that ends the session. Read once per session only.
struct GroupRounds {
  std::int64_t low[GROUP];
  std::uint64_t width[GROUP];
};

// The stage after a group, as base + (pattern's own part), in places of a stage's row of the group table
// (PATTERNS each): four losses move it on by four, otherwise it is 1 plus the losses after the last win.
// Written as (row & KEEP_ROW[p]) + ENTERED_ROW[p], so that no comparison of the row stands in the loop.
struct NextRows {
  std::array<std::ptrdiff_t, PATTERNS> keep{};
  std::array<std::ptrdiff_t, PATTERNS> entered{};
};
constexpr NextRows NEXT_ROWS = [] {
  NextRows rows;
  for (unsigned p = 0; p < PATTERNS; ++p) {
    int stages = GROUP;
    rows.keep[p] = -1;
    for (int j = 0; j < GROUP; ++j) {
      if (!lost(p, j)) {
        stages = 1;
        rows.keep[p] = 0;
      } else if (rows.keep[p] == 0) {
        ++stages;
      }
    }
    rows.entered[p] = stages * PATTERNS;
  }
  return rows;
}();

// The group tables for every stage below `last`, by the rounds' own rules: the balances from which the
// first j rounds of the group are played and the session goes on after them form one interval, the meet
// of one interval per round.
void fill_groups(const SessionPlan& plan, Group* groups, GroupRounds* group_rounds) noexcept {
  for (int c = 1; c < plan.last; ++c) {
    for (unsigned p = 0; p < PATTERNS; ++p) {
      const int at = c * PATTERNS + static_cast<int>(p);
      // The balances K the group may start from, [low, high), and what its rounds have added so far.
      std::int64_t low = plan.floor[c];
      std::int64_t high = plan.target;
      std::int64_t moved = 0;
      int stage = c;
      for (int j = 0; j < GROUP; ++j) {
        // Once no balance qualifies, none does for the longer prefixes either; the stage may then be `last`,
        // where there is no stake to read.
        if (low < high) {
          moved -= plan.stake[stage];
          if (lost(p, j)) {
            ++stage;
          } else {
            moved += plan.payout[stage];
            stage = 1;
          }
          // The next round is due: floor[stage] <= K + moved < target. At `last` no balance is.
          low = std::max(low, plan.floor[stage] - moved);
          high = std::min(high, plan.target - moved);
        }
        const bool any = low < high;
        group_rounds[at].low[j] = any ? low - plan.floor[c] : 0;
        group_rounds[at].width[j] = any ? static_cast<std::uint64_t>(high - low) : 0;
      }
      const bool any = low < high;
      groups[at] = {group_rounds[at].low[GROUP - 1], group_rounds[at].width[GROUP - 1],
                    any ? plan.floor[c] + moved - plan.floor[stage] : 0};
    }
  }
}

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

bool play_sessions(const SessionPlan& plan, TwisterState& random, std::int64_t sessions,
                   std::int64_t round_budget, Progress& progress) noexcept {
  std::int64_t finished = progress.finished;
  std::int64_t reached_goal = progress.reached_goal;
  std::int64_t balance = progress.balance;
  int counter = progress.counter;
  bool in_session = progress.in_session;
  std::int64_t budget = round_budget;
  // The loop carries the slack, balance - floor[c], in place of the balance, and c * CODES in place of c:
  // a round at stage c that draws code k moves the slack by step[c * CODES + k - LOWEST_CODE], and the next
  // round is due while the slack as an unsigned number stays below width_after[] at the same place, the
  // width of the next round's stage. Indexed by the code itself, the tables need no comparison to tell a
  // loss from a win, and SPAN_END, which moves nothing and which no width passes, spares the loop a count of
  // its own. Stages from `last` on are never read.
  std::int64_t step[(MAX_COUNTER + 1) * CODES];
  std::uint64_t width_after[(MAX_COUNTER + 1) * CODES];
  for (int c = 1; c < plan.last; ++c) {
    std::int64_t* const c_step = step + c * CODES - LOWEST_CODE;
    std::uint64_t* const c_width = width_after + c * CODES - LOWEST_CODE;
    for (int k = LOWEST_CODE; k < 0; ++k) {
      c_step[k] = -plan.stake[c] + plan.floor[c] - plan.floor[c + 1];
      c_width[k] = plan.width[c + 1];
    }
    for (int k = 0; k < WINNING_POCKETS; ++k) {
      c_step[k] = plan.payout[c] - plan.stake[c] + plan.floor[c] - plan.floor[1];
      c_width[k] = plan.width[1];
    }
    c_step[SPAN_END] = 0;
    c_width[SPAN_END] = 0;
  }
  const auto plays = [&plan](std::int64_t k, std::ptrdiff_t c) {
    return static_cast<std::uint64_t>(k - plan.floor[c]) < plan.width[c];
  };
  // Every session starts alike: when the first round of one is played, so is that of every other.
  const std::int64_t start_slack = plan.start - plan.floor[1];
  const bool sessions_play = plays(plan.start, 1);
  Group groups[(MAX_COUNTER + 1) * PATTERNS];
  GroupRounds group_rounds[(MAX_COUNTER + 1) * PATTERNS];
  fill_groups(plan, groups, group_rounds);
  Wheel wheel(random);
  while (finished < sessions) {
    if (!in_session) {
      balance = plan.start;
      counter = 1;
      in_session = true;
    }
    // A session that plays no more rounds leaves the generator untouched: the wheel is asked for draws
    // only once a round is due.
    if (!plays(balance, counter)) {
      reached_goal += balance >= plan.target ? 1 : 0;
      ++finished;
      in_session = false;
      continue;
    }
    if (budget == 0) {
      break;
    }
    // The rounds on the wheel's ready draws, up to the budget; a session that ends among them hands the
    // next draw to the next session.
    std::size_t ready = 0;
    std::uint8_t* const codes = wheel.ready(ready);
    const auto span = ready < static_cast<std::uint64_t>(budget) ? ready : static_cast<std::size_t>(budget);
    const std::uint8_t kept = codes[span];
    codes[span] = static_cast<std::uint8_t>(SPAN_END);
    std::ptrdiff_t c = counter;
    std::int64_t slack = balance - plan.floor[c];
    std::size_t i = 0;
    // One session's rounds a pass, up to its end or the span's.
    while (true) {
      // Four rounds a step, as long as the session goes on through all four: one test of the slack against
      // the group's interval. Branch-free: a loss pattern is a coin the branch predictor cannot learn.
      std::ptrdiff_t group_row = c * PATTERNS;
      bool group_refused = false;
      while (i + GROUP <= span) {
        const unsigned pattern = loss_pattern(codes + i);
        const std::ptrdiff_t at = group_row + static_cast<std::ptrdiff_t>(pattern);
        if (static_cast<std::uint64_t>(slack - groups[at].low) >= groups[at].width) {
          // The session ends in this group, at the first round whose interval the slack misses. It ends
          // after a win only by reaching the goal: a win leaves the balance above the one it was played
          // from, which met floor[c] >= floor[1] (the floors grow with the stake).
          const GroupRounds& rounds = group_rounds[at];
          unsigned missed = 0;
          for (int j = 0; j < GROUP; ++j) {
            missed |= (static_cast<std::uint64_t>(slack - rounds.low[j]) >= rounds.width[j] ? 1U : 0U) << j;
          }
          const int end = std::countr_zero(missed);
          reached_goal += lost(pattern, end) ? 0 : 1;
          i += static_cast<std::size_t>(end) + 1;
          group_refused = true;
          break;
        }
        slack += groups[at].delta;
        group_row = (group_row & NEXT_ROWS.keep[pattern]) + NEXT_ROWS.entered[pattern];
        i += GROUP;
      }
      if (!group_refused) {
        // Fewer than four draws left: round by round up to the session's end or the span's. The code itself
        // keeps the stage after a loss (SPAN_END too), to move on to the next one, and clears it after a
        // win, back to stage 1 (see CODES).
        std::ptrdiff_t row = group_row / PATTERNS * CODES;
        bool session_ended = true;
        while (true) {
          const std::ptrdiff_t code = static_cast<std::int8_t>(codes[i]);
          ++i;
          const std::ptrdiff_t at = row + code - LOWEST_CODE;
          slack += step[at];
          row = CODES + (row & code);
          if (static_cast<std::uint64_t>(slack) >= width_after[at]) {
            if (code == SPAN_END) {
              // No round was played.
              row -= CODES;
              i = span;
              session_ended = false;
            }
            break;
          }
        }
        c = row / CODES;
        if (!session_ended) {
          break;
        }
        reached_goal += slack + plan.floor[c] >= plan.target ? 1 : 0;
      }
      ++finished;
      if (finished == sessions || !sessions_play) {
        in_session = false;
        break;
      }
      slack = start_slack;
      c = 1;
    }
    codes[span] = kept;
    wheel.take(i);
    budget -= static_cast<std::int64_t>(i);
    counter = static_cast<int>(c);
    balance = slack + plan.floor[c];
  }
  progress.finished = finished;
  progress.reached_goal = reached_goal;
  progress.rounds += round_budget - budget;
  progress.balance = balance;
  progress.counter = counter;
  progress.in_session = in_session;
  return finished >= sessions;
}

}  // namespace vandrel::kernel
