"""Time to a bound: building a relaxation, assembling it for cvxpy and solving it, per solver and
formulation, with the accuracy each reaches.

Run from the repository root, with the solvers installed beside quarvine (pip install ".[benchmark]"):

    python benchmarks/solvers.py           # I3322 at levels 2 and 3, CGLMP at level 2; a few minutes
    python benchmarks/solvers.py --quick   # level 2 only
    python benchmarks/solvers.py --scs     # SCS as well (minutes per problem at level 3)

For every problem it prints the time of get_relaxation (build), of turning the relaxation into a
cvxpy problem (assembly: quarvine.to_cvxpy), of cvxpy's compilation to the solver's input
(compile) and of the solver itself (solver), then the bound, its error against a reference
value and the solver's status. The references were computed with SDPA-GMP (the
sdpa-multiprecision package, 256-bit arithmetic, tolerances 1e-25) from files written by
quarvine.write_sdpa; they agree with the published values to the digits published. "default"
is quarvine.solve without arguments. Times are single wall-clock runs (time.perf_counter) on a
machine that may be shared; the ratios between rows say more than the absolute figures.

For I3322 at level 3 (an 88 x 88 moment matrix, 868 moments) the build and the assembly take
milliseconds; Clarabel spends most of a minute in its own iterations, whatever the formulation,
because its KKT system holds the dense 3,916 x 3,916 Hessian of the PSD cone, while CVXOPT on
the moment form solves a Schur complement of the size of the number of moments.
"""

import math
import pathlib
import sys
import time
import warnings

import cvxpy as cp

from quarvine.cvxpy_bridge import default_solvers, solve, to_cvxpy

# The problems are the examples' own.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import cglmp  # noqa: E402
import i3322  # noqa: E402

# SDPA-GMP values of the relaxations below (see the docstring).
REFERENCE = {
    "I3322, level 2": 0.2509397216370582,
    "I3322, level 3": 0.25087556202303485,
    "CGLMP, level 2": 1 + math.sqrt(11 / 3),
}


def measure(name, build, configurations):
    start = time.perf_counter()
    relaxation = build()
    built = time.perf_counter() - start
    size = relaxation.moment_matrices[0].size
    moments = len(relaxation.moment_matrices[0].as_row_col_data_format())
    print(f"\n{name}: {size} x {size} moment matrix, {moments} moments; build {1e3 * built:.1f} ms")
    print(f"  {'solver':<9} {'form':<7} {'assembly':>9} {'compile':>9} {'solver':>9} {'total':>9}  {'bound':<14} {'error':>8}  status")
    for solver, formulation, options in configurations:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                if solver == "default":
                    solution = solve(relaxation)
                    problem, assembly, solving = solution.problem, solution.assembly_time, solution.solve_time
                    label, formulation = f"{solution.solver.lower()}*", solution.formulation
                else:
                    start = time.perf_counter()
                    problem, _ = to_cvxpy(relaxation, formulation=formulation)
                    assembled = time.perf_counter()
                    problem.solve(solver=solver, **options)
                    assembly, solving = assembled - start, time.perf_counter() - assembled
                    label = solver.lower()
            except cp.error.SolverError:
                print(f"  {solver.lower():<9} {formulation:<7} {'':>9} {'':>9} {'':>9} {'':>9}  failed")
                continue
        # cvxpy's compilation, then the solver with its interface (CVXOPT reports no time of its own)
        compile_time = problem.compilation_time or 0.0
        solver_time = solving - compile_time
        total = built + assembly + solving
        error = abs(problem.value - REFERENCE[name])
        print(
            f"  {label:<9} {formulation:<7} {1e3 * assembly:>7.1f}ms {1e3 * compile_time:>7.1f}ms "
            f"{solver_time:>8.2f}s {total:>8.2f}s  {problem.value:<14.10f} {error:>8.1e}  {problem.status}"
        )


def main():
    quick = "--quick" in sys.argv
    installed = set(cp.installed_solvers())
    print("installed:", ", ".join(sorted(installed & {"CVXOPT", "CLARABEL", "SCS", "SDPA"})))
    print("default order:", ", ".join(f"{s} ({f})" for s, f in default_solvers()))
    configurations = [("default", None, {})]
    tight = {"abstol": 1e-7, "reltol": 1e-7, "feastol": 1e-7, "refinement": 3}
    for formulation in ("moment", "dual"):
        if "CVXOPT" in installed:
            configurations.append(("CVXOPT", formulation, {}))
            configurations.append(("CVXOPT", formulation, tight))
        configurations.append(("CLARABEL", formulation, {}))
        if "--scs" in sys.argv:
            configurations.append(("SCS", formulation, {"eps_abs": 1e-7, "eps_rel": 1e-7}))
    print("cvxopt rows: CVXOPT's own tolerances first, then 1e-7 with three refinement steps")
    problems = [("I3322, level 2", lambda: i3322.relaxation(2)), ("CGLMP, level 2", lambda: cglmp.relaxation(2))]
    if not quick:
        problems.append(("I3322, level 3", lambda: i3322.relaxation(3)))
    for name, build in problems:
        measure(name, build, configurations)


if __name__ == "__main__":
    main()
