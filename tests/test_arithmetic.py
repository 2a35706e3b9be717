"""Arithmetic on operators, monomials and polynomials: which operands each
operator accepts on which side, the class of each result, promotion to
complex coefficients, division and powers, the moment-matrix index errors,
zero handling and the order of floating-point operations."""

import math
import numbers
import operator

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import quarvine

INF = float("inf")
NAN = float("nan")

PROPERTY = settings(
    deadline=None,
    max_examples=150,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)


# --- helpers ---


def part(v):
    return "nan" if math.isnan(v) else v


def norm(c):
    c = complex(c)
    return (part(c.real), part(c.imag))


def terms(p):
    """Monomial text -> coefficient as a (real, imaginary) pair, NaN-safe."""
    return {str(m): norm(c) for m, c in p.as_dict().items()}


def expect(mapping):
    return {k: norm(v) for k, v in mapping.items()}



class FloatLike:
    def __float__(self):
        return 2.0


class IndexLike:
    def __init__(self, value=2):
        self.value = value

    def __index__(self):
        return self.value


class ComplexLike:
    def __complex__(self):
        return 2j


class FloatFailsComplexWorks:
    def __float__(self):
        raise ArithmeticError("no float")

    def __complex__(self):
        return 2j


class FloatFails:
    def __float__(self):
        raise ArithmeticError("no float")


class Operands:
    """One operand of each algebraic kind of a family (block 0), with the
    reference terms of each as {monomial text: coefficient}."""

    def __init__(self, family):
        self.family = family
        (self.x, self.y), self.I = family.generate("x", 2, return_identity=True)
        X, Y, one = str(self.x), str(self.x * self.y), family.identity_text(0)
        self.kinds = {
            "O": (self.x, {X: 1}),
            "M": (self.x * self.y, {Y: 1}),
            "R": (self.x * 2 + 1, {one: 1, X: 2}),
            "C": (self.x * 2 + 1j, {one: 1j, X: 2}),
            "f": (2.0, {one: 2}),
            "c": (2j, {one: 2j}),
        }

    def cls(self, letter):
        return {"M": self.family.monomial, "R": self.family.real, "C": self.family.complex}[letter]


@pytest.fixture
def ops(family):
    return Operands(family)


def parse_table(text):
    lines = [line.split() for line in text.strip().splitlines()]
    columns = lines[0][1:]
    return {(row[0], col): cell for row in lines[1:] for col, cell in zip(columns, row[1:])}


# result class of x OP y, x of the row kind, y of the column kind
ADDITIVE = parse_table(
    """
    .  O M R C f c
    O  R R R C R C
    M  R R R C R C
    R  R R R C R C
    C  C C C C C C
    """
)
MULTIPLICATIVE = parse_table(
    """
    .  O M R C f c
    O  M M R C R C
    M  M M R C R C
    R  R R R C R C
    C  C C C C C C
    """
)
TABLES = {"+": ADDITIVE, "-": ADDITIVE, "*": MULTIPLICATIVE}
OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv}


def reference_sum(left, right, sign):
    result = dict(left)
    for k, v in right.items():
        result[k] = result.get(k, 0) + sign * v
    return {k: v for k, v in result.items() if v != 0}


FORWARD_CASES = [(op, left, right) for op in TABLES for left in "OMRC" for right in "OMRCfc"]


# --- dispatch tables ---


@pytest.mark.parametrize("op, left, right", FORWARD_CASES, ids=lambda v: v)
def test_forward_result_class_and_terms(ops, op, left, right):
    (a, ta), (b, tb) = ops.kinds[left], ops.kinds[right]
    result = OPS[op](a, b)
    assert type(result) is ops.cls(TABLES[op][left, right])
    if op in "+-":
        assert terms(result) == expect(reference_sum(ta, tb, 1 if op == "+" else -1))
    elif right in "fc":
        assert terms(result) == expect({k: v * b for k, v in ta.items()})


