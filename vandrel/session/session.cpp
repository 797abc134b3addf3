// The live betting session's entry point: argument binding, then set-up, the betting loop and the close.
//
// In Python terms the session is
//
//     def Vandrel_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, number,
//                          to_addr, version, liveStats):
//         <set-up>          # session_setup.cpp: form data, lists, the is_light wait, the window
//         while <the three stop rules hold> or <a placed bet is not judged yet>:
//             <betting step, only when the three rules hold>   # session_loop.cpp
//             <settlement step>
//             time.sleep(1)
//         <close>           # session_close.cpp: outcome, record, report, the window's run
//         return None
//
// with four decisions of issue #3: a base unit that is not positive and an open double street outside
// 1 to 6 are refused before any host operation, a spin is judged only while a bet is pending, and the
// report's sender is a setting; and one of issue #10: the loop does not end while the spin of a placed bet
// is still to be judged, so the close reports the balance after the last judged spin.
#include <Python.h>

#include <array>
#include <source_location>

#include "capi/args.hpp"
#include "vandrel/functions.hpp"
#include "vandrel/session/session.hpp"

namespace vandrel {

PyObject* Vandrel_Strategy(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr auto definition = std::source_location::current();
  std::array<PyObject*, session::PARAMETERS.size()> arguments{};
  if (!capi::bind_arguments("Vandrel_Strategy", session::PARAMETERS, args, kwargs, arguments)) {
    return session::trace.fail(definition);
  }
  session::Session s(module, arguments);
  if (!session::set_up(s) || !session::run_betting_loop(s) || !session::close(s)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace vandrel
