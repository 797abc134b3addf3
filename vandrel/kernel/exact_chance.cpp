// The exact chance of a simulated session: its table of stages, the ladder and the general elimination.
#include "vandrel/kernel/exact_chance.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::kernel {
namespace {

// A round's chances on the wheel, as Python's WIN / POCKETS and (POCKETS - WIN) / POCKETS.
constexpr double P_WIN = static_cast<double>(WINNING_POCKETS) / static_cast<double>(WHEEL_POCKETS);
constexpr double P_LOSS = static_cast<double>(LOSING_POCKETS) / static_cast<double>(WHEEL_POCKETS);
static_assert(P_WIN == 30.0 / 37.0 && P_LOSS == 7.0 / 37.0, "the chances of 30 covered pockets of 37");

// Thrown by a poll that says stop, caught where the solve began.
struct Interrupted {};

// Asks the setting's poll once every POLL_EVERY units of work.
class Poller {
 public:
  explicit Poller(const Poll& poll) noexcept : poll_(poll) {}

  void tick() {
    if (++work_ % POLL_EVERY == 0 && poll_.keep_going != nullptr && !poll_.keep_going(poll_.context)) {
      throw Interrupted{};
    }
  }

 private:
  Poll poll_;
  std::int64_t work_ = 0;
};

// floor(a / b) and ceil(a / b) for b > 0, whatever the sign of a.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}
constexpr std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept { return -floor_div(-a, b); }

// How many of origin + j * step (any integer j) lie in [from, below).
constexpr std::int64_t lattice_points(std::int64_t from, std::int64_t below, std::int64_t origin,
                                      std::int64_t step) noexcept {
  if (from >= below) {
    return 0;
  }
  return ceil_div(below - origin, step) - ceil_div(from - origin, step);
}

// What a stage-1 balance K leads to, the same for every K.
struct Stages {
  std::int64_t start = 0;
  std::int64_t target = 0;
  // Stages 1 to `count` are played from some stage-1 balance below the target.
  int count = 0;
  // Stage c is reached from K by losses when K >= need[c]: nondecreasing in c.
  std::int64_t need[MAX_COUNTER + 1] = {};
  // A win at stage c leaves the stage-1 balance K + landing[c].
  std::int64_t landing[MAX_COUNTER + 1] = {};
  // P_LOSS ** (c - 1), the chance that the losses from stage 1 reach stage c.
  double reach[MAX_COUNTER + 2] = {};
  // Stage c's stake, and where the losses from K have left the balance as it begins: K + offset[c].
  std::int64_t stake[MAX_COUNTER + 2] = {};
  std::int64_t offset[MAX_COUNTER + 2] = {};
  // The lowest balance a session can end at: a round is played only where its loss leaves at least this.
  std::int64_t lowest_end = 0;

  // The stages a session plays from stage-1 balance K before its losses end it.
  int depth(std::int64_t k) const noexcept {
    int c = 0;
    while (c < count && k >= need[c + 1]) {
      ++c;
    }
    return c;
  }

  bool live(std::int64_t k) const noexcept { return count > 0 && k >= need[1] && k < target; }
};

// The rounds from a stage-1 balance K, read off the plan's rule: the losses from K reach stage c at K +
// lost (lost <= 0) while plan.plays(K + lost, c), that is K >= floor[c] - lost (the floor holds the stake
// too), and a win there goes back to stage 1. Only a rule whose win goes back to stage 1 and whose loss
// moves on by one makes the stage-1 balances the only states to solve.
static_assert(win_resets_and_loss_moves_on(), "a stage-1 balance stands for its run of losses");
void make_stages(const SessionPlan& plan, Stages& stages) noexcept {
  stages.start = plan.start;
  stages.target = plan.target;
  stages.reach[1] = 1.0;
  std::int64_t lost = 0;
  std::int64_t need = 0;
  stages.lowest_end = plan.start;
  for (int c = 1; c < plan.last; ++c) {
    need = c == 1 ? plan.floor[c] : std::max(need, plan.floor[c] - lost);
    if (need >= plan.target) {
      break;
    }
    stages.count = c;
    stages.need[c] = need;
    stages.landing[c] = lost + plan.round(c, true).moved;
    stages.stake[c] = plan.stake[c];
    stages.lowest_end = std::min(stages.lowest_end, plan.floor[c] - plan.stake[c]);
    lost += plan.round(c, false).moved;
    stages.offset[c + 1] = lost;
    stages.reach[c + 1] = stages.reach[c] * P_LOSS;
  }
}

// Which test of the loop ends a session that cannot play stage c at balance b (below the goal): the loss
// floor, tested first, or else the stake beyond the balance. Python's own doubles, as plan_session()
// forms them.
class Endings {
 public:
  explicit Endings(const SessionAmounts& amounts) noexcept
      : base_unit_(amounts.base_unit),
        loss_base_(round2(amounts.initial_balance) - round2(amounts.max_loss)) {}

  bool by_loss_floor(int c, std::int64_t b) const noexcept {
    double power = 1.0;
    for (int i = 0; i < c; ++i) {
      power *= 5.0;
    }
    return !(from_hundredths(b) >= loss_base_ + round2(power * base_unit_));
  }

