// Test tool for the file lock: takes it as told and reports, one line each, what it got.
//
//   lock_tool hold PATH BOUND_MS [nested] takes the lock, prints "held PID", holds it until standard input
//                                         ends or gives a line, then prints "released"; with "nested", it
//                                         takes the lock a second time at once and lets that one go first
//   lock_tool try PATH BOUND_MS [STOPS]   waits for it and prints the outcome: "acquired PID [abandoned]",
//                                         "timed_out HOLDER", "interrupted" or "unavailable ERROR"; the
//                                         stop check prints "waiting" at its first question and, with
//                                         STOPS, answers yes at its STOPS-th
//   lock_tool count PATH ROUNDS BOUND_MS  after a line on standard input, ROUNDS times under the lock: reads
//                                         the number in PATH and renames a file holding it plus one over
//                                         PATH; then prints "counted ROUNDS"
//   lock_tool mark                        prints this process's mark, "PID START", and runs until
//                                         standard input gives a line or ends
//   lock_tool running PID START           prints whether that process runs: "yes", "no" or "unknown"
// PIDs are the operating system's own (on Windows its process ids, not those of a POSIX layer under it).
// Exit status: 0 as described, 1 where a lock was not acquired in hold or count, 2 for a wrong call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <system_error>

#include "menugraft/lock/file_lock.hpp"
#include "menugraft/lock/process_mark.hpp"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace lock = menugraft::lock;

long long own_pid() {
#if defined(_WIN32)
  return static_cast<long long>(GetCurrentProcessId());
#else
  return static_cast<long long>(getpid());
#endif
}

void report(const lock::Attempt& attempt) {
  switch (attempt.outcome) {
    case lock::Outcome::acquired:
      std::cout << "acquired " << own_pid() << (attempt.abandoned ? " abandoned" : "") << std::endl;
      return;
    case lock::Outcome::timed_out:
      std::cout << "timed_out " << attempt.holder << std::endl;
      return;
    case lock::Outcome::interrupted:
      std::cout << "interrupted" << std::endl;
      return;
    case lock::Outcome::unavailable:
      std::cout << "unavailable " << attempt.error << std::endl;
      return;
  }
}

int hold(const std::filesystem::path& path, std::chrono::milliseconds bound, bool nested) {
  lock::Attempt attempt = lock::acquire(path, bound);
  if (attempt.outcome != lock::Outcome::acquired) {
    report(attempt);
    return 1;
  }
  if (nested) {
    lock::Attempt inner = lock::acquire(path, std::chrono::milliseconds(0));
    if (inner.outcome != lock::Outcome::acquired) {
      report(inner);
      return 1;
    }
  }
  std::cout << "held " << own_pid() << std::endl;
  std::string line;
  std::getline(std::cin, line);
  attempt.lock.release();
  std::cout << "released" << std::endl;
  return 0;
}

int try_once(const std::filesystem::path& path, std::chrono::milliseconds bound, long stops) {
  long asked = 0;
  const std::function<bool()> stop = [&] {
    if (++asked == 1) {
      std::cout << "waiting" << std::endl;
    }
    return stops > 0 && asked >= stops;
  };
  report(lock::acquire(path, bound, stop));
  return 0;
}

int count(const std::filesystem::path& path, long rounds, std::chrono::milliseconds bound) {
  std::string line;
  std::getline(std::cin, line);
  std::filesystem::path fresh = path;
  fresh += "." + std::to_string(own_pid()) + ".new";
  for (long round = 0; round < rounds; ++round) {
    lock::Attempt attempt = lock::acquire(path, bound);
    if (attempt.outcome != lock::Outcome::acquired) {
      report(attempt);
      return 1;
    }
    long long value = 0;
    {
      std::ifstream in(path);
      in >> value;
    }
    {
      std::ofstream out(fresh, std::ios::trunc);
      out << value + 1 << '\n';
    }
    std::error_code error;
    std::filesystem::rename(fresh, path, error);
    if (error) {
      std::cout << "rename failed: " << error.message() << std::endl;
      return 1;
    }
  }
  std::cout << "counted " << rounds << std::endl;
  return 0;
}

}  // namespace

int running(const char* pid, const char* start) {
  const lock::ProcessMark mark{std::atoll(pid), std::strtoull(start, nullptr, 10)};
  switch (lock::still_running(mark)) {
    case lock::Running::yes:
      std::cout << "yes" << std::endl;
      break;
    case lock::Running::no:
      std::cout << "no" << std::endl;
      break;
    case lock::Running::unknown:
      std::cout << "unknown" << std::endl;
      break;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "mark") {
    const lock::ProcessMark mark = lock::this_process();
    std::cout << mark.pid << ' ' << mark.start << std::endl;
    std::string line;
    std::getline(std::cin, line);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "running") {
    return running(argv[2], argv[3]);
  }
  if (argc < 4) {
    std::cerr << "usage: lock_tool hold|try|count PATH ..." << std::endl;
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path path = std::filesystem::path(argv[2]);
  if (mode == "hold") {
    return hold(path, std::chrono::milliseconds(std::atol(argv[3])),
                argc > 4 && std::string(argv[4]) == "nested");
  }
  if (mode == "try") {
    return try_once(path, std::chrono::milliseconds(std::atol(argv[3])), argc > 4 ? std::atol(argv[4]) : 0);
  }
  if (mode == "count" && argc > 4) {
    return count(path, std::atol(argv[3]), std::chrono::milliseconds(std::atol(argv[4])));
  }
  std::cerr << "unknown mode " << mode << std::endl;
  return 2;
}
