"""Plain-Python reference of the live session `Vandrel_Strategy`, for the differential test.

Written to be read against the session's rules line by line, not to be clever: every host operation,
window call, pause and clock reading happens here in the order, with the arguments and on the Python
objects that the extension must use. Whatever the extension reaches through its module namespace is a
parameter here (`Rotamat`, `Live_Graph`, `time`, `datetime`, `os` and the two form data functions), so
both can be given the same recording fakes; only `open` comes from the built-ins. The report's sender is a
setting read from the environment through that same `os` when the report is sent.
"""

import builtins

from vandrel_reference import check

TAG = "Vandrel"
DEFAULT_SENDER = "support@vandrel.invalid"
SENDER_SETTING = "VANDREL_REPORT_SENDER"
OPEN_STREET_MESSAGE = "the double street to leave open must be 1 to 6"
DOUBLE_STREETS = (1, 2, 3, 4, 5, 6)


def live_session(
    casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats,
    *, Rotamat, Live_Graph, time, datetime, os, read_data_from_file, process_data,
):
    # A zero or negative stake could never end the session or would bet nonsense, and past 2**47 hundredths
    # cents are not kept: refused before anything.
    check(base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=max_loss)

    # set-up
    if number == 0:
        user_data_path = os.path.join(os.getenv("APPDATA"), "Pallomar")
        os.makedirs(user_data_path, exist_ok=True)
        file_path = os.path.join(user_data_path, "form_data.txt")
        data = read_data_from_file(file_path)
        with builtins.open(file_path, "w"):
            pass
        while data == None:  # noqa: E711 - the session's own test is ==
            data = read_data_from_file(file_path)
        double_street = process_data(data)[0]
        number = int(double_street)

    # Any other street would click six double streets while debiting five.
    if not any(number == d for d in DOUBLE_STREETS):
        raise ValueError(f"{OPEN_STREET_MESSAGE}, got {number!r}")

    start = time.time()
    balance = initial_balance
    spins = []
    balances = []
    spin = 1
    counter = 1
    win_on_first = 0
    just_start = True
    double_streets = [d for d in DOUBLE_STREETS if d != number]
    excluded_numbers = [6 * number - 5, 6 * number - 4, 6 * number - 3, 6 * number - 2, 6 * number - 1, 6 * number]
    winning_numbers = [k for k in range(1, 37) if k not in excluded_numbers]
    bet_amount = None
    result = None
    live_graph = None
    # Set by a placed bet, cleared by the judged spin: only a spin with a bet on it is judged.
    pending = False

    mute_called = False
    message_told = False
    while Rotamat.is_light(casino, table):
        if not mute_called:
            Rotamat.mute(casino, table)
            mute_called = True
        if not message_told:
            Rotamat.speak_message()
            time.sleep(7)
            Rotamat.speak_message()
            message_told = True

    if liveStats:
        live_graph = Live_Graph.LiveGraph("Live Stats", TAG, "assets/Rotamat_logo.ico", initial_balance)
        live_graph.update_graph(TAG, [0], [initial_balance], 0)
        live_graph.keep_alive()

    def place(total, per_street):
        plan = Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version)
        if plan == "Old way":
            unit_counts_dict = Rotamat.find_best_combination(casino, table, currency, per_street, version)
            for base_unit_1, count in unit_counts_dict.items():
                Rotamat.click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance, version)
                for street in double_streets:
                    for _ in range(count):
                        Rotamat.click_on_six(casino, table, 2 * street - 1)
                        time.sleep(0.1)
        else:
            bets, doubles = Rotamat.optimize_bet_placement(casino, table, currency, 5, total, version)
            for j in range(len(bets)):
                if bets[j] != 0:
                    Rotamat.click_at_base_unit(casino, table, currency, bets[j], balance, initial_balance, version)
                    for street in double_streets:
                        Rotamat.click_on_six(casino, table, 2 * street - 1)
                        time.sleep(0.1)
                if doubles[j] != 0:
                    for _ in range(doubles[j]):
                        Rotamat.click_at_double(casino, table, initial_balance, version)
                        time.sleep(0.2)

    # betting loop
    while True:
        if (
            balance < initial_balance + goal
            and balance >= initial_balance - max_loss + (stake := round(5**counter * base_unit, 2))
            # Below a loss floor under zero the floor alone would stake money the player does not have.
            and balance >= stake
            and 5 ** (counter - 1) * base_unit <= Rotamat.max_bets(casino, table)[4]
        ):
            if Rotamat.can_I_bet(casino, table, number):
                spins.append(spin - 1)
                balances.append(balance)
                if not just_start and liveStats:
                    live_graph.update_graph(TAG, spins, balances, round(5**counter * base_unit, 2))
                    live_graph.keep_alive()
                if counter == 1 and win_on_first == 1:
                    Rotamat.click_at_repeat(casino, table, initial_balance, version)
                elif counter == 1:
                    place(round(base_unit * 5, 2), round(base_unit, 2))
                else:
                    place(round(5 * bet_amount, 2), round(bet_amount, 2))
                bet_amount = round(5**counter * base_unit, 2)
                balance -= bet_amount
                balance = round(balance, 2)
                pending = True
        elif not pending:
            # A stop rule ends the session only once the last placed bet's spin is judged; until then the
            # passes only settle.
            break
        just_start = False
        if Rotamat.bet_time_closed(casino, table):
            if Rotamat.can_I_bet(casino, table) and pending:
                pending = False
                spin = spin + 1
                result = Rotamat.result_check(casino, table, 1)
                if result in winning_numbers:
                    if counter == 1:
                        win_on_first = 1
                    counter = 1
                    balance += 6 * (bet_amount / 5)
                    balance = round(balance, 2)
                else:
                    counter = counter + 1
                    win_on_first = 0
        time.sleep(1)

    # close
    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        live_graph.update_graph(TAG, spins, balances, 0)
        live_graph.keep_alive()
    if balance >= initial_balance + goal:
        result = "Won"
    elif (
        balance < initial_balance - max_loss + (stake := round(5**counter * base_unit, 2)) or balance < stake
    ) and balance != initial_balance:
        result = "Lost"
    elif 5 ** (counter - 1) * base_unit > Rotamat.max_bets(casino, table)[4]:
        result = "Table Limit"
    else:
        result = "Tied"
    end = time.time()
    total_time = Rotamat.format_time(int(end - start))
    current_date = datetime.now().date()
    formatted_date = current_date.strftime("%d/%m/%Y")
    Rotamat.save_balance(spins)
    Rotamat.save_balance(balances)
    Rotamat.save_data([formatted_date, casino, TAG, base_unit, initial_balance, goal, balance, result, total_time])
    Rotamat.send_email(
        casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time, TAG,
        from_addr=os.getenv(SENDER_SETTING) or DEFAULT_SENDER,
    )
    if liveStats:
        live_graph.run()
    return None
