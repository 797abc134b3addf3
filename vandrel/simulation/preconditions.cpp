// The fast path's preconditions: when the kernel may stand in for the Python-level loop.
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
#include "vandrel/simulation/preconditions.hpp"

#include <cstring>

#include "capi/call.hpp"
#include "capi/ref.hpp"
#include "vandrel/simulation/simulation_functions.hpp"

namespace vandrel::fast_path {
namespace {

using capi::Ref;

// Ints up to 2^53 in magnitude convert to double exactly.
constexpr long long EXACT_INT_LIMIT = 1LL << 53;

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

}  // namespace

bool plan_for(const SimulatorArguments& amounts, kernel::SessionPlan& plan) noexcept {
  kernel::SessionAmounts in{};
  return as_exact_double(amounts.base_unit, in.base_unit) &&
         as_exact_double(amounts.initial_balance, in.initial_balance) &&
         as_exact_double(amounts.goal, in.goal) && as_exact_double(amounts.max_loss, in.max_loss) &&
         kernel::plan_session(in, plan) == kernel::PlanStatus::ready;
}

bool rounds_allowed(PyObject* module, Generator& generator) noexcept {
  return capi::is_builtin(resolve(module, "round"), "round") &&
         shared_generator(module, generator.instance, generator.twister);
}

// The per-session half: the built-in range (looked up as a session starts), and for the estimate its own
// simulator (looked up before each session).
bool is_own_simulator(PyObject* module, PyObject* f) noexcept {
  return f != nullptr && PyCFunction_CheckExact(f) && PyCFunction_GET_SELF(f) == module &&
         PyCFunction_GET_FUNCTION(f) == capi::as_method(Vandrel_Simulator);
}

bool sessions_allowed(PyObject* module, bool estimate) noexcept {
  return resolve(module, "range") == reinterpret_cast<PyObject*>(&PyRange_Type) &&
         (!estimate || is_own_simulator(module, resolve(module, "Vandrel_Simulator")));
}

}  // namespace vandrel::fast_path
