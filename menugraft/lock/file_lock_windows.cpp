// The file lock on Windows: a named mutex derived from the file's full path, and its holder's process id.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "menugraft/lock/file_lock.hpp"
#include "menugraft/lock/thread_locks.hpp"

namespace menugraft::lock {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

// How often a waiter with a stop check looks up from its wait.
constexpr DWORD STOP_CHECK_MS = 50;
// Per session, as the host runs in its user's session; the Global namespace would need rights that a
// mutex of another user's making does not grant.
constexpr std::wstring_view NAME_PREFIX = L"Local\\menugraft-lock-";
constexpr std::wstring_view HOLDER_SUFFIX = L"-holder";

class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  HANDLE get() const noexcept { return handle_; }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_;
};

// Calls fill(buffer, size) -> length until the buffer was large enough; empty where it fails.
template <class Fill>
std::wstring grow(Fill fill) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0) {
      return {};
    }
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length);
  }
}

// The folder as the system resolves it (links, short names, drive letters of the same volume), since
// one file reached by two spellings must get one lock. The folder, not the file: no handle is ever
// opened on the file itself. Empty where the folder cannot be opened.
std::wstring final_folder(const std::wstring& folder) {
  Handle handle(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    return {};
  }
  return grow([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle.get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

// The full path of `file`, its folder resolved, case-folded as the file system folds names.
std::wstring normalised(const std::filesystem::path& file) {
  wchar_t* name_part = nullptr;
  std::wstring full = grow(
      [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(file.c_str(), size, buffer, &name_part); });
  if (full.empty()) {
    full = file.native();
  } else {
    // name_part pointed into a buffer that grow() may have replaced: find the name again.
    const std::size_t cut = full.find_last_of(L'\\');
    if (cut != std::wstring::npos && cut + 1 < full.size()) {
      const std::wstring folder = final_folder(full.substr(0, cut + 1));
      if (!folder.empty()) {
        full = folder + (folder.back() == L'\\' ? L"" : L"\\") + full.substr(cut + 1);
      }
    }
  }
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(),
                                 static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) {
    return full;
  }
  std::wstring folded(static_cast<std::size_t>(size), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), static_cast<int>(full.size()),
                folded.data(), size, nullptr, nullptr, 0);
  return folded;
}

// FNV-1a over the UTF-16 code units, low byte first: a stable name for every process and every build.
std::uint64_t fnv1a(std::wstring_view text) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : text) {
    for (const unsigned byte :
         {static_cast<unsigned>(unit) & 0xffU, (static_cast<unsigned>(unit) >> 8) & 0xffU}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  return hash;
}

std::wstring object_name(std::uint64_t hash, std::wstring_view suffix) {
  std::wstring name(NAME_PREFIX);
  for (int shift = 60; shift >= 0; shift -= 4) {
    name += L"0123456789abcdef"[(hash >> shift) & 0xfU];
  }
  name += suffix;
  return name;
}

// The holder's process id as the holder published it; 0 where none is published.
long long published_holder(const std::wstring& name) noexcept {
  Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
  if (mapping.get() == nullptr) {
    return 0;
  }
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (view == nullptr) {
    return 0;
  }
  const DWORD pid = *static_cast<const volatile DWORD*>(view);
  UnmapViewOfFile(view);
  return pid;
}

}  // namespace

struct Acquirer {
  // Takes the mutex over and publishes this process as its holder; a failure to publish only leaves the
  // holder unnamed for waiters.
  static void hand_over(Attempt& attempt, Handle& mutex, const FileKey& key,
                        const std::wstring& holder_name) {
    FileLock& lock = attempt.lock;
    lock.mutex_ = mutex.release();
    lock.key_ = key;
    attempt.outcome = Outcome::acquired;
    detail::note_held(key);
    lock.mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                       holder_name.c_str());
    if (lock.mapping_ == nullptr) {
      return;
    }
    lock.view_ = MapViewOfFile(lock.mapping_, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
    if (lock.view_ != nullptr) {
      *static_cast<volatile DWORD*>(lock.view_) = GetCurrentProcessId();
    }
  }

  static void nest(Attempt& attempt, const FileKey& key) noexcept {
    attempt.lock.nested_ = true;
    attempt.lock.key_ = key;
    attempt.outcome = Outcome::acquired;
  }
};

FileLock::operator bool() const noexcept { return mutex_ != nullptr || nested_; }

void FileLock::release() noexcept {
  nested_ = false;
  if (view_ != nullptr) {
    // Unnamed before the mutex goes, so that no waiter names a process that no longer holds it.
    *static_cast<volatile DWORD*>(view_) = 0;
    UnmapViewOfFile(std::exchange(view_, nullptr));
  }
  if (mapping_ != nullptr) {
    CloseHandle(std::exchange(mapping_, nullptr));
  }
  if (mutex_ != nullptr) {
    detail::forget_held(key_);
    ReleaseMutex(mutex_);
    CloseHandle(std::exchange(mutex_, nullptr));
  }
}

void FileLock::take(FileLock& other) noexcept {
  nested_ = std::exchange(other.nested_, false);
  key_ = other.key_;
  mutex_ = std::exchange(other.mutex_, nullptr);
  mapping_ = std::exchange(other.mapping_, nullptr);
  view_ = std::exchange(other.view_, nullptr);
}

Attempt acquire(const std::filesystem::path& file, milliseconds bound, const std::function<bool()>& stop) {
  Attempt attempt;
  const std::uint64_t hash = fnv1a(normalised(file));
  const FileKey key{hash, 0};
  if (detail::held_here(key)) {
    Acquirer::nest(attempt, key);
    return attempt;
  }
  const std::wstring name = object_name(hash, L"");
  Handle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (mutex.get() == nullptr) {
    // ERROR_ACCESS_DENIED (another user's mutex), ERROR_INVALID_HANDLE (the name taken by another kind of
    // object): no lock here.
    attempt.error = static_cast<int>(GetLastError());
    return attempt;
  }
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    const auto left =
        std::chrono::ceil<milliseconds>(std::max(deadline - steady_clock::now(), steady_clock::duration{}));
    const auto left_ms = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
    const DWORD waited = WaitForSingleObject(mutex.get(), stop ? std::min(left_ms, STOP_CHECK_MS) : left_ms);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      // Abandoned: its holder died holding it, and the system handed it on.
      attempt.abandoned = waited == WAIT_ABANDONED;
      Acquirer::hand_over(attempt, mutex, key, object_name(hash, HOLDER_SUFFIX));
      return attempt;
    }
    if (waited != WAIT_TIMEOUT) {
      attempt.error = static_cast<int>(GetLastError());
      return attempt;
    }
    if (stop && stop()) {
      attempt.outcome = Outcome::interrupted;
      return attempt;
    }
    if (left_ms == 0 || steady_clock::now() >= deadline) {
      attempt.outcome = Outcome::timed_out;
      attempt.holder = published_holder(object_name(hash, HOLDER_SUFFIX));
      return attempt;
    }
  }
}

}  // namespace menugraft::lock
