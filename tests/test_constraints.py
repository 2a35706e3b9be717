"""Constraints built by comparing operators, monomials and polynomials: the
accepted and rejected sides, promotion to complex coefficients, reflected
comparisons, the printed form and the getters, and what comparisons that
build constraints mean for dictionaries, `in` and `!=`."""

import math
import operator
from dataclasses import dataclass

import pytest

import quarvine
import quarvine._accelerate as accelerate
from conftest import COMMUTATIVE, FAMILIES, NONCOMMUTATIVE

BUILD_ERROR = {
    "commutative": "Couldn't build a commutative Constraint from the provided operands. Both sides must be "
    "coercible to a commutative polynomial or scalar.",
    "noncommutative": "Couldn't build a non-commutative Constraint from the provided operands. Both sides must be "
    "coercible to a non-commutative polynomial or scalar.",
}


def other_family(family):
    return NONCOMMUTATIVE if family is COMMUTATIVE else COMMUTATIVE


@dataclass
class Vars:
    x: object
    y: object
    other: object  # an operator of the other family


@pytest.fixture
def v(family):
    x, y = family.generate("x", 2)
    (other,) = other_family(family).generate("o", 1)
    return Vars(x, y, other)


class FloatLike:
    def __float__(self):
        return 2.5


class IndexLike:
    def __index__(self):
        return 7


class ComplexLike:
    def __complex__(self):
        return complex(1, -2)


class FloatAndComplex:
    def __float__(self):
        return 4.0

    def __complex__(self):
        return complex(9, 9)


class BrokenFloat:
    def __float__(self):
        raise ValueError("no float here")


class BrokenFloatButComplex(BrokenFloat):
    def __complex__(self):
        return complex(0, 3)


class WrongFloat:
    def __float__(self):
        return "not a float"


def assert_polynomial_side(side, cls, text):
    assert type(side) is cls
    assert str(side) == text
    scalar = float if cls in (COMMUTATIVE.real, NONCOMMUTATIVE.real) else complex
    assert all(type(c) is scalar for c in side.as_dict().values())


# --- accepted sides: x == other, with the expected kind of the constraint and of its right side ---

# (id, operand builder, expected kind "real"/"complex", expected right side as a number, or None when it is the
# polynomial of the operand)
ACCEPTED = [
    ("float", lambda v: 2.5, "real", 2.5),
    ("negative-zero", lambda v: -0.0, "real", -0.0),
    ("int", lambda v: 3, "real", 3.0),
    ("big-int", lambda v: 2**70, "real", float(2**70)),
    ("bool", lambda v: True, "real", 1.0),
    ("__float__", lambda v: FloatLike(), "real", 2.5),
    ("__index__", lambda v: IndexLike(), "real", 7.0),
    ("__float__-before-__complex__", lambda v: FloatAndComplex(), "real", 4.0),
    ("complex", lambda v: 1j, "complex", 1j),
    ("complex-with-zero-imaginary-part", lambda v: complex(2, 0), "complex", 2 + 0j),
    ("__complex__", lambda v: ComplexLike(), "complex", complex(1, -2)),
    ("__complex__-when-__float__-fails", lambda v: BrokenFloatButComplex(), "complex", 3j),
    ("operator", lambda v: v.y, "real", None),
    ("monomial", lambda v: v.x * v.y, "real", None),
    ("identity-monomial", lambda v: v.y**0, "real", None),
    ("real-polynomial", lambda v: v.y * 2 - 1, "real", None),
    ("zero-polynomial", lambda v: v.y - v.y, "real", None),
    ("complex-polynomial", lambda v: v.y * 1j + 1, "complex", None),
]


