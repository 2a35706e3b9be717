"""Shared by the examples: build a relaxation, solve it with the cvxpy bridge and print the
bound next to its published value, with the time each step took."""

import logging  # noqa: F401  quarvine imports it on its first log record; loaded here, that is not timed as a build
import time

import quarvine


def solve_and_report(name, build, published, *, sense="maximize"):
    """`build()` returns a relaxation; prints two lines and returns the solution. The published
    value is printed with the digits it was published with."""
    start = time.perf_counter()
    relaxation = build()
    built = time.perf_counter() - start
    solution = quarvine.solve(relaxation, sense=sense)
    print(
        f"{name:<34} computed {solution.value:+.10f}   published {published:+.10g}   "
        f"difference {abs(solution.value - published):.1e}"
    )
    print(
        f"{'':<34} build {1e3 * built:.1f} ms, assembly {1e3 * solution.assembly_time:.1f} ms, "
        f"solve {1e3 * solution.solve_time:.0f} ms ({solution.solver}, {solution.formulation} form, "
        f"{relaxation.moment_matrices[0].size}x{relaxation.moment_matrices[0].size} moment matrix)"
    )
    return solution