 private:
  double base_unit_;
  double loss_base_;
};

// The states of one stage-1 balance that Python counts apart: its int twins, which exist beside the
// float ones when the start is entered again by a win.
std::int64_t int_twins(const ChanceSetting& setting, const Stages& stages, bool start_reentered) noexcept {
  if (!setting.int_balance || !start_reentered) {
    return 0;
  }
  return setting.int_base_unit ? stages.depth(stages.start) : 1;
}

// Climbing a run of levels: the chance of getting past them, the chance of the session ending on the way,
// and the expected rounds until one of the two.
struct Climb {
  double up;
  double ends;
  double rounds;
};

constexpr Climb NOTHING_TO_CLIMB{1.0, 0.0, 0.0};

// First `a`, then `b`.
Climb then(const Climb& a, const Climb& b) noexcept {
  return {a.up * b.up, a.ends + a.up * b.ends, a.rounds + a.up * b.rounds};
}

// The climb through the `length` levels just below level k, for one k after the other. Levels are kept in
// blocks of `length`: the window is a tail of the last full block, then the start of the current one.
class Window {
 public:
  explicit Window(std::int64_t length) : length_(length), tails_(static_cast<std::size_t>(length)) {}

  std::int64_t length() const noexcept { return length_; }

  // The levels k - length to k - 1, for k >= length.
  Climb below(std::int64_t k) const noexcept {
    const std::int64_t block = k - k % length_;
    return then(tails_[static_cast<std::size_t>(k - block)], head_);
  }

  // Level k is solved.
  void add(const std::vector<Climb>& levels, std::int64_t k) noexcept {
    head_ = then(head_, levels[static_cast<std::size_t>(k)]);
    if ((k + 1) % length_ == 0) {
      const std::int64_t first = k + 1 - length_;
      Climb tail = NOTHING_TO_CLIMB;
      for (std::int64_t i = length_ - 1; i >= 0; --i) {
        tail = then(levels[static_cast<std::size_t>(first + i)], tail);
        tails_[static_cast<std::size_t>(i)] = tail;
      }
      head_ = NOTHING_TO_CLIMB;
    }
  }

