// The fast path's runs in the kernel, slice by slice: the lock shared, the state handed back between slices.
//
// A run shares the interpreter as the Python loop would: it plays in slices of at most the switch interval
// (sys.getswitchinterval()), and between two slices it hands the state back to the generator, lets other
// threads take the lock, handles pending signals and an exception raised in it from another thread, and
// checks the namespace again. A session looks up
// `round` and `random.randint` at every use, but `range` only at its start, and the estimate looks up
// Vandrel_Simulator once per session: when the first two no longer qualify, the session under way goes on
// by the always-correct path from where it stands; when only the last two fail, it ends in the kernel and
// the sessions after it take the always-correct path.
#include "vandrel/simulation/slices.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include "capi/c_method.hpp"
#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/twister.hpp"

namespace vandrel::fast_path {
namespace {

using capi::Ref;
using kernel::TwisterState;

using Clock = std::chrono::steady_clock;

// A slice plays chunks of rounds and looks at the clock between them. The first chunk is small, the next
// ones sized from the pace measured so far to end near the slice's end; a chunk is never so short that
// the wheel's refill at its start shows.
constexpr std::int64_t FIRST_CHUNK = std::int64_t{1} << 12;
constexpr std::int64_t SHORTEST_CHUNK = std::int64_t{1} << 10;
constexpr std::int64_t LONGEST_CHUNK = std::int64_t{1} << 22;

// How long the lock stays released between two slices, when other threads exist. The interpreter hands
// the lock over only on a waiting thread's request, after a whole switch interval; a thread blocked on the
// lock wakes when it is released, and needs some microseconds to take it before this thread takes it
// back (bench_slices.py measures what a ticking main thread gets).
constexpr auto HANDOVER_WINDOW = std::chrono::microseconds(100);

// Called between two slices, while the lock is held and before pending signals are handled, when the
// namespace binds it: a test's way to act at a slice boundary, as another thread could. It gets the rounds
// played so far in the run.
constexpr const char* BOUNDARY_HOOK = "_fast_path_slice_boundary";

// The Twister's words through _random.Random's own getstate and setstate on the instance, called as C
// functions: gauss_next, which random.Random keeps beside them, is not touched. Made once per slice, after
// the preconditions were checked again.
class SharedState {
 public:
  explicit SharedState(const Generator& generator) noexcept
      : instance_(generator.instance),
        getstate_(generator.twister, "getstate"),
        setstate_(generator.twister, "setstate") {}

  bool read(TwisterState& random) const noexcept {
    Ref words = getstate_(instance_);
    if (!words) {
      return false;
    }
    if (!PyTuple_Check(words.get()) || PyTuple_GET_SIZE(words.get()) != kernel::N + 1) {
      PyErr_SetString(PyExc_SystemError, "unexpected state from _random.Random.getstate()");
      return false;
    }
    for (Py_ssize_t i = 0; i <= kernel::N; ++i) {
      const unsigned long word = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(words.get(), i));
      if (word == static_cast<unsigned long>(-1) && PyErr_Occurred()) {
        return false;
      }
      if (i < kernel::N) {
        random.words[i] = static_cast<std::uint32_t>(word);
      } else {
        random.index = static_cast<int>(word);
      }
    }
    return true;
  }

  bool write(const TwisterState& random) const noexcept {
    Ref words = Ref::steal(PyTuple_New(kernel::N + 1));
    if (!words) {
      return false;
    }
    for (Py_ssize_t i = 0; i <= kernel::N; ++i) {
      PyObject* word =
          i < kernel::N ? PyLong_FromUnsignedLong(random.words[i]) : PyLong_FromLong(random.index);
      if (word == nullptr) {
        return false;
      }
      PyTuple_SET_ITEM(words.get(), i, word);  // steals
    }
    return static_cast<bool>(setstate_(instance_, words.get()));
  }

 private:
  PyObject* instance_;
  capi::CMethod getstate_;
  capi::CMethod setstate_;
};

// The rounds the session under way has played. Counted chunk by chunk while it is the only session of
// its chunks; when it began inside a chunk that also ended others, the start of that chunk is kept, and
// replaying the chunk on a copy tells where the session began (only a hand-over needs to know).
class SessionRounds {
 public:
  void start(std::int64_t rounds) noexcept {
    known_ = true;
    rounds_ = rounds;
  }

