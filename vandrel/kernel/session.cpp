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
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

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

// Of a word a session needs only its kind; four words' kinds make one of 81 forms (docs/kernel.md).
constexpr int GROUP = 4;
constexpr unsigned FORMS = 81;
// The four rounds' losses, round j in bit j, for the group tables of whole rounds.
constexpr unsigned PATTERNS = 1U << GROUP;
// At a session's end the eight codes from the group's first on are read as one word, before the end is known.
constexpr int AHEAD = 8;
static_assert(Wheel::READ_PAST >= AHEAD - 1, "eight codes are read as one word from any ready word");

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

constexpr std::uint32_t KINDS = 0x03030303U;
// Four rejected words, for the words after the end of a span.
constexpr std::uint32_t ALL_REJECTED = 0x01010101U * REJECTED;

// The kinds of the four words from `codes` on, each in its own byte.
std::uint32_t kinds_at(const std::uint8_t* codes) noexcept {
  return little_endian_word<std::uint32_t>(codes) & KINDS;
}

// The form of four words' kinds: times 27 + 9 * 2^8 + 3 * 2^16 + 2^24 the top byte is kind0 + 3 kind1 +
// 9 kind2 + 27 kind3, at most 80, and no byte below reaches 256 to carry into it.
unsigned form_of(std::uint32_t kinds) noexcept { return (kinds * 0x0103091bU) >> 24; }

// What a form means to a session, whatever its stage: the rounds its words play, their losses in order, and
// how many words are taken up to and including each round.
struct Form {
  int rounds;
  unsigned losses;
  std::uint8_t words_through[GROUP];
};

struct Forms {
  std::array<Form, FORMS> forms{};
  // The row after a group that went on is (row & keep) + entered: no comparison of the row in the loop.
  std::array<std::ptrdiff_t, FORMS> keep{};
  std::array<std::ptrdiff_t, FORMS> entered{};
};

constexpr Forms FORMS_OF_KINDS = [] {
  Forms table;
  for (unsigned form = 0; form < FORMS; ++form) {
    Form& f = table.forms[form];
    bool won = false;
    int stages = 0;
    unsigned digits = form;
    for (int j = 0; j < GROUP; ++j, digits /= 3) {
      const unsigned kind = digits % 3;
      if (kind == REJECTED) {
        continue;
      }
      f.losses |= (kind == LOST ? 1U : 0U) << f.rounds;
      f.words_through[f.rounds] = static_cast<std::uint8_t>(j + 1);
      ++f.rounds;
      won = won || kind == WON;
      stages = stage_after(stages, kind == WON);
    }
    table.keep[form] = won ? 0 : -1;
    table.entered[form] = stages * static_cast<std::ptrdiff_t>(FORMS);
  }
  return table;
}();