@pytest.mark.parametrize("build, kind, number", [c[1:] for c in ACCEPTED], ids=[c[0] for c in ACCEPTED])
def test_accepted_sides(family, v, build, kind, number):
    operand = build(v)
    constraint = v.x == operand
    expected_class = family.real_constraint if kind == "real" else family.complex_constraint
    polynomial_class = family.real if kind == "real" else family.complex
    scalar_type = float if kind == "real" else complex
    assert type(constraint) is expected_class
    assert constraint.is_equality and not constraint.is_inequality
    # the object whose comparison runs is always a polynomial side
    assert_polynomial_side(constraint.lhs, polynomial_class, str(v.x))
    if number is None:
        assert_polynomial_side(constraint.rhs, polynomial_class, str(operand + 0))  # + 0: as a polynomial
    else:
        assert type(constraint.rhs) is scalar_type
        assert constraint.rhs == number
        assert math.copysign(1, constraint.rhs.real) == math.copysign(1, number.real)


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_an_algebraic_object_is_a_polynomial_side_even_when_constant(family, v, kind):
    one = v.x**0 if kind == "real" else v.x**0 + 0j
    constraint = one >= 1
    assert type(constraint.lhs) is (family.real if kind == "real" else family.complex)
    assert type(constraint.rhs) is (float if kind == "real" else complex)
    rhs = "1" if kind == "real" else "1+0i"
    assert str(constraint) == f"Constraint({family.pick('1', 'I')} >= {rhs})"


# --- rejected operands: the family's TypeError, whichever comparison and side ---

# (id, operand builder, whether the operand has a comparison of its own: the other family's algebraic objects
# build their own constraints, so when their comparison runs first the error is their family's)
REJECTED = [
    ("string", lambda v: "x", False),
    ("None", lambda v: None, False),
    ("list", lambda v: [v.y], False),
    ("object", lambda v: object(), False),
    ("__float__-raising", lambda v: BrokenFloat(), False),
    ("__float__-returning-a-string", lambda v: WrongFloat(), False),
    ("other-family-operator", lambda v: v.other, True),
    ("other-family-monomial", lambda v: v.other * v.other, True),
    ("other-family-real-polynomial", lambda v: v.other + 1, True),
    ("other-family-complex-polynomial", lambda v: v.other + 1j, True),
    ("same-family-constraint", lambda v: v.y >= 0, False),
    ("other-family-constraint", lambda v: v.other >= 0, False),
]

COMPARISONS = {
    "==": operator.eq,
    "<=": operator.le,
    ">=": operator.ge,
    "reflected ==": lambda a, b: b == a,
    "reflected <=": lambda a, b: b <= a,
    "reflected >=": lambda a, b: b >= a,
}


@pytest.mark.parametrize("comparison", list(COMPARISONS))
@pytest.mark.parametrize("build, compares", [c[1:] for c in REJECTED], ids=[c[0] for c in REJECTED])
def test_rejected_operands(family, v, build, compares, comparison):
    operand = build(v)
    runs_first = other_family(family) if compares and comparison.startswith("reflected") else family
    for ours in (v.x, v.x * v.y, v.x + 1, v.x + 1j):
        with pytest.raises(TypeError) as error:
            COMPARISONS[comparison](ours, operand)
        assert error.value.args == (BUILD_ERROR[runs_first.name],)


def test_the_family_of_the_object_whose_comparison_runs_names_the_error(v, family):
    with pytest.raises(TypeError) as error:
        v.x == v.other
    assert error.value.args == (BUILD_ERROR[family.name],)
    with pytest.raises(TypeError) as error:
        v.other == v.x
    assert error.value.args == (BUILD_ERROR[other_family(family).name],)


def test_a_failed_comparison_does_not_report_the_conversion_errors(v):
    # the real attempt fails on the complex polynomial, the complex one on the string
    with pytest.raises(TypeError) as error:
        v.x + 1j == "x"
    assert "Couldn't convert" not in str(error.value)
    assert error.value.__context__ is None and error.value.__cause__ is None


# --- promotion to complex coefficients ---