  void before_chunk(const TwisterState& random, const kernel::Progress& progress) noexcept {
    chunk_random_ = random;
    chunk_start_ = progress;
  }

  void after_chunk(const kernel::Progress& progress) noexcept {
    const std::int64_t played = progress.rounds - chunk_start_.rounds;
    if (progress.finished != chunk_start_.finished) {
      if (progress.in_session) {
        known_ = false;
        replay_random_ = chunk_random_;
        replay_start_ = chunk_start_;
        replay_end_ = progress;
        later_ = 0;
      } else {
        start(0);
      }
    } else if (!chunk_start_.in_session) {
      start(played);
    } else if (known_) {
      rounds_ += played;
    } else {
      later_ += played;
    }
  }

  std::int64_t rounds(const kernel::PlayablePlan& played) noexcept {
    if (!known_) {
      kernel::Progress progress = replay_start_;
      kernel::play_sessions(played, replay_random_, replay_end_.finished,
                            std::numeric_limits<std::int64_t>::max(), progress);
      start(replay_end_.rounds - progress.rounds + later_);
    }
    return rounds_;
  }

 private:
  bool known_ = true;
  std::int64_t rounds_ = 0;
  TwisterState chunk_random_;
  kernel::Progress chunk_start_;
  TwisterState replay_random_;
  kernel::Progress replay_start_;
  kernel::Progress replay_end_;
  std::int64_t later_ = 0;  // rounds after the replayed chunk
};

// Whether the interpreter has a thread besides this one that could be waiting for the lock.
// Threads start at the head of the list; older ones follow this one. Only this thread's own state is read:
// another's may be deleted meanwhile without the lock.
bool other_threads() noexcept {
  PyThreadState* self = PyThreadState_Get();
  return PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(self)) != self ||
         PyThreadState_Next(self) != nullptr;
}

// How long the next slice may hold the lock: the interpreter's switch interval, or half of it when other
// threads exist, so that one which starts waiting for the lock waits half an interval on average.
bool slice_length(Clock::duration& interval) noexcept {
  // sys is always loaded: its attribute is read without an import.
  PyObject* getswitchinterval = PySys_GetObject("getswitchinterval");
  if (getswitchinterval == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "lost sys.getswitchinterval");
    return false;
  }
  Ref seconds = capi::call(getswitchinterval);
  if (!seconds) {
    return false;
  }
  const double value = PyFloat_AsDouble(seconds.get());
  if (value == -1.0 && PyErr_Occurred()) {
    return false;
  }
  interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
  if (other_threads()) {
    interval /= 2;
  }
  return true;
}

// One run of sessions in the kernel, slice by slice.
class Run {
 public:
  Run(PyObject* module, const kernel::PlayablePlan& played, Py_ssize_t sessions, bool estimate,
      const Generator& generator) noexcept
      : module_(module), played_(played), sessions_(sessions), estimate_(estimate), generator_(generator) {}

