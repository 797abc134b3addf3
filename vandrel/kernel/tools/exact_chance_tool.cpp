// Test tool for the exact chance: solves one setting given on the command line and prints what it found.
//
//   exact_chance_tool [FLAG ...] BASE_UNIT INITIAL_BALANCE GOAL MAX_LOSS MAX_STATES
//
// The amounts are doubles in any form strtod reads (hexadecimal ones keep every bit). Flags: --int-balance,
// --int-base-unit (the amounts were Python ints), --general (the general chain's cheapest way even for a
// ladder), --band and --elimination (that way of the general chain, whatever the chain).
// It prints one line:
//   solved CHANCE ROUNDS STATES WAY BYTES     CHANCE and ROUNDS in hexadecimal, WAY ladder, band or
//                                             elimination
//   out_of_range | too_many_states STATES | out_of_memory
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vandrel/kernel/exact_chance.hpp"

namespace {

using namespace vandrel::kernel;

bool read_double(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

const char* way_name(Chance::Way way) {
  switch (way) {
    case Chance::Way::ladder:
      return "ladder";
    case Chance::Way::band:
      return "band";
    case Chance::Way::elimination:
      return "elimination";
  }
  return "?";
}

int usage() {
  std::fprintf(
      stderr,
      "usage: exact_chance_tool [--int-balance] [--int-base-unit] [--general | --band | --elimination] "
      "BASE_UNIT INITIAL_BALANCE GOAL MAX_LOSS MAX_STATES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ChanceSetting setting;
  int at = 1;
  for (; at < argc && argv[at][0] == '-' && argv[at][1] == '-'; ++at) {
    const std::string flag = argv[at];
    if (flag == "--int-balance") {
      setting.int_balance = true;
    } else if (flag == "--int-base-unit") {
      setting.int_base_unit = true;
    } else if (flag == "--general") {
      setting.method = ChanceSetting::Method::general;
    } else if (flag == "--band") {
      setting.method = ChanceSetting::Method::band;
    } else if (flag == "--elimination") {
      setting.method = ChanceSetting::Method::elimination;
    } else {
      return usage();
    }
  }
  if (argc - at != 5) {
    return usage();
  }
  SessionAmounts& amounts = setting.amounts;
  char* end = nullptr;
  setting.max_states = std::strtoll(argv[at + 4], &end, 10);
  if (!read_double(argv[at], amounts.base_unit) || !read_double(argv[at + 1], amounts.initial_balance) ||
      !read_double(argv[at + 2], amounts.goal) || !read_double(argv[at + 3], amounts.max_loss) ||
      *end != '\0') {
    return usage();
  }
  Chance chance;
  switch (exact_chance(setting, chance)) {
    case ChanceStatus::solved:
      std::printf("solved %a %a %lld %s %lld\n", chance.chance, chance.expected_rounds,
                  static_cast<long long>(chance.states), way_name(chance.way),
                  static_cast<long long>(chance.bytes));
      return 0;
    case ChanceStatus::out_of_range:
      std::printf("out_of_range\n");
      return 0;
    case ChanceStatus::too_many_states:
      std::printf("too_many_states %lld\n", static_cast<long long>(chance.states));
      return 0;
    case ChanceStatus::out_of_memory:
      std::printf("out_of_memory\n");
      return 0;
    case ChanceStatus::interrupted:
      // The tool sets no poll; reported all the same.
      std::printf("interrupted\n");
      return 0;
  }
  return 2;
}
