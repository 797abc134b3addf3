// A process as the names of temporary files carry it: its id and its start, so that a later process with
// the same id is not taken for it.
#pragma once

namespace menugraft::lock {

struct ProcessMark {
  long long pid = 0;
  unsigned long long start = 0;  // in the system's own unit since its own epoch; 0 where it cannot be told
};

ProcessMark this_process() noexcept;

enum class Running {
  yes,      // the process of that id and start runs
  no,       // no process has that id, or the one that has it started at another time
  unknown,  // cannot be told here: whatever it left must stay
};

Running still_running(const ProcessMark& mark) noexcept;

}  // namespace menugraft::lock
