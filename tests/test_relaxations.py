"""The relaxation classes: their texts and members, every getter with its
types and order, rewrite, change_variables on the caller's objects and the
split of a polynomial of moments into real and imaginary parts."""

import cmath
import gc
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quarvine
from quarvine import RewritingStrategy, get_relaxation

CLASS_DOCS = {
    "RealValuedCommutativeSdpRelaxation": (
        "SDP relaxation for a commutative polynomial optimisation problem with real coefficients.\n\n"
        "Instances are created by calling [`get_relaxation`] with commutative variables, a\n"
        "real-valued objective and real-valued equalities and inequalities.\n\n"
        "Use the `change_variables` method to substitute the abstract monomials with Python objects."
    ),
    "ComplexValuedCommutativeSdpRelaxation": (
        "SDP relaxation for a commutative polynomial optimisation problem with complex coefficients.\n\n"
        "Same as [`RealValuedCommutativeSdpRelaxation`] but the objective and all\n"
        "constraint polynomials may have complex coefficients."
    ),
    "RealValuedNonCommutativeSdpRelaxation": (
        "SDP relaxation for a non-commutative polynomial optimisation problem with real coefficients.\n\n"
        "Instances are created by calling [`get_relaxation`] with non-commutative\n"
        "variables, a real-valued objective and real-valued equality and inequality constraints."
    ),
    "ComplexValuedNonCommutativeSdpRelaxation": (
        "SDP relaxation for a non-commutative polynomial optimisation problem with complex coefficients.\n\n"
        "Same as [`RealValuedNonCommutativeSdpRelaxation`] but the objective and all\n"
        "constraint polynomials may have complex coefficients."
    ),
}
CLASSES = [getattr(quarvine, name) for name in CLASS_DOCS]

MEMBERS = [
    "change_variables",
    "split_into_real_and_imaginary_parts",
    "is_real",
    "objective",
    "moment_matrices",
    "rewrite",
    "generating_sets",
    "localising_moment_matrices_inequalities",
    "localising_moment_matrices_equalities",
    "moment_equalities",
    "moment_inequalities",
    "equalities",
    "inequalities",
]

MEMBER_DOCS = {
    "moment_matrices": "Dictionary of all moment matrices.\n\nEach element corresponds to a unique moment matrix index.",
    "generating_sets": "Dictionary of all generating sets\n\nEach element corresponds to a unique moment matrix index.",
    "localising_moment_matrices_inequalities": (
        "Localising moment matrices for the inequality constraints.\n\n"
        "These matrices are ordered in a dictionary, with the key being the moment matrix identifier\n"
        "they are associated with. The values of this dictionary are lists of moment matrices associated\n"
        "with operator inequalities."
    ),
    "localising_moment_matrices_equalities": (
        "Localising moment matrices for the equality constraints.\n\n"
        "Same structure as `localising_moment_matrices_inequalities` but\n"
        "for each equality constraint polynomial."
    ),
    "moment_equalities": (
        "Moment equality constraints as a list of `(polynomial, value)` pairs, each\n"
        "encoding `<polynomial> = value`."
    ),
    "moment_inequalities": (
        "Moment inequality constraints as a list of `(polynomial, value)` pairs, each\n"
        "encoding `<polynomial> >= value`."
    ),
    "split_into_real_and_imaginary_parts": (
        "Splits a polynomial of moments into its real and imaginary parts.\n\n"
        "Given `P = \u03a3_m c_m [m]` where each `[m]` is a (possibly complex) moment, this\n"
        "groups contributions by canonical monomial and returns two maps:\n\n"
        "- `real_part`: for each canonical monomial `\u03bc` with value `p + qi`, gives `(a, b)`\n"
        "  such that `\u03a3_\u03bc (a\u00b7p + b\u00b7q) = Re(P)`.\n"
        "- `imag_part`: same structure, giving `(c, d)` such that `\u03a3_\u03bc (c\u00b7p + d\u00b7q) = Im(P)`.\n\n"
        "For Hermitian monomials (real-valued moments), the `Option<f64>` is `None` and no\n"
        "entry appears in `imag_part`. Returns `(real_part, None)` when `imag_part` is empty,\n"
        "i.e. when the polynomial evaluates to a real number for all moment values.\n\n"
        "Used to extract dual SDP coefficients from moment (in)equality constraints."
    ),
}
SIGNATURES = {
    "rewrite": "($self, mon_or_poly)",
    "change_variables": "($self, polynomial, mapping)",
    "split_into_real_and_imaginary_parts": "($self, polynomial)",
}


