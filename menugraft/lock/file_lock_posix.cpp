// The file lock on POSIX: flock(2) on the file itself, polled until the bound.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "menugraft/lock/file_lock.hpp"
#include "menugraft/lock/thread_locks.hpp"

#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace menugraft::lock {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// flock has no timed wait: the waiter polls, starting fast and backing off to this pause.
constexpr milliseconds LONGEST_PAUSE{50};

// The descriptor of one try, closed unless handed over.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void pause_for(milliseconds span) noexcept {
  struct timespec wanted{};
  wanted.tv_sec = static_cast<time_t>(span.count() / 1000);
  wanted.tv_nsec = static_cast<long>(span.count() % 1000) * 1000000L;
  // A signal that cuts the pause short only makes the next poll come sooner.
  ::nanosleep(&wanted, nullptr);
}

// The process holding a flock lock on the file that `fd` is open on, from the kernel's table of locks;
// 0 where that table does not exist (outside Linux) or does not name it (another pid namespace).
long long flock_holder(int fd) noexcept {
#if defined(__linux__)
  struct stat status{};
  if (::fstat(fd, &status) != 0) {
    return 0;
  }
  std::FILE* table = std::fopen("/proc/locks", "re");
  if (table == nullptr) {
    return 0;
  }
  long long found = 0;
  char line[256];
  while (found == 0 && std::fgets(line, sizeof line, table) != nullptr) {
    // "12: FLOCK  ADVISORY  WRITE 4242 08:02:131090 0 EOF"; waiters' lines carry "->" after the number.
    char kind[16];
    long long pid = 0;
    unsigned int major_id = 0;
    unsigned int minor_id = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %lld %x:%x:%llu", kind, &pid, &major_id, &minor_id, &inode) ==
            5 &&
        std::string_view(kind) == "FLOCK" && inode == status.st_ino && major_id == major(status.st_dev) &&
        minor_id == minor(status.st_dev) && pid > 0) {
      found = pid;
    }
  }
  std::fclose(table);
  return found;
#else
  (void)fd;
  return 0;
#endif
}

FileKey key_of(const struct stat& status) noexcept {
  return {static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

// Whether the locked descriptor is still the file at `file`: 1 with `key` set, 0 (replaced), or -1 with
// errno set.
int still_there(int fd, const std::filesystem::path& file, FileKey& key) noexcept {
  struct stat held{};
  struct stat now{};
  if (::fstat(fd, &held) != 0 || ::stat(file.c_str(), &now) != 0) {
    return -1;
  }
  key = key_of(held);
  return key == key_of(now) ? 1 : 0;
}

}  // namespace

struct Acquirer {
  static void hand_over(Attempt& attempt, Descriptor& fd, const FileKey& key) {
    attempt.lock.fd_ = fd.release();
    attempt.lock.key_ = key;
    attempt.outcome = Outcome::acquired;
    detail::note_held(key);
  }

  static void nest(Attempt& attempt, const FileKey& key) noexcept {
    attempt.lock.nested_ = true;
    attempt.lock.key_ = key;
    attempt.outcome = Outcome::acquired;
  }
};

FileLock::operator bool() const noexcept { return fd_ >= 0 || nested_; }

void FileLock::release() noexcept {
  nested_ = false;
  if (fd_ >= 0) {
    detail::forget_held(key_);
    // Closing the last descriptor of the open file lets the flock lock go, whatever close reports.
    ::close(std::exchange(fd_, -1));
  }
}

void FileLock::take(FileLock& other) noexcept {
  nested_ = std::exchange(other.nested_, false);
  key_ = other.key_;
  fd_ = std::exchange(other.fd_, -1);
}

Attempt acquire(const std::filesystem::path& file, milliseconds bound, const std::function<bool()>& stop) {
  Attempt attempt;
  struct stat status{};
  if (::stat(file.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      // Opened even for a moment, a FIFO would count as a reader for a writer that waits on it.
      attempt.error = EINVAL;
      return attempt;
    }
    if (detail::held_here(key_of(status))) {
      Acquirer::nest(attempt, key_of(status));
      return attempt;
    }
  }
  const auto deadline = steady_clock::now() + bound;
  milliseconds pause{1};
  for (;;) {
    // Non-blocking, so that a FIFO put in the file's place cannot hang the open.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
      if (errno == EINTR) {
        continue;
      }
      attempt.error = errno;
      return attempt;
    }
    for (;;) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        break;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EWOULDBLOCK) {
        // ENOLCK, EOPNOTSUPP, EINVAL: a file system that takes no flock lock.
        attempt.error = errno;
        return attempt;
      }
      if (stop && stop()) {
        attempt.outcome = Outcome::interrupted;
        return attempt;
      }
      const auto now = steady_clock::now();
      if (now >= deadline) {
        attempt.outcome = Outcome::timed_out;
        attempt.holder = flock_holder(fd.get());
        return attempt;
      }
      pause_for(std::min(pause, std::chrono::ceil<milliseconds>(deadline - now)));
      pause = std::min(pause * 2, LONGEST_PAUSE);
    }
    FileKey key;
    const int current = still_there(fd.get(), file, key);
    if (current == 1) {
      Acquirer::hand_over(attempt, fd, key);
      return attempt;
    }
    if (current < 0) {
      // Removed while we waited: the caller finds that out for itself.
      attempt.error = errno;
      return attempt;
    }
    // Replaced while we waited, by a rewrite that is done with it: lock the file that is there now, unless
    // replacements kept coming for the whole bound.
    if (steady_clock::now() >= deadline) {
      attempt.outcome = Outcome::timed_out;
      return attempt;
    }
  }
}

}  // namespace menugraft::lock
