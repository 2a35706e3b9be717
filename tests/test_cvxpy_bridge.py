"""The cvxpy bridge end to end: published Bell bounds through Clarabel in both formulations, the
moments read back by monomial, a complex relaxation against the same problem written with
Hermitian parts, and the problems the bridge refuses."""

import math
import subprocess
import sys

import pytest

import quarvine

cp = pytest.importorskip("cvxpy")
from quarvine.cvxpy_bridge import default_solvers, solve, to_cvxpy  # noqa: E402

FORMULATIONS = ["moment", "dual"]
# Clarabel stops at relative gaps of 1e-8; moments are found less precisely than values.
VALUE = dict(rel=1e-6, abs=1e-7)


def chsh(level):
    """CHSH in Collins-Gisin form: <CHSH> = 4 * (this) + 2, quantum maximum (sqrt(2) - 1) / 2."""
    scenario = quarvine.bell_scenario(2, 2, 2)
    (a0, a1), (b0, b1) = ([m[0] for m in party] for party in scenario.projectors)
    objective = a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1 - a0 - b0
    return scenario.get_relaxation(level, objective), (a0, a1, b0, b1)


def i3322(level):
    scenario = quarvine.bell_scenario(2, 3, 2)
    (a0, a1, a2), (b0, b1, b2) = ([m[0] for m in party] for party in scenario.projectors)
    objective = (
        -a0 - 2 * b0 - b1
        + a0 * b0 + a0 * b1 + a0 * b2 + a1 * b0 + a1 * b1 - a1 * b2 + a2 * b0 - a2 * b1
    )
    return scenario.get_relaxation(level, objective)


@pytest.mark.parametrize("formulation", FORMULATIONS)
@pytest.mark.parametrize(
    "sense, bound", [("maximize", (math.sqrt(2) - 1) / 2), ("minimize", -(math.sqrt(2) + 1) / 2)]
)
def test_chsh_at_level_two_reaches_tsirelson_and_its_moments_are_the_optimal_strategy(formulation, sense, bound):
    relaxation, (a0, a1, b0, b1) = chsh(2)
    solution = solve(relaxation, sense=sense, solver="CLARABEL", formulation=formulation)
    assert (solution.status, solution.solver, solution.formulation) == ("optimal", "CLARABEL", formulation)
    assert solution.value == pytest.approx(bound, **VALUE)
    moments = solution.moments
    # The moments describe the optimum: the objective evaluates to the bound, the
    # normalisation holds, and every correlator has the Tsirelson magnitude 1/sqrt(2).
    assert moments[relaxation.objective] == pytest.approx(solution.value, **VALUE)
    assert moments[1] == pytest.approx(1.0, abs=1e-9)
    sign = 1 if sense == "maximize" else -1
    for a, b, s in [(a0, b0, 1), (a0, b1, 1), (a1, b0, 1), (a1, b1, -1)]:
        correlator = 4 * moments[a * b] - 2 * moments[a] - 2 * moments[b] + 1
        assert sign * s * correlator == pytest.approx(1 / math.sqrt(2), abs=1e-3)
    # Keys in any form: an operator, a word the rules rewrite, a polynomial, its parts.
    assert moments[b0 * a0] == moments[a0 * b0]
    assert moments[a0 * b0 - 2 * a0] == pytest.approx(moments[a0 * b0] - 2 * moments[a0], abs=1e-12)
    assert moments[0] == 0.0


@pytest.mark.parametrize("formulation", FORMULATIONS)
def test_i3322_at_level_two_reaches_its_published_bound(formulation):
    relaxation = i3322(2)
    solution = solve(relaxation, solver="CLARABEL", formulation=formulation)
    assert solution.status == "optimal"
    assert solution.value == pytest.approx(0.2509397, abs=2e-7)
    assert solution.moments[relaxation.objective] == pytest.approx(solution.value, **VALUE)


def test_the_orthogonality_of_outcomes_gives_cglmp_its_quantum_maximum():
    scenario = quarvine.bell_scenario(2, 2, 3)

    def p(x, y, shift):  # P(A_x = B_y + shift mod 3)
        a, b = scenario.measurement(0, x), scenario.measurement(1, y)
        return sum(a[k] * b[(k - shift) % 3] for k in range(3))

    cglmp = p(0, 0, 0) + p(1, 0, -1) + p(1, 1, 0) + p(0, 1, 0) - p(0, 0, -1) - p(1, 0, 0) - p(1, 1, -1) - p(0, 1, 1)
    solution = solve(scenario.get_relaxation(2, cglmp), solver="CLARABEL")
    assert solution.value == pytest.approx(1 + math.sqrt(11 / 3), **VALUE)
    a0, a1 = scenario.projectors[0][0]
    assert solution.moments[a0 * a1] == 0.0  # fixed by the localising equalities, exactly