@pytest.mark.parametrize(
    "build, lhs, rhs",
    [
        (lambda v: v.x * 2 >= 1j, ("poly", {2 + 0j}), ("number", 1j)),
        (lambda v: 1j <= v.x * 2, ("poly", {2 + 0j}), ("number", 1j)),
        (lambda v: (v.x + 1j) == 0, ("poly", {1 + 0j, 1j}), ("number", 0j)),
        (lambda v: (v.x + 1j) <= 3, ("number", 3 + 0j), ("poly", {1 + 0j, 1j})),
        (lambda v: (v.y - 0.5) == v.x * 1j, ("poly", {1 + 0j, -0.5 + 0j}), ("poly", {1j})),
        (lambda v: v.x * 1j >= v.x * v.y, ("poly", {1j}), ("poly", {1 + 0j})),
        (lambda v: v.x == ComplexLike(), ("poly", {1 + 0j}), ("number", 1 - 2j)),
    ],
    ids=["real-poly>=complex", "reflected", "complex-poly==int", "complex-poly<=int", "real==complex-poly",
         "complex-poly>=monomial", "__complex__"],
)
def test_promotion_to_complex(family, v, build, lhs, rhs):
    constraint = build(v)
    assert type(constraint) is family.complex_constraint
    for side, (kind, expected) in ((constraint.lhs, lhs), (constraint.rhs, rhs)):
        if kind == "number":
            assert type(side) is complex and side == expected
        else:
            assert type(side) is family.complex
            assert set(side.as_dict().values()) == expected
            # promoted real coefficients have an imaginary part of +0
            assert all(math.copysign(1, c.imag) == 1 for c in side.as_dict().values() if c.imag == 0)


def test_real_operands_give_a_real_constraint(family, v):
    for constraint in (v.x >= 0, v.x * v.y == v.x, (v.x + 1) <= v.y, v.x * 2 == 1.5, v.x**0 >= True):
        assert type(constraint) is family.real_constraint
        for side in (constraint.lhs, constraint.rhs):
            assert type(side) in (float, family.real)


# --- the sides each comparison builds, reflected ones included ---

# (id, comparison, text of the lhs, text of the rhs, is_inequality); "P" stands for the polynomial of x
SIDES = [
    ("x >= 0", lambda x: x >= 0, "P", 0.0, True),
    ("x <= 2", lambda x: x <= 2, 2.0, "P", True),
    ("2 >= x", lambda x: 2 >= x, 2.0, "P", True),
    ("2 <= x", lambda x: 2 <= x, "P", 2.0, True),
    ("1 <= x", lambda x: 1 <= x, "P", 1.0, True),
    ("0 >= x", lambda x: 0 >= x, 0.0, "P", True),
    ("2 == x", lambda x: 2 == x, "P", 2.0, False),
    ("x == 2", lambda x: x == 2, "P", 2.0, False),
    ("1.5 == x", lambda x: 1.5 == x, "P", 1.5, False),
]


@pytest.mark.parametrize("compare, lhs, rhs, inequality", [c[1:] for c in SIDES], ids=[c[0] for c in SIDES])
def test_sides_of_each_comparison(family, v, compare, lhs, rhs, inequality):
    for x in (v.x, v.x**1, v.x * 1.0):
        constraint = compare(x)
        assert type(constraint) is family.real_constraint
        assert constraint.is_inequality is inequality
        assert constraint.is_equality is (not inequality)
        for side, expected in ((constraint.lhs, lhs), (constraint.rhs, rhs)):
            if expected == "P":
                assert type(side) is family.real and str(side) == str(v.x)
            else:
                assert type(side) is float and side == expected


def test_two_algebraic_objects(family, v):
    constraint = v.x <= v.x * v.y  # stored as x·y >= x
    assert str(constraint.lhs) == str(v.x * v.y) and str(constraint.rhs) == str(v.x)
    assert constraint.is_inequality
    constraint = v.x * v.y >= v.x
    assert str(constraint.lhs) == str(v.x * v.y) and str(constraint.rhs) == str(v.x)
    constraint = v.y == v.x
    assert str(constraint.lhs) == str(v.y) and str(constraint.rhs) == str(v.x)


