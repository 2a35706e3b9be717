"""Moment matrices as the relaxations hand them out: the worked layouts of the
builder read through the sparse export, indexing and its KeyError, membership
(exactly when indexing succeeds), get_canonical, and the classes' protocol."""

import itertools

import pytest

import quarvine
from quarvine import get_relaxation


def nc_hermitian(label, number=1, **options):
    return quarvine.generate_noncommutative_variables(label, number, hermitian=True, **options)


def layout(matrix):
    """{key text: ([(row, col, value), ...], adjoint positions or None)}."""
    return {
        str(key): (list(zip(*positions)), None if adjoint is None else list(zip(*adjoint)))
        for key, (positions, adjoint) in matrix.as_row_col_data_format().items()
    }


def texts(monomials):
    return [str(m) for m in monomials]


# --- worked layouts ---


@pytest.mark.parametrize("family", ["commutative", "noncommutative"])
def test_level_zero_gives_one_identity_entry_per_index(family):
    generate = quarvine.generate_commutative_variables if family == "commutative" else nc_hermitian
    identity_text = {"commutative": "1", "noncommutative": "I_{}"}[family]
    x, identity = generate("x", 2, return_identity=True)
    y = generate("y", 1, moment_matrix_id=3)
    constant = identity * 2  # a polynomial of degree 0 and index 0
    relaxation = get_relaxation(x + y, 0, x[0] + x[0].adjoint(), operator_constraints=[constant >= 1])
    assert {k: texts(g) for k, g in relaxation.generating_sets.items()} == {
        0: [identity_text.format(0)],
        3: [identity_text.format(3)],
    }
    for index, matrix in relaxation.moment_matrices.items():
        assert matrix.size == 1
        assert layout(matrix) == {identity_text.format(index): ([(0, 0, 1.0)], None)}
    (localising,) = relaxation.localising_moment_matrices_inequalities[0]
    assert localising.size == 1
    assert layout(localising) == {identity_text.format(0): ([(0, 0, 1.0)], None)}


def test_projector_squared_is_not_a_new_word_at_level_two():
    (p,) = quarvine.generate_noncommutative_variables("P", 1, hermitian=True, projector=True)
    relaxation = get_relaxation([p], 2, p)
    assert texts(relaxation.generating_sets[0]) == ["I_0", "P(0)"]
    assert layout(relaxation.moment_matrices[0]) == {
        "I_0": ([(0, 0, 1.0)], None),
        "P(0)": ([(0, 1, 1.0), (1, 0, 1.0), (1, 1, 1.0)], None),
    }


def test_hermitian_variable_at_level_two_fills_every_position():
    (x,) = nc_hermitian("x")
    relaxation = get_relaxation([x], 2, x)
    assert texts(relaxation.generating_sets[0]) == ["I_0", "x(0)", "x(0)x(0)"]
    matrix = relaxation.moment_matrices[0]
    assert matrix.size == 3
    assert layout(matrix) == {
        "I_0": ([(0, 0, 1.0)], None),
        "x(0)": ([(0, 1, 1.0), (1, 0, 1.0)], None),
        "x(0)x(0)": ([(0, 2, 1.0), (1, 1, 1.0), (2, 0, 1.0)], None),
        "x(0)x(0)x(0)": ([(1, 2, 1.0), (2, 1, 1.0)], None),
        "x(0)x(0)x(0)x(0)": ([(2, 2, 1.0)], None),
    }


A_LAYOUTS = {
    # In a real relaxation a monomial and its adjoint are one moment.
    "real": {
        "I_0": ([(0, 0, 1.0)], None),
        "A(0)": ([(0, 1, 1.0), (0, 2, 1.0), (1, 0, 1.0), (2, 0, 1.0)], None),
        "A(0)A(0)^\u2020": ([(2, 2, 1.0)], None),
        "A(0)^\u2020A(0)": ([(1, 1, 1.0)], None),
        "A(0)^\u2020A(0)^\u2020": ([(1, 2, 1.0), (2, 1, 1.0)], None),
    },
    # In a complex one the adjoint's positions go to the adjoint position map.
    "complex": {
        "I_0": ([(0, 0, 1)], None),
        "A(0)": ([(0, 1, 1), (2, 0, 1)], [(0, 2, 1), (1, 0, 1)]),
        "A(0)A(0)^\u2020": ([(2, 2, 1)], None),
        "A(0)^\u2020A(0)": ([(1, 1, 1)], None),
        "A(0)^\u2020A(0)^\u2020": ([(1, 2, 1)], [(2, 1, 1)]),
    },
}


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_non_hermitian_variable_at_level_one(kind):
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    objective = a + a.adjoint()
    relaxation = get_relaxation([a], 1, objective if kind == "real" else objective * (1 + 0j))
    assert relaxation.is_real == (kind == "real")
    assert texts(relaxation.generating_sets[0]) == ["I_0", "A(0)", "A(0)^\u2020"]
    matrix = relaxation.moment_matrices[0]
    assert layout(matrix) == A_LAYOUTS[kind]
    data_type = float if kind == "real" else complex
    for positions, adjoint in matrix.as_row_col_data_format().values():
        for rows, cols, data in [positions] + ([adjoint] if adjoint else []):
            assert len(rows) == len(cols) == len(data)
            assert list(zip(rows, cols)) == sorted(zip(rows, cols))
            assert all(type(v) is int for v in rows + cols)
            assert all(type(v) is data_type for v in data)


