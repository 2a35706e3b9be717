"""Solving relaxations with cvxpy: a relaxation from `get_relaxation` becomes a cvxpy problem
whose optimal value bounds the polynomial optimisation problem, and whose solution gives every
moment by monomial.

Needs cvxpy (``pip install "quarvine[cvxpy]"``)."""

from __future__ import annotations

import time
from collections.abc import Callable, Iterator, Mapping
from dataclasses import dataclass
from typing import Any, NamedTuple

try:
    import cvxpy as cp
except ImportError as error:
    raise ImportError("quarvine.cvxpy_bridge needs cvxpy: install quarvine[cvxpy]") from error

import numpy as np

from quarvine._assembly import ReducedSdp, is_maximize, reduced_sdp

__all__ = ["FORMULATIONS", "Moments", "CvxpyRelaxation", "Solution", "to_cvxpy", "solve", "default_solvers"]

#: "moment": the relaxation as written, one variable per moment, its matrices constrained PSD.
#: "dual": its conic dual, one PSD matrix variable per block, one equality per moment; the moments
#: are read from the equalities' dual values.
FORMULATIONS = ("moment", "dual")

# Solvers in order of preference, each with the formulation it handles best and the options
# it runs with unless told otherwise (measured in benchmarks/solvers.py). CVXOPT's own
# tolerances stop at relative gaps of 1e-6; three steps of iterative refinement let it reach
# 1e-7 on badly scaled problems where it otherwise fails.
_PREFERENCES = {
    "CVXOPT": ("moment", {"abstol": 1e-7, "reltol": 1e-7, "feastol": 1e-7, "refinement": 3}),
    "CLARABEL": ("dual", {}),
    "SCS": ("moment", {"eps_abs": 1e-7, "eps_rel": 1e-7}),
}


class Moments(Mapping):
    """The optimal moments of a solved relaxation, by monomial.

    ``moments[key]`` accepts an operator, a monomial or a polynomial (rewritten with the
    relaxation's substitution rules first) and returns the value of its moment, a float for a
    real-valued relaxation and a complex number otherwise. Iterating gives the canonical
    monomials, one per moment of the relaxation."""

    def __init__(self, relaxation: Any, reduced: ReducedSdp, read: Callable[[], np.ndarray | None]) -> None:
        self._relaxation = relaxation
        self._reduced = reduced
        self._read = read
        self._one = 1.0 if relaxation.is_real else 1 + 0j
        # (coordinates, moments, the same as numpy scalars) of the solution last read
        self._solution: tuple[np.ndarray, dict[Any, Any], dict[Any, Any]] | None = None

    def items(self) -> Any:
        return self._values().items()

    def values(self) -> Any:
        return self._values().values()

    def _values(self) -> dict[Any, Any]:
        return self._current()[1]

    def _current(self) -> tuple[np.ndarray, dict[Any, Any], dict[Any, Any]]:
        """The canonical moments of the problem's current solution (kept until it changes)."""
        z = self._read()
        if z is None:
            raise ValueError("The problem has no solution to read moments from: solve it first.")
        z = np.asarray(z, dtype=float).ravel()
        if self._solution is None or not np.array_equal(self._solution[0], z):
            values = self._reduced.moments(z)
            # Numpy scalars conjugate through `conj()`, which change_variables calls for the
            # adjoint form of a moment that is not real.
            scalar = np.float64 if self._relaxation.is_real else np.complex128
            self._solution = (z.copy(), values, {k: scalar(v) for k, v in values.items()})
        return self._solution
    def __getitem__(self, key: Any) -> float | complex:
        scalars = self._current()[2]
        try:
            polynomial = self._relaxation.rewrite(key) * self._one
        except TypeError:
            raise KeyError(key) from None
        if not polynomial.as_dict():
            return 0.0 * self._one
        try:
            value = self._relaxation.change_variables(polynomial, scalars)
        except ValueError:
            raise KeyError(key) from None
        return float(value) if self._relaxation.is_real else complex(value)

    def __iter__(self) -> Iterator[Any]:
        return iter(self._reduced.data.coordinates.monomials)

    def __len__(self) -> int:
        return len(self._reduced.data.coordinates.monomials)

    def __repr__(self) -> str:
        try:
            values = self._values()
        except ValueError:
            return "Moments(<unsolved>)"
        return "Moments({" + ", ".join(f"{k}: {v:.6g}" for k, v in values.items()) + "})"


class CvxpyRelaxation(NamedTuple):
    """A relaxation as a cvxpy problem, and the view of its moments once it is solved."""

    problem: cp.Problem
    moments: Moments


@dataclass(frozen=True)
class Solution:
    """The result of `solve`: `value` is the bound (the optimal value of the relaxation)."""

    value: float
    status: str
    moments: Moments
    problem: cp.Problem
    solver: str
    formulation: str
    assembly_time: float
    solve_time: float


def to_cvxpy(relaxation: Any, *, sense: str = "maximize", formulation: str = "moment") -> CvxpyRelaxation:
    """Turn a relaxation from `get_relaxation` into a cvxpy problem.

    The objective is optimised in the given sense ("maximize" or "minimize"). Every moment is a
    real coordinate, or two (real and imaginary part) when it is not real; coordinates that the
    moment equalities fix (such as the normalisation <I_k> = 1) are replaced by their values.
    Moment matrices and the localising matrices of operator inequalities are constrained
    positive semidefinite (a complex relaxation through the real embedding of its Hermitian
    matrices), localising matrices of operator equalities zero, and the moment equalities and
    inequalities hold. `formulation` is "moment" (the problem as written) or "dual" (its conic
    dual, often faster for interior-point solvers). Raises ValueError for a relaxation that
    cannot be expressed (a non-real objective, a moment inequality on a non-real expression,
    contradictory equalities)."""
    maximize = is_maximize(sense)
    _check_formulation(formulation)
    return _build(relaxation, reduced_sdp(relaxation), maximize, formulation)


