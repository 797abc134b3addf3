// Test and timing tool for the kernel: feeds it values from files and writes what it makes of them.
//
//   vandrel_kernel_tool round2 IN OUT          IN: doubles; OUT: round(x, 2) of each
//   vandrel_kernel_tool seed IN OUT            IN: uint32 key words; OUT: the 625 words of getstate()[1]
//   vandrel_kernel_tool words COUNT IN OUT     IN: states of 625 words; OUT: per state, COUNT draws of
//                                              next_word(), then the state they leave
//   vandrel_kernel_tool randint COUNT IN OUT   the same with randint(0, 36)
//   vandrel_kernel_tool bench B I G M          best-of time per simulated round of 10000 sessions, beside
//                                              the best-of time per draw of as many draws alone
// Files hold native-endian binary values, one after the other.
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
      Wheel wheel(random);
      for (long i = 0; i < count; ++i) {
        result.push_back(wheel.spin());
      }
    } else {
      for (long i = 0; i < count; ++i) {
        result.push_back(next_word(random));
      }
    }
    append_state(random, result);
  }
  return write_all(out, result) ? 0 : 2;
}

constexpr int BENCH_REPEATS = 15;
constexpr std::uint32_t BENCH_SEED = 20240521U;

double nanoseconds_between(std::chrono::steady_clock::time_point begin,
                           std::chrono::steady_clock::time_point end) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count());
}

// The limit a session's loop can approach: its draws alone (the block's twist, the tempering and the
// rejection of 37 to 63), `count` spins of the wheel from the same seed, kept only in a sum that the
// compiler cannot drop. Best of BENCH_REPEATS, in ns per accepted draw.
double draws_alone_ns(std::int64_t count) {
  std::uint64_t checksum = 0;
  TwisterState random;
  const std::uint32_t key[] = {BENCH_SEED};
  seed_from_key(random, key, 1);
  double best_ns = 0.0;
  for (int repeat = 0; repeat < BENCH_REPEATS; ++repeat) {
    const auto begin = std::chrono::steady_clock::now();
    {
      Wheel wheel(random);
      for (std::int64_t i = 0; i < count; ++i) {
        checksum += wheel.spin();
      }
    }
    const auto end = std::chrono::steady_clock::now();
    const double ns = nanoseconds_between(begin, end) / static_cast<double>(count);
    if (repeat == 0 || ns < best_ns) {
      best_ns = ns;
    }
  }
  // A volatile store must be made, so the sum, and the spins behind it, cannot be dropped.
  volatile std::uint64_t sink = checksum;
  static_cast<void>(sink);
  return best_ns;
}

int bench(char** argv) {
  const SessionAmounts amounts{std::strtod(argv[0], nullptr), std::strtod(argv[1], nullptr),
                               std::strtod(argv[2], nullptr), std::strtod(argv[3], nullptr)};
  SessionPlan plan;
  if (plan_session(amounts, plan) != PlanStatus::ready) {
    std::printf("out of range\n");
    return 1;
  }
  TwisterState random;
  const std::uint32_t key[] = {BENCH_SEED};
  seed_from_key(random, key, 1);
  double best_ns = 0.0;
  std::int64_t rounds = 0;
  for (int repeat = 0; repeat < BENCH_REPEATS; ++repeat) {
    Progress progress;
    const auto begin = std::chrono::steady_clock::now();
    play_sessions(plan, random, 10000, std::numeric_limits<std::int64_t>::max(), progress);
    const auto end = std::chrono::steady_clock::now();
    const double ns = nanoseconds_between(begin, end) / static_cast<double>(progress.rounds);
    if (repeat == 0 || ns < best_ns) {
      best_ns = ns;
    }
    rounds = progress.rounds;
  }
  if (rounds == 0) {
    std::printf("0 rounds per 10000 sessions\n");
    return 0;
  }
  const double draw_ns = draws_alone_ns(rounds);
  std::printf(
      "%lld rounds per 10000 sessions, %.2f ns per round, the draws alone %.2f ns per draw, "
      "round/draw %.2f\n",
      static_cast<long long>(rounds), best_ns, draw_ns, best_ns / draw_ns);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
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
  if (mode == "bench" && argc == 6) {
    return bench(argv + 2);
  }
  std::fprintf(stderr, "usage: vandrel_kernel_tool round2|seed|words COUNT|randint COUNT|bench ...\n");
  return 2;
}