def hermitian(label, number=1, **options):
    return quarvine.generate_noncommutative_variables(label, number, hermitian=True, **options)


def terms(polynomial):
    return {str(m): c for m, c in polynomial.as_dict().items()}


# --- the classes ---


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_docstring_module_and_member_order(cls):
    assert cls.__doc__ == CLASS_DOCS[cls.__name__]
    assert cls.__module__ == "quarvine.relaxations"
    assert [name for name in vars(cls) if not name.startswith("__")] == MEMBERS


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_member_docstrings_and_signatures(cls):
    for name in MEMBERS:
        member = getattr(cls, name)
        assert member.__doc__ == MEMBER_DOCS.get(name), name
        if name in SIGNATURES:
            assert member.__text_signature__ == SIGNATURES[name]
    for name in set(MEMBERS) - set(SIGNATURES):
        with pytest.raises(AttributeError):
            setattr(sample(cls), name, None)


def sample(cls):
    (x,) = hermitian("x")
    (c,) = quarvine.generate_commutative_variables("c", 1, real=True)
    variable = c if "NonCommutative" not in cls.__name__ else x
    objective = variable * (1.0 if cls.__name__.startswith("Real") else 1 + 0j)
    relaxation = get_relaxation([variable], 1, objective)
    assert type(relaxation) is cls
    return relaxation


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_subclass_sees_the_members_and_instances_print_as_plain_objects(cls):
    class Derived(cls):
        def describe(self):
            return sorted(self.moment_matrices)

    relaxation = sample(cls)
    assert Derived.describe(relaxation) == [0]
    assert relaxation.is_real is cls.__name__.startswith("Real")
    assert repr(relaxation).startswith(f"<quarvine.relaxations.{cls.__name__} object at ")
    assert relaxation == relaxation and relaxation != sample(cls)
    assert hash(relaxation) == hash(relaxation)


# --- getters ---


def rich_problem(kind):
    """Two moment-matrix indices, a commutation rule, constraints of every list."""
    x0, x1 = hermitian("x", 2)
    (y,), identity_1 = hermitian("y", 1, moment_matrix_id=1, return_identity=True)
    scale = 1.0 if kind == "real" else 1 + 0j
    return get_relaxation(
        [x0, x1, y],
        2,
        (x0 * x1 + x1 * x0 + y) * scale,
        substitutions={x1 * x0: x0 * x1},
        operator_constraints=[x0 >= 0, y * y == 1, x1 - 1 == 0, x1 * x0 * x0 + x0 * x0 * x1 >= 0],
        moment_constraints=[x0 * x1 == 0.5, x0 >= -1],
        normalization_constraints=[identity_1 == 2],
    )


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_getters_return_their_types_in_order(kind):
    relaxation = rich_problem(kind)
    scalar = float if kind == "real" else complex
    polynomial_class = quarvine.RealCoefficientsNonCommutativePolynomial
    matrix_class = quarvine.RealValuedNonCommutativeMomentMatrix
    if kind == "complex":
        polynomial_class = quarvine.ComplexCoefficientsNonCommutativePolynomial
        matrix_class = quarvine.ComplexValuedNonCommutativeMomentMatrix

    objective = relaxation.objective
    assert type(objective) is polynomial_class
    assert terms(objective) == {"x(0)x(1)": 2, "y(0)": 1}  # x1·x0 rewritten to x0·x1

    matrices = relaxation.moment_matrices
    assert list(matrices) == [0, 1]
    assert all(type(m) is matrix_class for m in matrices.values())
    assert [m.size for m in matrices.values()] == [6, 3]

    generating_sets = relaxation.generating_sets
    assert {k: [str(m) for m in g] for k, g in generating_sets.items()} == {
        0: ["I_0", "x(0)", "x(1)", "x(0)x(0)", "x(0)x(1)", "x(1)x(1)"],  # x1·x0 is dropped
        1: ["I_1", "y(0)", "y(0)y(0)"],
    }
    assert all(type(m) is quarvine.NonCommutativeMonomial for g in generating_sets.values() for m in g)

    # operator constraints: by index, in input order, rewritten; only indices that have some
    equalities = relaxation.equalities
    assert list(equalities) == [0, 1]
    assert [terms(p) for p in equalities[0]] == [{"I_0": -1, "x(1)": 1}]
    assert [terms(p) for p in equalities[1]] == [{"I_1": -1, "y(0)y(0)": 1}]
    inequalities = relaxation.inequalities
    assert list(inequalities) == [0]
    assert [terms(p) for p in inequalities[0]] == [{"x(0)": 1}, {"x(0)x(0)x(1)": 2}]
    assert all(type(p) is polynomial_class for ps in (*equalities.values(), *inequalities.values()) for p in ps)

    # localising matrices: every index is a key, one matrix per constraint
    localising_eq = relaxation.localising_moment_matrices_equalities
    localising_in = relaxation.localising_moment_matrices_inequalities
    assert {k: len(v) for k, v in localising_eq.items()} == {0: 1, 1: 1}
    assert {k: len(v) for k, v in localising_in.items()} == {0: 2, 1: 0}
    assert all(type(m) is matrix_class for ms in (*localising_eq.values(), *localising_in.values()) for m in ms)
    assert [m.size for m in localising_in[0]] == [3, 1]  # degree 1: level sets 0 and 1; degree 3: level set 0

    # moment constraints, then given normalizations, then the default of index 0
    moment_equalities = relaxation.moment_equalities
    assert [(terms(p), v) for p, v in moment_equalities] == [
        ({"x(0)x(1)": 1}, 0.5),
        ({"I_1": 1}, 2.0),
        ({"I_0": 1}, 1.0),
    ]
    assert all(type(p) is polynomial_class and type(v) is scalar for p, v in moment_equalities)
    moment_inequalities = relaxation.moment_inequalities
    assert [(terms(p), v) for p, v in moment_inequalities] == [({"x(0)": 1}, -1.0)]
    assert all(type(v) is float for _, v in moment_inequalities)


