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
// with these rules beside the sketch: a base unit that is not positive and an open double street outside
// 1 to 6 are refused before any host operation; a spin is judged only while a bet is pending; the report's
// sender is a setting; and the loop does not end while the spin of a placed bet is still to be judged, so
// the close reports the balance after the last judged spin.
#include <Python.h>

#include <array>
#include <source_location>

#include "capi/args.hpp"
#include "vandrel/session/session.hpp"
#include "vandrel/session/session_functions.hpp"

namespace vandrel {
namespace {

// The parameters, in order.
constexpr std::array<const char*, 11> PARAMETERS = {"casino",          "table",   "currency", "base_unit",
                                                    "initial_balance", "goal",    "max_loss", "number",
                                                    "to_addr",         "version", "liveStats"};

// The call's arguments by name, as the binding rules take them: false with the TypeError set.
bool bind_Vandrel_Strategy(PyObject* args, PyObject* kwargs, session::Arguments& out) noexcept {
  std::array<PyObject*, PARAMETERS.size()> bound{};
  if (!capi::bind_arguments("Vandrel_Strategy", PARAMETERS, args, kwargs, bound)) {
    return false;
  }
  const auto [casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version,
              live_stats] = bound;
  out = {.casino = casino,
         .table = table,
         .currency = currency,
         .base_unit = base_unit,
         .initial_balance = initial_balance,
         .goal = goal,
         .max_loss = max_loss,
         .number = number,
         .to_addr = to_addr,
         .version = version,
         .live_stats = live_stats};
  return true;
}

}  // namespace

PyObject* Vandrel_Strategy(PyObject* module, PyObject* args, PyObject* kwargs) noexcept {
  constexpr auto definition = std::source_location::current();
  session::Arguments arguments{};
  if (!bind_Vandrel_Strategy(args, kwargs, arguments)) {
    return session::trace.fail(definition);
  }
  session::Session s(module, arguments);
  if (!session::set_up(s) || !session::run_betting_loop(s) || !session::close(s)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace vandrel
