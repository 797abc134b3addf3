"""Plain-Python reference of the simulator, the estimate and the base unit search.

Written to be obviously right rather than fast: the extension must agree with it bit for bit,
on the answers and on the state the shared generator is left in.
"""

import random

REPETITIONS = 10000


def simulate(base_unit, initial_balance, goal, max_loss, rng=random):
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
        if base_unit == 0:
            # A zero stake can never move the balance: the session would never end.
            return "no"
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
    result = 0
    for _ in range(REPETITIONS):
        result += simulator(base_unit, initial_balance, goal, max_loss) == "yes"
    return round(result * 100 / REPETITIONS, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, estimator=estimate):
    percentages = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(estimator(base_unit, initial_balance, goal, max_loss))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    return base_units[percentages.index(max_percentage)], max_percentage