// (row & keep) + entered is the row the rule leaves after the group's rounds, from every stage: true only
// while a win goes back to one stage whatever the stage before, and a loss moves on by one.
constexpr bool rows_follow_the_rule() noexcept {
  for (unsigned form = 0; form < FORMS; ++form) {
    const Form& f = FORMS_OF_KINDS.forms[form];
    for (int c = 1; c <= MAX_COUNTER; ++c) {
      int stage = c;
      for (int j = 0; j < f.rounds; ++j) {
        stage = stage_after(stage, !lost(f.losses, j));
      }
      const std::ptrdiff_t row = c * static_cast<std::ptrdiff_t>(FORMS);
      if ((row & FORMS_OF_KINDS.keep[form]) + FORMS_OF_KINDS.entered[form] !=
          stage * static_cast<std::ptrdiff_t>(FORMS)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(rows_follow_the_rule(), "a group's row after it is (row & keep) + entered");

// What a group's words do from a row, for the loop: the slack from which all their rounds are played and
// the session goes on, what they add to it, and how many rounds they play (docs/kernel.md, "Invariants").
struct Group {
  std::int64_t low;
  std::uint64_t width;
  std::int64_t delta;
  std::int64_t rounds;

  bool goes_on(std::int64_t slack) const noexcept { return within(slack, low, width); }
};

// The same for the first one, two, three and four of four rounds: read at a session's end.
struct GroupRounds {
  std::int64_t low[GROUP];
  std::uint64_t width[GROUP];
  std::int64_t delta[GROUP];

  bool goes_on(std::int64_t slack, int rounds) const noexcept {
    return within(slack, low[rounds - 1], width[rounds - 1]);
  }
  // The round after which the session is over, when it is over within a group: the number of prefixes the
  // slack meets, as the prefixes' intervals are nested (docs/kernel.md).
  int ending_round(std::int64_t slack) const noexcept {
    int met = 0;
    for (int j = 1; j < GROUP; ++j) {
      met += goes_on(slack, j) ? 1 : 0;
    }
    return met;
  }
};

}  // namespace

constexpr std::size_t CACHE_LINE = 64;
static_assert(CACHE_LINE % sizeof(Group) == 0, "a cache line holds whole group entries");

class GroupTables {
 public:
  // Filled from the plan's rule, plan.round(), prefix by prefix (docs/kernel.md, "One group").
  explicit GroupTables(const SessionPlan& plan) noexcept {
    for (int c = 1; c < plan.last; ++c) {
      for (unsigned pattern = 0; pattern < PATTERNS; ++pattern) {
        fill(plan, c, pattern);
      }
      for (unsigned form = 0; form < FORMS; ++form) {
        const Form& words = FORMS_OF_KINDS.forms[form];
        const int rounds = words.rounds;
        Group& group = groups_[static_cast<unsigned>(c) * FORMS + form];
        if (rounds == 0) {
          // No round: the session goes on from any slack it may have here.
          group = {0, plan.width[c], 0, 0};
          continue;
        }
        const GroupRounds& played = rounds_[static_cast<unsigned>(c) * PATTERNS + words.losses];
        group = {played.low[rounds - 1], played.width[rounds - 1], played.delta[rounds - 1], rounds};
      }
    }
  }

  const Group& group(std::ptrdiff_t at) const noexcept { return groups_[at]; }
  const GroupRounds& rounds(std::ptrdiff_t row, unsigned form) const noexcept {
    return rounds_[row / static_cast<std::ptrdiff_t>(FORMS) * PATTERNS + FORMS_OF_KINDS.forms[form].losses];
  }

  std::ptrdiff_t row_after(std::ptrdiff_t row, unsigned form) const noexcept {
    return (row & forms_.keep[form]) + forms_.entered[form];
  }

 private:
  void fill(const SessionPlan& plan, int c, unsigned pattern) noexcept {
    GroupRounds& rounds = rounds_[static_cast<unsigned>(c) * PATTERNS + pattern];
    // The balances K the rounds may start from, [low, high), and what they have added so far.
    std::int64_t low = plan.floor[c];
    std::int64_t high = plan.target;
    std::int64_t moved = 0;
    int stage = c;
    for (int j = 0; j < GROUP; ++j) {
      // Once no balance qualifies, none does for the longer prefixes either; the stage may then be `last`,
      // where there is no stake to read.
      if (low < high) {
        const Round round = plan.round(stage, !lost(pattern, j));
        moved += round.moved;
        stage = round.stage;
        // The next round is due: floor[stage] <= K + moved < target, as plan.plays(K + moved, stage).
        low = std::max(low, plan.floor[stage] - moved);
        high = std::min(high, plan.target - moved);
      }
      const bool any = low < high;
      rounds.low[j] = any ? low - plan.floor[c] : 0;
      rounds.width[j] = any ? static_cast<std::uint64_t>(high - low) : 0;
      rounds.delta[j] = any ? plan.floor[c] + moved - plan.floor[stage] : 0;
    }
  }

  // A copy beside the tables, so that the loop finds it from the same base.
  Forms forms_ = FORMS_OF_KINDS;
  // On whole cache lines, so that no entry of 32 bytes straddles two.
  alignas(CACHE_LINE) Group groups_[(MAX_COUNTER + 1) * FORMS];
  GroupRounds rounds_[(MAX_COUNTER + 1) * PATTERNS];
};

static_assert(std::is_trivially_destructible_v<GroupTables>,
              "the tables' storage is freed without a destructor");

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

namespace {

// Where the session under way stands, in the loop's terms: its row of the group table and its slack.
struct Standing {
  std::ptrdiff_t row;
  std::int64_t slack;
};

// What a span of words did: how many words it took and how many rounds they played.
struct SpanUse {
  std::size_t words;
  std::int64_t rounds;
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
        sessions_play_(plan.plays(plan.start, 1)) {}

  bool over() const noexcept { return finished_ >= sessions_; }
  std::int64_t finished() const noexcept { return finished_; }
  std::int64_t reached_goal() const noexcept { return reached_goal_; }

  // A session that plays no round at all ends where it stands.
  void end_unplayed(std::int64_t balance) noexcept {
    reached_goal_ += balance >= plan_.target ? 1 : 0;
    ++finished_;
  }

  // Plays the rounds of the `span` words from `codes` on, the session under way first; a session that ends
  // among them hands the next word to the next. Stops at the span's end, or once the run is over or its
  // sessions play no round (then `in_session` is false), just after the last round's word.
  SpanUse play_span(const std::uint8_t* codes, std::size_t span, Standing& standing,
                    bool& in_session) noexcept {
    std::ptrdiff_t row = standing.row;
    std::int64_t slack = standing.slack;
    std::int64_t rounds = 0;
    std::size_t i = 0;
    std::uint32_t kinds = kinds_at(codes);
    // The session goes on through a group of words: their rounds are played.
    const auto play = [&](const Group& group, unsigned form) {
      slack += group.delta;
      rounds += group.rounds;
      row = tables_.row_after(row, form);
    };
    // One session's rounds a pass, up to its end or the span's.
    while (true) {
      unsigned form = 0;
      // Branch-free but for the session's end: a form is a coin the branch predictor cannot learn.
      if (i + GROUP <= span) {
        // A loop with its test at the bottom: one jump back a group.
        const std::size_t last_group = span - GROUP;
        do {
          form = form_of(kinds);
          const Group& group = tables_.group(row + form);
          if (!group.goes_on(slack)) [[unlikely]] {
            break;
          }
          play(group, form);
          i += GROUP;
          kinds = kinds_at(codes + i);
        } while (i <= last_group);
      }
      if (i + GROUP > span) {
        // Fewer than four words left: a shorter group, read as if the words after the span were rejected.
        const std::size_t words = span - i;
        if (words == 0) {
          break;
        }
        const std::uint32_t kept = (std::uint32_t{1} << (8 * words)) - 1;
        form = form_of((kinds & kept) | (ALL_REJECTED & ~kept));
        const Group& tail = tables_.group(row + form);
        if (tail.goes_on(slack)) {
          play(tail, form);
          i = span;
          break;
        }
      }
      // The session ends in this group. It ends after a win only by reaching the goal: a win leaves the
      // balance above the one it was played from, which met floor[c] >= floor[1] (the floors grow with the
      // stake), and goes back to stage 1; after a loss the balance is below the goal. The next session's
      // first words are among the eight from the group's first on, read before the end is known.
      static_assert(win_resets_and_loss_moves_on(), "a session that ends after a win has reached its goal");
      const std::uint64_t ahead = little_endian_word<std::uint64_t>(codes + i);
      const Form& played = FORMS_OF_KINDS.forms[form];
      const int end = tables_.rounds(row, form).ending_round(slack);
      reached_goal_ += lost(played.losses, end) ? 0 : 1;
      rounds += end + 1;
      const unsigned through = played.words_through[end];
      i += through;
      kinds = static_cast<std::uint32_t>(ahead >> (8 * through)) & KINDS;
      ++finished_;
      if (finished_ == sessions_ || !sessions_play_) {
        in_session = false;
        break;
      }
      slack = start_slack_;
      row = static_cast<std::ptrdiff_t>(FORMS);
    }
    standing = {row, slack};
    return {i, rounds};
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

bool play_sessions(const PlayablePlan& played, TwisterState& random, std::int64_t sessions,
                   std::int64_t round_budget, Progress& progress) noexcept {
  const SessionPlan& plan = played.plan();
  SessionRun run(plan, played.tables(), sessions, progress.finished, progress.reached_goal);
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
    // A session that plays no more rounds leaves the generator untouched: the wheel is asked for words
    // only once a round is due.
    if (!plan.plays(balance, counter)) {
      run.end_unplayed(balance);
      in_session = false;
      continue;
    }
    if (budget == 0) {
      break;
    }
    // The rounds on the wheel's ready words, up to the budget: as many words play at most as many rounds,
    // so the budget is met exactly, at a round's own word.
    std::size_t ready = 0;
    const std::uint8_t* const codes = wheel.ready(ready);
    const auto span = ready < static_cast<std::uint64_t>(budget) ? ready : static_cast<std::size_t>(budget);
    Standing standing{counter * static_cast<std::ptrdiff_t>(FORMS), balance - plan.floor[counter]};
    const SpanUse used = run.play_span(codes, span, standing, in_session);
    wheel.take(used.words);
    budget -= used.rounds;
    counter = static_cast<int>(standing.row / static_cast<std::ptrdiff_t>(FORMS));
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
