// The glue of the fast path: when the kernel may stand in for the Python-level loop, and the generator's
// state in and out.
//
// The kernel plays exactly what the always-correct path would, draw for draw, when all of this holds:
// - each amount is an exact int (|n| <= 2^53, so it is a double) or an exact float, and the kernel's plan
//   accepts them (kernel/session.cpp gives the range and why it is exact there);
// - `round` and `range` in the namespace (or the built-ins) are the built-in ones;
// - `random` in the namespace is the module in sys.modules["random"], and its `randint` is the bound method
//   of its shared instance `_inst`, whose class is random.Random itself (directly on _random.Random), with
//   random.py's own randint, randrange and _randbelow, _random.Random's own getrandbits (and getstate and
//   setstate, which carry the state in and out), and none of these four names on the instance;
// - for the estimate, the namespace's Vandrel_Simulator is this module's own function.
// A run shares the interpreter as the Python loop would: it plays in slices of at most the switch interval
// (sys.getswitchinterval()), and between two slices it hands the state back to the generator, lets other
// threads take the lock, handles pending signals, and checks the namespace again. A session looks up
// `round` and `random.randint` at every use, but `range` only at its start, and the estimate looks up
// Vandrel_Simulator once per session: when the first two no longer qualify, the session under way goes on
// by the always-correct path from where it stands; when only the last two fail, it ends in the kernel and
// the sessions after it take the always-correct path.
#include "vandrel/simulation/fast_path.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/kernel/round2.hpp"
#include "vandrel/kernel/session.hpp"
#include "vandrel/kernel/twister.hpp"
#include "vandrel/simulation/draw_route.hpp"
#include "vandrel/simulation/simulator.hpp"

