"""Times the extension against the plain-Python reference, side by side in one process.

For every case of every bench_<name>.py: both sides run on the same arguments from the same seed,
interleaved, REPEATS times (or the bench's own REPEATS); the table shows the medians (or the best times,
for a bench whose BEST_OF is true), their ratio against
the bench's target (its target(case), else TARGET_RATIO), whether the answers and the generator states
afterwards are identical, and the kernel's own time per simulated round (best of 15 runs of 10000
sessions in the kernel's C++ tool, which links the kernel alone, on the variant the module picks here)
beside the time per accepted draw of that variant's draw limit over as many draws (best of 15,
interleaved), and the kernel's time against the portable (baseline) kernel's draw limit, the bar for every
variant. bench_variants.py holds every variant to its own limit.
"""

import contextlib
import io
import platform
import statistics
import sys
import time
import tomllib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
# The benchmarks measure against the tests' own reference and kernel tool, with the shared helpers of tools/.
sys.path[:0] = [str(ROOT / "tools"), str(ROOT / "tests" / "reference"), str(ROOT / "tests")]

import host_modules  # noqa: E402
from fakes import RECORDING  # noqa: E402

# Vandrel imports the host's modules when it loads; the benchmarks call none, the recording fakes do.
host_modules.install(RECORDING)

import bench_correct_path  # noqa: E402
import bench_exact  # noqa: E402
import bench_general_chain  # noqa: E402
import bench_percentage  # noqa: E402
import bench_search  # noqa: E402
import bench_single_call  # noqa: E402
import bench_slices  # noqa: E402
import bench_variants  # noqa: E402
import kernel_tool  # noqa: E402

BENCHES = [bench_percentage, bench_search, bench_correct_path, bench_single_call, bench_slices, bench_exact,
           bench_general_chain, bench_variants]
REPEATS = 5
TARGET_RATIO = 100
TARGET_NS_PER_ROUND = 10
TARGET_LIMIT_RATIO = 1.3
# Marks the line of a row that misses its target, so that a failing run says which.
MISSED = "   <-- TARGET NOT MET"


def timed(run, case):
    with contextlib.redirect_stdout(io.StringIO()):
        begin = time.perf_counter()
        outcome = run(case)
        return time.perf_counter() - begin, outcome


def kernel_ns_per_round(tool, amounts):
    if amounts is None:
        return "", None
    line = tool.bench(*amounts)
    return line, float(line.split(",")[1].split()[0])


def draw_limit(line):
    """The ns per accepted draw of the draw limit in a bench line of the kernel tool."""
    return float(line.split("draw limit ")[1].split()[0])


def main():
    build_type = tomllib.loads((ROOT / "pyproject.toml").read_text())["tool"]["scikit-build"]["cmake"]["build-type"]
    print(f"Python {platform.python_version()} ({sys.executable}); extension build type {build_type}")
    print(f"medians of {REPEATS} interleaved runs each unless named; targets: ratio >= {TARGET_RATIO} "
          f"unless named, kernel <= {TARGET_NS_PER_ROUND} ns per round\n")
    command = kernel_tool.build()
    tool = kernel_tool.KernelTool(command, ROOT / "build")
    # The portable kernel's draw limit is the bar for every variant: a wider unit draws faster, but the
    # work at a session's end stays scalar (bench_variants.py holds each variant to its own limit where
    # sessions are long).
    portable = kernel_tool.KernelTool(command, ROOT / "build", "baseline")
    met = True
    # `run.py correct_path` runs bench_correct_path.py alone; no names run them all.
    chosen = [b for b in BENCHES if not sys.argv[1:] or b.__name__.removeprefix("bench_") in sys.argv[1:]]
    for bench in chosen:
        # A bench with rows of its own kind prints them and says whether they met their targets.
        if hasattr(bench, "report"):
            met &= bench.report()
            continue
        repeats = getattr(bench, "REPEATS", REPEATS)
        best_of = getattr(bench, "BEST_OF", False)
        pick, statistic = (min, "best") if best_of else (statistics.median, "median")
        for case in bench.CASES:
            target = bench.target(case) if hasattr(bench, "target") else TARGET_RATIO
            # Named before it runs: the slow cases take seconds each.
            print(bench.label(case), flush=True)
            timed(bench.run_extension, case)  # warm-up
            ours, theirs = [], []
            for _ in range(repeats):
                t, our_outcome = timed(bench.run_extension, case)
                ours.append(t)
                t, their_outcome = timed(bench.run_reference, case)
                theirs.append(t)
            ratio = pick(theirs) / pick(ours)
            same_answer = our_outcome[0] == their_outcome[0]
            same_state = our_outcome[1] == their_outcome[1]
            kernel_line, ns = kernel_ns_per_round(tool, bench.kernel_amounts(case))
            row_met = ratio >= target and same_answer and same_state
            kernel_met = ns is None or ns <= TARGET_NS_PER_ROUND
            met &= row_met and kernel_met
            print(f"  answer {our_outcome[0]!r} (reference {their_outcome[0]!r}): "
                  f"{'identical' if same_answer else 'DIFFERENT'}; generator state "
                  f"{'identical' if same_state else 'DIFFERENT'}")
            print(f"  extension {pick(ours) * 1e3:9.2f} ms   reference "
                  f"{pick(theirs) * 1e3:9.2f} ms   ratio {ratio:7.2f}x (target {target}x, "
                  f"{statistic} of {repeats}){'' if row_met else MISSED}", flush=True)
            if kernel_line:
                print(f"  kernel: {kernel_line}{'' if kernel_met else MISSED}")
                limit = draw_limit(portable.bench(*bench.kernel_amounts(case)))
                limit_ratio = ns / limit
                limit_met = limit_ratio <= TARGET_LIMIT_RATIO
                met &= limit_met
                print(f"  kernel against the portable draw limit of {limit:.2f} ns: {limit_ratio:.2f}x (target <= "
                      f"{TARGET_LIMIT_RATIO}x){'' if limit_met else MISSED}")
    print("\nall targets met" if met else "\nTARGETS NOT MET")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