@pytest.mark.parametrize(
    "rule, generating_set",
    [
        # x·x -> x: already in level 1, so the word is dropped
        (lambda x, z: {x * x: x}, ["I_0", "x(0)"]),
        # x·x -> z: a new monomial of length 1, kept in level 2
        (lambda x, z: {x * x: z}, ["I_0", "x(0)", "z(0)"]),
        # x·x -> 1: the identity, already in level 0
        (lambda x, z: {x * x: 1}, ["I_0", "x(0)"]),
        (lambda x, z: {}, ["I_0", "x(0)", "x(0)x(0)"]),
    ],
    ids=["onto-level-one", "onto-new-monomial", "onto-identity", "no-rule"],
)
def test_substitutions_decide_which_words_enter_the_generating_set(rule, generating_set):
    (x,) = nc_hermitian("x")
    (z,) = nc_hermitian("z")
    relaxation = get_relaxation([x], 2, x, substitutions=rule(x, z))
    assert texts(relaxation.generating_sets[0]) == generating_set


def test_localising_matrix_of_a_degree_two_constraint_at_level_two():
    (x,) = nc_hermitian("x")
    (y,) = nc_hermitian("y")
    relaxation = get_relaxation([x, y], 2, x * y + y * x, operator_constraints=[1 - x * x >= 0])
    moment_keys = set(relaxation.moment_matrices[0].as_row_col_data_format())
    (localising,) = relaxation.localising_moment_matrices_inequalities[0]
    assert localising.size == 3  # I, x, y: level sets 0 and 1 only
    entries = layout(localising)
    assert entries["I_0"] == ([(0, 0, 1.0)], None)
    # (0, 0) holds 1 - x·x and (1, 1) holds x·(1 - x·x)·x = x·x - x·x·x·x
    assert entries["x(0)x(0)"] == ([(0, 0, -1.0), (1, 1, 1.0)], None)
    # (1, 2) holds x·y - x·x·x·y, mirrored to (2, 1)
    assert entries["x(0)y(0)"] == ([(1, 2, 1.0), (2, 1, 1.0)], None)
    assert set(localising.as_row_col_data_format()) <= moment_keys
    assert relaxation.localising_moment_matrices_equalities == {0: []}


# --- indexing, membership and get_canonical ---


@pytest.fixture(scope="module")
def complex_a():
    """A complex relaxation over a non-Hermitian A: A is a key with an adjoint
    position map, A·A† a real entry."""
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation([a], 1, (a + a.adjoint()) * (1 + 0j))
    return a, relaxation.moment_matrices[0]


def test_indexing_with_a_key_and_with_its_adjoint(complex_a):
    a, matrix = complex_a
    (positions, adjoint) = matrix.as_row_col_data_format()[a ** 1]
    assert matrix[a] == positions == ([0, 2], [1, 0], [1 + 0j, 1 + 0j])
    assert matrix[a.adjoint()] == adjoint == ([0, 1], [2, 0], [1 + 0j, 1 + 0j])
    real_entry = a * a.adjoint()
    assert matrix[real_entry] == matrix[real_entry.adjoint()] == ([2], [2], [1 + 0j])
    assert matrix[1] == ([0], [0], [1 + 0j])  # the number 1 is the identity of index 0


def test_get_canonical_reports_the_key_the_adjoint_route_and_realness(complex_a):
    a, matrix = complex_a
    cases = [
        (a ** 1, "A(0)", False, False),
        (a.adjoint() ** 1, "A(0)", True, False),
        (a * a.adjoint(), "A(0)A(0)^\u2020", False, True),
    ]
    for monomial, key, via_adjoint, real in cases:
        canonical, adjoint_route, is_real = matrix.get_canonical(monomial)
        assert (str(canonical), adjoint_route, is_real) == (key, via_adjoint, real)
        assert type(canonical) is quarvine.NonCommutativeMonomial
    assert matrix.get_canonical(monomial=a ** 1)[0] == a ** 1


def test_real_relaxation_entries_are_real():
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    matrix = get_relaxation([a], 1, a + a.adjoint()).moment_matrices[0]
    assert all(adjoint is None for _, adjoint in matrix.as_row_col_data_format().values())
    assert matrix[a] == matrix[a.adjoint()]
    canonical, via_adjoint, real = matrix.get_canonical(a ** 1)
    assert (str(canonical), via_adjoint, real) == ("A(0)", False, True)