@pytest.mark.parametrize("op", ["+", "-", "*"])
@pytest.mark.parametrize("right", "OMRC")
@pytest.mark.parametrize("scalar", ["f", "c"])
def test_reflected_scalar_operations(ops, op, right, scalar):
    (s, ts), (x, tx) = ops.kinds[scalar], ops.kinds[right]
    result = OPS[op](s, x)
    complex_result = scalar == "c" or right == "C"
    assert type(result) is ops.cls("C" if complex_result else "R")
    if op == "+":
        expected = reference_sum(tx, ts, 1)
    elif op == "-":
        expected = reference_sum(ts, tx, -1)
    else:
        expected = {k: v * s for k, v in tx.items()}
    assert terms(result) == expect(expected)


@pytest.mark.parametrize(
    "like, canonical",
    [
        (True, 1.0),
        (3, 3.0),
        (FloatLike(), 2.0),
        (IndexLike(), 2.0),
        (ComplexLike(), 2j),
        (FloatFailsComplexWorks(), 2j),
        (complex(2, 0), complex(2, 0)),
    ],
    ids=["bool", "int", "__float__", "__index__", "__complex__", "failing __float__", "complex with zero imaginary"],
)
@pytest.mark.parametrize("left", "OMRC")
def test_scalar_like_operands_are_classified_by_their_conversions(ops, like, canonical, left):
    x = ops.kinds[left][0]
    promoted = isinstance(canonical, complex) or left == "C"
    for op in "+-*/":
        result = OPS[op](x, like)
        assert type(result) is ops.cls("C" if promoted else "R")
        assert terms(result) == terms(OPS[op](x, canonical))
    for op in "+-*":
        result = OPS[op](like, x)
        assert type(result) is ops.cls("C" if promoted else "R")
        assert terms(result) == terms(OPS[op](canonical, x))


class RegisteredComplex:
    """A complex number type registered as numbers.Complex whose float
    conversion drops the imaginary part, as NumPy's complex scalars do."""

    def __init__(self, value):
        self.value = value

    def __complex__(self):
        return self.value

    def __float__(self):
        return self.value.real


numbers.Complex.register(RegisteredComplex)


class RegisteredReal(RegisteredComplex):
    """A real number type: its float conversion comes first, as for any real."""


numbers.Real.register(RegisteredReal)


def numpy_scalar(name, value):
    return lambda: (getattr(pytest.importorskip("numpy"), name)(value), value)


COMPLEX_NUMBERS = {
    "registered": lambda: (RegisteredComplex(1 + 2j), 1 + 2j),
    "registered, zero imaginary part": lambda: (RegisteredComplex(3 + 0j), 3 + 0j),
    "numpy.complex128": numpy_scalar("complex128", 1 + 2j),
    "numpy.complex64": numpy_scalar("complex64", 3j),
    "numpy.complex64, zero imaginary part": numpy_scalar("complex64", 2 + 0j),
}


@pytest.mark.parametrize("make", COMPLEX_NUMBERS.values(), ids=COMPLEX_NUMBERS)
@pytest.mark.parametrize("left", "OMRC")
def test_complex_numbers_of_any_type_are_complex_scalars(ops, make, left):
    like, canonical = make()
    x = ops.kinds[left][0]
    for op in "+-*/":
        result = OPS[op](x, like)
        assert type(result) is ops.cls("C")
        assert terms(result) == terms(OPS[op](x, canonical))
    for op in "+-*":
        result = OPS[op](like, x)
        assert type(result) is ops.cls("C")
        assert terms(result) == terms(OPS[op](canonical, x))


REAL_NUMBERS = {
    "registered": lambda: (RegisteredReal(2 + 0j), 2.0),
    "numpy.float32": numpy_scalar("float32", 2.0),
    "numpy.int64": numpy_scalar("int64", 3),
}


@pytest.mark.parametrize("make", REAL_NUMBERS.values(), ids=REAL_NUMBERS)
def test_real_numbers_of_any_type_stay_real_scalars(ops, make):
    like, canonical = make()
    x = ops.kinds["R"][0]
    for result, expected in [(x * like, x * canonical), (like + x, canonical + x), (x / like, x / canonical)]:
        assert type(result) is ops.cls("R")
        assert terms(result) == terms(expected)