def linear_program():
    """Scalars x, y >= 0 (operator inequalities), <x> + <y> = 1 (a moment equality that
    fixes no single moment) and 0.2 <= <x> <= 0.7 (moment inequalities): the objective
    y - x = 1 - 2x ranges over [-0.4, 0.6]."""
    x, y = quarvine.generate_commutative_variables("x", 2, real=True)
    return quarvine.get_relaxation(
        [x, y], 1, y - x,
        operator_constraints=[x >= 0, y >= 0],
        moment_constraints=[x + y == 1, x >= 0.2, x <= 0.7],
    ), x


@pytest.mark.parametrize("formulation", FORMULATIONS)
@pytest.mark.parametrize("sense, bound, x_value", [("maximize", 0.6, 0.2), ("minimize", -0.4, 0.7)])
def test_moment_equalities_and_inequalities_bound_the_moments_in_the_right_direction(formulation, sense, bound, x_value):
    relaxation, x = linear_program()
    solution = solve(relaxation, sense=sense, solver="CLARABEL", formulation=formulation)
    assert solution.value == pytest.approx(bound, **VALUE)
    assert solution.moments[x] == pytest.approx(x_value, abs=1e-6)


def test_localising_matrices_of_inequalities_give_the_lasserre_bound():
    """A published example: min -x1 - x2 over 0 <= x1 <= 3, 0 <= x2 <= 4 and two quartic
    constraints; the Lasserre relaxation of order 2 gives -7."""
    x1, x2 = quarvine.generate_commutative_variables("x", 2, real=True)
    constraints = [
        2 * x1**4 - 8 * x1**3 + 8 * x1**2 + 2 - x2 >= 0,
        4 * x1**4 - 32 * x1**3 + 88 * x1**2 - 96 * x1 + 36 - x2 >= 0,
        x1 >= 0, 3 - x1 >= 0, x2 >= 0, 4 - x2 >= 0,
    ]
    relaxation = quarvine.get_relaxation([x1, x2], 2, -x1 - x2, operator_constraints=constraints)
    solution = solve(relaxation, sense="minimize", solver="CLARABEL")
    assert solution.value == pytest.approx(-7.0, **VALUE)


def contraction_problem(x, xd):
    """Maximise <X + X^† + i(X^2 - X^†2)> over contractions X: a Hermitian objective with
    complex coefficients, so a complex-valued relaxation."""
    return x + xd + 1j * (x * x - xd * xd), [1 - xd * x >= 0, 1 - x * xd >= 0]


@pytest.mark.parametrize("formulation", FORMULATIONS)
def test_a_complex_relaxation_agrees_with_the_same_problem_in_hermitian_parts(formulation):
    x = quarvine.generate_noncommutative_variables("X", 1)[0]
    objective, constraints = contraction_problem(x, x.adjoint())
    direct = quarvine.get_relaxation([x], 2, objective, operator_constraints=constraints)
    # X = H + iK with H and K Hermitian: words of length <= 2 in X, X^† span those in H, K,
    # so both relaxations are the same semidefinite program in other coordinates.
    h, k = quarvine.generate_noncommutative_variables("H", 2, hermitian=True)
    objective, constraints = contraction_problem(h + 1j * k, h - 1j * k)
    parts = quarvine.get_relaxation([h, k], 2, objective, operator_constraints=constraints)
    assert not direct.is_real and not parts.is_real
    entries = direct.moment_matrices[0].as_row_col_data_format().values()
    assert any(adjoint is not None for _, adjoint in entries)  # moments that are not real

    first = solve(direct, solver="CLARABEL", formulation=formulation)
    second = solve(parts, solver="CLARABEL", formulation=formulation)
    # Clarabel ends the moment form of the Hermitian-parts problem a little short of its
    # tolerances ("optimal_inaccurate"); the values still agree to its precision.
    assert {first.status, second.status} <= {"optimal", "optimal_inaccurate"}
    assert first.value == pytest.approx(second.value, rel=1e-6)
    assert first.value == pytest.approx(3.5203452, abs=1e-6)  # a number of this problem, not a published one
    moment = first.moments[x]
    assert isinstance(moment, complex) and abs(moment.imag) > 0.1
    assert first.moments[x.adjoint()] == pytest.approx(moment.conjugate(), abs=1e-12)
    assert first.moments[direct.objective] == pytest.approx(first.value, **VALUE)


