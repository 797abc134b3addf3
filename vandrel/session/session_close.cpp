// Session close: the last point, the outcome word, the duration and date, the record, the report and the
// window's run.
//
//     spins.append(spin - 1)
//     balances.append(balance)
//     if liveStats:
//         live_graph.update_graph("Vandrel", spins, balances, 0)
//         live_graph.keep_alive()
//     if balance >= initial_balance + goal:
//         result = "Won"
//     elif (balance < initial_balance - max_loss + round(5 ** counter * base_unit, 2)
//           and balance != initial_balance):
//         result = "Lost"
//     elif 5 ** (counter - 1) * base_unit > Rotamat.max_bets(casino, table)[4]:
//         result = "Table Limit"
//     else:
//         result = "Tied"
//     end = time.time()
//     total_time = Rotamat.format_time(int(end - start))
//     formatted_date = datetime.now().date().strftime("%d/%m/%Y")
//     Rotamat.save_balance(spins)
//     Rotamat.save_balance(balances)
//     Rotamat.save_data([formatted_date, casino, "Vandrel", base_unit, initial_balance, goal,
//                        balance, result, total_time])
//     Rotamat.send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
//                        total_time, "Vandrel", from_addr=<the report sender setting>)
//     if liveStats:
//         live_graph.run()
#include <Python.h>

#include "capi/call.hpp"
#include "capi/number.hpp"
#include "capi/ref.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/session.hpp"

namespace vandrel::session {
namespace {

using capi::integer;
using capi::text;

// The report's sender: this environment variable when it is set and not empty, else the maker's
// support mailbox (issue #3).
constexpr const char* REPORT_SENDER_VARIABLE = "VANDREL_REPORT_SENDER";
constexpr const char* DEFAULT_REPORT_SENDER = "support@vandrel.invalid";

constexpr const char* DATE_FORMAT = "%d/%m/%Y";

// The outcome word; null with the traceback entry added when a test failed.
Ref outcome(const Session& s) noexcept {
  const int won = trace.check_status(capi::compare(s.balance, capi::add(s.initial_balance, s.goal), Py_GE));
  if (won != 0) {
    return won == 1 ? text("Won") : Ref{};
  }
  Ref loss_floor = trace.check(capi::subtract(s.initial_balance, s.max_loss));
  if (!loss_floor) {
    return {};
  }
  const int unaffordable =
      trace.check_status(capi::compare(s.balance, capi::add(loss_floor, total_stake(s)), Py_LT));
  if (unaffordable < 0) {
    return {};
  }
  if (unaffordable == 1) {
    // A balance that never moved is no loss.
    const int moved = trace.check_status(capi::compare(s.balance, s.initial_balance, Py_NE));
    if (moved != 0) {
      return moved == 1 ? text("Lost") : Ref{};
    }
  }
  Ref per_street = trace.check(street_stake(s));
  if (!per_street) {
    return {};
  }
  const int over_limit = trace.check_status(capi::compare(per_street, table_limit(s), Py_GT));
  if (over_limit < 0) {
    return {};
  }
  return text(over_limit == 1 ? "Table Limit" : "Tied");
}

Ref report_sender(PyObject* module) noexcept {
  Ref setting = capi::call_attr(capi::lookup_name(module, "os"), "getenv", text(REPORT_SENDER_VARIABLE));
  const int set = truth(setting);
  if (set < 0) {
    return {};
  }
  return set == 1 ? std::move(setting) : text(DEFAULT_REPORT_SENDER);
}

// The window steps run only while liveStats is truthy, asked each time as an `if` would.
int window_wanted(const Session& s) noexcept {
  const int wanted = trace.check_status(PyObject_IsTrue(s.live_stats));
  if (wanted == 1 && !require_bound(s.live_graph, "live_graph")) {
    trace.fail();
    return -1;
  }
  return wanted;
}

}  // namespace

bool close(Session& s) noexcept {
  PyObject* m = s.module;
  if (trace.check_status(append(s.spins, capi::subtract(s.spin, integer(1)))) < 0) {
    return false;
  }
  if (trace.check_status(append(s.balances, s.balance)) < 0) {
    return false;
  }
  int window = window_wanted(s);
  if (window < 0) {
    return false;
  }
  if (window == 1) {
    if (!trace.check(host::update_graph(s.live_graph, text(TAG), s.spins, s.balances, integer(0)))) {
      return false;
    }
    if (!trace.check(capi::call_attr(s.live_graph, "keep_alive"))) {
      return false;
    }
  }
  s.result = outcome(s);
  if (!s.result) {
    return false;
  }
  Ref end = trace.check(capi::call_attr(capi::lookup_name(m, "time"), "time"));
  if (!end) {
    return false;
  }
  Ref total_time = trace.check(host::format_time(m, to_int(capi::subtract(end, s.start))));
  if (!total_time) {
    return false;
  }
  Ref current_date =
      trace.check(capi::call_attr(capi::call_attr(capi::lookup_name(m, "datetime"), "now"), "date"));
  if (!current_date) {
    return false;
  }
  Ref formatted_date = trace.check(capi::call_attr(current_date, "strftime", text(DATE_FORMAT)));
  if (!formatted_date) {
    return false;
  }
  if (!trace.check(host::save_balance(m, s.spins))) {
    return false;
  }
  if (!trace.check(host::save_balance(m, s.balances))) {
    return false;
  }
  Ref tag = text(TAG);
  Ref record = trace.check(tag ? Ref::steal(Py_BuildValue("[OOOOOOOOO]", formatted_date.get(), s.casino,
                                                          tag.get(), s.base_unit, s.initial_balance, s.goal,
                                                          s.balance.get(), s.result.get(), total_time.get()))
                               : Ref{});
  if (!record) {
    return false;
  }
  if (!trace.check(host::save_data(m, record))) {
    return false;
  }
  Ref report = trace.check(Ref::steal(
      Py_BuildValue("(OOOOOOOOOOO)", s.casino, s.table, s.to_addr, s.result.get(), s.currency, s.base_unit,
                    s.initial_balance, s.balance.get(), s.goal, total_time.get(), tag.get())));
  if (!report) {
    return false;
  }
  if (!trace.check(host::send_email(m, report.get(), report_sender(m)))) {
    return false;
  }
  window = window_wanted(s);
  if (window < 0) {
    return false;
  }
  return window == 0 || static_cast<bool>(trace.check(capi::call_attr(s.live_graph, "run")));
}

}  // namespace vandrel::session
