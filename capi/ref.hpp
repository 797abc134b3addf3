// Owning reference to a Python object: the one RAII handle both modules use.
#pragma once

#include <Python.h>

#include <utility>

namespace capi {

// A raw PyObject* always means borrowed; a Ref always owns one reference (or none).
// Ownership is chosen where the Ref is made: steal() takes a new reference, borrow() increfs.
class Ref {
 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(std::exchange(ptr_, std::exchange(other.ptr_, nullptr)));
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  // A new reference from the C API (may be nullptr when the call failed).
  static Ref steal(PyObject* p) noexcept { return Ref(p); }
  // Keeps a borrowed reference alive for as long as the Ref lives.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }

  PyObject* get() const noexcept { return ptr_; }
  // Hands the reference to the caller, who now owns it.
  PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  explicit Ref(PyObject* p) noexcept : ptr_(p) {}
  PyObject* ptr_ = nullptr;
};

}  // namespace capi
