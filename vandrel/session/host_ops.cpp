// Host operations that need more than a positional call.
#include "vandrel/session/host_ops.hpp"

namespace vandrel::host {

Ref send_email(PyObject* m, PyObject* report, Arg from_addr) noexcept {
  // report is a tuple of the eleven positional values; the sender goes by keyword.
  if (from_addr.ptr == nullptr) {
    return {};
  }
  Ref operation = capi::getattr(capi::lookup_name(m, "Rotamat"), "send_email");
  Ref keywords = Ref::steal(Py_BuildValue("{s:O}", "from_addr", from_addr.ptr));
  if (!operation || !keywords) {
    return {};
  }
  return Ref::steal(PyObject_Call(operation.get(), report, keywords.get()));
}

}  // namespace vandrel::host