def _check_formulation(formulation: str) -> None:
    if formulation not in FORMULATIONS:
        raise ValueError(f"formulation must be one of {FORMULATIONS}, not {formulation!r}")


def _build(relaxation: Any, reduced: ReducedSdp, maximize: bool, formulation: str) -> CvxpyRelaxation:
    build = _moment_problem if formulation == "moment" else _dual_problem
    problem, read = build(reduced, maximize)
    return CvxpyRelaxation(problem, Moments(relaxation, reduced, read))


def default_solvers() -> list[tuple[str, str]]:
    """The (solver, formulation) pairs that `solve` tries in turn when no solver is given:
    the installed ones among CVXOPT on the moment form (the fastest on large moment
    matrices), then Clarabel on the dual form (slower, but steadier on badly scaled
    problems), then SCS."""
    installed = set(cp.installed_solvers())
    chosen = [(solver, preferred[0]) for solver, preferred in _PREFERENCES.items() if solver in installed]
    if not chosen:
        raise ImportError("cvxpy has no semidefinite programming solver installed: install quarvine[cvxpy]")
    return chosen


def solve(
    relaxation: Any,
    *,
    sense: str = "maximize",
    solver: str | None = None,
    formulation: str | None = None,
    **solver_options: Any,
) -> Solution:
    """Solve a relaxation with cvxpy and return its bound with the optimal moments.

    `solver` is the name of any cvxpy solver that handles semidefinite programs. When it is
    not given, the solvers of `default_solvers()` are tried in turn until one reports an
    optimal solution; the result of the last one tried is returned otherwise. `formulation`
    ("moment" or "dual") defaults to the one the solver handles best. Further keyword
    arguments go to cvxpy's `Problem.solve`, over the tolerances that quarvine sets for
    CVXOPT and SCS (name a solver when you pass options that only it knows)."""
    maximize = is_maximize(sense)
    names = [solver.upper()] if solver is not None else [name for name, _ in default_solvers()]
    attempts = []
    for name in names:
        preferred, options = _PREFERENCES.get(name, ("moment", {}))
        attempts.append((name, formulation or preferred, {**options, **solver_options}))
    for _, form, _ in attempts:
        _check_formulation(form)
    start = time.perf_counter()
    reduced = reduced_sdp(relaxation)  # shared by every solver tried
    reduction_time = time.perf_counter() - start
    for name, form, options in attempts[:-1]:
        try:
            solution = _solve_once(relaxation, reduced, reduction_time, maximize, name, form, options)
        except cp.error.SolverError:
            continue
        if solution.status == cp.OPTIMAL:
            return solution
    return _solve_once(relaxation, reduced, reduction_time, maximize, *attempts[-1])


def _solve_once(
    relaxation: Any,
    reduced: ReducedSdp,
    reduction_time: float,
    maximize: bool,
    solver: str,
    formulation: str,
    options: dict,
) -> Solution:
    """One solver's run; its assembly time counts the shared reduction and its own cvxpy build."""
    start = time.perf_counter()
    problem, moments = _build(relaxation, reduced, maximize, formulation)
    assembled = time.perf_counter()
    problem.solve(solver=solver, **options)
    solved = time.perf_counter()
    return Solution(
        value=float(problem.value),
        status=problem.status,
        moments=moments,
        problem=problem,
        solver=solver,
        formulation=formulation,
        assembly_time=reduction_time + assembled - start,
        solve_time=solved - assembled,
    )


def _moment_problem(r: ReducedSdp, maximize: bool) -> tuple[cp.Problem, Callable]:
    z = cp.Variable(r.free.shape[1], name="moments")
    constraints = [
        cp.reshape(block.constant + block.matrix @ z, (block.size, block.size), order="F") >> 0
        for block in r.blocks
    ]
    if r.equalities.shape[0]:
        constraints.append(r.equalities @ z == r.equality_values)
    if r.inequalities.shape[0]:
        constraints.append(r.inequalities @ z >= r.inequality_values)
    goal = cp.Maximize if maximize else cp.Minimize
    return cp.Problem(goal(r.objective @ z + r.offset), constraints), lambda: z.value


def _dual_problem(r: ReducedSdp, maximize: bool) -> tuple[cp.Problem, Callable]:
    """The conic dual of max/min c.z + offset subject to C_b + F_b z PSD, E z = e, G z >= h:
    min/max offset + sum <C_b, Z_b> + e.y - h.w subject to sum F_b' vec(Z_b) - E'y + G'w =
    -/+ c, Z_b PSD, w >= 0. The moments z are the dual values of the stationarity equality."""
    sign = 1.0 if maximize else -1.0
    gradient, value, constraints = 0, r.offset * sign, []
    for block in r.blocks:
        matrix = cp.Variable((block.size, block.size), symmetric=True)
        constraints.append(matrix >> 0)
        vec = cp.vec(matrix, order="F")
        gradient = gradient + block.matrix.T @ vec
        value = value + block.constant @ vec
    if r.equalities.shape[0]:
        y = cp.Variable(r.equalities.shape[0])
        gradient = gradient - r.equalities.T @ y
        value = value + r.equality_values @ y
    if r.inequalities.shape[0]:
        w = cp.Variable(r.inequalities.shape[0], nonneg=True)
        gradient = gradient + r.inequalities.T @ w
        value = value - r.inequality_values @ w
    stationarity = gradient == -sign * r.objective
    constraints.append(stationarity)
    goal = cp.Minimize(value) if maximize else cp.Maximize(-value)

    def read() -> np.ndarray | None:
        return stationarity.dual_value

    return cp.Problem(goal, constraints), read