 private:
  std::int64_t length_;
  // tails_[i]: levels first + i to the end of the last full block; tails_[0] is the whole block.
  std::vector<Climb> tails_;
  // From the start of the current block up to the last level added.
  Climb head_ = NOTHING_TO_CLIMB;
};

// Neumaier's compensated sum: the rounding error of each addition is kept and added back at the end.
class Sum {
 public:
  void add(double x) noexcept {
    const double t = sum_ + x;
    compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
    sum_ = t;
  }
  double value() const noexcept { return sum_ + compensation_; }

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

bool is_ladder(const Stages& stages) noexcept {
  const std::int64_t d = stages.landing[1];
  if (stages.count == 0 || d <= 0) {
    return false;
  }
  for (int c = 2; c <= stages.count; ++c) {
    if (stages.landing[c] > 0 || stages.landing[c] % d != 0) {
      return false;
    }
  }
  return true;
}

// The ladder's levels, low + k * d for k from 0 to count - 1. From a reachable level every level above it
// is reachable by stage-1 wins, so the reachable levels run from the lowest landing of any of them up to
// `top`, the highest below the target.
struct Ladder {
  std::int64_t d;
  std::int64_t low;
  std::int64_t top;
  std::int64_t count;
};

// The lowest level is found without visiting the levels: for each stage c, the levels that land live from
// it are those at or above threshold(c) = max(need[c], need[1] - landing[c]), and the least of them at or
// above `low` lands lowest. While `low` itself is at or above a threshold, every landing from it opens a new
// lowest level one drop further down, so the drops are taken at once, as many as keep it there.
Ladder ladder_levels(const Stages& stages) noexcept {
  const std::int64_t d = stages.landing[1];
  const std::int64_t top = stages.start + (stages.target - 1 - stages.start) / d * d;
  const auto level_at_or_above = [&](std::int64_t x) {
    return stages.start + ceil_div(x - stages.start, d) * d;
  };
  std::int64_t low = stages.start;
  for (bool lowered = true; lowered;) {
    lowered = false;
    for (int c = 2; c <= stages.count; ++c) {
      const std::int64_t drop = -stages.landing[c];
      if (drop <= 0) {
        continue;
      }
      const std::int64_t threshold = std::max(stages.need[c], stages.need[1] + drop);
      if (low >= threshold) {
        low -= ((low - threshold) / drop + 1) * drop;
        lowered = true;
      }
      const std::int64_t from = level_at_or_above(std::max(low, threshold));
      if (from <= top && from - drop < low) {
        low = from - drop;
        lowered = true;
      }
    }
  }
  return {d, low, top, (top - low) / d + 1};
}

// The ladder's states as Python counts them: each stage at every level at or above its need, and the int
// twins of the start.
std::int64_t ladder_states(const ChanceSetting& setting, const Stages& stages,
                           const Ladder& ladder) noexcept {
  std::int64_t states = 0;
  for (int c = 1; c <= stages.count; ++c) {
    // The levels at or above need[c], the first of them at index ceil((need[c] - low) / d).
    const std::int64_t first =
        stages.need[c] <= ladder.low ? 0 : (stages.need[c] - ladder.low + ladder.d - 1) / ladder.d;
    states += std::max<std::int64_t>(ladder.count - first, 0);
  }
  bool reentered = false;
  for (int c = 1; c <= stages.count && !reentered; ++c) {
    const std::int64_t from = stages.start - stages.landing[c];
    reentered = from >= ladder.low && from <= ladder.top && stages.depth(from) >= c;
  }
  return states + int_twins(setting, stages, reentered);
}

// One window per distinct depth of landing below a level; a window at least as long as the ladder is
// never climbed through.
struct LadderWindows {
  std::vector<Window> windows;
  // The window of stage c's landing, -1 where there is none.
  int of[MAX_COUNTER + 1] = {};
  std::int64_t bytes = 0;
};

void make_windows(const Stages& stages, const Ladder& ladder, LadderWindows& made) {
  for (int c = 2; c <= stages.count; ++c) {
    const std::int64_t length = -stages.landing[c] / ladder.d;
    made.of[c] = -1;
    if (length == 0 || length >= ladder.count) {
      continue;
    }
    const auto same = std::find_if(made.windows.begin(), made.windows.end(),
                                   [length](const Window& w) { return w.length() == length; });
    if (same != made.windows.end()) {
      made.of[c] = static_cast<int>(same - made.windows.begin());
      continue;
    }
    made.of[c] = static_cast<int>(made.windows.size());
    made.windows.emplace_back(length);
    made.bytes += length * static_cast<std::int64_t>(sizeof(Climb));
  }
}

// Level k's climb, from the climbs of the levels below it. The stage-1 win climbs; the losses to the end
// of the run end the session; a win at stage c >= 2 lands back on this level, at once or after climbing
// back from below, or ends it if it lands below the lowest level. Landing back starts the level again, so
// it is no exit.
Climb level_climb(const Stages& stages, const Ladder& ladder, const LadderWindows& below,
                  std::int64_t k) noexcept {
  const int depth = stages.depth(ladder.low + k * ladder.d);
  double ends = stages.reach[depth + 1];
  double rounds = 0.0;
  for (int c = 1; c <= depth; ++c) {
    rounds += stages.reach[c];
  }
  for (int c = 2; c <= depth; ++c) {
    const double chance = stages.reach[c] * P_WIN;
    const std::int64_t length = -stages.landing[c] / ladder.d;
    if (length == 0) {
      continue;
    }
    if (k < length) {
      ends += chance;
      continue;
    }
    const Climb back = below.windows[static_cast<std::size_t>(below.of[c])].below(k);
    ends += chance * back.ends;
    rounds += chance * back.rounds;
  }
  const double exits = P_WIN + ends;
  return {P_WIN / exits, ends / exits, rounds / exits};
}

// The chance of the session is the product of the levels' climbs from the start up, and its rounds are
// each level's rounds weighted by the chance of getting to it. Neighbouring levels have all but equal
// climbs, which round alike: a product of their doubles drifts by about a unit in the last place per
// level. So the climbs are taken as 1 - ends, ends held to full relative precision, and multiplied as a
// compensated sum of their logarithms.
void ladder_chance(const Stages& stages, const Ladder& ladder, const std::vector<Climb>& levels,
                   Chance& result) noexcept {
  Sum log_chance;
  Sum rounds;
  for (std::int64_t k = (stages.start - ladder.low) / ladder.d; k < ladder.count; ++k) {
    const Climb& level = levels[static_cast<std::size_t>(k)];
    rounds.add(std::exp(log_chance.value()) * level.rounds);
    log_chance.add(std::log1p(-level.ends));
  }
  result.chance = std::exp(log_chance.value());
  result.expected_rounds = rounds.value();
}

ChanceStatus solve_ladder(const ChanceSetting& setting, const Stages& stages, Poller& poller,
                          Chance& result) {
  const Ladder ladder = ladder_levels(stages);
  result.states = ladder_states(setting, stages, ladder);
  if (result.states > setting.max_states) {
    return ChanceStatus::too_many_states;
  }
  std::vector<Climb> levels(static_cast<std::size_t>(ladder.count));
  LadderWindows windows;
  make_windows(stages, ladder, windows);
  result.bytes = ladder.count * static_cast<std::int64_t>(sizeof(Climb)) + windows.bytes;
  for (std::int64_t k = 0; k < ladder.count; ++k) {
    poller.tick();
    levels[static_cast<std::size_t>(k)] = level_climb(stages, ladder, windows, k);
    for (Window& window : windows.windows) {
      window.add(levels, k);
    }
  }
  ladder_chance(stages, ladder, levels, result);
  result.way = Chance::Way::ladder;
  return ChanceStatus::solved;
}

// The states a hash set holds, each node about two words and the allocator's two, beside its buckets.
std::int64_t hash_bytes(const std::unordered_set<std::int64_t>& set) noexcept {
  return static_cast<std::int64_t>(set.size() * 32 + set.bucket_count() * sizeof(void*));
}

// The reachable stage-1 balances, in order: the start and every balance a win lands on. Sets the count of
// states and the search's memory.
ChanceStatus reachable_balances(const ChanceSetting& setting, const Stages& stages, Poller& poller,
                                Chance& result, std::vector<std::int64_t>& balances) {
  bool reentered = false;
  std::unordered_set<std::int64_t> seen{stages.start};
  std::vector<std::int64_t> todo{stages.start};
  std::int64_t states = 0;
  while (!todo.empty()) {
    poller.tick();
    const std::int64_t k = todo.back();
    todo.pop_back();
    const int depth = stages.depth(k);
    states += depth;
    if (states > setting.max_states) {
      result.states = states;
      return ChanceStatus::too_many_states;
    }
    for (int c = 1; c <= depth; ++c) {
      const std::int64_t landed = k + stages.landing[c];
      reentered = reentered || landed == stages.start;
      if (stages.live(landed) && seen.insert(landed).second) {
        todo.push_back(landed);
      }
    }
  }
  result.states = states + int_twins(setting, stages, reentered);
  if (result.states > setting.max_states) {
    return ChanceStatus::too_many_states;
  }
  result.bytes = hash_bytes(seen) + static_cast<std::int64_t>(seen.size() * sizeof(std::int64_t));
  balances.assign(seen.begin(), seen.end());
  std::sort(balances.begin(), balances.end());
  return ChanceStatus::solved;
}

// What the elimination carries for each row, the row's expected values over the rest of its session: the
// chance of the goal and the expected rounds, and for a profile the expected stakes (in hundredths), the
// chances of the two other endings, and the expected result (final minus starting balance, in
// hundredths) over the sessions won and over the others.
// With the final balances, one chance per bin follows them.
enum Value : std::size_t { YES, ROUNDS, STAKED, LOSS_FLOOR, BEYOND_BALANCE, RESULT_WON, RESULT_NOT_WON, ALL };
constexpr std::size_t CHANCE_ONLY = ROUNDS + 1;
constexpr std::size_t PROFILE = ALL;
constexpr std::size_t BINNED = ALL + FINAL_BALANCE_BINS;

// The bins of the final balances: from the lowest balance a session can end at to the highest a win
// below the target can reach.
struct Bins {
  std::int64_t low = 0;
  std::int64_t width = 1;

