"""SDPA sparse export: files read back by an independent parser and solved give the bounds
that the cvxpy bridge finds for the same relaxations."""

import io

import pytest

import quarvine

cp = pytest.importorskip("cvxpy")
np = pytest.importorskip("numpy")
from quarvine.cvxpy_bridge import solve  # noqa: E402
from quarvine.sdpa import write_sdpa  # noqa: E402


def read_sdpa(text):
    """(c, block sizes, matrices[k][block]) of an SDPA sparse file, F_0 being matrices[0]."""
    lines = [line for line in text.splitlines() if line and line[0] not in '"*']
    count, blocks = int(lines[0]), int(lines[1])
    sizes = [int(s) for s in lines[2].replace(",", " ").split()]
    assert len(sizes) == blocks
    c = np.array([float(v) for v in lines[3].split()])
    assert len(c) == count
    matrices = [[np.zeros((abs(s), abs(s))) for s in sizes] for _ in range(count + 1)]
    for line in lines[4:]:
        k, block, i, j, value = line.split()
        k, block, i, j = int(k), int(block) - 1, int(i) - 1, int(j) - 1
        assert i <= j and (sizes[block] > 0 or i == j)
        matrices[k][block][i, j] = matrices[k][block][j, i] = float(value)
    return c, sizes, matrices


def solve_sdpa(text):
    """min c.x subject to sum_k F_k x_k - F_0 PSD in every block (diagonal blocks: >= 0)."""
    c, sizes, matrices = read_sdpa(text)
    x = cp.Variable(len(c))
    constraints = []
    for block, size in enumerate(sizes):
        matrix = sum(x[k] * matrices[k + 1][block] for k in range(len(c))) - matrices[0][block]
        constraints.append(matrix >> 0 if size > 0 else cp.diag(matrix) >= 0)
    problem = cp.Problem(cp.Minimize(c @ x), constraints)
    problem.solve(solver="CLARABEL")
    return problem.value


def i3322():
    scenario = quarvine.bell_scenario(2, 3, 2)
    (a0, a1, a2), (b0, b1, b2) = ([m[0] for m in party] for party in scenario.projectors)
    objective = -a0 - 2 * b0 - b1 + a0 * b0 + a0 * b1 + a0 * b2 + a1 * b0 + a1 * b1 - a1 * b2 + a2 * b0 - a2 * b1
    return scenario.get_relaxation(2, objective)


def mixed_constraints():
    """Every kind of constraint: localising inequalities and equalities, a moment equality
    that fixes no single moment, moment inequalities, and an objective with a constant."""
    x, y = quarvine.generate_commutative_variables("x", 2, real=True)
    return quarvine.get_relaxation(
        [x, y], 2, x + 2 * y - x * y + 0.5,
        operator_constraints=[1 - x * x - y * y >= 0, x * y - x * x * 0.25 == 0],
        moment_constraints=[x + y == 0.8, x >= 0.1],
    )


def complex_contraction():
    x = quarvine.generate_noncommutative_variables("X", 1)[0]
    xd = x.adjoint()
    return quarvine.get_relaxation(
        [x], 2, x + xd + 1j * (x * x - xd * xd), operator_constraints=[1 - xd * x >= 0, 1 - x * xd >= 0]
    )


@pytest.mark.parametrize("sense", ["maximize", "minimize"])
@pytest.mark.parametrize("build", [i3322, mixed_constraints, complex_contraction])
def test_a_written_file_solves_to_the_bound_of_the_relaxation(build, sense):
    relaxation = build()
    stream = io.StringIO()
    export = write_sdpa(relaxation, stream, sense=sense)
    text = stream.getvalue()
    assert text.startswith('" quarvine relaxation in SDPA sparse format\n')
    expected = solve(relaxation, sense=sense, solver="CLARABEL", formulation="dual").value
    assert export.bound(solve_sdpa(text)) == pytest.approx(expected, rel=1e-6, abs=1e-6)


def test_the_file_names_its_variables_and_the_normalisation_leaves_it(tmp_path):
    relaxation = i3322()
    path = tmp_path / "i3322.dat-s"
    export = write_sdpa(relaxation, path)
    text = path.read_text()
    assert (export.sign, export.offset) == (-1.0, 0.0)
    moments = relaxation.moment_matrices[0].as_row_col_data_format()
    # every moment but <I_0>, which the normalisation fixes, is a variable of the file
    assert sorted(export.variables) == sorted(f"<{m}>" for m in moments if str(m) != "I_0")
    for i, label in enumerate(export.variables, start=1):
        assert f'" x{i} = {label}\n' in text
    c, sizes, _ = read_sdpa(text)
    assert sizes == [relaxation.moment_matrices[0].size]
    assert c[export.variables.index("<A(0)>")] == 1.0  # minimises minus the objective, -A(0)


def test_the_sense_is_checked():
    with pytest.raises(ValueError, match="sense must be"):
        write_sdpa(i3322(), io.StringIO(), sense="max")