# --- printed form ---

TEXTS = [
    ("x >= 0", lambda v: v.x >= 0, "Constraint({x} >= 0)"),
    ("x == 1j", lambda v: v.x == 1j, "Constraint({x} == 0+1i)"),
    ("x >= 1-2j", lambda v: v.x >= 1 - 2j, "Constraint({x} >= 1-2i)"),
    ("x <= -2.5+0.5j", lambda v: v.x <= complex(-2.5, 0.5), "Constraint(-2.5+0.5i >= {x})"),
    ("x + 1j == 0", lambda v: v.x + 1j == 0, "Constraint({i1} + {x} == 0+0i)"),
    ("x*y - 2 <= 0.5", lambda v: v.x * v.y - 2 <= 0.5, "Constraint(0.5 >= -2{I} + {xy})"),
    ("x >= 0.25", lambda v: v.x >= 0.25, "Constraint({x} >= 0.25)"),
    ("x >= 1e-7", lambda v: v.x >= 1e-7, "Constraint({x} >= 0.0000001)"),
    ("x >= 1e22", lambda v: v.x >= 1e22, "Constraint({x} >= 10000000000000000000000)"),
    ("x >= -0.0", lambda v: v.x >= -0.0, "Constraint({x} >= -0)"),
    ("x >= nan", lambda v: v.x >= math.nan, "Constraint({x} >= NaN)"),
    ("x == -inf", lambda v: v.x == -math.inf, "Constraint({x} == -inf)"),
    ("x - x == 1", lambda v: v.x - v.x == 1, "Constraint(0 == 1)"),
    ("3x >= y", lambda v: v.x * 3 >= v.y, "Constraint(3 * {x} >= {y})"),
]


@pytest.mark.parametrize("build, text", [c[1:] for c in TEXTS], ids=[c[0] for c in TEXTS])
def test_text(family, v, build, text):
    constraint = build(v)
    expected = text.format(
        x=str(v.x),
        y=str(v.y),
        xy=str(v.x * v.y),
        i1=family.pick("1i", "1i * I"),
        I=family.pick("", " * I"),
    )
    assert str(constraint) == expected
    assert repr(constraint) == expected


# --- < and > ---


@pytest.mark.parametrize(
    "compare",
    [
        lambda a, b: a < b,
        lambda a, b: a > b,
        lambda a, b: b < a,
        lambda a, b: b > a,
    ],
    ids=["a<b", "a>b", "b<a", "b>a"],
)
@pytest.mark.parametrize(
    "build", [lambda v: 1, lambda v: 1j, lambda v: v.y, lambda v: v.x + 1, lambda v: "x", lambda v: v.other],
    ids=["int", "complex", "operator", "polynomial", "string", "other-family"],
)
def test_strict_comparisons_are_not_supported(v, compare, build):
    operand = build(v)
    for ours in (v.x, v.x * v.y, v.x + 1, v.x + 1j):
        with pytest.raises(TypeError, match="not supported between instances of"):
            compare(ours, operand)


# --- != ---


# An equality constraint is true exactly when its sides are the same value, so
# `!=` (the negation of `==`) and `bool` test values; an inequality is always true.
def test_truth_of_a_constraint_compares_the_two_sides_exactly(v):
    same = [(v.x, v.x), (v.x, v.x**1), (v.x + 1, 1 + v.x), (v.x * 0.5, v.x / 2), (v.x + 1j, 1j + v.x), (v.x**0, 1)]
    different = [(v.x, v.y), (v.x, 1), (v.x, 0.5), (v.x + 1, v.x + 1j), (v.x * v.y, v.x), (v.x * 2, v.x * 2.000001)]
    for left, right in same:
        assert bool(left == right) and bool(right == left), (left, right)
        assert (left != right) is False and (right != left) is False
    for left, right in different:
        assert not (left == right) and not (right == left), (left, right)
        assert (left != right) is True and (right != left) is True
    nan = v.x * float("nan")
    assert not (nan == nan)  # as for the float NaN itself
    for inequality in (v.x >= v.y, v.x <= 1, v.x >= v.x):
        assert bool(inequality)