  explicit Bins(const Stages& stages) noexcept : low(stages.lowest_end) {
    std::int64_t up = 0;
    for (int c = 1; c <= stages.count; ++c) {
      up = std::max(up, stages.landing[c]);
    }
    const std::int64_t span = stages.target + up - low;
    width = std::max<std::int64_t>(1, ceil_div(span, FINAL_BALANCE_BINS));
  }

  std::size_t of(std::int64_t b) const noexcept { return ALL + static_cast<std::size_t>((b - low) / width); }
};

// A row's values beside its entries, and its chance of ending.
template <std::size_t N>
struct Terms {
  std::array<double, N> own{};
  double ends = 0.0;
};

// What a stage-1 row's rounds add to its values, whichever way the rows are solved.
template <std::size_t N>
class RowRounds {
 public:
  RowRounds(const Stages& stages, const Endings& endings) noexcept
      : stages_(stages), endings_(endings), bins_(stages) {}

  // Row K as its stages make it: each stage's round, and where its win lands. A win that lands on a live
  // balance is handed on as live(c, chance).
  template <class Live>
  void add(std::int64_t k, Terms<N>& terms, Live live) const {
    const int depth = stages_.depth(k);
    ended(terms, stages_.reach[depth + 1], depth + 1, k + stages_.offset[depth + 1]);
    for (int c = 1; c <= depth; ++c) {
      terms.own[ROUNDS] += stages_.reach[c];
      if constexpr (N >= PROFILE) {
        terms.own[STAKED] += stages_.reach[c] * static_cast<double>(stages_.stake[c]);
      }
      const double chance = stages_.reach[c] * P_WIN;
      const std::int64_t landed = k + stages_.landing[c];
      if (landed >= stages_.target) {
        terms.own[YES] += chance;
        terms.ends += chance;
        if constexpr (N >= PROFILE) {
          terms.own[RESULT_WON] += chance * static_cast<double>(landed - stages_.start);
        }
        if constexpr (N == BINNED) {
          terms.own[bins_.of(landed)] += chance;
        }
      } else if (!stages_.live(landed)) {
        ended(terms, chance, 1, landed);
      } else {
        live(c, chance);
      }
    }
  }

  // A session that ends below the goal at balance b, unable to play stage c.
  void ended(Terms<N>& terms, double chance, int c, std::int64_t b) const noexcept {
    terms.ends += chance;
    if constexpr (N >= PROFILE) {
      terms.own[endings_.by_loss_floor(c, b) ? LOSS_FLOOR : BEYOND_BALANCE] += chance;
      terms.own[RESULT_NOT_WON] += chance * static_cast<double>(b - stages_.start);
    }
    if constexpr (N == BINNED) {
      terms.own[bins_.of(b)] += chance;
    }
  }

 private:
  const Stages& stages_;
  const Endings& endings_;
  Bins bins_;
};

// The stage-1 rows, eliminated from the lowest balance up. Row i, once eliminated: x[i] = own[i] + the sum
// of above_chance[p] * x[above_at[p]] over its entries p, all above i, for each of its N values; ends[i] is
// its chance of ending on the same terms.
template <std::size_t N>
class Elimination {
 public:
  using Values = std::array<double, N>;

  Elimination(const Stages& stages, const Endings& endings, const std::vector<std::int64_t>& balances)
      : stages_(stages),
        rounds_(stages, endings),
        balances_(balances),
        own_(balances.size()),
        ends_(balances.size()),
        first_above_(balances.size() + 1),
        row_(balances.size(), 0.0) {}

  std::size_t index(std::int64_t k) const noexcept {
    return static_cast<std::size_t>(std::lower_bound(balances_.begin(), balances_.end(), k) -
                                    balances_.begin());
  }

  void eliminate(Poller& poller) {
    for (std::size_t i = 0; i < balances_.size(); ++i) {
      poller.tick();
      Row row = direct_terms(i);
      substitute_below(i, row);
      pivot(i, row.terms);
    }
  }