def test_getters_return_fresh_copies():
    relaxation = rich_problem("real")
    assert relaxation.moment_matrices[0] is not relaxation.moment_matrices[0]
    sets = relaxation.generating_sets
    sets[0].clear()
    sets.clear()
    assert len(relaxation.generating_sets[0]) == 6
    equalities = relaxation.moment_equalities
    equalities.pop()
    assert len(relaxation.moment_equalities) == 3


def test_matrices_outlive_their_relaxation():
    # A matrix object shares its matrix with the relaxation it came from, and
    # keeps that relaxation alive for as long as it needs it.
    relaxation = rich_problem("complex")
    matrices = [relaxation.moment_matrices[0]]
    for by_index in (
        relaxation.localising_moment_matrices_inequalities,
        relaxation.localising_moment_matrices_equalities,
    ):
        matrices += [m for listed in by_index.values() for m in listed]
    assert len(matrices) > 1
    expected = [(m.size, m.as_row_col_data_format()) for m in matrices]
    del relaxation, by_index
    gc.collect()
    others = [rich_problem("complex").moment_matrices[0] for _ in range(20)]  # reuse the freed memory
    assert [(m.size, m.as_row_col_data_format()) for m in matrices] == expected
    assert others[0].as_row_col_data_format() == expected[0][1]


def test_equalities_are_empty_while_localising_matrices_list_every_index():
    (x,) = hermitian("x")
    (y,) = hermitian("y", moment_matrix_id=4)
    relaxation = get_relaxation([x, y], 1, x + y)
    assert relaxation.equalities == {} and relaxation.inequalities == {}
    assert relaxation.localising_moment_matrices_equalities == {0: [], 4: []}
    assert relaxation.localising_moment_matrices_inequalities == {0: [], 4: []}
    assert [(terms(p), v) for p, v in relaxation.moment_equalities] == [({"I_0": 1}, 1.0), ({"I_4": 1}, 1.0)]
    assert relaxation.moment_inequalities == []


def test_generating_set_of_one_hermitian_variable_at_level_one():
    (x,) = hermitian("x")
    assert {k: [str(m) for m in g] for k, g in get_relaxation([x], 1, x).generating_sets.items()} == {
        0: ["I_0", "x(0)"]
    }