def test_not_equal_raises_what_equal_raises(family, v):
    for operand in ("x", None, v.other):
        with pytest.raises(TypeError) as error:
            v.x != operand
        assert error.value.args == (BUILD_ERROR[family.name],)
    with pytest.raises(TypeError) as error:
        "x" != v.x
    assert error.value.args == (BUILD_ERROR[family.name],)


# --- what == building constraints means for containers ---


def test_an_operator_and_its_monomial_find_each_others_entries(v):
    assert {v.x: "operator"}[v.x**1] == "operator"
    assert {v.x**1: "monomial"}[v.x] == "monomial"
    assert v.x**1 in {v.x}
    table = {v.x: 1}
    table[v.x * v.x**0] = 2  # same hash: the entry of x is overwritten, its key kept
    assert len(table) == 1
    (key,) = table
    assert key is v.x and table[v.x] == 2


def test_keys_with_different_hashes_stay_apart(v):
    table = {v.x: "x", v.y: "y", v.x * v.y: "xy", v.x**0: "1"}
    assert len(table) == 4
    assert [table[k] for k in (v.y, v.x**1, v.x * v.y, v.y**0)] == ["y", "x", "xy", "1"]


def test_keys_with_colliding_hashes_stay_apart():
    # The hash of a non-commutative operator reads only the low 8 bits of its
    # label and no flag: these operators hash alike and are all distinct.
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    (l_stroke,) = quarvine.generate_noncommutative_variables("\u0141", 1)  # U+0141 = U+0041 + 256
    (hermitian,) = quarvine.generate_noncommutative_variables("A", 1, hermitian=True)
    operators = [a, l_stroke, hermitian]
    assert len({hash(o) for o in operators}) == 1
    table = {o: i for i, o in enumerate(operators)}
    assert len(table) == 3 and [table[o] for o in operators] == [0, 1, 2]
    assert l_stroke not in {a: 0} and l_stroke in [a, l_stroke]
    p = a + 2 * l_stroke + 3 * hermitian
    assert sorted(p.as_dict().values()) == [1.0, 2.0, 3.0]
    assert p.change_variables({a: 10.0, l_stroke: 100.0, hermitian: 1000.0}) == 3210.0
    # Every cell of the moment matrix is listed once, under its own key.
    matrix = quarvine.get_relaxation(operators, 1, hermitian).moment_matrices[0]
    cells = [
        cell
        for positions, adjoint_positions in matrix.as_row_col_data_format().values()
        for rows, cols, _ in filter(None, (positions, adjoint_positions))
        for cell in zip(rows, cols)
    ]
    assert sorted(cells) == [(r, c) for r in range(matrix.size) for c in range(matrix.size)]


def test_change_variables_finds_a_monomial_under_an_operator_key(v):
    assert (v.x * 2.0).change_variables({v.x: 3.0}) == 6.0
    assert (v.x * v.y + v.x).change_variables({v.x: 1.0, v.x * v.y: 10.0}) == 11.0


def test_in_finds_equal_values(v):
    assert v.x in [v.y, v.x**1]
    assert v.x not in [v.y, 2]
    assert (v.x + 1) in [v.y * 5, 1 + v.x]
    with pytest.raises(TypeError):
        v.x in ["x"]


