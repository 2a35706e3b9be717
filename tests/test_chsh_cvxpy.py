"""A relaxation solved end to end: the CHSH expression in projector form at
level 1, assembled into a cvxpy problem from the sparse export and solved
with Clarabel, reaches (sqrt(2) - 1) / 2."""

import math

import pytest

import quarvine

cp = pytest.importorskip("cvxpy")
np = pytest.importorskip("numpy")


def chsh_relaxation():
    """One projector per binary measurement (outcome 0); Alice's commute with Bob's."""
    a = quarvine.generate_noncommutative_variables("A", 2, hermitian=True, projector=True)
    b = quarvine.generate_noncommutative_variables("B", 2, hermitian=True, projector=True)
    commutation = {bob * alice: alice * bob for alice in a for bob in b}
    # <CHSH> = 4 * (this) + 2 for outcome-0 projectors
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1] - a[0] - b[0]
    return quarvine.get_relaxation(a + b, 1, objective, substitutions=commutation)


def solve(relaxation):
    """Maximises the objective over PSD moment matrices, one scalar variable per moment."""
    moments, constraints = {}, []
    for matrix in relaxation.moment_matrices.values():
        assembled = 0
        for key, ((rows, cols, data), adjoint) in matrix.as_row_col_data_format().items():
            assert adjoint is None  # a real relaxation has real moments only
            coefficients = np.zeros((matrix.size, matrix.size))
            coefficients[rows, cols] = data
            moments[key] = cp.Variable(name=str(key))
            assembled = assembled + moments[key] * coefficients
        constraints.append(assembled >> 0)
    constraints += [relaxation.change_variables(p, moments) == v for p, v in relaxation.moment_equalities]
    constraints += [relaxation.change_variables(p, moments) >= v for p, v in relaxation.moment_inequalities]
    problem = cp.Problem(cp.Maximize(relaxation.change_variables(relaxation.objective, moments)), constraints)
    return problem.solve(solver=cp.CLARABEL), moments


def test_chsh_in_projector_form_reaches_the_quantum_bound_at_level_one():
    relaxation = chsh_relaxation()
    assert [str(m) for m in relaxation.generating_sets[0]] == ["I_0", "A(0)", "B(0)", "A(1)", "B(1)"]
    value, moments = solve(relaxation)
    assert value == pytest.approx((math.sqrt(2) - 1) / 2, abs=1e-6)
    identity = relaxation.generating_sets[0][0]
    assert moments[identity].value == pytest.approx(1.0, abs=1e-6)
    # at the optimum every correlator has the Tsirelson magnitude 1/sqrt(2) (moments
    # are found less precisely than the optimal value)
    by_text = {str(k): v.value for k, v in moments.items()}
    for x, y, sign in [(0, 0, 1), (0, 1, 1), (1, 0, 1), (1, 1, -1)]:
        p = by_text[f"A({x})B({y})"]
        correlator = 4 * p - 2 * by_text[f"A({x})"] - 2 * by_text[f"B({y})"] + 1
        assert sign * correlator == pytest.approx(1 / math.sqrt(2), abs=1e-3)