namespace vandrel::fast_path {
namespace {

using capi::Ref;
using kernel::TwisterState;

// Ints up to 2^53 in magnitude convert to double exactly.
constexpr long long EXACT_INT_LIMIT = 1LL << 53;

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

// A name as the function bodies see it: the module's namespace, then the built-ins. Borrowed; null when
// absent (a failed lookup is left to the always-correct path, which reports it).
PyObject* resolve(PyObject* module, const char* name) noexcept {
  PyObject* value = capi::find_name(module, name);
  if (value == nullptr) {
    PyErr_Clear();  // the always-correct path looks the name up again and reports what is wrong
  }
  return value;
}

bool as_exact_double(PyObject* amount, double& value) noexcept {
  if (PyFloat_CheckExact(amount)) {
    value = PyFloat_AS_DOUBLE(amount);
    return true;
  }
  if (!PyLong_CheckExact(amount)) {
    return false;
  }
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(amount, &overflow);
  if (overflow != 0 || n < -EXACT_INT_LIMIT || n > EXACT_INT_LIMIT) {
    return false;
  }
  value = static_cast<double>(n);
  return true;
}

bool plan_for(const SimulatorArguments& amounts, kernel::SessionPlan& plan) noexcept {
  kernel::SessionAmounts in{};
  return as_exact_double(amounts.base_unit, in.base_unit) &&
         as_exact_double(amounts.initial_balance, in.initial_balance) &&
         as_exact_double(amounts.goal, in.goal) && as_exact_double(amounts.max_loss, in.max_loss) &&
         kernel::plan_session(in, plan) == kernel::PlanStatus::ready;
}

// A function of random.py's class body, untouched: a plain function with that module and qualified name.
bool is_random_py_function(PyObject* f, const char* qualname) noexcept {
  if (f == nullptr || !PyFunction_Check(f)) {
    return false;
  }
  PyObject* owner = PyFunction_GetModule(f);
  PyObject* name = reinterpret_cast<PyFunctionObject*>(f)->func_qualname;
  return owner != nullptr && PyUnicode_Check(owner) &&
         PyUnicode_CompareWithASCIIString(owner, "random") == 0 && name != nullptr && PyUnicode_Check(name) &&
         PyUnicode_CompareWithASCIIString(name, qualname) == 0;
}

// The type's own C method of that name, as its method table defined it (the type is not immutable, so an
// assignment could have replaced it).
bool has_own_c_method(PyTypeObject* type, const char* name) noexcept {
  Ref methods = Ref::steal(PyType_GetDict(type));
  if (!methods) {
    PyErr_Clear();  // no dict to inspect: leave it to the always-correct path
    return false;
  }
  PyObject* method = PyDict_GetItemString(methods.get(), name);
  if (method == nullptr || !Py_IS_TYPE(method, &PyMethodDescr_Type)) {
    return false;
  }
  const auto* descriptor = reinterpret_cast<PyMethodDescrObject*>(method);
  return descriptor->d_common.d_type == type && std::strcmp(descriptor->d_method->ml_name, name) == 0;
}

// The namespace's `random` when it is the module in sys.modules["random"]; borrowed, null otherwise.
PyObject* standard_random(PyObject* module) noexcept {
  PyObject* random = resolve(module, "random");
  if (random == nullptr || !PyModule_CheckExact(random)) {
    return nullptr;
  }
  Ref module_name = capi::text("random");
  if (!module_name) {
    PyErr_Clear();  // no memory for the name: leave it to the always-correct path, which reports it
    return nullptr;
  }
  Ref loaded = Ref::steal(PyImport_GetModule(module_name.get()));
  if (loaded.get() != random) {
    PyErr_Clear();  // a failed sys.modules lookup only means: not the standard module
    return nullptr;
  }
  return random;
}

// Whether random.Random is the class random.py defines, directly on _random.Random with that type's own
// getrandbits, getstate and setstate, and random.py's own randint (the one `randint` is bound to),
// randrange and _randbelow.
bool untouched_class(PyTypeObject* type, PyObject* randint) noexcept {
  PyTypeObject* base = type->tp_base;
  if (base == nullptr || std::strcmp(base->tp_name, "_random.Random") != 0 || type->tp_mro == nullptr ||
      PyTuple_GET_SIZE(type->tp_mro) != 3 || !has_own_c_method(base, "getrandbits") ||
      !has_own_c_method(base, "getstate") || !has_own_c_method(base, "setstate")) {
    return false;
  }
  Ref methods = Ref::steal(PyType_GetDict(type));
  if (!methods) {
    PyErr_Clear();  // no class dict to inspect: leave it to the always-correct path
    return false;
  }
  PyObject* own_randint = PyDict_GetItemString(methods.get(), "randint");
  return PyMethod_GET_FUNCTION(randint) == own_randint &&
         is_random_py_function(own_randint, "Random.randint") &&
         is_random_py_function(PyDict_GetItemString(methods.get(), "randrange"), "Random.randrange") &&
         is_random_py_function(PyDict_GetItemString(methods.get(), "_randbelow"),
                               "Random._randbelow_with_getrandbits") &&
         PyDict_GetItemString(methods.get(), "getrandbits") == nullptr;
}

// Whether the instance's own dict leaves the class's drawing methods in force.
bool no_instance_overrides(PyObject* instance) noexcept {
  Ref attributes = Ref::steal(PyObject_GenericGetDict(instance, nullptr));
  if (!attributes) {
    PyErr_Clear();  // no instance dict to inspect: leave it to the always-correct path
    return false;
  }
  for (const char* name : {"randint", "randrange", "_randbelow", "getrandbits"}) {
    if (PyDict_GetItemString(attributes.get(), name) != nullptr) {
      return false;
    }
  }
  return true;
}

// The generator the namespace's random.randint draws from, when it is the untouched shared instance; its
// base class _random.Random is returned too, whose getstate and setstate give the Twister's words.
bool shared_generator(PyObject* module, PyObject*& instance, PyTypeObject*& twister) noexcept {
  PyObject* random = standard_random(module);
  if (random == nullptr) {
    return false;
  }
  PyObject* names = PyModule_GetDict(random);
  PyObject* inst = PyDict_GetItemString(names, "_inst");
  PyObject* randint = PyDict_GetItemString(names, "randint");
  PyObject* cls = PyDict_GetItemString(names, "Random");
  if (inst == nullptr || randint == nullptr || cls == nullptr || !PyType_Check(cls) ||
      Py_TYPE(inst) != reinterpret_cast<PyTypeObject*>(cls) || !PyMethod_Check(randint) ||
      PyMethod_GET_SELF(randint) != inst) {
    return false;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (!untouched_class(type, randint) || !no_instance_overrides(inst)) {
    return false;
  }
  instance = inst;
  twister = type->tp_base;
  return true;
}

// The per-round half of the preconditions: the built-in round, and the generator randint draws from.
struct Generator {
  PyObject* instance = nullptr;
  PyTypeObject* twister = nullptr;
};

bool rounds_allowed(PyObject* module, Generator& generator) noexcept {
  return capi::is_builtin(resolve(module, "round"), "round") &&
         shared_generator(module, generator.instance, generator.twister);
}

// The per-session half: the built-in range (looked up as a session starts), and for the estimate its own
// simulator (looked up before each session).
bool sessions_allowed(PyObject* module, bool estimate) noexcept {
  return resolve(module, "range") == reinterpret_cast<PyObject*>(&PyRange_Type) &&
         (!estimate || is_own_simulator(module, resolve(module, "Vandrel_Simulator")));
}

// The Twister's words through _random.Random.getstate/setstate on the instance: gauss_next, which
// random.Random keeps beside them, is not touched.
class SharedState {
 public:
  explicit SharedState(const Generator& generator) noexcept
      : instance_(generator.instance), twister_(generator.twister) {}

  bool read(TwisterState& random) const noexcept {
    Ref words = capi::call(method("getstate"), instance_);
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
    return static_cast<bool>(capi::call(method("setstate"), instance_, words));
  }

 private:
  Ref method(const char* name) const noexcept {
    Ref methods = Ref::steal(PyType_GetDict(twister_));
    return Ref::borrow(methods ? PyDict_GetItemString(methods.get(), name) : nullptr);
  }

  PyObject* instance_;
  PyTypeObject* twister_;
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

  std::int64_t rounds(const kernel::SessionPlan& plan) noexcept {
    if (!known_) {
      kernel::Progress progress = replay_start_;
      kernel::play_sessions(plan, replay_random_, replay_end_.finished,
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
  Run(PyObject* module, const kernel::SessionPlan& plan, Py_ssize_t sessions, bool estimate,
      const Generator& generator) noexcept
      : module_(module), plan_(plan), sessions_(sessions), estimate_(estimate), generator_(generator) {}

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
        all_played = kernel::play_sessions(plan_, random, target, chunk, progress);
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
        where.rounds = rounds_.rounds(plan_);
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
    return PyErr_CheckSignals() == 0;
  }

  PyObject* module_;
  const kernel::SessionPlan& plan_;
  std::int64_t sessions_;
  bool estimate_;
  Generator generator_;
  SessionRounds rounds_;
};

// Rounds a single session draws straight from the generator before its state moves into the kernel: about
// what moving the state costs (getstate and setstate, some 20 us) at the draw route's pace per round.
constexpr std::int64_t DRAW_ROUTE_ROUNDS = 512;

// round(x, 2) of an exact int or float, as the built-in gives it: an int unchanged, a float exactly.
Ref rounded(PyObject* amount) noexcept {
  return PyLong_CheckExact(amount)
             ? Ref::borrow(amount)
             : Ref::steal(PyFloat_FromDouble(kernel::round2(PyFloat_AS_DOUBLE(amount))));
}

}  // namespace

Outcome simulate(PyObject* module, const SimulatorArguments& amounts, Handover& where) noexcept {
  kernel::SessionPlan plan;
  Generator generator;
  if (!plan_for(amounts, plan) || !sessions_allowed(module, false) || !rounds_allowed(module, generator)) {
    return Outcome::not_taken;
  }
  where = Handover{.in_session = true, .balance = plan.start, .counter = 1};
  if (!play_by_draws(plan, GeneratorDraws(generator.instance, generator.twister), DRAW_ROUTE_ROUNDS, where)) {
    return Outcome::failed;
  }
  if (!where.in_session) {
    return Outcome::done;
  }
  // Long enough to pay for moving the state into the kernel.
  Run run(module, plan, 1, false, generator);
  return run.play(where);
}

Outcome count_reaching_goal(PyObject* module, const SimulatorArguments& amounts, Py_ssize_t sessions,
                            Handover& where) noexcept {
  kernel::SessionPlan plan;
  Generator generator;
  if (!plan_for(amounts, plan) || !sessions_allowed(module, true) || !rounds_allowed(module, generator)) {
    return Outcome::not_taken;
  }
  where = Handover{};
  Run run(module, plan, sessions, true, generator);
  return run.play(where);
}

bool resume_locals(const SimulatorArguments& amounts, const Handover& where, SessionLocals& locals) noexcept {
  // Without a round played the balance is still round(initial_balance, 2). After one it is a float when
  // the balance or the stakes are, or once a round was won (the payout divides); else an int. With no
  // win, each round was a loss that raised the counter by one.
  const bool won = where.counter != 1 + where.rounds;
  const bool is_float =
      PyFloat_CheckExact(amounts.initial_balance) || PyFloat_CheckExact(amounts.base_unit) || won;
  locals.initial_balance = rounded(amounts.initial_balance);
  locals.max_loss = rounded(amounts.max_loss);
  locals.goal = rounded(amounts.goal);
  if (where.rounds == 0) {
    locals.balance = rounded(amounts.initial_balance);
  } else if (is_float) {
    locals.balance = Ref::steal(PyFloat_FromDouble(kernel::from_hundredths(where.balance)));
  } else {
    locals.balance = Ref::steal(PyLong_FromLongLong(where.balance / 100));
  }
  locals.counter = Ref::steal(PyLong_FromLong(where.counter));
  locals.winning_numbers = capi::call(reinterpret_cast<PyObject*>(&PyRange_Type),
                                      Ref::steal(PyLong_FromLong(7)), Ref::steal(PyLong_FromLong(37)));
  return locals.initial_balance && locals.max_loss && locals.goal && locals.balance && locals.counter &&
         locals.winning_numbers;
}

}  // namespace vandrel::fast_path