class Interruption(BaseException):
    pass


def raising(method, error):
    """An object whose conversion `method` raises `error`."""

    def convert(self):
        raise error

    return type("Raising", (), {method: convert})()


# operations that convert their scalar operand, and the conversions each tries
CONVERTING_OPERATIONS = [
    ("x + v", lambda x, v: x + v, ["__float__", "__index__", "__complex__"]),
    ("v + x", lambda x, v: v + x, ["__float__", "__index__", "__complex__"]),
    ("v - x", lambda x, v: v - x, ["__float__", "__index__", "__complex__"]),
    ("x * v", lambda x, v: x * v, ["__float__", "__index__", "__complex__"]),
    ("x / v", lambda x, v: x / v, ["__float__", "__index__", "__complex__"]),
    ("x ** v", lambda x, v: x**v, ["__index__"]),
    ("chop", lambda x, v: (x + 1).chop(v), ["__float__", "__index__"]),
    ("is_zero", lambda x, v: (x + 1).is_zero(delta=v), ["__float__", "__index__"]),
]


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError, Interruption])
@pytest.mark.parametrize(
    "operation, methods", [row[1:] for row in CONVERTING_OPERATIONS], ids=[row[0] for row in CONVERTING_OPERATIONS]
)
def test_interruptions_inside_a_conversion_propagate(family, operation, methods, error):
    (x,) = family.generate("x", 1)
    for method in methods:
        raised = error(method)
        with pytest.raises(error) as caught:
            operation(x, raising(method, raised))
        assert caught.value is raised


@pytest.fixture
def foreign(family):
    """Objects that no class of the family accepts as an operand: the four
    kinds of the other family and a few plain Python objects."""
    other_generate = (
        quarvine.generate_noncommutative_variables
        if family.name == "commutative"
        else quarvine.generate_commutative_variables
    )
    (a,) = other_generate("a", 1)
    return [a, a * a, a * 2 + 1, a * 2 + 1j, "2", None, [1], object(), FloatFails()]


@pytest.mark.parametrize("op", [*OPS, "**"])
@pytest.mark.parametrize("left", "OMRC")
def test_foreign_operands_are_rejected_on_both_sides(ops, foreign, op, left):
    x = ops.kinds[left][0]
    operation = OPS.get(op, operator.pow)
    for other in foreign:
        with pytest.raises(TypeError):
            operation(x, other)
        with pytest.raises(TypeError):
            operation(other, x)


@pytest.mark.parametrize("left", "OMRC")
def test_operations_that_are_not_implemented(ops, left):
    x = ops.kinds[left][0]
    for attempt in (
        lambda: +x,
        lambda: abs(x),
        lambda: ~x,
        lambda: x // 2,
        lambda: x % 2,
        lambda: divmod(x, 2),
        lambda: x @ x,
    ):
        with pytest.raises(TypeError):
            attempt()


def test_in_place_operators_fall_back_to_new_objects(ops):
    p = ops.kinds["R"][0]
    before = terms(p)
    q = p
    q += ops.x
    q *= 2
    q -= 1j
    assert q is not p
    assert terms(p) == before
    assert type(q) is ops.cls("C")


# --- addition and subtraction ---


def test_scalar_goes_to_the_constant_of_the_operators_block(family):
    (x,) = family.generate("x", 1, moment_matrix_id=3)
    X, one = str(x), family.identity_text(3)
    for p in (x + 2, 2 + x):
        assert terms(p) == expect({one: 2, X: 1})
        assert [m.moment_matrix_id for m in p.as_dict()] == [3, 3]
    assert terms(2 - x) == expect({one: 2, X: -1})
    assert terms(x - 2) == expect({one: -2, X: 1})
    assert terms(x + 0) == expect({X: 1})
    assert type(x + 0) is family.real


