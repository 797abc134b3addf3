"""The kernel's variants side by side: each one's time per round beside the draw limit of the same variant,
and the wider ones' speed-up over the baseline, all in the kernel's C++ tool, in one run.

Every row names the variant that ran (the tool prints it); a variant this build or processor cannot run
is skipped with the reason. Targets: per round within LIMIT_RATIO of the variant's own draw limit on the
long settings (LONG_ROUNDS or more rounds per 10000 sessions), and the speed-ups of SPEEDUP on the
settings of SPEEDUP_SETTINGS.
"""

import kernel_tool

SETTINGS = [(1, 100, 50, 50), (1, 1000, 100, 500), (0.5, 200, 20, 100), (5, 1000, 200, 700), (1, 100, 20, 50),
            (0.01, 1000, 100, 500)]
LONG_ROUNDS = 1_000_000
LIMIT_RATIO = 1.2
SPEEDUP = {"avx2": 1.3, "avx512": 1.35}
SPEEDUP_SETTINGS = [(1, 1000, 100, 500), (0.01, 1000, 100, 500)]
MISSED = "   <-- TARGET NOT MET"


def parse(line):
    """(variant, rounds, ns per round, ns per draw of the limit, ratio) from the tool's bench line."""
    variant, rest = line.split(": ", 1)
    fields = [f.split() for f in rest.split(", ")]
    return variant, int(fields[0][0]), float(fields[1][0]), float(fields[2][2]), float(fields[3][1])


def report():
    command = kernel_tool.build()
    why_not = kernel_tool.variants(command)
    print("Kernel variants (kernel tool, best of 15 runs of 10000 sessions, interleaved with the variant's draw "
          "limit)")
    met = True
    ns = {}
    for variant in kernel_tool.VARIANTS:
        if why_not[variant] is not None:
            print(f"  {variant:8} skipped: {why_not[variant]}")
            continue
        tool = kernel_tool.KernelTool(command, ".", variant)
        for setting in SETTINGS:
            ran, rounds, per_round, limit, ratio = parse(tool.bench(*setting))
            assert ran == variant, f"asked for {variant}, the tool ran {ran}"
            ns[variant, setting] = per_round
            long = rounds >= LONG_ROUNDS
            row_met = not long or ratio <= LIMIT_RATIO
            met &= row_met
            target = f"target <= {LIMIT_RATIO}x" if long else "short setting, no target"
            print(f"  {ran:8} {setting!s:24} {rounds:>10} rounds  {per_round:5.2f} ns/round  limit "
                  f"{limit:5.2f} ns/draw  round/limit {ratio:4.2f}x ({target}){'' if row_met else MISSED}",
                  flush=True)
    for variant, wanted in SPEEDUP.items():
        for setting in SPEEDUP_SETTINGS:
            if (variant, setting) not in ns:
                print(f"  {variant} against baseline on {setting}: skipped, {why_not[variant]}")
                continue
            speedup = ns["baseline", setting] / ns[variant, setting]
            row_met = speedup >= wanted
            met &= row_met
            print(f"  {variant} against baseline on {setting}: {speedup:.2f}x faster (target >= {wanted}x)"
                  f"{'' if row_met else MISSED}")
    return met
