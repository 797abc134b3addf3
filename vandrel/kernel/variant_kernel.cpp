// The kernel's work per word, compiled once per variant: the twist, the wheel's codes, the session loop
// and the bench's draw limit.
//
// CMake compiles this file once for each variant, naming it in VANDREL_KERNEL_VARIANT (baseline, avx2,
// avx512) with that variant's flags; everything here lives in that variant's namespace or has internal
// linkage, so that no function built for a wider unit can stand in for a narrower one's at link time.
// The loops are plain C++ that the compiler vectorises for the unit it is given: the same operations in
// the same order, integers only, so every variant gives the same bits.
#include <bit>
#include <cstring>

#include "vandrel/kernel/group_tables.hpp"
#include "vandrel/kernel/variant_ops.hpp"
#include "vandrel/kernel/wheel.hpp"

#if !defined(VANDREL_KERNEL_VARIANT)
#error "CMake names the variant this file is compiled for"
#endif

namespace vandrel::kernel::VANDREL_KERNEL_VARIANT {
namespace {

// x A of the recurrence: A is the companion matrix of `a`, so x A is x shifted down one bit, with `a`
// added when x's lowest bit is set. The mask in place of a branch lets the twist's loops vectorise.
inline std::uint32_t times_a(std::uint32_t x) noexcept { return (x >> 1) ^ ((0U - (x & 1U)) & A); }

// x_{k+n} = x_{k+m} XOR (x_k^u | x_{k+1}^l) A, from the words x_k, x_{k+1} and x_{k+m}.
inline std::uint32_t next_of(std::uint32_t xk, std::uint32_t xk1, std::uint32_t xkm) noexcept {
  return xkm ^ times_a((xk & UPPER_BIT) | (xk1 & LOWER_BITS));
}

void twist_block(TwisterState& state) noexcept {
  // In place: word k becomes x_{k+n} from x_k, x_{k+1} and x_{k+m}. Once k + m passes the end, x_{k+m} is
  // a word already replaced in this pass, at k + m - n; the last word pairs with the new word 0.
  std::uint32_t* x = state.words;
  int k = 0;
  for (; k < N - M; ++k) {
    x[k] = next_of(x[k], x[k + 1], x[k + M]);
  }
  for (; k < N - 1; ++k) {
    x[k] = next_of(x[k], x[k + 1], x[k + M - N]);
  }
  x[N - 1] = next_of(x[N - 1], x[0], x[M - 1]);
  state.index = 0;
}

void code_words(const std::uint32_t* words, int first, std::uint8_t* codes) noexcept {
  for (int i = first; i < N; ++i) {
    codes[i] = code_of(getrandbits_6(words[i]));
  }
}

// At a session's end the eight codes from the group's first on are read as one word, before the end is known.
constexpr int AHEAD = 8;
static_assert(Wheel::READ_PAST >= AHEAD - 1, "eight codes are read as one word from any ready word");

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

std::int64_t draw_limit(TwisterState& random, std::int64_t count, std::uint64_t& checksum) noexcept {
  std::uint8_t tempered[N];
  std::uint8_t accepted[N];
  std::int64_t drawn = 0;
  while (drawn < count) {
    twist_block(random);
    for (int i = 0; i < N; ++i) {
      tempered[i] = static_cast<std::uint8_t>(temper(random.words[i]) >> (32 - RANDBELOW_BITS));
    }
    std::size_t kept = 0;
    for (int i = 0; i < N; ++i) {
      accepted[kept] = tempered[i];
      kept += tempered[i] < WHEEL_POCKETS ? 1 : 0;
    }
    drawn += static_cast<std::int64_t>(kept);
    checksum += kept == 0 ? 0 : accepted[kept - 1];
  }
  return drawn;
}

}  // namespace

extern const VariantOps OPS = {twist_block, code_words, play_sessions, draw_limit};

}  // namespace vandrel::kernel::VANDREL_KERNEL_VARIANT
