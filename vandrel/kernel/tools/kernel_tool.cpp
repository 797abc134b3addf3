// Test and timing tool for the kernel: feeds it values from files and writes what it makes of them.
//
//   vandrel_kernel_tool round2 IN OUT          IN: doubles; OUT: round(x, 2) of each
//   vandrel_kernel_tool seed IN OUT            IN: uint32 key words; OUT: the 625 words of getstate()[1]
//   vandrel_kernel_tool words COUNT IN OUT     IN: states of 625 words; OUT: per state, COUNT draws of
//                                              next_word(), then the state they leave
//   vandrel_kernel_tool randint COUNT IN OUT   the same with randint(0, 36), taken from the wheel's codes as
//                                              the session loop takes them
//   vandrel_kernel_tool sessions COUNT B I G M IN OUT
//                                              IN: a state of 625 words; OUT: per session of the setting
//                                              (B, I, G, M), 1 when it reached the goal, else 0, then the
//                                              state they leave; exit status 3 when the setting is outside
//                                              the kernel's range
//   vandrel_kernel_tool run COUNT BUDGET B I G M IN OUT
//                                              the same COUNT sessions as one run, as the estimate plays
//                                              them: OUT holds how many reached the goal, the rounds they
//                                              played and the calls they took, then the state;
//                                              with a BUDGET above 0 the run goes in calls of at most that
//                                              many rounds, each resuming where the last stopped
//   vandrel_kernel_tool bench B I G M          best-of time per simulated round of 10000 sessions, beside
//                                              the draw limit of the same variant
//   vandrel_kernel_tool variants               the variants this build carries, one a line, each followed
//                                              by "runs" or "not supported here"
// Files hold native-endian binary values, one after the other. Every mode uses the variant that
// VANDREL_KERNEL names, as the module does, else the widest that runs here; one the processor lacks is
// refused with exit status 4.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/twister.hpp"
#include "vandrel/kernel/variant_ops.hpp"
#include "vandrel/kernel/variants.hpp"
#include "vandrel/kernel/wheel.hpp"