# --- rewrite ---


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_rewrite_returns_monomials_for_monomials_and_polynomials_otherwise(kind):
    (x,) = hermitian("x")
    (z,) = hermitian("z")
    scale = 1.0 if kind == "real" else 1 + 0j
    relaxation = get_relaxation([x], 2, x * scale, substitutions={x * x: z})
    polynomial_class = quarvine.RealCoefficientsNonCommutativePolynomial
    if kind == "complex":
        polynomial_class = quarvine.ComplexCoefficientsNonCommutativePolynomial

    cases = [
        (x, quarvine.NonCommutativeMonomial, "x(0)"),
        (x * x, quarvine.NonCommutativeMonomial, "z(0)"),
        (x * x * x, quarvine.NonCommutativeMonomial, "z(0)x(0)"),
        (1, quarvine.NonCommutativeMonomial, "I_0"),
        (2, polynomial_class, {"I_0": 2}),
        (x * x + x, polynomial_class, {"x(0)": 1, "z(0)": 1}),
    ]
    for argument, result_class, expected in cases:
        result = relaxation.rewrite(argument)
        assert type(result) is result_class, argument
        assert (str(result) if isinstance(expected, str) else terms(result)) == expected
    assert relaxation.rewrite(mon_or_poly=x * x) == z**1


def test_rewrite_of_complex_numbers_and_unconvertible_objects():
    (x,) = hermitian("x")
    real = get_relaxation([x], 1, x)
    complex_ = get_relaxation([x], 1, x * (1 + 0j))
    assert terms(complex_.rewrite(2j)) == {"I_0": 2j}
    with pytest.raises(TypeError, match="^Couldn't convert to PythonRealCoefficientsNonCommutativePolynomial$"):
        real.rewrite(2j)
    for relaxation, name in [(real, "Real"), (complex_, "Complex")]:
        with pytest.raises(TypeError, match=f"^Couldn't convert to Python{name}CoefficientsNonCommutativePolynomial$"):
            relaxation.rewrite("x")
    with pytest.raises(TypeError):
        real.rewrite()


def test_rewrite_follows_the_strategy():
    (x,) = hermitian("x")
    (z,) = hermitian("z")
    rules = {x * x: z}
    greedy = get_relaxation([x], 1, x, substitutions=rules)
    none = get_relaxation([x], 1, x, substitutions=rules, substitution_strategy=getattr(RewritingStrategy, "None"))
    assert str(greedy.rewrite(x * x)) == "z(0)"
    assert str(none.rewrite(x * x)) == "x(0)x(0)"


# --- change_variables ---


class Expression:
    """A caller's object that records the operations applied to it."""

    def __init__(self, text):
        self.text = text

    def __mul__(self, other):
        return Expression(f"({self.text}*{other!r})")

    def __add__(self, other):
        return Expression(f"({self.text}+{other.text})")

    def conj(self):
        return Expression(f"conj({self.text})")


def evaluate(relaxation, polynomial, mapping):
    return relaxation.change_variables(polynomial, {k: Expression(v) for k, v in mapping.items()}).text


def test_change_variables_multiplies_on_the_right_and_sums_from_the_left():
    (x,), identity = hermitian("x", return_identity=True)
    relaxation = get_relaxation([x], 2, x)
    assert evaluate(relaxation, x * 3, {x**1: "v"}) == "(v*3.0)"
    assert evaluate(relaxation, 5 * (x * x) + 2 * x, {x**1: "v", x * x: "u"}) == "((v*2.0)+(u*5.0))"
    assert evaluate(relaxation, 5 * (x * x) + 2 * x + 1, {x**1: "v", x * x: "u", identity: "e"}) == (
        "(((e*1.0)+(v*2.0))+(u*5.0))"
    )
    assert relaxation.change_variables(2 * x + 1, {x**1: 0.25, identity: 4.0}) == 4.5


def test_change_variables_conjugates_adjoint_forms_of_complex_moments_only():
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    complex_ = get_relaxation([a], 1, (a + a.adjoint()) * (1 + 0j))
    mapping = {a**1: "v", a * a.adjoint(): "w", a.adjoint() * a: "u"}
    assert evaluate(complex_, a.adjoint() * (1 + 0j), mapping) == "(conj(v)*(1+0j))"
    assert evaluate(complex_, a * (1 + 0j), mapping) == "(v*(1+0j))"
    # A·A† is a real entry: its adjoint form is itself, never conjugated
    assert evaluate(complex_, (a * a.adjoint()) * 2j, mapping) == "(w*2j)"
    real = get_relaxation([a], 1, a + a.adjoint())
    assert evaluate(real, a.adjoint() * 1.0, mapping) == "(v*1.0)"