@pytest.mark.parametrize("kind", ["real", "complex"])
def test_polynomials_are_unhashable(family, v, kind):
    p = v.x + (1 if kind == "real" else 1j)
    assert type(p).__hash__ is None
    with pytest.raises(TypeError, match="unhashable"):
        hash(p)
    with pytest.raises(TypeError, match="unhashable"):
        {p: 1}
    with pytest.raises(TypeError, match="unhashable"):
        {p}


# --- the constraint objects themselves ---


@pytest.fixture(params=["real", "complex"])
def constraint_pair(request, v):
    """Two constraints of one class built from the same operands."""
    if request.param == "real":
        return v.x * v.y >= 1, v.x * v.y >= 1
    return v.x * v.y >= 1j, v.x * v.y >= 1j


def test_getters_return_fresh_copies(family, v):
    constraint = v.x * 2 <= v.y + 1
    first, second = constraint.lhs, constraint.lhs
    assert first is not second
    assert str(first) == str(second) == str(v.y + 1)
    assert str(constraint.rhs) == str(v.x * 2)
    assert constraint.rhs is not constraint.rhs
    negated = -first  # using a returned side leaves the constraint as it was
    assert str(negated) != str(first) and str(constraint) == f"Constraint({v.y + 1} >= {v.x * 2})"


def test_getters_are_read_only(constraint_pair):
    constraint, _ = constraint_pair
    for name in ("lhs", "rhs", "is_equality", "is_inequality"):
        with pytest.raises(AttributeError):
            setattr(constraint, name, 1.0)
    assert type(constraint.is_equality) is bool and type(constraint.is_inequality) is bool


def test_constraints_compare_hash_and_test_by_identity(v, constraint_pair):
    a, b = constraint_pair
    assert a == a and not (a != a)
    assert not (a == b) and a != b
    assert hash(a) == hash(a) and len({a, b}) == 2
    assert bool(a) and not bool(v.x == 0)
    assert a in [a] and a not in [b]
    with pytest.raises(TypeError, match="not supported between instances of"):
        a < b
    with pytest.raises(TypeError, match="not supported between instances of"):
        a <= b


@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.name)
@pytest.mark.parametrize("kind", ["real", "complex"])
def test_constraint_classes(family, kind):
    cls = family.real_constraint if kind == "real" else family.complex_constraint
    assert cls.__module__ == "quarvine.relaxations"
    assert getattr(accelerate.relaxations, cls.__name__) is cls
    assert getattr(quarvine.relaxations, cls.__name__) is cls
    assert not cls.__doc__
    assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__
    assert not hasattr(cls, "__len__")
    for name in ("lhs", "rhs", "is_equality", "is_inequality"):
        assert not getattr(cls, name).__doc__


# NumPy scalars: complex types are complex sides, whatever their float conversion does
NUMPY_NUMBERS = [
    ("float64", 2.5, "real"),
    ("float32", 2.0, "real"),
    ("int64", 3, "real"),
    ("complex128", 1 + 2j, "complex"),
    ("complex64", 3j, "complex"),
    ("complex64", 2 + 0j, "complex"),
]


@pytest.mark.parametrize("name, value, kind", NUMPY_NUMBERS, ids=[f"{n}({v})" for n, v, _ in NUMPY_NUMBERS])
def test_numpy_scalars_are_sides(family, v, name, value, kind):
    np = pytest.importorskip("numpy")
    scalar = getattr(np, name)(value)
    for constraint in (v.x >= scalar, scalar <= v.x):
        assert type(constraint) is (family.real_constraint if kind == "real" else family.complex_constraint)
        assert type(constraint.rhs) is (float if kind == "real" else complex)
        assert constraint.rhs == value


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("method", ["__float__", "__index__", "__complex__"])
def test_interruptions_inside_a_side_conversion_propagate(v, error, method):
    raised = error(method)

    def convert(self):
        raise raised

    operand = type("Raising", (), {method: convert})()
    for compare in (operator.eq, operator.ge, operator.le):
        with pytest.raises(error) as caught:
            compare(v.x, operand)
        assert caught.value is raised