@pytest.mark.parametrize(
    "make, real, imaginary_sign",
    [
        (lambda x: x * 1j - 2, -2, -1.0),  # a real scalar subtracted as (-2, -0.0)
        (lambda x: x - complex(2, 0), -2, -1.0),  # both parts negated
        (lambda x: x + complex(-2, 0), -2, 1.0),
        (lambda x: x * 1j + -2, -2, 1.0),  # a real scalar added as (-2, 0)
        (lambda x: 2 - x * 1j, 2, 1.0),
        (lambda x: complex(2, 0) - x, 2, 1.0),
    ],
)
def test_signed_zero_parts_of_constants(family, make, real, imaginary_sign):
    (x,) = family.generate("x", 1)
    constant = next(iter(make(x).as_dict().values()))  # the constant sorts first
    assert constant.real == real
    assert math.copysign(1.0, constant.imag) == imaginary_sign


def test_constant_that_cancels_is_removed(ops):
    x, X = ops.x, str(ops.x)
    assert terms((x - 2) + 2) == expect({X: 1})
    assert terms((x + 2) - 2) == expect({X: 1})
    assert terms(2 - (x + 2)) == expect({X: -1})
    assert terms((x + 1j) - 1j) == expect({X: 1})


def test_sums_with_a_block_that_differs_are_mixed_but_fine(family):
    (x,) = family.generate("x", 1)
    (y,) = family.generate("y", 1, moment_matrix_id=1)
    p = x + y
    assert terms(p) == expect({str(x): 1, str(y): 1})
    assert terms(p - x) == expect({str(y): 1})
    assert terms(p * 2) == expect({str(x): 2, str(y): 2})
    assert terms(-p) == expect({str(x): -1, str(y): -1})


MIXED_SCALAR_MESSAGE = (
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. "
    "\n                Use the dedicated identity operator instead."
)


@pytest.mark.parametrize(
    "make",
    [
        lambda p: p + 1,
        lambda p: 1 + p,
        lambda p: p - 1,
        lambda p: 1 - p,
        lambda p: p + True,
        lambda p: p + 1j,
        lambda p: 1j - p,
        lambda p: (p * 1j) + 2.5,
        lambda p: (p * 1j) - 2.5,
        lambda p: 2.5 - (p * 1j),
    ],
)
def test_non_zero_scalar_and_mixed_polynomial_is_ambiguous(family, make):
    (x,) = family.generate("x", 1)
    (y,) = family.generate("y", 1, moment_matrix_id=1)
    p = x + y
    with pytest.raises(ValueError) as error:
        make(p)
    assert error.value.args == (MIXED_SCALAR_MESSAGE,)
    assert terms(p) == expect({str(x): 1, str(y): 1})


@pytest.mark.parametrize(
    "make, kind, sign",
    [
        (lambda p: p + 0, "R", 1),
        (lambda p: 0 + p, "R", 1),
        (lambda p: p - 0.0, "R", 1),
        (lambda p: p + False, "R", 1),
        (lambda p: 0 - p, "R", -1),
        (lambda p: p + 0j, "C", 1),
        (lambda p: p - complex(-0.0, -0.0), "C", 1),
        (lambda p: 0j - p, "C", -1),
    ],
)
def test_zero_scalar_leaves_even_a_mixed_polynomial_unchanged(family, make, kind, sign):
    (x,) = family.generate("x", 1)
    (y,) = family.generate("y", 1, moment_matrix_id=1)
    result = make(x + y)
    assert type(result) is (family.real if kind == "R" else family.complex)
    assert terms(result) == expect({str(x): sign, str(y): sign})


# --- multiplication ---


def reference_product(p, q):
    """Term-by-term product from the monomial products, exact zeros dropped."""
    result = {}
    for m1, c1 in p.as_dict().items():
        for m2, c2 in q.as_dict().items():
            key = str(m1 * m2)
            result[key] = result.get(key, 0) + c1 * c2
    return {k: v for k, v in result.items() if v != 0}


