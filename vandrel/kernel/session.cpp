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
// Four rounds a step. Each round's step is a whole number fixed by the stage and the draw, so a group of
// rounds moves K by a sum fixed by the stage and the group's draws, and each round's test "floor <= K <
// target" is a test of the group's first K against an interval; their meet is one interval. A group's
// table entry is these integer sums and bounds, so the loop plays a group exactly as its rounds would.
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

// Four rounds a step. Of a draw a session needs only whether it lost (the open numbers 0 to 6), the sign of
// its code; the draws of a group make a pattern of four bits, the group's round j in bit j.
constexpr int GROUP = 4;
constexpr unsigned PATTERNS = 1U << GROUP;
constexpr int LOSSES_READ = 8;
static_assert(Wheel::READ_PAST >= LOSSES_READ - 1, "the losses are read as one word from any ready draw");

constexpr bool lost(unsigned pattern, int round) noexcept { return ((pattern >> round) & 1U) != 0; }

// The bytes from `codes` on as one word, the first in the lowest byte whatever the machine's byte order.
template <class Word>
Word little_endian_word(const std::uint8_t* codes) noexcept {
  Word word;
  std::memcpy(&word, codes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    Word swapped = 0;
    for (std::size_t byte = 0; byte < sizeof word; ++byte) {
      swapped = static_cast<Word>((swapped << 8) | ((word >> (8 * byte)) & 0xffU));
    }
    word = swapped;
  }
  return word;
}

// The losses of the eight draws from `codes` on, the first in bit 0: their sign bits gathered into the top
// byte by one multiplication (each lands on a bit of its own, with nothing to carry into the top byte).
std::uint64_t losses_at(const std::uint8_t* codes) noexcept {
  static_assert(LOSSES_READ == sizeof(std::uint64_t));
  return ((little_endian_word<std::uint64_t>(codes) & 0x8080808080808080U) * 0x0002040810204081U) >> 56;
}

// The pattern of the four draws from `codes` on: the same gathering four bytes wide, for the group loop,
// whose constants then fit in an instruction (measured a little faster than losses_at's low bits).
unsigned loss_pattern(const std::uint8_t* codes) noexcept {
  return ((little_endian_word<std::uint32_t>(codes) & 0x80808080U) * 0x00204081U) >> 28;
}

// The loop carries the slack, balance - floor[c], in place of the balance, and c * PATTERNS in place of the
// stage c: the row of stage c in the group tables, whose place row + pattern tells what the group's rounds
// do from there, whatever the slack.
//
// What all four rounds do, for the loop: the slack they need (slack - low, as an unsigned number, below
// width, for every one of them to be played and the session to go on after the last), and what they add.
struct Group {
  std::int64_t low;
  std::uint64_t width;
  std::int64_t delta;
  std::int64_t unused;  // a power-of-two size, so that a place is found with one shift
};

// The same for the first one, two, three and four rounds, and the row they lead to: read at the end of a
// session, where the first interval that the slack misses names the round that ends it, and for the few
// draws at the end of a span.
struct GroupRounds {
  std::int64_t low[GROUP];
  std::uint64_t width[GROUP];
  std::int64_t delta[GROUP];
  std::ptrdiff_t row_after[GROUP];

  bool goes_on(std::int64_t slack, int rounds) const noexcept {
    return static_cast<std::uint64_t>(slack - low[rounds - 1]) < width[rounds - 1];
  }
  // The round after which the session is over, when it is over within the group: the number of the first
  // three prefixes the slack meets, since each prefix's interval lies within the one before. Counted in
  // place of a search, so that the next session's first draw is known a few steps sooner.
  int ending_round(std::int64_t slack) const noexcept {
    int met = 0;
    for (int j = 1; j < GROUP; ++j) {
      met += goes_on(slack, j) ? 1 : 0;
    }
    return met;
  }
};

// See GroupTables::row_after.
struct NextRows {
  std::array<std::ptrdiff_t, PATTERNS> keep{};
  std::array<std::ptrdiff_t, PATTERNS> entered{};
};
constexpr NextRows NEXT_ROWS = [] {
  NextRows rows;
  for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) {
    int stages = GROUP;
    rows.keep[pattern] = -1;
    for (int j = 0; j < GROUP; ++j) {
      if (!lost(pattern, j)) {
        stages = 1;
        rows.keep[pattern] = 0;
      } else if (rows.keep[pattern] == 0) {
        ++stages;
      }
    }
    rows.entered[pattern] = stages * static_cast<std::ptrdiff_t>(PATTERNS);
  }
  return rows;
}();

