// The session loop's group tables: what four words do from each stage, filled from the plan's rule.
//
// docs/kernel.md explains them with a worked group and lists their invariants. session.cpp fills them once
// per plan; the loop of every variant of the kernel (variant_kernel.cpp) reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/wheel.hpp"

namespace vandrel::kernel {
// Of a word a session needs only its kind; four words' kinds make one of 81 forms (docs/kernel.md).
inline constexpr int GROUP = 4;
inline constexpr unsigned FORMS = 81;
// The four rounds' losses, round j in bit j, for the group tables of whole rounds.
inline constexpr unsigned PATTERNS = 1U << GROUP;

constexpr bool lost(unsigned pattern, int round) noexcept { return ((pattern >> round) & 1U) != 0; }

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

inline constexpr Forms FORMS_OF_KINDS = [] {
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

inline constexpr std::size_t CACHE_LINE = 64;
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

}  // namespace vandrel::kernel