@pytest.mark.parametrize(
    "make",
    [
        lambda a, b: (a + b, a * b),
        lambda a, b: (a * b, a + b),
        lambda a, b: (a + 2 * b, a - b),
        lambda a, b: (a, a + 2 * b),
        lambda a, b: (a + 2 * b, a),
        lambda a, b: (a * b * 3, b * a + 1),
        lambda a, b: (b * a + 1, a * 1j + b),
    ],
)
def test_products_keep_the_written_factor_order(family, make):
    a, b = family.generate("x", 2)
    left, right = make(a, b)
    as_polynomial = [v if hasattr(v, "as_dict") else v * 1.0 for v in (left, right)]
    assert terms(left * right) == expect(reference_product(*as_polynomial))


def test_products_drop_terms_that_cancel(ops):
    x = ops.x
    one, X2 = ops.family.identity_text(0), str(x * x)
    assert terms((x + 1) * (x - 1)) == expect({one: -1, X2: 1})


def test_product_accumulates_left_factor_outer_right_factor_inner(family):
    (x,) = family.generate("x", 1)
    p = 1 + x + x**2
    q = x**2 + x * 1e16 - 1e16
    one, X2, X3, X4 = family.identity_text(0), str(x**2), str(x**3), str(x**4)
    # x: 1e16 - 1e16 cancels; x^2: (1 + 1e16) - 1e16 cancels in p * q, while
    # in q * p it first cancels and then receives 1
    assert terms(p * q) == expect({one: -1e16, X3: 1e16, X4: 1})
    assert terms(q * p) == expect({one: -1e16, X2: 1, X3: 1e16, X4: 1})