class GroupTables {
 public:
  // The balances from which the first j rounds of a group are played and the session goes on after them
  // form one interval, the meet of one interval per round; at `last` no balance qualifies.
  explicit GroupTables(const SessionPlan& plan) noexcept {
    for (int c = 1; c < plan.last; ++c) {
      for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) {
        fill(plan, c, pattern);
      }
    }
  }

  const Group& group(std::ptrdiff_t at) const noexcept { return groups_[at]; }
  const GroupRounds& rounds(std::ptrdiff_t at) const noexcept { return rounds_[at]; }

  // The row after a group that went on, from the pattern alone: four losses move the stage on by four,
  // otherwise it is 1 plus the losses after the last win. As (row & keep) + entered, so that no comparison
  // of the row stands in the loop.
  std::ptrdiff_t row_after(std::ptrdiff_t row, unsigned pattern) const noexcept {
    return (row & next_rows_.keep[pattern]) + next_rows_.entered[pattern];
  }

 private:
  void fill(const SessionPlan& plan, int c, unsigned pattern) noexcept {
    const std::ptrdiff_t at = c * static_cast<std::ptrdiff_t>(PATTERNS) + pattern;
    GroupRounds& rounds = rounds_[at];
    // The balances K the rounds may start from, [low, high), and what they have added so far.
    std::int64_t low = plan.floor[c];
    std::int64_t high = plan.target;
    std::int64_t moved = 0;
    int stage = c;
    for (int j = 0; j < GROUP; ++j) {
      // Once no balance qualifies, none does for the longer prefixes either; the stage may then be `last`,
      // where there is no stake to read.
      if (low < high) {
        moved -= plan.stake[stage];
        if (lost(pattern, j)) {
          ++stage;
        } else {
          moved += plan.payout[stage];
          stage = 1;
        }
        // The next round is due: floor[stage] <= K + moved < target.
        low = std::max(low, plan.floor[stage] - moved);
        high = std::min(high, plan.target - moved);
      }
      const bool any = low < high;
      rounds.low[j] = any ? low - plan.floor[c] : 0;
      rounds.width[j] = any ? static_cast<std::uint64_t>(high - low) : 0;
      rounds.delta[j] = any ? plan.floor[c] + moved - plan.floor[stage] : 0;
      rounds.row_after[j] = any ? stage * static_cast<std::ptrdiff_t>(PATTERNS) : 0;
    }
    groups_[at] = {rounds.low[GROUP - 1], rounds.width[GROUP - 1], rounds.delta[GROUP - 1], 0};
  }

  // A copy beside the tables, so that the loop finds it from the same base.
  NextRows next_rows_ = NEXT_ROWS;
  Group groups_[(MAX_COUNTER + 1) * PATTERNS];
  GroupRounds rounds_[(MAX_COUNTER + 1) * PATTERNS];
};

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

namespace {

// Where the session under way stands, in the loop's terms: its row of the group tables and its slack.
struct Standing {
  std::ptrdiff_t row;
  std::int64_t slack;
};

// A run of sessions: what every session of it shares, and its counts so far.
class SessionRun {
 public:
  SessionRun(const SessionPlan& plan, const GroupTables& tables, std::int64_t sessions, std::int64_t finished,
             std::int64_t reached_goal) noexcept
      : plan_(plan),
        tables_(tables),
        sessions_(sessions),
        finished_(finished),
        reached_goal_(reached_goal),
        start_slack_(plan.start - plan.floor[1]),
        sessions_play_(plays(plan.start, 1)) {}

  // floor[c] <= K < target: a round is due at stage c with the balance K.
  bool plays(std::int64_t k, std::ptrdiff_t c) const noexcept {
    return static_cast<std::uint64_t>(k - plan_.floor[c]) < plan_.width[c];
  }
  bool over() const noexcept { return finished_ >= sessions_; }
  std::int64_t finished() const noexcept { return finished_; }
  std::int64_t reached_goal() const noexcept { return reached_goal_; }

  // A session that plays no round at all ends where it stands.
  void end_unplayed(std::int64_t balance) noexcept {
    reached_goal_ += balance >= plan_.target ? 1 : 0;
    ++finished_;
  }