@pytest.fixture(scope="module")
def idempotent_x():
    """x·x -> x: the words x·x and x·x·x are not keys although rewriting maps them onto one."""
    (x,) = nc_hermitian("x")
    return x, get_relaxation([x], 2, x, substitutions={x * x: x}).moment_matrices[0]


def test_monomials_are_looked_up_without_rewriting(idempotent_x):
    x, matrix = idempotent_x
    assert set(map(str, matrix.as_row_col_data_format())) == {"I_0", "x(0)"}
    with pytest.raises(KeyError) as raised:
        matrix[x * x]
    assert raised.value.args == ("Couldn't find monomial x(0)x(0) in the moment matrix.",)
    with pytest.raises(ValueError, match=r"^Couldn't find monomial x\(0\)x\(0\) or its adjoint in the moment matrix\.$"):
        matrix.get_canonical(x * x)
    assert (x * x in matrix) is False


@pytest.mark.parametrize(
    "key, error",
    [
        (2, "Couldn't convert to NonCommutativeMonomial"),
        ("x", "Couldn't convert to NonCommutativeMonomial"),
        (None, "Couldn't convert to NonCommutativeMonomial"),
    ],
)
def test_indexing_with_an_unconvertible_key_raises_the_conversion_error(idempotent_x, key, error):
    _, matrix = idempotent_x
    with pytest.raises(TypeError, match=f"^{error}$"):
        matrix[key]
    assert (key in matrix) is False


def test_get_canonical_takes_only_a_monomial_object(idempotent_x):
    x, matrix = idempotent_x
    for argument in [x, 1, "x", quarvine.generate_commutative_variables("c", 1)[0] * 1]:
        with pytest.raises(TypeError):
            matrix.get_canonical(argument)
    with pytest.raises(TypeError):
        matrix.get_canonical()


def membership_candidates():
    """Keys of every sort: words over A, A† and B (B outside the matrix),
    numbers, strings and objects of the other family."""
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    (b,) = quarvine.generate_noncommutative_variables("B", 1)
    (c,) = quarvine.generate_commutative_variables("c", 1)
    letters = [a, a.adjoint(), b]
    words = [w for n in range(1, 4) for w in itertools.product(letters, repeat=n)]
    monomials = [letters[0] ** 1] + [w[0] * w[1] if len(w) == 2 else w[0] * w[1] * w[2] for w in words if len(w) > 1]
    return a, letters + monomials + [1, 1.0, True, 0, 2, "A", None, c, c * c, a + 1]


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_membership_holds_exactly_when_indexing_succeeds(kind):
    a, candidates = membership_candidates()
    objective = (a + a.adjoint()) * (1.0 if kind == "real" else 1 + 0j)
    matrix = get_relaxation([a], 2, objective).moment_matrices[0]
    found = 0
    for key in candidates:
        try:
            matrix[key]
        except (KeyError, TypeError):
            indexed = False
        else:
            indexed = True
        assert (key in matrix) is indexed, key
        found += indexed
    assert 0 < found < len(candidates)


def test_empty_matrix_has_no_entries():
    # x - y becomes zero under y -> x, so its localising matrix holds nothing
    x, y = nc_hermitian("x", 2)
    relaxation = get_relaxation([x, y], 1, x, substitutions={y: x}, operator_constraints=[x - y == 0])
    (matrix,) = relaxation.localising_moment_matrices_equalities[0]
    assert matrix.size == 2
    assert matrix.as_row_col_data_format() == {}
    for key in [x, y, 1]:
        assert key not in matrix
        with pytest.raises(KeyError):
            matrix[key]


def test_moment_matrix_has_no_length_iteration_or_order(idempotent_x):
    _, matrix = idempotent_x
    with pytest.raises(TypeError):
        len(matrix)
    with pytest.raises(TypeError):
        iter(matrix)
    with pytest.raises(TypeError):
        matrix < matrix
    assert matrix == matrix and hash(matrix) == hash(matrix)
    assert type(matrix.size) is int


def test_commutative_matrix_classes_and_keys():
    (x,) = quarvine.generate_commutative_variables("x", 1)
    real = get_relaxation([x], 1, x + x.adjoint())
    complex_ = get_relaxation([x], 1, (x + x.adjoint()) * (1 + 0j))
    assert type(real.moment_matrices[0]) is quarvine.RealValuedCommutativeMomentMatrix
    assert type(complex_.moment_matrices[0]) is quarvine.ComplexValuedCommutativeMomentMatrix
    for relaxation in (real, complex_):
        matrix = relaxation.moment_matrices[0]
        assert all(type(k) is quarvine.CommutativeMonomial for k in matrix.as_row_col_data_format())
        assert x in matrix and x.adjoint() in matrix and 1 in matrix
        assert matrix.get_canonical(x * x.adjoint())[2] is True