  // Its memory once every row is eliminated.
  std::int64_t bytes() const noexcept {
    const std::size_t n = balances_.size();
    return static_cast<std::int64_t>(
        n * (sizeof(std::int64_t) + (N + 2) * sizeof(double) + sizeof(std::size_t)) +
        above_at_.size() * (sizeof(std::size_t) + sizeof(double)));
  }

  // From the top down every entry above a row is solved: its values become the row's own.
  Values solve_from_the_top(std::size_t start, Poller& poller) {
    for (std::size_t i = balances_.size(); i-- > 0;) {
      poller.tick();
      for (std::size_t p = first_above_[i]; p < first_above_[i + 1]; ++p) {
        const Values& above = own_[above_at_[p]];
        for (std::size_t v = 0; v < N; ++v) {
          own_[i][v] += above_chance_[p] * above[v];
        }
      }
    }
    return own_[start];
  }

 private:
  // A row's terms beside its entries, and the lowest column it has an entry in.
  struct Row {
    Terms<N> terms;
    std::size_t lowest;
  };

  // Adds to row i's entry for column j; zeros (an underflow) are left out, so a column above the row is new
  // while its entry is zero.
  void add(std::size_t i, std::size_t j, double chance) {
    if (chance == 0.0) {
      return;
    }
    if (j > i && row_[j] == 0.0) {
      touched_.push_back(j);
    }
    row_[j] += chance;
  }

  // Row i as its stages make it.
  Row direct_terms(std::size_t i) {
    const std::int64_t k = balances_[i];
    Row row{{}, i};
    rounds_.add(k, row.terms, [&](int c, double chance) {
      const std::size_t j = index(k + stages_.landing[c]);
      row.lowest = std::min(row.lowest, j);
      add(i, j, chance);
    });
    return row;
  }

  // Each solved row below takes the place of its column; its entries lie above it, so the sweep meets
  // every entry it adds.
  void substitute_below(std::size_t i, Row& row) {
    Terms<N>& terms = row.terms;
    for (std::size_t s = row.lowest; s < i; ++s) {
      const double a = row_[s];
      if (a == 0.0) {
        continue;
      }
      row_[s] = 0.0;
      for (std::size_t v = 0; v < N; ++v) {
        terms.own[v] += a * own_[s][v];
      }
      terms.ends += a * ends_[s];
      for (std::size_t p = first_above_[s]; p < first_above_[s + 1]; ++p) {
        add(i, above_at_[p], a * above_chance_[p]);
      }
    }
  }

  // The pivot is the sum of the row's exits. Landing back on the row itself starts it again: no exit.
  void pivot(std::size_t i, const Terms<N>& terms) {
    row_[i] = 0.0;
    double exits = terms.ends;
    for (const std::size_t j : touched_) {
      exits += row_[j];
    }
    for (std::size_t v = 0; v < N; ++v) {
      own_[i][v] = terms.own[v] / exits;
    }
    ends_[i] = terms.ends / exits;
    // One resize per row, not a push_back per entry: the vectors are members, whose ends every push_back
    // would read and write through memory.
    const std::size_t first = above_at_.size();
    above_at_.resize(first + touched_.size());
    above_chance_.resize(first + touched_.size());
    std::size_t* const at = above_at_.data() + first;
    double* const chance = above_chance_.data() + first;
    for (std::size_t p = 0; p < touched_.size(); ++p) {
      const std::size_t j = touched_[p];
      at[p] = j;
      chance[p] = row_[j] / exits;
      row_[j] = 0.0;
    }
    first_above_[i + 1] = above_at_.size();
    touched_.clear();
  }

  const Stages& stages_;
  RowRounds<N> rounds_;
  const std::vector<std::int64_t>& balances_;
  std::vector<Values> own_;
  std::vector<double> ends_;
  std::vector<std::size_t> first_above_;
  std::vector<std::size_t> above_at_;
  std::vector<double> above_chance_;
  // The row under elimination, dense, and the columns above it that it has entries in.
  std::vector<double> row_;
  std::vector<std::size_t> touched_;
};

// The chain's lattice for the band: the reachable balances lie on low + x * step, x from 0 to positions - 1
// (the last below the target), and stage c's win lands units[c] positions away.
struct Lattice {
  std::int64_t low = 0;
  std::int64_t step = 1;
  std::int64_t positions = 0;
  // The longest upward landing, U: a session below a position first comes back to it or above within U.
  std::size_t up = 1;
  std::int64_t units[MAX_COUNTER + 1] = {};
  // The distinct lengths of the downward landings within the lattice, and the one of each stage (-1: none).
  std::vector<std::int64_t> drops;
  int drop_of[MAX_COUNTER + 1] = {};
};

Lattice make_lattice(const Stages& stages, std::int64_t lowest) {
  Lattice lattice;
  std::int64_t step = 0;
  for (int c = 1; c <= stages.count; ++c) {
    step = std::gcd(step, stages.landing[c]);
  }
  lattice.step = step == 0 ? 1 : step;
  lattice.low = lowest;
  lattice.positions = (stages.target - 1 - lowest) / lattice.step + 1;
  for (int c = 1; c <= stages.count; ++c) {
    const std::int64_t units = stages.landing[c] / lattice.step;
    lattice.units[c] = units;
    lattice.drop_of[c] = -1;
    lattice.up = std::max(lattice.up, static_cast<std::size_t>(std::max<std::int64_t>(units, 0)));
    if (units >= 0 || -units >= lattice.positions) {
      continue;
    }
    const auto same = std::find(lattice.drops.begin(), lattice.drops.end(), -units);
    lattice.drop_of[c] = static_cast<int>(same - lattice.drops.begin());
    if (same == lattice.drops.end()) {
      lattice.drops.push_back(-units);
    }
  }
  return lattice;
}

// The band's rows are kept as `width` doubles each: the row's entries on the U positions above it, then its
// N values and its chance of ending, all divided by its exits.
//
// Where a session that lands m positions below row x first comes back to x or above, and what it gathers on
// the way, for one x after the other: the rows between, applied from the lowest up, map an entry at x - m
// onto the U positions from x up. The maps are kept as the ladder keeps its climbs, in blocks of m rows: the
// first rows of the maps from each row of the last full block to its end (tails), then the whole map from
// the start of the current block up to x (head, U rows).
class BandWindow {
 public:
  // onto[v] += a * from[v] for v below count.
  static void add_scaled(double a, const double* from, std::size_t count, double* onto) noexcept {
    for (std::size_t v = 0; v < count; ++v) {
      onto[v] += a * from[v];
    }
  }

