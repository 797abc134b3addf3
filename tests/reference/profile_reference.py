"""Plain-Python reference of a session's exact profile and of its final balance's distribution: the simulator's
loop as a chain of (balance, counter) states, solved in fractions by Gauss-Jordan elimination. For small settings
only."""

from fractions import Fraction

WIN = Fraction(30, 37)
LOSS = Fraction(7, 37)
# The values solved for, each an expectation over the rest of a session from a state.
FIELDS = ("won", "loss_floor", "beyond_balance", "rounds", "staked", "final", "final_not_won")

# Small settings, each a few dozen states at most, with what each shows.
SMALL_SETTINGS = [
    (2, 100, 20, 100),  # the demo's
    (1, 100, 50, 50),
    (2, 50, 20, 100),  # the floor below zero: stakes beyond the balance end sessions too
    (0.3, 20, 1.1, 7),  # payouts rounded to the cent
    (0.5, 30, 5, 40),
    (1, 10, 3, 10),
    (0.033, 10, 1, 5),  # stakes not whole cents five times each other
    (1, 100, 1, 5),  # fewer hundredths between the lowest and the highest end than 40
    (0.1, 1.1, 0.1, 3.0),  # float sums: the goal's balance is 1.2000000000000002
    (1, 100, 0, 50),  # won before the first round
    (5, 10, 20, 100),  # no stake can be paid: ended at the start
]


def _ending(balance, counter, initial_balance, goal, max_loss, base_unit):
    """How the loop ends at this state, or None when it plays a round: the loop's tests in order."""
    if not balance < initial_balance + goal:
        return "won"
    if not balance >= (initial_balance - max_loss) + round(5**counter * base_unit, 2):
        return "loss_floor"
    if not balance >= round(5**counter * base_unit, 2):
        return "beyond_balance"
    return None


def _rows(base_unit, initial_balance, goal, max_loss):
    """state -> (its own values, {next state: chance})"""
    start = (round(initial_balance, 2), 1)
    rows = {}
    todo = [start]
    while todo:
        state = todo.pop()
        if state in rows:
            continue
        balance, counter = state
        own = dict.fromkeys(FIELDS, Fraction(0))
        end = _ending(balance, counter, initial_balance, goal, max_loss, base_unit)
        if end is not None:
            own[end] = Fraction(1)
            own["final"] = Fraction(balance)
            own["final_not_won"] = Fraction(0) if end == "won" else Fraction(balance)
            # One value per final balance, in the hundredths the table counts, and whether it is the goal's.
            own[("ends_at", round(balance * 100), end == "won")] = Fraction(1)
            rows[state] = (own, {})
            continue
        bet_amount = round(5**counter * base_unit, 2)
        lost = round(balance - bet_amount, 2)
        won = (round(lost + 6 * (bet_amount / 5), 2), 1)
        own["rounds"] = Fraction(1)
        own["staked"] = Fraction(bet_amount)
        links = {won: WIN}
        links[(lost, counter + 1)] = links.get((lost, counter + 1), 0) + LOSS
        rows[state] = (own, links)
        todo += list(links)
    return start, rows


def _solve(rows):
    """x[s] = own[s] + the sum of chance * x[t] over the links of s, for every state s."""
    for s in list(rows):
        own, links = rows[s]
        # A Fraction even without a self-link: 1 / 1 would be a float, and every sum after it.
        scale = Fraction(1) / (1 - links.pop(s, 0))
        own = {k: v * scale for k, v in own.items()}
        links = {t: c * scale for t, c in links.items()}
        rows[s] = (own, links)
        for other, (o_own, o_links) in rows.items():
            if other != s and s in o_links:
                c = o_links.pop(s)
                for k, v in own.items():
                    o_own[k] = o_own.get(k, 0) + c * v
                for t, ct in links.items():
                    o_links[t] = o_links.get(t, 0) + c * ct
    assert all(not links for _, links in rows.values())
    return {s: own for s, (own, _) in rows.items()}


def _solved(base_unit, initial_balance, goal, max_loss):
    """Every reachable state's values, and the start's."""
    initial_balance, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    start, rows = _rows(base_unit, initial_balance, goal, max_loss)
    return start, _solve(rows)


def chance_from(base_unit, initial_balance, goal, max_loss):
    """The chance of the goal from every reachable state: {(balance, counter): Fraction}."""
    _, x = _solved(base_unit, initial_balance, goal, max_loss)
    return {state: values["won"] for state, values in x.items()}


def final_balances(base_unit, initial_balance, goal, max_loss):
    """The chance of each final balance: {(balance in hundredths, whether it reached the goal): Fraction}."""
    start, x = _solved(base_unit, initial_balance, goal, max_loss)
    return {key[1:]: chance for key, chance in x[start].items() if isinstance(key, tuple) and chance}


def profile(base_unit, initial_balance, goal, max_loss):
    start, x = _solved(base_unit, initial_balance, goal, max_loss)
    x = x[start]
    initial_balance = round(initial_balance, 2)
    not_won = x["loss_floor"] + x["beyond_balance"]
    return {
        "chance": x["won"],
        "chance_loss_floor": x["loss_floor"],
        "chance_beyond_balance": x["beyond_balance"],
        "expected_rounds": x["rounds"],
        "expected_staked": x["staked"],
        "expected_result": x["final"] - Fraction(initial_balance),
        "expected_loss_when_not_won": (
            (not_won * Fraction(initial_balance) - x["final_not_won"]) / not_won if not_won else Fraction(0)
        ),
    }