namespace {

using namespace vandrel::kernel;

template <class T>
bool read_all(const char* path, std::vector<T>& values) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  T value;
  while (std::fread(&value, sizeof value, 1, file) == 1) {
    values.push_back(value);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

template <class T>
bool write_all(const char* path, const std::vector<T>& values) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(values.data(), sizeof(T), values.size(), file) == values.size();
  return std::fclose(file) == 0 && ok;
}

bool load_state(const std::uint32_t* words, TwisterState& random) {
  if (words[N] > static_cast<std::uint32_t>(N)) {
    return false;
  }
  std::copy(words, words + N, random.words);
  random.index = static_cast<int>(words[N]);
  return true;
}

void append_state(const TwisterState& random, std::vector<std::uint32_t>& out) {
  out.insert(out.end(), random.words, random.words + N);
  out.push_back(static_cast<std::uint32_t>(random.index));
}

int round2_file(const char* in, const char* out) {
  std::vector<double> values;
  if (!read_all(in, values)) {
    return 2;
  }
  for (double& x : values) {
    x = round2(x);
  }
  return write_all(out, values) ? 0 : 2;
}

int seed_file(const char* in, const char* out) {
  std::vector<std::uint32_t> key;
  if (!read_all(in, key) || key.empty()) {
    return 2;
  }
  TwisterState random;
  seed_from_key(random, key.data(), key.size());
  std::vector<std::uint32_t> state;
  append_state(random, state);
  return write_all(out, state) ? 0 : 2;
}

// `count` draws of randint(0, 36) as the session loop takes them from the wheel: its ready codes read in
// place, the rejected ones passed over, and take() told how many words were used.
void spin_wheel(TwisterState& random, long count, std::vector<std::uint32_t>& result) {
  Wheel wheel(random);
  long drawn = 0;
  while (drawn < count) {
    std::size_t ready = 0;
    const std::uint8_t* const codes = wheel.ready(ready);
    std::size_t used = 0;
    while (used < ready && drawn < count) {
      const std::uint8_t code = codes[used++];
      if ((code & REJECTED) == 0) {
        result.push_back(static_cast<std::uint32_t>(code >> KIND_BITS));
        ++drawn;
      }
    }
    wheel.take(used);
  }
}

// COUNT draws from each state in IN, then the state they leave.
int draw_file(bool spins, const char* count_text, const char* in, const char* out) {
  constexpr std::size_t STATE_WORDS = N + 1;
  std::vector<std::uint32_t> words;
  if (!read_all(in, words) || words.size() % STATE_WORDS != 0) {
    return 2;
  }
  const long count = std::strtol(count_text, nullptr, 10);
  std::vector<std::uint32_t> result;
  for (std::size_t at = 0; at < words.size(); at += STATE_WORDS) {
    TwisterState random;
    if (!load_state(words.data() + at, random)) {
      return 2;
    }
    if (spins) {
      spin_wheel(random, count, result);
    } else {
      for (long i = 0; i < count; ++i) {
        result.push_back(next_word(random));
      }
    }
    append_state(random, result);
  }
  return write_all(out, result) ? 0 : 2;
}

SessionAmounts amounts_from(char** text) {
  return {std::strtod(text[0], nullptr), std::strtod(text[1], nullptr), std::strtod(text[2], nullptr),
          std::strtod(text[3], nullptr)};
}

// The plan of the setting in `amounts` (B I G M) and the generator state in the file `state_file`: 0, or the
// exit status to give, 3 when the setting is outside the kernel's range and 2 when the state is unreadable.
int load_setting(char** amounts, const char* state_file, SessionPlan& plan, TwisterState& random) {
  if (plan_session(amounts_from(amounts), plan) != PlanStatus::ready) {
    return 3;
  }
  std::vector<std::uint32_t> words;
  if (!read_all(state_file, words) || words.size() != N + 1 || !load_state(words.data(), random)) {
    return 2;
  }
  return 0;
}

// argv: COUNT B I G M IN OUT. The sessions are played one call each, as the simulator plays them.
int sessions_file(char** argv) {
  SessionPlan plan;
  TwisterState random;
  if (const int status = load_setting(argv + 1, argv[5], plan, random); status != 0) {
    return status;
  }
  const PlayablePlan played(plan);
  if (!played) {
    return 2;
  }
  const long count = std::strtol(argv[0], nullptr, 10);
  std::vector<std::uint32_t> result;
  for (long i = 0; i < count; ++i) {
    Progress progress;
    play_sessions(played, random, 1, std::numeric_limits<std::int64_t>::max(), progress);
    result.push_back(static_cast<std::uint32_t>(progress.reached_goal));
  }
  append_state(random, result);
  return write_all(argv[6], result) ? 0 : 2;
}

constexpr int BENCH_REPEATS = 15;
constexpr std::uint32_t BENCH_SEED = 20240521U;

TwisterState bench_generator() {
  TwisterState random;
  const std::uint32_t key[] = {BENCH_SEED};
  seed_from_key(random, key, 1);
  return random;
}

// Runs `run` (which returns how many units it made) and gives its time in ns per unit.
template <class Run>
double ns_per_unit(Run run) {
  const auto begin = std::chrono::steady_clock::now();
  const std::int64_t units = run();
  const auto end = std::chrono::steady_clock::now();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
  return units == 0 ? 0.0 : static_cast<double>(ns) / static_cast<double>(units);
}

// The kernel's time per simulated round of 10000 sessions, beside its variant's draw limit's time per
// accepted draw over as many draws (draw_limit(), built with the same flags, so both run on equal terms): best of BENCH_REPEATS each, the two interleaved so that a busy spell of
// the machine slows both alike.
int bench(char** argv) {
  SessionPlan plan;
  if (plan_session(amounts_from(argv), plan) != PlanStatus::ready) {
    std::printf("out of range\n");
    return 1;
  }
  const PlayablePlan played(plan);
  if (!played) {
    std::printf("out of memory\n");
    return 1;
  }
  TwisterState kernel_random = bench_generator();
  TwisterState limit_random = bench_generator();
  std::uint64_t checksum = 0;
  double round_ns = 0.0;
  double limit_ns = 0.0;
  std::int64_t rounds = 0;
  for (int repeat = 0; repeat < BENCH_REPEATS; ++repeat) {
    const double kernel = ns_per_unit([&] {
      Progress progress;
      play_sessions(played, kernel_random, 10000, std::numeric_limits<std::int64_t>::max(), progress);
      rounds = progress.rounds;
      return rounds;
    });
    if (rounds == 0) {
      std::printf("0 rounds per 10000 sessions\n");
      return 0;
    }
    const double limit = ns_per_unit([&] { return draw_limit(limit_random, rounds, checksum); });
    const bool first = repeat == 0;
    round_ns = first || kernel < round_ns ? kernel : round_ns;
    limit_ns = first || limit < limit_ns ? limit : limit_ns;
  }
  // A volatile store must be made, so the sum, and the draws behind it, cannot be dropped.
  volatile std::uint64_t sink = checksum;
  static_cast<void>(sink);
  std::printf(
      "%s: %lld rounds per 10000 sessions, %.2f ns per round, draw limit %.2f ns per draw, "
      "round/limit %.2f\n",
      variant_name(variant_in_use()), static_cast<long long>(rounds), round_ns, limit_ns,
      round_ns / limit_ns);
  return 0;
}

// argv: COUNT BUDGET B I G M IN OUT.
int run_file(char** argv) {
  SessionPlan plan;
  TwisterState random;
  if (const int status = load_setting(argv + 2, argv[6], plan, random); status != 0) {
    return status;
  }
  const PlayablePlan played(plan);
  if (!played) {
    return 2;
  }
  const std::int64_t count = std::strtoll(argv[0], nullptr, 10);
  const std::int64_t budget = std::strtoll(argv[1], nullptr, 10);
  Progress progress;
  std::uint32_t calls = 1;
  while (!play_sessions(played, random, count, budget > 0 ? budget : std::numeric_limits<std::int64_t>::max(),
                        progress)) {
    ++calls;
  }
  std::vector<std::uint32_t> result{static_cast<std::uint32_t>(progress.reached_goal),
                                    static_cast<std::uint32_t>(progress.rounds), calls};
  append_state(random, result);
  return write_all(argv[7], result) ? 0 : 2;
}

int list_variants() {
  for (const Variant variant : VARIANTS) {
    if (built_in(variant)) {
      std::printf("%s %s\n", variant_name(variant), runs_here(variant) ? "runs" : "not supported here");
    }
  }
  return 0;
}

// The value of an environment variable, empty when it is unset. MSVC's library marks std::getenv unsafe
// (warning C4996: the pointer it gives may be overwritten by a later change to the environment) and offers
// _dupenv_s, which hands out a copy; elsewhere std::getenv is the standard way.
std::string environment_value(const char* name) {
#if defined(_MSC_VER)
  char* value = nullptr;
  std::size_t size = 0;
  if (_dupenv_s(&value, &size, name) != 0 || value == nullptr) {
    return {};
  }
  std::string copy(value);
  std::free(value);
  return copy;
#else
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
#endif
}

// The variant VANDREL_KERNEL names, else the widest that runs here: 0, or the exit status to give. Unset
// and empty are alike: the widest.
int choose_from_environment() {
  const std::string forced = environment_value("VANDREL_KERNEL");
  Variant variant = Variant::baseline;
  switch (choose_variant(forced, variant)) {
    case Choice::chosen:
      return 0;
    case Choice::unknown_name:
      std::fprintf(stderr, "VANDREL_KERNEL=%s: no such variant (baseline, avx2, avx512)\n", forced.c_str());
      break;
    case Choice::not_built:
      std::fprintf(stderr, "VANDREL_KERNEL=%s: this build carries no such variant\n", forced.c_str());
      break;
    case Choice::not_supported:
      std::fprintf(stderr, "VANDREL_KERNEL=%s: this processor cannot run it\n", forced.c_str());
      break;
  }
  return 4;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "variants" && argc == 2) {
    return list_variants();
  }
  if (const int status = choose_from_environment(); status != 0) {
    return status;
  }
  if (mode == "round2" && argc == 4) {
    return round2_file(argv[2], argv[3]);
  }
  if (mode == "seed" && argc == 4) {
    return seed_file(argv[2], argv[3]);
  }
  if (mode == "words" && argc == 5) {
    return draw_file(false, argv[2], argv[3], argv[4]);
  }
  if (mode == "randint" && argc == 5) {
    return draw_file(true, argv[2], argv[3], argv[4]);
  }
  if (mode == "sessions" && argc == 9) {
    return sessions_file(argv + 2);
  }
  if (mode == "run" && argc == 10) {
    return run_file(argv + 2);
  }
  if (mode == "bench" && argc == 6) {
    return bench(argv + 2);
  }
  std::fprintf(stderr,
               "usage: vandrel_kernel_tool round2|seed|words COUNT|randint COUNT|sessions COUNT ...|run "
               "COUNT ...|bench ...|variants\n");
  return 2;
}