# moment-matrix index errors; texts: X, Y = x and y of blocks 0 and 1,
# XX, YY their squares, ONE / IC the constants 1 and 1i inside a polynomial
INDEX_ERRORS = [
    (
        "operator*operator",
        lambda v: v.x * v.y,
        "Cannot multiply operator {X} with moment matrix index 0 with monomial {Y} with moment matrix index 1.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "operator*monomial",
        lambda v: v.x * (v.y * v.y),
        "Cannot multiply operator {X} with moment matrix index 0 with monomial {YY} with moment matrix index 1.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "monomial*operator",
        lambda v: (v.y * v.y) * v.x,
        "Cannot multiply operator {X} with moment matrix index 0 with monomial {YY} with moment matrix index 1.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "monomial*monomial",
        lambda v: (v.x * v.x) * (v.y * v.y),
        "Cannot multiply monomial {XX} with moment matrix index 0 with monomial {YY} with moment matrix index 1.",
        "Cannot multiply monomials from different parties: 0 and 1",
    ),
    (
        "identity*monomial",
        lambda v: v.I0 * v.y**1,
        "Cannot multiply monomial 1 with moment matrix index 0 with monomial {Y} with moment matrix index 1.",
        "Cannot multiply monomials from different moment matrix indices: 0 and 1",
    ),
    (
        "monomial*identity",
        lambda v: v.y**1 * v.I0,
        "Cannot multiply monomial {Y} with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply monomials from different moment matrix indices: 1 and 0",
    ),
    (
        "operator*identity",
        lambda v: v.y * v.I0,
        "Cannot multiply operator {Y} with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "identity*operator",
        lambda v: v.I0 * v.y,
        "Cannot multiply operator {Y} with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "polynomial*polynomial",
        lambda v: (v.x + 1) * (v.y + 1),
        "Can't multiply polynomial {ONE} + {X} with monomials having moment matrix index 0 with polynomial "
        "{ONE} + {Y} with \n                    monomials having moment matrix index 1",
        None,
    ),
    (
        "complex*real polynomial",
        lambda v: (v.x + 1j) * (v.y + 1),
        "Can't multiply polynomial {IC} + {X} with monomials having moment matrix index 0 with polynomial "
        "{ONE} + {Y} with \n                    monomials having moment matrix index 1",
        None,
    ),
    (
        "polynomial*operator",
        lambda v: (v.x + 1) * v.y,
        "Cannot multiply polynomial {ONE} + {X} with monomials having moment matrix index 0 with operator {Y} "
        "having moment matrix index 1.",
        None,
    ),
    (
        "polynomial*monomial",
        lambda v: (v.x + 1j) * (v.y * v.y),
        "Cannot multiply polynomial {IC} + {X} with monomials having moment matrix index 0 with operator {YY} "
        "having moment matrix index 1.",
        None,
    ),
    (
        "operator*polynomial",
        lambda v: v.y * (v.x + 1),
        "Cannot multiply operator {Y} with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "monomial*polynomial",
        lambda v: (v.y * v.y) * (v.x + 1),
        "Cannot multiply polynomial {ONE} + {X} with monomials having moment matrix index 0 with operator {YY} "
        "having moment matrix index 1.",
        "Cannot multiply monomials from different moment matrix indices: 1 and 0",
    ),
    (
        "monomial*complex polynomial",
        lambda v: (v.y * v.y) * (v.x + 1j),
        "Cannot multiply polynomial {IC} + {X} with monomials having moment matrix index 0 with operator {YY} "
        "having moment matrix index 1.",
        "Cannot multiply monomials from different moment matrix indices: 1 and 0",
    ),
    (
        "mixed*operator",
        lambda v: (v.x + v.y) * v.x,
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.",
        None,
    ),
    (
        "mixed*monomial",
        lambda v: (v.x + v.y) * (v.x * v.x),
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.",
        None,
    ),
    (
        "mixed*polynomial",
        lambda v: (v.x + v.y) * (v.x + 1),
        "Can't multiply a polynomial having monomials with different moment matrix indices with another "
        "\n                polynomial.",
        None,
    ),
    (
        "polynomial*mixed",
        lambda v: (v.x + 1j) * (v.x + v.y),
        "Can't multiply a polynomial having monomials with different moment matrix indices with another "
        "\n                polynomial.",
        None,
    ),
    (
        "monomial*mixed",
        lambda v: (v.x * v.x) * (v.x + v.y),
        "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.",
        "Cannot multiply monomials from different parties: 0 and 1",
    ),
    (
        "operator*mixed",
        lambda v: v.x * (v.x + v.y),
        "Cannot multiply operator {X} with moment matrix index 0 with monomial {Y} with moment matrix index 1.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "mixed**2",
        lambda v: (v.x + v.y) ** 2,
        "Can't compute the power of a polynomial having monomials with different moment matrix indices.",
        None,
    ),
    (
        "mixed**0",
        lambda v: (v.x + v.y * 1j) ** 0,
        "Can't compute the power of a polynomial having monomials with different moment matrix indices.",
        None,
    ),
]


class TwoBlocks:
    def __init__(self, family):
        (self.x,), self.I0 = family.generate("x", 1, return_identity=True)
        (self.y,) = family.generate("y", 1, moment_matrix_id=1)
        commutative = family.name == "commutative"
        self.texts = dict(
            X=str(self.x),
            Y=str(self.y),
            XX=str(self.x * self.x),
            YY=str(self.y * self.y),
            ONE="1" if commutative else "I",
            IC="1i" if commutative else "1i * I",
        )


@pytest.mark.parametrize(
    "make, commutative, noncommutative",
    [row[1:] for row in INDEX_ERRORS],
    ids=[row[0] for row in INDEX_ERRORS],
)
def test_moment_matrix_index_errors(family, make, commutative, noncommutative):
    v = TwoBlocks(family)
    template = family.pick(commutative, noncommutative or commutative)
    with pytest.raises(ValueError) as error:
        make(v)
    assert error.value.args == (template.format(**v.texts),)


def test_zero_polynomial_times_anything_is_zero(family):
    v = TwoBlocks(family)
    zero, mixed = v.x - v.x, v.x + v.y
    for result in (zero * mixed, mixed * zero, zero * v.y, v.y * zero, (v.y * v.y) * zero, zero * 1j):
        assert str(result) == "0"
        assert result.as_dict() == {}


