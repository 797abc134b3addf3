"""Simulated statistics window: one status line per update, and the balance chart as a PNG at the end.

The window's constructor gets only a title, a tag, an icon and the starting balance; where the chart
goes, which goal and loss floor it draws, the table and currency it names, and what the host adds to
each status line come from `configure()`, which the host calls first.
"""

import os
import sys

_settings = {
    "chart_path": "live_stats.png", "goal": None, "max_loss": None, "casino": None, "table": None, "currency": None,
    "out": print, "live_note": None,
}


def configure(*, chart_path, goal=None, max_loss=None, casino=None, table=None, currency=None, out=print, live_note=None):
    """`live_note(spins, balances, next_stake)`, when given, returns text for the end of each status line, or None."""
    _settings.update(
        chart_path=os.fspath(chart_path), goal=goal, max_loss=max_loss, casino=casino, table=table, currency=currency, out=out,
        live_note=live_note,
    )


def chart_title(tag, casino=None, table=None):
    """The chart's title: the strategy and, when known, the casino and table it played on."""
    return tag if casino is None or table is None else f"{tag} at {casino}, {table}"


class LiveGraph:
    def __init__(self, title, tag, icon, initial_balance):
        self.title = title
        self.tag = tag
        self.icon = icon
        self.initial_balance = initial_balance
        self.goal = _settings["goal"]
        self.max_loss = _settings["max_loss"]
        self.casino = _settings["casino"]
        self.table = _settings["table"]
        self.currency = _settings["currency"]
        self.chart_path = _settings["chart_path"]
        self._out = _settings["out"]
        self._live_note = _settings["live_note"]
        self.xs = []
        self.ys = []
        self.closed = False

    def update_graph(self, tag, xs, ys, next_stake):
        self._check_open()
        if tag != self.tag:
            raise ValueError(f"this window shows {self.tag!r}, not {tag!r}")
        if len(xs) != len(ys) or not xs:
            raise ValueError(f"a graph needs as many x as y values, at least one ({len(xs)} and {len(ys)} given)")
        self.xs, self.ys = xs, ys
        line = f"[{self.title}] spin {xs[-1]:>4}   balance {ys[-1]:>10.2f}   next stake {next_stake}"
        note = None if self._live_note is None else self._live_note(xs, ys, next_stake)
        self._out(line if note is None else f"{line}   {note}")

    def keep_alive(self):
        self._check_open()
        # A terminal stays responsive when what was printed actually reaches it.
        sys.stdout.flush()

    def run(self):
        self._check_open()
        write_chart(
            self.chart_path,
            self.xs,
            self.ys,
            title=chart_title(self.tag, self.casino, self.table),
            initial_balance=self.initial_balance,
            goal=self.goal,
            max_loss=self.max_loss,
            currency=self.currency,
        )
        self.closed = True
        self._out(f"[{self.title}] chart saved to {self.chart_path}")

    def _check_open(self):
        if self.closed:
            raise RuntimeError("the statistics window has been closed")


def balance_figure(xs, ys, *, title, initial_balance, goal=None, max_loss=None, currency=None, note=None, final_balances=None):
    """The balance over the spins, with the starting balance, the goal, the loss floor and a note (why the
    session stopped). With `final_balances`, a second panel below it: the distribution of a session's final
    balance as bars, one per (low, high, chance) bin, or the text given instead where it is not known."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.ticker import MaxNLocator

    panels = 1 if final_balances is None else 2
    figure = Figure(figsize=(8, 4.5 * panels), dpi=100)
    FigureCanvasAgg(figure)
    axes = figure.add_subplot(panels, 1, 1)
    axes.plot(xs, ys, color="tab:blue", marker=".", linewidth=1.2, label="balance")
    axes.axhline(initial_balance, color="grey", linestyle="--", label=f"start {initial_balance}")
    if goal is not None:
        axes.axhline(initial_balance + goal, color="tab:green", linestyle=":", label=f"goal {initial_balance + goal}")
    if max_loss is not None:
        axes.axhline(initial_balance - max_loss, color="tab:red", linestyle=":", label=f"loss floor {initial_balance - max_loss}")
    axes.set_title(title)
    if note is not None:
        axes.text(0.01, 0.01, note, transform=axes.transAxes, fontsize=8, verticalalignment="bottom")
    axes.set_xlabel("spins judged")
    # Spins come whole: a short session would otherwise get ticks at 0.25 and 0.5.
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_ylabel("balance" if currency is None else f"balance ({currency})")
    axes.legend(loc="best")
    axes.grid(alpha=0.3)
    if final_balances is not None:
        distribution = figure.add_subplot(2, 1, 2)
        distribution_panel(distribution, final_balances, initial_balance=initial_balance, goal=goal, max_loss=max_loss, currency=currency)
    figure.tight_layout()
    return figure


def distribution_panel(axes, final_balances, *, initial_balance, goal=None, max_loss=None, currency=None):
    """The final balance's distribution as bars, with the goal and the loss floor marked; a text saying why
    where `final_balances` is that text instead of the bins."""
    axes.set_title("Final balance of a session: exact distribution")
    if isinstance(final_balances, str):
        axes.text(0.5, 0.5, final_balances, transform=axes.transAxes, ha="center", va="center", wrap=True)
        axes.set_axis_off()
        return
    lows = [low for low, _, _ in final_balances]
    chances = [chance for _, _, chance in final_balances]
    widths = [high - low for low, high, _ in final_balances]
    axes.bar(lows, chances, width=widths, align="edge", color="tab:blue", alpha=0.7, label="chance")
    if goal is not None:
        axes.axvline(initial_balance + goal, color="tab:green", linestyle=":", label=f"goal {initial_balance + goal}")
    if max_loss is not None:
        axes.axvline(initial_balance - max_loss, color="tab:red", linestyle=":", label=f"loss floor {initial_balance - max_loss}")
    axes.set_xlabel("final balance" if currency is None else f"final balance ({currency})")
    axes.set_ylabel("chance")
    axes.legend(loc="best")
    axes.grid(alpha=0.3)


def write_chart(path, xs, ys, *, title, initial_balance, goal=None, max_loss=None, currency=None, note=None, final_balances=None):
    """Saves the chart of `balance_figure` as a PNG at `path`."""
    figure = balance_figure(
        xs, ys, title=title, initial_balance=initial_balance, goal=goal, max_loss=max_loss, currency=currency, note=note,
        final_balances=final_balances,
    )
    folder = os.path.dirname(os.path.abspath(path))
    os.makedirs(folder, exist_ok=True)
    # Written beside the chart and renamed, so a reader never sees half a PNG; opened with open()
    # rather than mkstemp so the file gets the usual permissions.
    temporary = os.path.join(folder, f".{os.path.basename(path)}.{os.getpid()}.tmp")
    try:
        with open(temporary, "wb") as file:
            figure.savefig(file, format="png")
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise
    return path
