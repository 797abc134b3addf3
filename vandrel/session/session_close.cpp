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
//     elif ((balance < initial_balance - max_loss + (stake := round(5 ** counter * base_unit, 2))
//            or balance < stake)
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
#include "capi/objects.hpp"
#include "capi/ref.hpp"
#include "vandrel/session/host_ops.hpp"
#include "vandrel/session/session.hpp"

namespace vandrel::session {
namespace {

using capi::integer;
using capi::text;

// The report's sender: this environment variable when it is set and not empty, else the maker's
// support mailbox.
constexpr const char* REPORT_SENDER_VARIABLE = "VANDREL_REPORT_SENDER";
constexpr const char* DEFAULT_REPORT_SENDER = "support@vandrel.invalid";

constexpr const char* DATE_FORMAT = "%d/%m/%Y";

// The outcome word; null with the traceback entry added when a test failed.
Ref outcome(const Session& s) noexcept {
  int won = 0;
  if (!trace.set(won, capi::compare(s.balance, capi::add(s.args.initial_balance, s.args.goal), Py_GE))) {
    return {};
  }
  if (won == 1) {
    return text("Won");
  }
  Ref loss_floor;
  if (!trace.set(loss_floor, capi::subtract(s.args.initial_balance, s.args.max_loss))) {
    return {};
  }
  Ref stake;
  if (!trace.set(stake, total_stake(s))) {
    return {};
  }
  int unaffordable = 0;
  if (!trace.set(unaffordable, capi::compare(s.balance, capi::add(loss_floor, stake), Py_LT))) {
    return {};
  }
  // Either half of the loop's loss rule failing is a loss: a session stopped for want of money is no tie.
  if (unaffordable == 0 && !trace.set(unaffordable, capi::compare(s.balance, stake, Py_LT))) {
    return {};
  }
  if (unaffordable == 1) {
    // A balance that never moved is no loss.
    int moved = 0;
    if (!trace.set(moved, capi::compare(s.balance, s.args.initial_balance, Py_NE))) {
      return {};
    }
    if (moved == 1) {
      return text("Lost");
    }
  }
  Ref per_street;
  if (!trace.set(per_street, street_stake(s))) {
    return {};
  }
  int over_limit = 0;
  if (!trace.set(over_limit, capi::compare(per_street, table_limit(s), Py_GT))) {
    return {};
  }
  return text(over_limit == 1 ? "Table Limit" : "Tied");
}

Ref report_sender(PyObject* module) noexcept {
  Ref setting = capi::call_attr(capi::lookup_name(module, "os"), "getenv", text(REPORT_SENDER_VARIABLE));
  const int set = capi::truth(setting);
  if (set < 0) {
    return {};
  }
  return set == 1 ? std::move(setting) : text(DEFAULT_REPORT_SENDER);
}

// Whether the window steps run: only while liveStats is truthy, asked each time as an `if` would.
enum class Window { shown, hidden, failed };

Window window(const Session& s) noexcept {
  int wanted = 0;
  if (!trace.set(wanted, PyObject_IsTrue(s.args.live_stats))) {
    return Window::failed;
  }
  if (wanted == 0) {
    return Window::hidden;
  }
  if (!trace.ok(require_bound(s.live_graph, "live_graph"))) {
    return Window::failed;
  }
  return Window::shown;
}

// The last point of both series, drawn with no next stake.
bool last_point(Session& s) noexcept {
  if (!trace.ok(capi::append(s.spins, capi::subtract(s.spin, integer(1))))) {
    return false;
  }
  if (!trace.ok(capi::append(s.balances, s.balance))) {
    return false;
  }
  const Window shown = window(s);
  if (shown != Window::shown) {
    return shown == Window::hidden;
  }
  if (!trace.ok(host::update_graph(s.live_graph, text(TAG), s.spins, s.balances, integer(0)))) {
    return false;
  }
  return trace.ok(capi::call_attr(s.live_graph, "keep_alive"));
}

}  // namespace

bool close(Session& s) noexcept {
  PyObject* m = s.module;
  if (!last_point(s)) {
    return false;
  }
  s.result = outcome(s);
  if (!s.result) {
    return false;
  }
  Ref end;
  Ref total_time;
  Ref current_date;
  Ref formatted_date;
  if (!trace.set(end, capi::call_attr(capi::lookup_name(m, "time"), "time"))) {
    return false;
  }
  if (!trace.set(total_time, host::format_time(m, to_int(capi::subtract(end, s.start))))) {
    return false;
  }
  Ref now = capi::call_attr(capi::lookup_name(m, "datetime"), "now");
  if (!trace.set(current_date, capi::call_attr(now, "date"))) {
    return false;
  }
  if (!trace.set(formatted_date, capi::call_attr(current_date, "strftime", text(DATE_FORMAT)))) {
    return false;
  }
  if (!trace.ok(host::save_balance(m, s.spins))) {
    return false;
  }
  if (!trace.ok(host::save_balance(m, s.balances))) {
    return false;
  }
  Ref tag = text(TAG);
  Ref record;
  if (!trace.set(record,
                 tag ? Ref::steal(Py_BuildValue("[OOOOOOOOO]", formatted_date.get(), s.args.casino, tag.get(),
                                                s.args.base_unit, s.args.initial_balance, s.args.goal,
                                                s.balance.get(), s.result.get(), total_time.get()))
                     : Ref{})) {
    return false;
  }
  if (!trace.ok(host::save_data(m, record))) {
    return false;
  }
  Ref report;
  if (!trace.set(report, Ref::steal(Py_BuildValue("(OOOOOOOOOOO)", s.args.casino, s.args.table,
                                                  s.args.to_addr, s.result.get(), s.args.currency,
                                                  s.args.base_unit, s.args.initial_balance, s.balance.get(),
                                                  s.args.goal, total_time.get(), tag.get())))) {
    return false;
  }
  if (!trace.ok(host::send_email(m, report.get(), report_sender(m)))) {
    return false;
  }
  const Window shown = window(s);
  if (shown != Window::shown) {
    return shown == Window::hidden;
  }
  return trace.ok(capi::call_attr(s.live_graph, "run"));
}

}  // namespace vandrel::session
