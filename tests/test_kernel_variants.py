"""The kernel's variants for the processor's vector units: the choice at import, and the same answers from each.

The tool-driven kernel tests run on every variant through their `tool` fixture; here the module's own
choice is checked, and the fast path's tests run again on each variant the module does not pick by itself.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import TESTS, run_python

import kernel_tool

VARIANTS = kernel_tool.VARIANTS


@pytest.fixture(scope="module")
def tool_command():
    return kernel_tool.build()


@pytest.fixture(scope="module")
def why_not(tool_command):
    """{variant: None when it runs here, else why not}; the tool carries the same variants as the module."""
    return kernel_tool.variants(tool_command)


def widest(why_not):
    return [v for v in VARIANTS if why_not[v] is None][-1]


def import_with(variant):
    return run_python("import Vandrel", env={kernel_tool.VARIABLE: variant})


@pytest.mark.parametrize(
    ("value", "message"),
    [
        ("bogus", "VANDREL_KERNEL='bogus' names no kernel variant: use baseline, avx2 or avx512"),
        # names are exact
        ("AVX2", "VANDREL_KERNEL='AVX2' names no kernel variant: use baseline, avx2 or avx512"),
        ("avx2 ", "VANDREL_KERNEL='avx2 ' names no kernel variant: use baseline, avx2 or avx512"),
    ],
)
def test_an_unknown_variant_is_refused_at_import(value, message):
    done = import_with(value)
    assert done.returncode == 1
    assert done.stderr.strip().splitlines()[-1] == f"ImportError: {message}"


def test_a_variant_this_processor_lacks_is_refused_at_import(why_not):
    missing = [v for v in VARIANTS if why_not[v] is not None]
    if not missing:
        pytest.skip("this processor runs every variant")
    runs = ", ".join(v for v in VARIANTS if why_not[v] is None)
    for variant in missing:
        done = import_with(variant)
        who = "this processor" if why_not[variant] == "not supported here" else "this build of Vandrel"
        assert done.returncode == 1
        assert done.stderr.strip().splitlines()[-1] == (
            f"ImportError: VANDREL_KERNEL={variant}: {who} cannot run the {variant} kernel (it runs: {runs})"
        )


# A long estimate and single sessions past the draw route: the kernel's loop, refill and twist at work.
SAME_EVERYWHERE = """
import hashlib, random, Vandrel
random.seed(2027)
answers = [Vandrel.Vandrel_Percentage(1, 1000, 100, 500), Vandrel.Vandrel_Percentage(0.01, 1000, 100, 500)]
answers += [Vandrel.Vandrel_Simulator(0.01, 1000, 100, 500) for _ in range(3)]
print(answers, hashlib.sha256(repr(random.getstate()).encode()).hexdigest())
"""


def test_every_variant_gives_the_same_answers_and_state(why_not):
    outputs = {}
    for variant in [v for v in VARIANTS if why_not[v] is None] + [""]:
        done = run_python(SAME_EVERYWHERE, env={kernel_tool.VARIABLE: variant})
        assert done.returncode == 0, done.stderr
        outputs[variant or "unforced"] = done.stdout
    assert len(set(outputs.values())) == 1, outputs


@pytest.mark.parametrize("variant", VARIANTS)
def test_fast_path_tests_pass_on_the_variant(why_not, variant):
    if why_not[variant] is not None:
        pytest.skip(f"the {variant} kernel: {why_not[variant]}")
    if variant == widest(why_not):
        pytest.skip(f"the {variant} kernel is the module's own choice here: this run tests it")
    done = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(TESTS / "test_vandrel_fastpath.py")],
        env={**os.environ, kernel_tool.VARIABLE: variant},
        capture_output=True,
        text=True,
    )
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]


@pytest.mark.parametrize("variant", VARIANTS)
def test_a_variants_code_links_only_under_its_own_name(tool_command, variant):
    """A function compiled for a wider unit must never stand in for another at link time: a variant's
    object offers the linker no function at all, only its table in its own namespace (the inline functions
    of the shared headers are all inlined, else they would show here as weak functions)."""
    nm = shutil.which("nm")
    objects = sorted(Path(tool_command[-1]).parent.glob(f"**/vandrel_kernel_{variant}.dir/**/*.o"))
    if nm is None or not objects:
        pytest.skip("no nm, or no object files of this build (another build's tool)")
    listed = subprocess.run([nm, "-C", "-g", "--defined-only", *map(str, objects)], capture_output=True, text=True)
    assert listed.returncode == 0, listed.stderr
    symbols = [line.split(" ", 2)[1:] for line in listed.stdout.splitlines() if line.count(" ") >= 2]
    # T: code, W: weak code (an inline function not inlined), i: an indirect function
    assert [name for kind, name in symbols if kind in "TWi"] == []
    assert [kind for kind, name in symbols if name == f"vandrel::kernel::{variant}::OPS"] in (["D"], ["R"])