def test_the_default_tries_the_fastest_solver_first_and_falls_back():
    solvers = default_solvers()
    installed = set(cp.installed_solvers())
    assert solvers and all(name in installed for name, _ in solvers)
    assert [name for name, _ in solvers] == [n for n in ["CVXOPT", "CLARABEL", "SCS"] if n in installed]
    solution = solve(chsh(1)[0])
    assert (solution.solver, solution.formulation) == solvers[0]
    assert solution.value == pytest.approx((math.sqrt(2) - 1) / 2, abs=1e-6)
    assert solution.assembly_time > 0 and solution.solve_time > 0


def test_a_solver_that_fails_hands_over_to_the_next(monkeypatch):
    if [name for name, _ in default_solvers()][:2] != ["CVXOPT", "CLARABEL"]:
        pytest.skip("needs CVXOPT and Clarabel")
    import quarvine.cvxpy_bridge as bridge

    # One iteration leaves CVXOPT far from optimal.
    monkeypatch.setitem(bridge._PREFERENCES, "CVXOPT", ("moment", {"maxiters": 1}))
    solution = solve(i3322(1))
    assert (solution.solver, solution.formulation, solution.status) == ("CLARABEL", "dual", "optimal")
    assert solution.value == pytest.approx(0.375, **VALUE)


def test_to_cvxpy_gives_a_problem_to_extend_and_moments_only_once_solved():
    relaxation, (a0, a1, b0, _) = chsh(1)
    problem, moments = to_cvxpy(relaxation)
    assert problem.is_dcp() and problem.value is None
    with pytest.raises(ValueError, match="solve it first"):
        moments[a0]
    # One variable per moment that the normalisation does not fix, none per matrix entry.
    (variable,) = problem.variables()
    assert variable.size == len(moments) - 1 == len(relaxation.moment_matrices[0].as_row_col_data_format()) - 1
    problem.solve(solver="CLARABEL")
    assert problem.value == pytest.approx((math.sqrt(2) - 1) / 2, **VALUE)
    assert set(map(str, moments)) >= {"I_0", "A(0)", "A(0)B(0)"}
    assert moments[relaxation.objective] == pytest.approx(problem.value, **VALUE)
    # The view follows the variables: solved again the other way, it reads the new optimum.
    cp.Problem(cp.Minimize(problem.objective.args[0]), problem.constraints).solve(solver="CLARABEL")
    assert moments[relaxation.objective] == pytest.approx(-(math.sqrt(2) + 1) / 2, **VALUE)
    with pytest.raises(KeyError):
        moments[a0 * a1 * a0]  # beyond the level: not a moment of this relaxation
    with pytest.raises(KeyError):
        moments["A(0)"]


def test_problems_the_bridge_cannot_express_are_refused_with_a_reason():
    relaxation, (a0, _, b0, _) = chsh(1)
    with pytest.raises(ValueError, match="sense must be 'maximize' or 'minimize'"):
        to_cvxpy(relaxation, sense="max")
    with pytest.raises(ValueError, match="formulation must be one of"):
        to_cvxpy(relaxation, formulation="primal")

    x = quarvine.generate_noncommutative_variables("X", 1)[0]
    complex_inequality = quarvine.get_relaxation([x], 1, x + x.adjoint(), moment_constraints=[1j * x >= 0])
    with pytest.raises(ValueError, match="moment inequality at index 0: .* is not real-valued"):
        to_cvxpy(complex_inequality)

    contradiction = quarvine.get_relaxation(
        [a0, b0], 1, a0 + b0, normalization_constraints=[a0 ** 0 == 1], moment_constraints=[a0 ** 0 == 2]
    )
    with pytest.raises(ValueError, match="contradict each other"):
        to_cvxpy(contradiction)


def run_python(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=False)


def test_importing_quarvine_loads_no_solver_and_a_missing_cvxpy_says_what_to_install():
    loaded = run_python(
        "import sys, quarvine; quarvine.bell_scenario(2, 2, 2);"
        "print(sorted(m for m in ('cvxpy', 'numpy', 'scipy') if m in sys.modules))"
    )
    assert loaded.stdout.strip() == "[]", loaded.stderr
    missing = run_python("import sys; sys.modules['cvxpy'] = None; import quarvine; quarvine.solve")
    assert missing.returncode != 0
    assert "ImportError: quarvine.cvxpy_bridge needs cvxpy: install quarvine[cvxpy]" in missing.stderr