  BandWindow(std::int64_t length, std::size_t up, std::size_t width)
      : length_(length),
        up_(up),
        width_(width),
        tails_(static_cast<std::size_t>(length) * width),
        head_(up * width) {
    reset_head();
  }

  std::int64_t length() const noexcept { return length_; }

  std::int64_t bytes() const noexcept {
    return static_cast<std::int64_t>((tails_.size() + head_.size()) * sizeof(double));
  }

  // A landing on x - length with this chance, for x >= length: adds its map's first row, times the
  // chance, to `entries` (the U positions from x up) and `values` (the N values and the chance of ending).
  void add_landing(std::int64_t x, double chance, double* entries, double* values) const noexcept {
    const std::int64_t block = x - x % length_;
    const double* tail = &tails_[static_cast<std::size_t>(x - block) * width_];
    add_scaled(chance, tail + up_, width_ - up_, values);
    for (std::size_t j = 0; j < up_; ++j) {
      const double a = chance * tail[j];
      if (a == 0.0) {
        continue;
      }
      const double* row = &head_[j * width_];
      add_scaled(a, row, up_, entries);
      add_scaled(a, row + up_, width_ - up_, values);
    }
  }

  // Row x is solved (rows holds every solved row, `width` doubles each): it joins the head, and a full block
  // becomes the tails.
  void add(const std::vector<double>& rows, std::int64_t x) noexcept {
    const double* solved = &rows[static_cast<std::size_t>(x) * width_];
    for (std::size_t i = 0; i < up_; ++i) {
      double* row = &head_[i * width_];
      const double a = row[0];
      std::copy(row + 1, row + up_, row);
      row[up_ - 1] = 0.0;
      if (a != 0.0) {
        add_scaled(a, solved, width_, row);
      }
    }
    if ((x + 1) % length_ == 0) {
      make_tails(rows, x + 1 - length_);
      reset_head();
    }
  }

 private:
  // tails_[i]: from row first + i to the block's end. Row z's entry j lies on z + 1 + j: inside the block it
  // goes on through that row's tail, past its end it is where the map ends.
  void make_tails(const std::vector<double>& rows, std::int64_t first) noexcept {
    for (std::int64_t i = length_ - 1; i >= 0; --i) {
      const double* solved = &rows[static_cast<std::size_t>(first + i) * width_];
      double* tail = &tails_[static_cast<std::size_t>(i) * width_];
      std::fill(tail, tail + up_, 0.0);
      std::copy(solved + up_, solved + width_, tail + up_);
      for (std::size_t j = 0; j < up_; ++j) {
        const double a = solved[j];
        const std::int64_t k = i + 1 + static_cast<std::int64_t>(j);
        if (a == 0.0) {
          continue;
        }
        if (k >= length_) {
          tail[k - length_] += a;
          continue;
        }
        add_scaled(a, &tails_[static_cast<std::size_t>(k) * width_], width_, tail);
      }
    }
  }

  void reset_head() noexcept {
    std::fill(head_.begin(), head_.end(), 0.0);
    for (std::size_t i = 0; i < up_; ++i) {
      head_[i * width_ + i] = 1.0;
    }
  }

  std::int64_t length_;
  std::size_t up_;
  std::size_t width_;
  std::vector<double> tails_;
  std::vector<double> head_;
};

// The general chain on its lattice, every position a row, solved from the lowest up; see the header.
template <std::size_t N>
class Band {
 public:
  using Values = std::array<double, N>;

  Band(const Stages& stages, const Endings& endings, const Lattice& lattice)
      : stages_(stages),
        rounds_(stages, endings),
        lattice_(lattice),
        up_(lattice.up),
        width_(lattice.up + N + 1),
        rows_(static_cast<std::size_t>(lattice.positions) * width_),
        scratch_(1 + width_) {
    for (const std::int64_t drop : lattice.drops) {
      windows_.emplace_back(drop, up_, width_);
    }
  }

  // Its memory once every row is solved, with the values of the solve from the top.
  std::int64_t bytes() const noexcept {
    std::int64_t bytes = static_cast<std::int64_t>(
        (rows_.size() + (static_cast<std::size_t>(lattice_.positions) + up_) * N) * sizeof(double));
    for (const BandWindow& window : windows_) {
      bytes += window.bytes();
    }
    return bytes;
  }

