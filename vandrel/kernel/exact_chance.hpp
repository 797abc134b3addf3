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
// Three ways to solve them, in order of balance from the lowest up:
// - The ladder: when the only upward step is the stage-1 win of d hundredths and every other landing is a
//   multiple of d at or below K, a session can only climb one level at a time. Each level's chance of
//   ever climbing to the next, and its expected rounds until it climbs or ends, follow from those below:
//   a landing m levels down must climb back through those m levels, an aggregate of a window of levels
//   kept in blocks. The chance is then the product over the levels from the start up. Time and memory
//   linear in the states.
// - The general elimination, for any other chain: Gaussian elimination of the stage-1 rows, the lowest
//   balance first, which keeps each row's fill above it within the longest upward landing, U balances of
//   the chain's lattice. Each row takes in every row its losses can reach down to: time grows with the
//   states times the reach of the longest loss run.
// - The band, for a general chain whose reachable balances fill their lattice: the same elimination, but a
//   landing m balances down takes in the m rows above it at once, as one map from where it lands to where
//   the session first comes back to the row's balance or above (U balances wide), kept for a window of m
//   rows in blocks as the ladder keeps its climbs. Time linear in the states, times U squared and the
//   number of distinct loss-run lengths; chosen where that is cheaper than the elimination.
// All form every pivot as the sum of the row's exits (Grassmann, Taksar and Heyman), so nothing cancels.
//
// Whether a setting fits is known before any work, from the stages alone: the ladder's count is arithmetic
// (its levels run from the lowest landing, found without visiting the levels, up to the target), and every
// balance start + j·d below the target is reached by stage-1 wins, a lower bound on the count of any chain.
// Only a general chain whose lower bound is within max_states is counted, and its count stops at
// max_states. A long solve asks the setting's poll now and then, which may stop it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vandrel/kernel/session.hpp"

namespace vandrel::kernel {

// Asked now and then during a long solve (every POLL_EVERY rows or levels): false stops it, as `interrupted`.
struct Poll {
  bool (*keep_going)(void* context) = nullptr;
  void* context = nullptr;
};

inline constexpr std::int64_t POLL_EVERY = 4096;

// The least memory a counted state takes in any solve: 24 bytes (docs in README). No machine's memory holds
// more than its address space, 2**48 bytes on the 64-bit machines we build for, so a max_states past
// MAX_STATES_LIMIT bounds nothing and is refused.
inline constexpr std::int64_t BYTES_PER_STATE = 24;
inline constexpr std::int64_t MAX_STATES_LIMIT = (std::int64_t{1} << 48) / BYTES_PER_STATE;

struct ChanceSetting {
  SessionAmounts amounts;
  // Python keeps an int balance apart from the float of the same value, and so does the count of states:
  // the start is an int when initial_balance is, and the losses after it stay ints when base_unit is one.
  // Within the planned range such twins behave alike, so this changes the count and nothing else.
  bool int_balance = false;
  bool int_base_unit = false;
  // How to solve: the cheapest way, or one way forced (to check the ways against each other).
  enum class Method { cheapest, general, band, elimination } method = Method::cheapest;
  // More states than this are refused before any memory is taken for them.
  std::int64_t max_states = 0;
  Poll poll;
};

enum class ChanceStatus {
  solved,
  // Outside the range where plan_session() counts in whole hundredths exactly.
  out_of_range,
  too_many_states,
  out_of_memory,
  // The poll said stop.
  interrupted,
};

struct Chance {
  double chance = 0.0;
  double expected_rounds = 0.0;
  // Reachable states in which a round is played, counted as Python's elimination keys them.
  std::int64_t states = 0;
  // Which way it was solved.
  enum class Way { ladder, band, elimination } way = Way::ladder;
  // The largest working memory the solve held at once, in bytes (its vectors' contents).
  std::int64_t bytes = 0;
};

ChanceStatus exact_chance(const ChanceSetting& setting, Chance& result) noexcept;

// The whole profile of one session: how it ends, and what it costs, in currency units. Every session ends
// one of three ways, the goal, the loss floor (the next stake would take the balance below
// initial_balance - max_loss) or the stake beyond the balance, whose chances add up to 1.
struct Profile {
  double chance = 0.0;
  double chance_loss_floor = 0.0;
  double chance_beyond_balance = 0.0;
  double expected_rounds = 0.0;
  // The expected sum of a session's stakes.
  double expected_staked = 0.0;
  // The expected final minus the initial balance.
  double expected_result = 0.0;
  // The expected initial minus final balance of a session that does not reach the goal (0 when every
  // session does).
  double expected_loss_when_not_won = 0.0;
  std::int64_t states = 0;
};

// The profile by the general elimination, whatever the chain; its counts and refusals are exact_chance's.
ChanceStatus session_profile(const ChanceSetting& setting, Profile& result) noexcept;

// The exact distribution of a session's final balance, in FINAL_BALANCE_BINS bins of `width` hundredths
// from `low` up: bin i holds the chance that the session ends at a balance in [low + i * width, low + (i +
// 1) * width). The bins cover every balance a session can end at, from the loss floor (or 0) to the highest
// balance a win below the target can reach; their chances add up to 1.
inline constexpr int FINAL_BALANCE_BINS = 40;

struct FinalBalances {
  std::int64_t low = 0;
  std::int64_t width = 1;
  double chance[FINAL_BALANCE_BINS] = {};
  std::int64_t states = 0;
};

// By the general elimination, whatever the chain; its counts and refusals are exact_chance's.
ChanceStatus final_balances(const ChanceSetting& setting, FinalBalances& result) noexcept;

}  // namespace vandrel::kernel