@pytest.mark.parametrize(
    "make, kind",
    [
        (lambda x: x * 0, "R"),
        (lambda x: 0 * x, "R"),
        (lambda x: x * 0.0, "R"),
        (lambda x: x * False, "R"),
        (lambda x: (x * x) * -0.0, "R"),
        (lambda x: (x + 1) * 0, "R"),
        (lambda x: x * 0j, "C"),
        (lambda x: 0j * (x * x), "C"),
        (lambda x: (x + 1) * 0j, "C"),
        (lambda x: (x + 1j) * 0, "C"),
        (lambda x: x - x, "R"),
        (lambda x: (x + 1) - (1 + x), "R"),
        (lambda x: (x + 1j) + (-(x + 1j)), "C"),
        (lambda x: -(x - x), "R"),
        (lambda x: x / INF, "R"),
        (lambda x: (x + 2) / -INF, "R"),
    ],
)
def test_results_that_are_the_zero_polynomial(ops, make, kind):
    result = make(ops.x)
    assert type(result) is ops.cls(kind)
    assert result.as_dict() == {}
    assert str(result) == "0"


def test_exact_zero_coefficients_are_kept_until_a_merge(ops):
    x, y = ops.x, ops.y
    X, XY, one = str(x), str(x * y), ops.family.identity_text(0)
    tiny = x * 1e-300 * 1e-300  # the product underflows to an exact zero
    assert terms(tiny) == expect({X: 0})
    assert not tiny.is_zero()
    for kept in (tiny + 0, tiny * 2, -tiny, tiny**1):
        assert terms(kept) == expect({X: 0})
    assert terms(tiny * y) == expect({XY: 0})
    assert terms(tiny + 5) == expect({one: 5, X: 0})
    assert terms(tiny + y) == expect({str(y): 1})
    assert terms(tiny - tiny) == {}


# --- division ---


@pytest.mark.parametrize(
    "make, kind, expected",
    [
        (lambda x, y: x / 2, "R", lambda x, y: {x: 0.5}),
        (lambda x, y: x / 3, "R", lambda x, y: {x: 1 / 3}),
        (lambda x, y: x / True, "R", lambda x, y: {x: 1}),
        (lambda x, y: x / 0, "R", lambda x, y: {x: INF}),
        (lambda x, y: x / -0.0, "R", lambda x, y: {x: -INF}),
        (lambda x, y: (x * 5) / 3, "R", lambda x, y: {x: 5 * (1 / 3)}),
        (lambda x, y: (x * y) / 4, "R", lambda x, y: {x * y: 0.25}),
        (lambda x, y: (x * y) / 2j, "C", lambda x, y: {x * y: complex(0.0, -0.5)}),
        (lambda x, y: x / complex(3, 4), "C", lambda x, y: {x: complex(3 / 25, -4 / 25)}),
        (lambda x, y: x / 0j, "C", lambda x, y: {x: complex(NAN, NAN)}),
        (lambda x, y: (x * 5) / 2j, "C", lambda x, y: {x: complex(5 * 0.0, 5 * -0.5)}),
        (lambda x, y: (x * complex(5, 7)) / 3, "C", lambda x, y: {x: complex(5 * (1 / 3), 7 * (1 / 3))}),
        (
            lambda x, y: (x * complex(1, 2)) / complex(3, 4),
            "C",
            lambda x, y: {x: complex(1 * (3 / 25) - 2 * (-4 / 25), 1 * (-4 / 25) + 2 * (3 / 25))},
        ),
    ],
)
def test_division_multiplies_by_the_reciprocal(ops, make, kind, expected):
    result = make(ops.x, ops.y)
    assert type(result) is ops.cls(kind)
    assert terms(result) == expect({str(k): v for k, v in expected(ops.x, ops.y).items()})


def test_polynomial_divided_by_zero_has_infinite_coefficients(ops):
    one, X = ops.family.identity_text(0), str(ops.x)
    assert terms((ops.x * 2 + 1) / 0) == expect({one: INF, X: INF})


