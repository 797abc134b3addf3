// Process marks on Windows: the creation time the system keeps for every process.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "menugraft/lock/process_mark.hpp"

namespace menugraft::lock {
namespace {

// The creation time in 100 ns units since 1601; 0 where it cannot be read.
unsigned long long start_of(HANDLE process) noexcept {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    return 0;
  }
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

ProcessMark this_process() noexcept {
  return {static_cast<long long>(GetCurrentProcessId()), start_of(GetCurrentProcess())};
}

Running still_running(const ProcessMark& mark) noexcept {
  if (mark.pid <= 0 || mark.pid > 0xffffffffLL) {
    return Running::unknown;
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(mark.pid));
  if (process == nullptr) {
    // No such process; a process we may not look at is another user's, whose files are not ours anyway.
    return GetLastError() == ERROR_INVALID_PARAMETER ? Running::no : Running::unknown;
  }
  DWORD code = 0;
  const bool active = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  const unsigned long long start = start_of(process);
  CloseHandle(process);
  if (!active) {
    return Running::no;
  }
  if (start == 0 || mark.start == 0) {
    return Running::unknown;
  }
  return start == mark.start ? Running::yes : Running::no;
}

}  // namespace menugraft::lock