  // Plays the rounds of the `span` draws from `codes` on, the session under way first; a session that ends
  // among them hands the next draw to the next. Stops at the span's end, or once the run is over or its
  // sessions play no round (then `in_session` is false). Returns how many draws it used.
  std::size_t play_span(const std::uint8_t* codes, std::size_t span, Standing& standing,
                        bool& in_session) noexcept {
    std::ptrdiff_t row = standing.row;
    std::int64_t slack = standing.slack;
    std::size_t i = 0;
    unsigned next = loss_pattern(codes);
    // One session's rounds a pass, up to its end or the span's.
    while (true) {
      // Branch-free but for the session's end: a loss pattern is a coin the branch predictor cannot learn.
      if (i + GROUP <= span) {
        // A loop with its test at the bottom: one jump back a group.
        const std::size_t last_group = span - GROUP;
        do {
          const Group& group = tables_.group(row + static_cast<std::ptrdiff_t>(next));
          if (static_cast<std::uint64_t>(slack - group.low) >= group.width) {
            break;
          }
          slack += group.delta;
          row = tables_.row_after(row, next);
          i += GROUP;
          next = loss_pattern(codes + i);
        } while (i <= last_group);
      }
      unsigned pattern = next;
      if (i + GROUP > span) {
        // Fewer than four draws left: a shorter group, of the pattern's first bits.
        const int rounds = static_cast<int>(span - i);
        if (rounds == 0) {
          break;
        }
        pattern &= (1U << rounds) - 1;
        const GroupRounds& tail = tables_.rounds(row + static_cast<std::ptrdiff_t>(pattern));
        if (tail.goes_on(slack, rounds)) {
          slack += tail.delta[rounds - 1];
          row = tail.row_after[rounds - 1];
          i = span;
          break;
        }
      }
      // The session ends in this group. It ends after a win only by reaching the goal: a win leaves the
      // balance above the one it was played from, which met floor[c] >= floor[1] (the floors grow with the
      // stake); after a loss the balance is below the goal. The next session's first draws are among the
      // eight from the group's first on, read before the end is known.
      const std::uint64_t ahead = losses_at(codes + i);
      const int end = tables_.rounds(row + static_cast<std::ptrdiff_t>(pattern)).ending_round(slack);
      reached_goal_ += lost(pattern, end) ? 0 : 1;
      i += static_cast<std::size_t>(end) + 1;
      next = static_cast<unsigned>(ahead >> (end + 1)) & (PATTERNS - 1);
      ++finished_;
      if (finished_ == sessions_ || !sessions_play_) {
        in_session = false;
        break;
      }
      slack = start_slack_;
      row = PATTERNS;
    }
    standing = {row, slack};
    return i;
  }

 private:
  const SessionPlan& plan_;
  const GroupTables& tables_;
  const std::int64_t sessions_;
  std::int64_t finished_;
  std::int64_t reached_goal_;
  // Every session starts alike: when the first round of one is played, so is that of every other.
  const std::int64_t start_slack_;
  const bool sessions_play_;
};

}  // namespace

bool play_sessions(const SessionPlan& plan, TwisterState& random, std::int64_t sessions,
                   std::int64_t round_budget, Progress& progress) noexcept {
  const GroupTables tables(plan);
  SessionRun run(plan, tables, sessions, progress.finished, progress.reached_goal);
  std::int64_t balance = progress.balance;
  int counter = progress.counter;
  bool in_session = progress.in_session;
  std::int64_t budget = round_budget;
  Wheel wheel(random);
  while (!run.over()) {
    if (!in_session) {
      balance = plan.start;
      counter = 1;
      in_session = true;
    }
    // A session that plays no more rounds leaves the generator untouched: the wheel is asked for draws
    // only once a round is due.
    if (!run.plays(balance, counter)) {
      run.end_unplayed(balance);
      in_session = false;
      continue;
    }
    if (budget == 0) {
      break;
    }
    // The rounds on the wheel's ready draws, up to the budget.
    std::size_t ready = 0;
    const std::uint8_t* const codes = wheel.ready(ready);
    const auto span = ready < static_cast<std::uint64_t>(budget) ? ready : static_cast<std::size_t>(budget);
    Standing standing{counter * static_cast<std::ptrdiff_t>(PATTERNS), balance - plan.floor[counter]};
    const std::size_t used = run.play_span(codes, span, standing, in_session);
    wheel.take(used);
    budget -= static_cast<std::int64_t>(used);
    counter = static_cast<int>(standing.row / static_cast<std::ptrdiff_t>(PATTERNS));
    balance = standing.slack + plan.floor[counter];
  }
  progress.finished = run.finished();
  progress.reached_goal = run.reached_goal();
  progress.rounds += round_budget - budget;
  progress.balance = balance;
  progress.counter = counter;
  progress.in_session = in_session;
  return run.over();
}

}  // namespace vandrel::kernel