@pytest.mark.parametrize("left", "OMRC")
def test_division_only_by_scalars(ops, left):
    x = ops.kinds[left][0]
    for divisor in "OMRC":
        with pytest.raises(TypeError):
            x / ops.kinds[divisor][0]
    for scalar in (2, 2.0, 2j, True):
        with pytest.raises(TypeError):
            scalar / x


# --- powers ---


@pytest.mark.parametrize("left, result", [("O", "M"), ("M", "M"), ("R", "R"), ("C", "C")])
def test_power_result_classes_and_values(ops, left, result):
    x = ops.kinds[left][0]
    square = x**2
    assert type(square) is ops.cls(result)
    product = x * x
    if result == "M":
        assert str(square) == str(product)
    else:
        assert terms(square) == terms(product)
        assert terms(x**1) == terms(x)
        assert terms(x**True) == terms(x)
        assert terms(x ** IndexLike(3)) == terms(x * x * x)
        assert terms(pow(x, 2, None)) == terms(product)


def test_power_zero_is_the_identity_of_the_block(family):
    (x,) = family.generate("x", 1, moment_matrix_id=4)
    identity = x**0
    assert type(identity) is family.monomial
    assert str(identity) == family.identity_text(4)
    assert identity.moment_matrix_id == 4
    for p in (x * 2 + 1, x * 1j):
        power = p**0
        assert type(power) is type(p)
        ((m, c),) = power.as_dict().items()
        assert (str(m), m.moment_matrix_id, c) == (family.identity_text(4), 4, 1)
        assert str(power) == family.pick("1", "I")
    zero = x - x
    assert str(zero**0) == "0"
    assert str(zero**7) == "0"


def test_largest_exponent(family):
    (x,) = family.generate("x", 1)
    assert len(x**255) == 255
    assert ((x * 1.0) ** 255).degree() == 255


@pytest.mark.parametrize("exponent", [256, -1, 2.0, "2", None, 1j, IndexLike(256), IndexLike(-1)])
@pytest.mark.parametrize("left", "OMRC")
def test_exponents_outside_0_to_255_are_rejected(ops, left, exponent):
    with pytest.raises(TypeError):
        ops.kinds[left][0] ** exponent


@pytest.mark.parametrize("left", "OMRC")
def test_power_with_a_modulus_or_of_a_scalar_is_rejected(ops, left):
    x = ops.kinds[left][0]
    with pytest.raises(TypeError):
        pow(x, 2, 5)
    with pytest.raises(TypeError):
        2**x


# --- negation ---


def test_negation(ops):
    x, y = ops.x, ops.y
    X, XY, one = str(x), str(x * y), ops.family.identity_text(0)
    cases = [
        (-x, "R", {X: -1}),
        (-(x * y), "R", {XY: -1}),
        (-(x * 2 + 1), "R", {one: -1, X: -2}),
        (-(x * complex(1, 2)), "C", {X: complex(-1, -2)}),
        (-(x - x), "R", {}),
    ]
    for result, kind, expected in cases:
        assert type(result) is ops.cls(kind)
        assert terms(result) == expect(expected)


# --- algebraic laws ---


@PROPERTY
@given(data=st.data())
def test_p_minus_p_is_zero(polynomials, data):
    finite = st.floats(-1e300, 1e300, allow_nan=False)
    p = data.draw(polynomials(finite))
    for zero in (p - p, p + (-p)):
        assert zero.as_dict() == {}
        assert zero.is_zero()
        assert str(zero) == "0"
        assert type(zero) is type(p)


@PROPERTY
@given(data=st.data())
def test_adding_then_subtracting_q_gives_back_p(polynomials, data):
    p = data.draw(polynomials())
    q = data.draw(polynomials())
    assert terms((p + q) - q) == terms(p)
    assert [str(m) for m in ((p + q) - q).as_dict()] == [str(m) for m in p.as_dict()]
    assert terms(p + 0) == terms(p)
