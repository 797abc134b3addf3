// Process marks on POSIX: the start time from /proc on Linux; elsewhere only whether the id is in use.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "menugraft/lock/process_mark.hpp"

namespace menugraft::lock {
namespace {

// Field 22 of /proc/<pid>/stat, the start in clock ticks since boot; 0 where there is none to read.
unsigned long long start_of(long long pid) noexcept {
#if defined(__linux__)
  const std::string name = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* file = std::fopen(name.c_str(), "re");
  if (file == nullptr) {
    return 0;
  }
  char line[1024];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  // The command name (field 2) is in parentheses and may hold blanks and parentheses: count after the last;
  // fields 3 to 21 are skipped as words.
  const char* after = read ? std::strrchr(line, ')') : nullptr;
  unsigned long long start = 0;
  if (after == nullptr ||
      std::sscanf(after + 1,
                  "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &start) != 1) {
    return 0;
  }
  return start;
#else
  (void)pid;
  return 0;
#endif
}

}  // namespace

ProcessMark this_process() noexcept {
  const long long pid = static_cast<long long>(::getpid());
  return {pid, start_of(pid)};
}

Running still_running(const ProcessMark& mark) noexcept {
  if (mark.pid <= 0 || static_cast<long long>(static_cast<pid_t>(mark.pid)) != mark.pid) {
    return Running::unknown;
  }
  if (::kill(static_cast<pid_t>(mark.pid), 0) != 0 && errno == ESRCH) {
    return Running::no;
  }
  if (mark.start == 0) {
    return Running::unknown;
  }
  const unsigned long long start = start_of(mark.pid);
  if (start == 0) {
    // Gone between the two looks, or no /proc: only a start that differs proves another process.
    return ::kill(static_cast<pid_t>(mark.pid), 0) != 0 && errno == ESRCH ? Running::no : Running::unknown;
  }
  return start == mark.start ? Running::yes : Running::no;
}

}  // namespace menugraft::lock