class Boom(Exception):
    pass


class Faulty(Expression):
    def __init__(self, text, fails):
        super().__init__(text)
        self.fails = fails

    def __mul__(self, other):
        if self.fails == "mul":
            raise Boom("mul")
        return Faulty(super().__mul__(other).text, self.fails)

    def __add__(self, other):
        if self.fails == "add":
            raise Boom("add")
        return Expression(f"({self.text}+{other.text})")

    def conj(self):
        if self.fails == "conj":
            raise Boom("conj")
        return super().conj()


@pytest.mark.parametrize("fails", ["mul", "add", "conj"])
def test_change_variables_lets_the_callers_exceptions_through(fails):
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation([a], 1, (a + a.adjoint()) * (1 + 0j))
    with pytest.raises(Boom, match=fails):
        relaxation.change_variables((a + a.adjoint()) * (1 + 0j), {a**1: Faulty("v", fails)})


class CollidingKey:
    """Hashes like a monomial and fails every comparison."""

    def __init__(self, monomial):
        self.hash = hash(monomial)

    def __hash__(self):
        return self.hash

    def __eq__(self, other):
        raise Boom("compare")


def test_change_variables_failures():
    (x,) = hermitian("x")
    (y,) = hermitian("y", moment_matrix_id=5)
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation([x, a], 1, x)
    cases = [
        (x - x, {}, "Can't replace the Zero polynomial."),
        (1 * y, {y**1: 1.0}, "Couldn't find the moment matrix identifier 5 associated to the monomial y(0) in the moment matrices."),
        (1 * (x * x * x), {}, "Couldn't find monomial x(0)x(0)x(0) or its adjoint in the moment matrix."),
        # the message names the polynomial's own monomial, not its canonical form
        (1 * a.adjoint(), {}, "Couldn't find monomial A(0)^\u2020 in the provided mapping."),
        (1 * x, {CollidingKey(x**1): 1.0}, "Couldn't find monomial x(0) in the provided mapping."),
    ]
    for polynomial, mapping, message in cases:
        with pytest.raises(ValueError) as raised:
            relaxation.change_variables(polynomial, mapping)
        assert str(raised.value) == message


def test_change_variables_arguments():
    (x,) = hermitian("x")
    relaxation = get_relaxation([x], 1, x)

    class Mapping(dict):
        pass

    assert relaxation.change_variables(polynomial=2 * x, mapping=Mapping({x**1: 3.0})) == 6.0
    for arguments in [(x, {}), (x**1, {}), (x * 1j, {}), (2 * x, [(x, 1.0)]), (2 * x,)]:
        with pytest.raises(TypeError):
            relaxation.change_variables(*arguments)


# --- split_into_real_and_imaginary_parts ---


def split_texts(result):
    real, imag = result
    as_texts = lambda part: None if part is None else {str(k): v for k, v in part.items()}  # noqa: E731
    return as_texts(real), as_texts(imag)


def test_split_in_a_real_relaxation_drops_zero_coefficients():
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    (x,) = hermitian("x")
    relaxation = get_relaxation([a, x], 1, a + a.adjoint())
    # A and A† are one real moment in a real relaxation: their coefficients cancel
    polynomial = 2 * x + a - a.adjoint() + 3 * (x * a)
    assert split_texts(relaxation.split_into_real_and_imaginary_parts(polynomial)) == (
        {"A(0)^\u2020x(0)": (3.0, None), "x(0)": (2.0, None)},  # x·A is the adjoint form of A†·x
        None,
    )
    assert relaxation.split_into_real_and_imaginary_parts(polynomial=a - a.adjoint()) == ({}, None)