  void eliminate(Poller& poller) {
    for (std::int64_t x = 0; x < lattice_.positions; ++x) {
      poller.tick();
      solve_row(x);
      for (BandWindow& window : windows_) {
        window.add(rows_, x);
      }
    }
  }

  // From the top down: each row's values with those of the U rows above it. Past the last row there is
  // nothing: a landing there is the goal.
  Values solve_from_the_top(std::int64_t start, Poller& poller) {
    const std::size_t n = static_cast<std::size_t>(lattice_.positions);
    std::vector<double> values((n + up_) * N, 0.0);
    for (std::size_t x = n; x-- > 0;) {
      poller.tick();
      const double* row = &rows_[x * width_];
      double* own = &values[x * N];
      for (std::size_t v = 0; v < N; ++v) {
        own[v] = row[up_ + v];
      }
      for (std::size_t j = 0; j < up_; ++j) {
        const double a = row[j];
        if (a == 0.0) {
          continue;
        }
        const double* above = &values[(x + 1 + j) * N];
        for (std::size_t v = 0; v < N; ++v) {
          own[v] += a * above[v];
        }
      }
    }
    Values answer;
    std::copy_n(&values[static_cast<std::size_t>(start) * N], N, answer.begin());
    return answer;
  }

 private:
  // Row x: its rounds, a landing above it an entry, one below it through the window of its drop. scratch_[0]
  // is x itself (landing back on the row starts it again: no exit), then the U positions above it.
  void solve_row(std::int64_t x) {
    const std::int64_t k = lattice_.low + x * lattice_.step;
    std::fill(scratch_.begin(), scratch_.end(), 0.0);
    Terms<N> terms;
    rounds_.add(k, terms, [&](int c, double chance) {
      const std::int64_t units = lattice_.units[c];
      if (units > 0) {
        scratch_[static_cast<std::size_t>(units)] += chance;
      } else if (units < 0 && x + units < 0) {
        // Below the lowest reachable balance: only a row no session reaches lands there.
        rounds_.ended(terms, chance, 1, k + stages_.landing[c]);
      } else if (units < 0) {
        windows_[static_cast<std::size_t>(lattice_.drop_of[c])].add_landing(x, chance, scratch_.data(),
                                                                            scratch_.data() + 1 + up_);
      }
    });
    double* tail = scratch_.data() + 1 + up_;
    for (std::size_t v = 0; v < N; ++v) {
      tail[v] += terms.own[v];
    }
    tail[N] += terms.ends;
    double exits = tail[N];
    for (std::size_t j = 1; j <= up_; ++j) {
      exits += scratch_[j];
    }
    double* row = &rows_[static_cast<std::size_t>(x) * width_];
    for (std::size_t v = 0; v < width_; ++v) {
      row[v] = scratch_[1 + v] / exits;
    }
  }

