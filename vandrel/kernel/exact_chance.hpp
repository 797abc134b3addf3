// The exact chance that a simulated session reaches its goal, and its expected number of rounds.
//
// A simulated session is a Markov chain on (balance, stage), the balance in the whole hundredths of
// plan_session(): each round stakes stake[c]; with 30/37 it wins (stage back to 1, payout[c] credited) and
// with 7/37 it loses (stage c + 1). A state at stage 2 or more is entered only by the loss at the stage
// before it, so every stage-1 state K stands for the run of losses from it: stage c is played at the
// balance K - (the stakes of stages 1 to c - 1) while the loop test holds, and a win at stage c lands on
// the stage-1 balance K + landing[c], the same offset for every K. Only the stage-1 states need solving,
// each with one term per stage it can reach.
//
// Two ways to solve them, in order of balance from the lowest up:
// - The ladder: when the only upward step is the stage-1 win of d hundredths and every other landing is a
//   multiple of d at or below K, a session can only climb one level at a time. Each level's chance of
//   ever climbing to the next, and its expected rounds until it climbs or ends, follow from those below:
//   a landing m levels down must climb back through those m levels, an aggregate of a window of levels
//   kept in blocks. The chance is then the product over the levels from the start up. Time and memory
//   linear in the states.
// - The general elimination, for any other chain: Gaussian elimination of the stage-1 rows, the lowest
//   balance first, which keeps each row's fill above it within one stage-1 win. Time grows with the
//   states times the reach of the longest loss run.
// Both form every pivot as the sum of the row's exits (Grassmann, Taksar and Heyman), so nothing cancels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/kernel/session.hpp"

namespace vandrel::kernel {

struct ChanceSetting {
  SessionAmounts amounts;
  // Python keeps an int balance apart from the float of the same value, and so does the count of states:
  // the start is an int when initial_balance is, and the losses after it stay ints when base_unit is one.
  // Within the planned range such twins behave alike, so this changes the count and nothing else.
  bool int_balance = false;
  bool int_base_unit = false;
  // The general elimination even where the ladder would do (to check one against the other).
  bool general_only = false;
  // More states than this are refused before any memory is taken for them.
  std::int64_t max_states = 0;
};

enum class ChanceStatus {
  solved,
  // Outside the range where plan_session() counts in whole hundredths exactly.
  out_of_range,
  too_many_states,
  out_of_memory,
};

struct Chance {
  double chance = 0.0;
  double expected_rounds = 0.0;
  // Reachable states in which a round is played, counted as Python's elimination keys them.
  std::int64_t states = 0;
  // Which way it was solved: the ladder, else the general elimination.
  bool ladder = false;
  // The largest working memory the solve held at once, in bytes (its vectors' contents).
  std::int64_t bytes = 0;
};

ChanceStatus exact_chance(const ChanceSetting& setting, Chance& result) noexcept;

}  // namespace vandrel::kernel