def test_split_of_a_complex_moment_and_of_its_adjoint_form():
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    relaxation = get_relaxation([a], 1, (a + a.adjoint()) * (1 + 0j))
    split = lambda p: split_texts(relaxation.split_into_real_and_imaginary_parts(p))  # noqa: E731
    assert split(a * (1 + 2j)) == ({"A(0)": (1.0, -2.0)}, {"A(0)": (2.0, 1.0)})
    assert split(a.adjoint() * (1 + 2j)) == ({"A(0)": (1.0, 2.0)}, {"A(0)": (2.0, -1.0)})
    # A + A† is real: the imaginary entry (0, 0) is dropped
    assert split((a + a.adjoint()) * (1 + 0j)) == ({"A(0)": (2.0, 0.0)}, None)
    # A - A† is imaginary: the real entry (0, 0) is dropped
    assert split((a - a.adjoint()) * (1 + 0j)) == ({}, {"A(0)": (0.0, 2.0)})


def test_split_keeps_the_imaginary_coefficient_of_a_real_moment():
    (x,) = hermitian("x")
    relaxation = get_relaxation([x], 1, x * (1 + 0j))
    split = lambda p: split_texts(relaxation.split_into_real_and_imaginary_parts(p))  # noqa: E731
    # ⟨x⟩ is real, so Im(1j·⟨x⟩) = ⟨x⟩: the polynomial is neither zero nor real
    assert split(x * 1j) == ({}, {"x(0)": (1.0, None)})
    assert split(x * (2 + 3j) + 1j) == ({"x(0)": (2.0, None)}, {"I_0": (1.0, None), "x(0)": (3.0, None)})
    assert split(x * (2 + 0j)) == ({"x(0)": (2.0, None)}, None)


def test_split_counts_nan_as_non_zero_and_reports_missing_moments():
    (x,) = hermitian("x")
    (y,) = hermitian("y", moment_matrix_id=2)
    relaxation = get_relaxation([x], 1, x)
    real, imag = relaxation.split_into_real_and_imaginary_parts(x * float("nan"))
    assert imag is None and [str(k) for k in real] == ["x(0)"]
    with pytest.raises(ValueError, match=r"^Couldn't find the moment matrix identifier 2 associated to the monomial y\(0\) in the moment matrices\.$"):
        relaxation.split_into_real_and_imaginary_parts(1 * y)
    with pytest.raises(ValueError, match=r"^Couldn't find monomial x\(0\)x\(0\)x\(0\) or its adjoint in the moment matrix\.$"):
        relaxation.split_into_real_and_imaginary_parts(1 * (x * x * x))
    with pytest.raises(TypeError):
        relaxation.split_into_real_and_imaginary_parts(x * 1j)


SPLIT_PROPERTY = settings(deadline=None, max_examples=60, suppress_health_check=[HealthCheck.function_scoped_fixture])


@SPLIT_PROPERTY
@given(data=st.data(), seed=st.integers(0, 2**32 - 1))
def test_split_reproduces_the_real_and_imaginary_parts(family, coefficient_kind, polynomials, data, seed):
    """For random moment values (real ones for real entries), the split gives
    Re(P) and Im(P) of the polynomial evaluated directly."""
    polynomial = data.draw(polynomials())
    variables = family.generate("x", 2)
    objective = (variables[0] + variables[0].adjoint()) * coefficient_kind.scalar(1)
    relaxation = get_relaxation(variables, 2, objective)
    matrix = relaxation.moment_matrices[0]
    rng = random.Random(seed)
    values = {}
    for key, (_, adjoint) in matrix.as_row_col_data_format().items():
        values[key] = complex(rng.uniform(-1, 1), 0 if adjoint is None else rng.uniform(-1, 1))
    direct = 0j
    for monomial, coefficient in polynomial.as_dict().items():
        key, via_adjoint, _ = matrix.get_canonical(monomial)
        direct += coefficient * (values[key].conjugate() if via_adjoint else values[key])
    real_part, imag_part = relaxation.split_into_real_and_imaginary_parts(polynomial)
    combine = lambda part: sum(a * values[k].real + (b or 0.0) * values[k].imag for k, (a, b) in part.items())  # noqa: E731
    assert cmath.isclose(combine(real_part), direct.real, abs_tol=1e-9)
    assert cmath.isclose(combine(imag_part or {}), direct.imag, abs_tol=1e-9)
    for part in (real_part, imag_part or {}):
        for key, (_, b) in part.items():
            assert (b is None) == matrix.get_canonical(key)[2]  # no q for a real moment
