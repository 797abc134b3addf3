"""Plain-Python reference of the simulator, the estimate and the base unit search.

Written to be obviously right rather than fast: the extension must agree with it bit for bit,
on the answers and on the state the shared generator is left in.
"""

import random

REPETITIONS = 10000

# The live session's bound: 2**47 hundredths, past which floats no longer keep cents exactly.
BOUND = 1407374883553.28


def refusal(name, amount):
    """Why the live session refuses this amount (None: it plays it)."""
    if name == "base_unit" and not amount > 0:
        return "base_unit must be positive"
    try:
        if not amount == amount or amount == float("inf") or amount == float("-inf"):
            return f"{name} must be a finite number, got {amount!r}"
        if not (amount < BOUND and amount > -BOUND):
            return (f"{name} must be below 1407374883553.28 in magnitude (2**47 hundredths, past which cents"
                    f" are not kept exactly), got {amount!r}")
    except TypeError:
        # no number the rule can judge: the session's own arithmetic reports it
        pass
    return None


def check(**amounts):
    for name, amount in amounts.items():
        message = refusal(name, amount)
        if message is not None:
            raise ValueError(message)


def simulate(base_unit, initial_balance, goal, max_loss, rng=random):
    check(base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss)
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    counter = 1
    winning_numbers = range(7, 37)
    while (
        balance < initial_balance + goal
        and balance >= (initial_balance - max_loss) + round(5**counter * base_unit, 2)
        and balance >= round(5**counter * base_unit, 2)
    ):
        bet_amount = round(5**counter * base_unit, 2)
        balance = round(balance - bet_amount, 2)
        result = rng.randint(0, 36)
        if result in winning_numbers:
            counter = 1
            balance = round(balance + 6 * (bet_amount / 5), 2)
        else:
            counter = counter + 1
    return "yes" if balance >= initial_balance + goal else "no"


def estimate(base_unit, initial_balance, goal, max_loss, simulator=simulate):
    check(base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss)
    result = 0
    for _ in range(REPETITIONS):
        result += simulator(base_unit, initial_balance, goal, max_loss) == "yes"
    return round(result * 100 / REPETITIONS, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, estimator=estimate):
    check(initial_balance=initial_balance, goal=goal, max_loss=max_loss)
    percentages = []
    for base_unit in base_units:
        if (
            base_unit <= goal
            and base_unit <= initial_balance
            and base_unit <= max_loss
            and refusal("base_unit", base_unit) is None
        ):
            percentages.append(estimator(base_unit, initial_balance, goal, max_loss))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    return base_units[percentages.index(max_percentage)], max_percentage
