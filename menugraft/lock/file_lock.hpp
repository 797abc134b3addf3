// An exclusive lock on one file between processes, without Python, with a wait that has an end.
//
// POSIX: flock(2) on a descriptor open on the file itself. The lock belongs to that descriptor (a record
// lock of fcntl would belong to the process and go as soon as it closed any other descriptor of the file),
// and the kernel drops it when the process dies. A rewrite replaces the file by renaming a new one over it,
// so a waiter may wake up holding the lock on a file that is no longer there: it then locks the one that is.
//
// Windows: a named mutex derived from the file's full path (its folder as the system resolves it, its
// name, case-folded), so that no handle stays open on the file itself (Windows refuses to replace a file
// that is open) and the system releases the lock when its holder dies (the waiter then sees it abandoned).
// The holder's process id is published beside it in a small named mapping for waiters that give up.
// The mutex belongs to the thread that acquired it: release it on that thread.
//
// On one thread a lock is re-entrant: taking it again while it is held is granted at once, and that inner
// lock lets go of nothing (the outer one holds the file until it goes), so that a function taking the lock
// can be called from code that holds it already.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

namespace menugraft::lock {

// How long a rewrite waits for another process's rewrite of the same file.
inline constexpr std::chrono::milliseconds DEFAULT_BOUND{10000};

enum class Outcome {
  acquired,     // the lock is held
  timed_out,    // another process held it for the whole bound
  interrupted,  // the caller's stop check asked to give up the wait
  unavailable,  // no lock can be had on this file here; `error` says why
};

// What a thread's list of its locks knows a file by: device and inode on POSIX, the path's hash on Windows.
struct FileKey {
  unsigned long long first = 0;
  unsigned long long second = 0;
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

// The held lock; dropping it (or release()) lets it go. Move-only.
class FileLock {
 public:
  FileLock() noexcept = default;
  FileLock(FileLock&& other) noexcept { take(other); }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  explicit operator bool() const noexcept;
  void release() noexcept;

 private:
  friend struct Acquirer;
  void take(FileLock& other) noexcept;

  bool nested_ = false;  // granted inside an outer lock of this thread: holds nothing itself
  FileKey key_;          // the file, in this thread's list of its locks
#if defined(_WIN32)
  void* mutex_ = nullptr;    // the named mutex, owned by the acquiring thread
  void* mapping_ = nullptr;  // the named mapping that tells waiters the holder's process id
  void* view_ = nullptr;     // its one mapped word
#else
  int fd_ = -1;  // the locked descriptor
#endif
};

struct Attempt {
  Outcome outcome = Outcome::unavailable;
  FileLock lock;           // held when acquired
  bool abandoned = false;  // acquired from a holder that died holding it (only Windows can tell)
  long long holder = 0;    // timed_out: the holder's process id, 0 where it cannot be known
  int error = 0;           // unavailable: errno on POSIX, GetLastError() on Windows
};

// Waits up to `bound` for the lock on `file`. On POSIX only a regular file takes one: anything else is
// unavailable with EINVAL, and is not opened. While waiting, `stop` (when given) is asked every few
// milliseconds whether to give up; it is never asked when the lock is free at once. Throws only
// std::bad_alloc.
Attempt acquire(const std::filesystem::path& file, std::chrono::milliseconds bound,
                const std::function<bool()>& stop = {});

}  // namespace menugraft::lock
