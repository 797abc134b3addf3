// The file locks the current thread holds, so that taking one of them again on that thread is granted.
#pragma once

#include <algorithm>
#include <vector>

#include "menugraft/lock/file_lock.hpp"

namespace menugraft::lock::detail {

// Per thread, as a lock is: another thread of the process must wait like any other process.
inline std::vector<FileKey>& thread_locks() noexcept {
  thread_local std::vector<FileKey> held;
  return held;
}

inline bool held_here(const FileKey& key) noexcept {
  const std::vector<FileKey>& held = thread_locks();
  return std::find(held.begin(), held.end(), key) != held.end();
}

// Throws only std::bad_alloc.
inline void note_held(const FileKey& key) { thread_locks().push_back(key); }

inline void forget_held(const FileKey& key) noexcept {
  std::vector<FileKey>& held = thread_locks();
  const auto found = std::find(held.begin(), held.end(), key);
  if (found != held.end()) {
    held.erase(found);
  }
}

}  // namespace menugraft::lock::detail
