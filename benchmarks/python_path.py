"""The whole path a Python user pays for, problem by problem: `get_relaxation` (argument
conversion and the build), the export of the moment matrix to Python lists, and the peak
resident memory of the build and of the exported objects; then `change_variables`, which
evaluates a polynomial of moments on the user's objects, per term.

Each problem runs in a process of its own, so that its peak resident memory is its own. Times
are process CPU times, the best of a few runs. Run with:

    pip install . && python benchmarks/python_path.py [--quick] [--export-limit N]

The export makes about nine Python containers per moment, so it is measured only for moment
matrices of at most `--export-limit` rows (default 2,000).
"""

import argparse
import gc
import json
import resource
import subprocess
import sys
import time

# The problems are those of the side-by-side benchmark, built the same way.
from side_by_side import all_pairs, i3322, quarvine_bell, quarvine_hermitian


def hermitian(n, level):
    """n Hermitian operators, no rules, the dense objective sum over i, j of X(i)X(j)."""
    return quarvine_hermitian(n, all_pairs, level)


def bell_i3322(level):
    """I3322 in Collins-Gisin projector form, with the commutation rules between the parties."""
    return quarvine_bell(3, i3322, level)


PROBLEMS = {
    "8 Hermitian, level 3": lambda: hermitian(8, 3),
    "10 Hermitian, level 3": lambda: hermitian(10, 3),
    "12 Hermitian, level 3": lambda: hermitian(12, 3),
    "16 Hermitian, level 3": lambda: hermitian(16, 3),
    "I3322, level 4": lambda: bell_i3322(4),
    "I3322, level 6": lambda: bell_i3322(6),
    "I3322, level 7": lambda: bell_i3322(7),
}
QUICK = ["8 Hermitian, level 3", "I3322, level 4"]


def resident_mb():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize() / 2**20


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def best_time(function, runs):
    best, result = float("inf"), None
    for _ in range(runs):
        result = None  # the previous result is freed before the next run
        start = time.process_time()
        result = function()
        best = min(best, time.process_time() - start)
    return best, result


def measure(name, export_limit):
    """The figures of one problem, measured in this process."""
    build = PROBLEMS[name]()
    before_build = resident_mb()
    build_time, relaxation = best_time(build, 3)
    matrix = relaxation.moment_matrices[0]
    figures = {
        "size": matrix.size,
        "build_s": build_time,
        "cells": matrix.size * (matrix.size + 1) // 2,
        "build_peak_mb": peak_mb(),
        "relaxation_mb": resident_mb() - before_build,
    }
    if matrix.size <= export_limit:
        # The collector is paused as a user would for such a burst of allocations; the
        # export itself pauses it too, but a collection triggered right afterwards
        # traverses every list it made.
        gc.disable()
        before_export = resident_mb()
        export_time, exported = best_time(matrix.as_row_col_data_format, 3)
        positions = sum(len(p[0]) + (len(a[0]) if a else 0) for p, a in exported.values())
        figures.update(
            moments=len(exported),
            positions=positions,
            export_s=export_time,
            export_mb=resident_mb() - before_export,
            peak_mb=peak_mb(),
        )
    return figures


def change_variables_figures(operators=8, degree=6):
    """Seconds per term of `change_variables` and of `as_dict` on the polynomial
    (x_0 + ... + x_{operators-1})^degree, every word of that length once, mapped onto floats."""
    import quarvine

    x = quarvine.generate_noncommutative_variables("x", operators, hermitian=True)
    polynomial = sum(x[1:], x[0]) ** degree
    mapping = {monomial: 0.5 for monomial in polynomial.as_dict()}
    evaluate, _ = best_time(lambda: polynomial.change_variables(mapping), 3)
    as_dict, _ = best_time(polynomial.as_dict, 3)
    return len(mapping), evaluate / len(mapping), as_dict / len(mapping)


def run_child(name, export_limit):
    child = subprocess.run(
        [sys.executable, __file__, "--child", name, "--export-limit", str(export_limit)],
        capture_output=True,
        text=True,
    )
    if child.returncode != 0:
        return {"error": child.stderr.strip().splitlines()[-1] if child.stderr.strip() else f"exit {child.returncode}"}
    return json.loads(child.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="two small problems")
    parser.add_argument("--export-limit", type=int, default=2000)
    parser.add_argument("--child", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.child:
        print(json.dumps(measure(arguments.child, arguments.export_limit)))
        return

    header = (
        f"{'problem':24} {'size':>6} {'build ms':>9} {'ns/cell':>8} {'build peak MB':>13} "
        f"{'moments':>9} {'positions':>10} {'export ms':>9} {'ns/position':>11} {'export MB':>9} {'B/position':>10}"
    )
    print(header)
    for name in QUICK if arguments.quick else PROBLEMS:
        f = run_child(name, arguments.export_limit)
        if "error" in f:
            print(f"{name:24} failed: {f['error']}")
            continue
        row = (
            f"{name:24} {f['size']:>6} {f['build_s'] * 1e3:>9.1f} {f['build_s'] / f['cells'] * 1e9:>8.0f} "
            f"{f['build_peak_mb']:>13.0f}"
        )
        if "export_s" in f:
            row += (
                f" {f['moments']:>9} {f['positions']:>10} {f['export_s'] * 1e3:>9.1f} "
                f"{f['export_s'] / f['positions'] * 1e9:>11.0f} {f['export_mb']:>9.0f} "
                f"{f['export_mb'] * 2**20 / f['positions']:>10.0f}"
            )
        else:
            row += "   (export not measured: size above --export-limit)"
        print(row, flush=True)

    terms, evaluate, as_dict = change_variables_figures()
    print(
        f"change_variables on {terms} terms (every word of length 6 in 8 operators) onto floats: "
        f"{evaluate * 1e9:.0f} ns per term; as_dict: {as_dict * 1e9:.0f} ns per term"
    )


if __name__ == "__main__":
    main()