  // Goes on from `where` (a session under way there has played where.rounds rounds).
  Outcome play(Handover& where) noexcept {
    kernel::Progress progress;
    progress.finished = where.finished;
    progress.reached_goal = where.reached_goal;
    progress.in_session = where.in_session;
    progress.balance = where.balance;
    progress.counter = where.counter;
    rounds_.start(where.rounds);
    const std::int64_t rounds_before = where.rounds;
    std::int64_t target = sessions_;
    Clock::duration interval{};
    if (!slice_length(interval)) {
      return Outcome::failed;
    }
    std::int64_t chunk = FIRST_CHUNK;
    for (;;) {
      const SharedState shared(generator_);
      TwisterState random;
      if (!shared.read(random)) {
        return Outcome::failed;
      }
      const Clock::time_point slice_end = Clock::now() + interval;
      bool all_played = false;
      for (;;) {
        const Clock::time_point chunk_start = Clock::now();
        rounds_.before_chunk(random, progress);
        const std::int64_t rounds_at_start = progress.rounds;
        all_played = kernel::play_sessions(played_, random, target, chunk, progress);
        rounds_.after_chunk(progress);
        const Clock::time_point now = Clock::now();
        if (all_played || now >= slice_end) {
          break;
        }
        // The next chunk from the pace of this one, to end near the slice's end.
        const double pace = static_cast<double>(progress.rounds - rounds_at_start) /
                            std::max(1.0, static_cast<double>((now - chunk_start).count()));
        const double fits = pace * static_cast<double>((slice_end - now).count());
        chunk = std::clamp(static_cast<std::int64_t>(std::min(fits, static_cast<double>(LONGEST_CHUNK))),
                           SHORTEST_CHUNK, LONGEST_CHUNK);
      }
      if (!shared.write(random)) {
        return Outcome::failed;
      }
      if (all_played) {
        report(progress, where);
        return target == sessions_ ? Outcome::done : Outcome::handed_over;
      }
      if (!between_slices(rounds_before + progress.rounds)) {
        return Outcome::failed;
      }
      if (!rounds_allowed(module_, generator_)) {
        report(progress, where);
        where.rounds = rounds_.rounds(played_);
        return Outcome::handed_over;
      }
      if (target == sessions_ && !sessions_allowed(module_, estimate_)) {
        // The session under way ends in the kernel; the ones after it take the always-correct path.
        target = progress.finished + (progress.in_session ? 1 : 0);
      }
      if (!slice_length(interval)) {
        return Outcome::failed;
      }
    }
  }

 private:
  static void report(const kernel::Progress& progress, Handover& where) noexcept {
    where.finished = static_cast<Py_ssize_t>(progress.finished);
    where.reached_goal = static_cast<Py_ssize_t>(progress.reached_goal);
    where.in_session = progress.in_session;
    where.balance = progress.balance;
    where.counter = progress.counter;
  }

  // The generator's state is back in place: other threads run as they would between two bytecodes, then
  // the test's hook and pending signals.
  bool between_slices(std::int64_t rounds) const noexcept {
    if (other_threads()) {
      Py_BEGIN_ALLOW_THREADS;
      const Clock::time_point until = Clock::now() + HANDOVER_WINDOW;
      do {
        std::this_thread::yield();
      } while (Clock::now() < until);
      Py_END_ALLOW_THREADS;
    }
    PyObject* hook = PyDict_GetItemString(PyModule_GetDict(module_), BOUNDARY_HOOK);
    if (hook != nullptr && !capi::call(hook, Ref::steal(PyLong_FromLongLong(rounds)))) {
      return false;
    }
    return PyErr_CheckSignals() == 0 && let_in_pending_exception();
  }

  // An exception that another thread raises in this one (PyThreadState_SetAsyncExc, how a host stops a
  // worker's estimate) is delivered only where bytecode runs: evaluating a code object of one constant
  // lets it in here, at the slice's end, instead of when the whole run is done.
  bool let_in_pending_exception() const noexcept {
    if (!boundary_code_) {
      boundary_code_ = Ref::steal(Py_CompileString("None", "<slice boundary>", Py_eval_input));
      if (!boundary_code_) {
        return false;
      }
    }
    PyObject* globals = PyModule_GetDict(module_);
    return static_cast<bool>(Ref::steal(PyEval_EvalCode(boundary_code_.get(), globals, globals)));
  }

  PyObject* module_;
  const kernel::PlayablePlan& played_;
  std::int64_t sessions_;
  bool estimate_;
  Generator generator_;
  SessionRounds rounds_;
  mutable Ref boundary_code_;  // made at the first boundary: most runs have none
};

}  // namespace

Outcome play_in_slices(PyObject* module, const kernel::SessionPlan& plan, Py_ssize_t sessions, bool estimate,
                       const Generator& generator, Handover& where) noexcept {
  const kernel::PlayablePlan played(plan);
  if (!played) {
    PyErr_NoMemory();
    return Outcome::failed;
  }
  Run run(module, played, sessions, estimate, generator);
  return run.play(where);
}

}  // namespace vandrel::fast_path