  const Stages& stages_;
  RowRounds<N> rounds_;
  const Lattice& lattice_;
  std::size_t up_;
  std::size_t width_;
  std::vector<double> rows_;
  std::vector<BandWindow> windows_;
  std::vector<double> scratch_;
};

// The balances start + j * d below the target, each reached by stage-1 wins and playing a round.
std::int64_t states_at_least(const Stages& stages) noexcept {
  const std::int64_t d = stages.landing[1];
  return d > 0 ? lattice_points(stages.start, stages.target, stages.start, d) : 1;
}

// Whether the band solves the general chain for less than the elimination. The band works on every position
// of the lattice: only where the reachable balances fill most of it. Per row it costs about three passes of
// U * width per window; the elimination takes in the rows its losses reach down to, U entries each.
template <std::size_t N>
bool band_is_cheaper(ChanceSetting::Method method, const Lattice& lattice, std::size_t balances) noexcept {
  if (method == ChanceSetting::Method::band || method == ChanceSetting::Method::elimination) {
    return method == ChanceSetting::Method::band;
  }
  const std::int64_t longest_drop =
      lattice.drops.empty() ? 0 : *std::max_element(lattice.drops.begin(), lattice.drops.end());
  const auto up = static_cast<std::int64_t>(lattice.up);
  const auto band = 3 * static_cast<std::int64_t>(lattice.drops.size()) * up * (up + std::int64_t{N} + 1);
  const std::int64_t elimination = (longest_drop + up) * up;
  return lattice.positions <= 2 * static_cast<std::int64_t>(balances) && band < elimination;
}

// The general elimination with N values a row, into `values` at the start.
template <std::size_t N>
ChanceStatus solve_general(const ChanceSetting& setting, const Stages& stages, Poller& poller, Chance& result,
                           std::array<double, N>& values) {
  if (states_at_least(stages) > setting.max_states) {
    result.states = states_at_least(stages);
    return ChanceStatus::too_many_states;
  }
  std::vector<std::int64_t> balances;
  if (const ChanceStatus found = reachable_balances(setting, stages, poller, result, balances);
      found != ChanceStatus::solved) {
    return found;
  }
  const Endings endings(setting.amounts);
  const Lattice lattice = make_lattice(stages, balances.front());
  if (band_is_cheaper<N>(setting.method, lattice, balances.size())) {
    Band<N> rows(stages, endings, lattice);
    rows.eliminate(poller);
    result.bytes = std::max(result.bytes, rows.bytes());
    values = rows.solve_from_the_top((stages.start - lattice.low) / lattice.step, poller);
    result.way = Chance::Way::band;
  } else {
    Elimination<N> rows(stages, endings, balances);
    rows.eliminate(poller);
    result.bytes = std::max(result.bytes, rows.bytes());
    values = rows.solve_from_the_top(rows.index(stages.start), poller);
    result.way = Chance::Way::elimination;
  }
  result.chance = values[YES];
  result.expected_rounds = values[ROUNDS];
  return ChanceStatus::solved;
}

// The stages of the setting's plan; false outside the plan's range.
bool planned_stages(const ChanceSetting& setting, Stages& stages) noexcept {
  SessionPlan plan;
  if (plan_session(setting.amounts, plan) != PlanStatus::ready) {
    return false;
  }
  make_stages(plan, stages);
  return true;
}

// A solve, its failures turned into statuses: the answer is then empty. No exception leaves the kernel.
template <class Answer, class Solve>
ChanceStatus guarded(Answer& result, Solve solve) noexcept {
  try {
    return solve();
  } catch (const std::bad_alloc&) {
    result = Answer{};
    return ChanceStatus::out_of_memory;
  } catch (const Interrupted&) {
    result = Answer{};
    return ChanceStatus::interrupted;
  }
}

// A session that plays no round, ended at its start: by the goal, or by the test that stage 1 fails.
void ended_at_the_start(const ChanceSetting& setting, const Stages& stages, Profile& result) noexcept {
  if (stages.start >= stages.target) {
    result.chance = 1.0;
  } else if (Endings(setting.amounts).by_loss_floor(1, stages.start)) {
    result.chance_loss_floor = 1.0;
  } else {
    result.chance_beyond_balance = 1.0;
  }
}

// A profile's solve, N values a row by the general chain's way, whatever the chain: the stages planned, a
// session that plays no round answered by at_start(stages), any other by answer(stages, values, states).
// The ladder's count is arithmetic: a ladder past max_states is refused before any work.
template <std::size_t N, class Answer, class AtStart, class FromValues>
ChanceStatus solve_profile(const ChanceSetting& setting, Answer& result, AtStart at_start,
                           FromValues answer) noexcept {
  result = Answer{};
  Stages stages;
  if (!planned_stages(setting, stages)) {
    return ChanceStatus::out_of_range;
  }
  if (stages.start >= stages.target || !stages.live(stages.start)) {
    at_start(stages);
    return ChanceStatus::solved;
  }
  Poller poller(setting.poll);
  return guarded(result, [&] {
    if (is_ladder(stages) && ladder_states(setting, stages, ladder_levels(stages)) > setting.max_states) {
      return ChanceStatus::too_many_states;
    }
    Chance counted;
    std::array<double, N> values{};
    if (const ChanceStatus status = solve_general(setting, stages, poller, counted, values);
        status != ChanceStatus::solved) {
      return status;
    }
    answer(stages, values, counted.states);
    return ChanceStatus::solved;
  });
}

}  // namespace

ChanceStatus exact_chance(const ChanceSetting& setting, Chance& result) noexcept {
  result = Chance{};
  Stages stages;
  if (!planned_stages(setting, stages)) {
    return ChanceStatus::out_of_range;
  }
  if (stages.start >= stages.target) {
    result.chance = 1.0;
    return ChanceStatus::solved;
  }
  if (!stages.live(stages.start)) {
    return ChanceStatus::solved;
  }
  Poller poller(setting.poll);
  return guarded(result, [&] {
    if (setting.method == ChanceSetting::Method::cheapest && is_ladder(stages)) {
      return solve_ladder(setting, stages, poller, result);
    }
    std::array<double, CHANCE_ONLY> values{};
    return solve_general(setting, stages, poller, result, values);
  });
}

ChanceStatus session_profile(const ChanceSetting& setting, Profile& result) noexcept {
  return solve_profile<PROFILE>(
      setting, result, [&](const Stages& stages) { ended_at_the_start(setting, stages, result); },
      [&](const Stages&, const std::array<double, PROFILE>& values, std::int64_t states) {
        constexpr double HUNDREDTHS = 100.0;
        result.states = states;
        result.chance = values[YES];
        result.chance_loss_floor = values[LOSS_FLOOR];
        result.chance_beyond_balance = values[BEYOND_BALANCE];
        result.expected_rounds = values[ROUNDS];
        result.expected_staked = values[STAKED] / HUNDREDTHS;
        result.expected_result = (values[RESULT_WON] + values[RESULT_NOT_WON]) / HUNDREDTHS;
        // The chance of not winning from its two endings, not as 1 - chance, which cancels near 1.
        const double not_won = values[LOSS_FLOOR] + values[BEYOND_BALANCE];
        result.expected_loss_when_not_won =
            not_won > 0.0 ? -values[RESULT_NOT_WON] / not_won / HUNDREDTHS : 0.0;
      });
}

ChanceStatus final_balances(const ChanceSetting& setting, FinalBalances& result) noexcept {
  return solve_profile<BINNED>(
      setting, result,
      [&](const Stages& stages) {
        result.low = stages.start;
        result.chance[0] = 1.0;
      },
      [&](const Stages& stages, const std::array<double, BINNED>& values, std::int64_t states) {
        const Bins bins(stages);
        result.low = bins.low;
        result.width = bins.width;
        result.states = states;
        std::copy(values.begin() + ALL, values.end(), result.chance);
      });
}

}  // namespace vandrel::kernel
