// Calls into Python: positional calls, attribute calls, name lookup through a module's namespace.
#pragma once

#include <Python.h>

#include <array>
#include <cstring>

#include "capi/ref.hpp"

namespace capi {

// A borrowed argument, from a raw pointer or from a Ref (temporaries live to the end of the statement).
// A null argument means an earlier step failed with its exception set: the helpers below then do nothing
// and return null too, so one statement can chain several fallible steps and be checked once.
struct Arg {
  PyObject* ptr;
  Arg(PyObject* p) noexcept : ptr(p) {}
  Arg(const Ref& r) noexcept : ptr(r.get()) {}
};

// C++ leaves the order of a call's arguments open: when two of them are fallible Python steps, the
// second may already have failed, so give each such step a statement of its own.

namespace detail {
template <class... Args>
bool all_present(const Args&... args) noexcept {
  return ((Arg(args).ptr != nullptr) && ...);
}
}  // namespace detail

// callable(*args)
template <class... Args>
Ref call(Arg callable, Args&&... args) noexcept {
  if (callable.ptr == nullptr || !detail::all_present(args...)) {
    return {};
  }
  std::array<PyObject*, sizeof...(Args) + 1> stack{nullptr, Arg(args).ptr...};
  return Ref::steal(PyObject_Vectorcall(callable.ptr, stack.data() + 1,
                                        sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// A name as the interpreter keeps it in its code objects: one interned str, made once and reused at every
// lookup. Made from a C string at each use instead, a name costs an allocation, a hash and a search of the
// interned table every time, which in a loop costs more than the lookup itself. Null (with the exception
// set) when it could not be made: check it once, before its first use.
class Name {
 public:
  explicit Name(const char* text) noexcept
      : text_(text), object_(Ref::steal(PyUnicode_InternFromString(text))) {}

  PyObject* get() const noexcept { return object_.get(); }
  const char* text() const noexcept { return text_; }
  explicit operator bool() const noexcept { return static_cast<bool>(object_); }

 private:
  const char* text_;
  Ref object_;
};

// obj.name, looked up now.
inline Ref getattr(Arg obj, const Name& name) noexcept {
  if (obj.ptr == nullptr) {
    return {};
  }
  return Ref::steal(PyObject_GetAttr(obj.ptr, name.get()));
}

// obj.name, looked up now.
inline Ref getattr(Arg obj, const char* name) noexcept {
  if (obj.ptr == nullptr) {
    return {};
  }
  return Ref::steal(PyObject_GetAttrString(obj.ptr, name));
}

// obj.name(*args), the attribute looked up at the moment of the call; `name` is a C string or a Name.
template <class Key, class... Args>
Ref call_attr(Arg obj, const Key& name, Args&&... args) noexcept {
  // A failed argument means an exception is pending: no attribute lookup may run on top of it.
  if (!detail::all_present(args...)) {
    return {};
  }
  return call(getattr(obj, name), static_cast<Args&&>(args)...);
}

// The two namespaces a function body searches, held for one call: the module's and the built-ins. Both are
// fixed while the call runs (the built-ins are those of the frame that called it, the one PyEval_GetBuiltins
// finds at every lookup by walking the frame stack), so they are taken once.
class Scope {
 public:
  explicit Scope(PyObject* module) noexcept
      : globals_(PyModule_GetDict(module)), builtins_(Ref::borrow(PyEval_GetBuiltins())) {}

  // Borrowed; null with no exception set when neither has the name, null with the exception when a lookup
  // failed.
  PyObject* find(const Name& name) const noexcept {
    PyObject* value = PyDict_GetItemWithError(globals_, name.get());
    if (value == nullptr && !PyErr_Occurred()) {
      value = PyDict_GetItemWithError(builtins_.get(), name.get());
    }
    return value;
  }
  // A name as a function body sees it, or NameError as Python raises it.
  Ref lookup(const Name& name) const noexcept {
    PyObject* value = find(name);
    if (value == nullptr && !PyErr_Occurred()) {
      PyErr_Format(PyExc_NameError, "name '%s' is not defined", name.text());
    }
    return Ref::borrow(value);
  }

 private:
  PyObject* globals_;  // borrowed: the module outlives the call
  Ref builtins_;
};

// Scope::find() for one name, looked up now.
inline PyObject* find_name(PyObject* module, const char* name) noexcept {
  const Name key(name);
  return key ? Scope(module).find(key) : nullptr;
}

// Scope::lookup() for one name, looked up now.
inline Ref lookup_name(PyObject* module, const char* name) noexcept {
  const Name key(name);
  return key ? Scope(module).lookup(key) : Ref();
}

// Calls the function bound to `name` in the module's namespace (or the built-ins).
template <class... Args>
Ref call_name(PyObject* module, const char* name, Args&&... args) noexcept {
  if (!detail::all_present(args...)) {
    return {};
  }
  return call(lookup_name(module, name), static_cast<Args&&>(args)...);
}

// Whether `f` is the builtins module's own function `name`, not something bound under that name in its
// place: a C function of that name whose module is the one defined as "builtins". No dictionary is
// searched, so it is cheap enough to ask at every use.
inline bool is_builtin(PyObject* f, const char* name) noexcept {
  if (f == nullptr || !PyCFunction_CheckExact(f) ||
      std::strcmp(reinterpret_cast<PyCFunctionObject*>(f)->m_ml->ml_name, name) != 0) {
    return false;
  }
  PyObject* owner = PyCFunction_GET_SELF(f);
  if (owner == nullptr || !PyModule_CheckExact(owner)) {
    return false;
  }
  const PyModuleDef* definition = PyModule_GetDef(owner);
  return definition != nullptr && definition->m_name != nullptr &&
         std::strcmp(definition->m_name, "builtins") == 0;
}

// New objects for literals.
inline Ref integer(long value) noexcept { return Ref::steal(PyLong_FromLong(value)); }
inline Ref floating(double value) noexcept { return Ref::steal(PyFloat_FromDouble(value)); }
inline Ref text(const char* value) noexcept { return Ref::steal(PyUnicode_InternFromString(value)); }

// The one cast a method table needs for METH_VARARGS | METH_KEYWORDS entries.
inline PyCFunction as_method(PyCFunctionWithKeywords function) noexcept {
  // Through void(*)(void), the one function pointer type that casts to any other without a warning.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function));
}

}  // namespace capi
