"""The four polynomial classes: their methods and getter (as_dict,
by_moment_matrix_id, degree, adjoint, is_zero, chop, is_real,
change_variables), docstrings and signatures, and immutability."""

import collections
import math
import os
import types

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

NAN = float("nan")

PROPERTY = settings(
    deadline=None,
    max_examples=150,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)



def same_number(a, b):
    a, b = complex(a), complex(b)
    return all(u == v or (math.isnan(u) and math.isnan(v)) for u, v in ((a.real, b.real), (a.imag, b.imag)))


def items(p):
    """[(monomial text, coefficient)] in the order of as_dict()."""
    return [(str(m), c) for m, c in p.as_dict().items()]


def assert_items(p, expected):
    got = items(p)
    assert [t for t, _ in got] == [t for t, _ in expected]
    for (_, c), (_, e) in zip(got, expected):
        assert same_number(c, e), (got, expected)


# --- class surface ---

CLASS_DOCS = {
    ("commutative", "real"): "A polynomial in commutative variables with real coefficients.\n\nInstances are typically obtained as the result of arithmetic on\n[`CommutativeOperator`] or [`CommutativeMonomial`] objects.\n\n# Arithmetic\nMixed arithmetic with a complex scalar or a\n[`ComplexCoefficientsCommutativePolynomial`] automatically promotes the\nresult to a [`ComplexCoefficientsCommutativePolynomial`].",  # noqa: E501
    ("commutative", "complex"): "A polynomial in commutative variables with complex  coefficients.\n\nInstances are typically obtained as the result of arithmetic on\n[`CommutativeOperator`] or [`CommutativeMonomial`] objects with\ncomplex additive or multiplicative factors.",  # noqa: E501
    ("noncommutative", "real"): "A polynomial in non-commutative operators with real coefficients.\n\nInstances are typically obtained as the result of arithmetic on\n[`NonCommutativeOperator`] or [`NonCommutativeMonomial`] objects.\n\n# Arithmetic\nMixed arithmetic with a complex scalar or a\n[`ComplexCoefficientsNonCommutativePolynomial`] automatically promotes the\nresult to a [`ComplexCoefficientsNonCommutativePolynomial`].",  # noqa: E501
    ("noncommutative", "complex"): "A polynomial in non-commutative operators with complex coefficients.\n\nInstances are typically obtained as the result of arithmetic on\n[`NonCommutativeOperator`] or [`NonCommutativeMonomial`] objects with\ncomplex additive or multiplicative factors.",  # noqa: E501
}

CHANGE_VARIABLES_DOCS = {
    ("commutative", "real"): "Evaluate the polynomial under a monomial-to-value mapping.\n\nEach [`CommutativeMonomial`] in the polynomial is looked up in\n`mapping`; its image is multiplied by the corresponding coefficient\nand all terms are summed.  The values in `mapping` can be any Python\nobjects that support `*` and `+` via the `__add__` and `__mul__`\ndunder methods.\n\n# Errors\nRaises `ValueError` if any monomial key is missing from `mapping`, or\nif `self` is the zero polynomial.",  # noqa: E501
    ("commutative", "complex"): "Evaluate the polynomial under a monomial-to-value mapping.\n\nSee [`RealCoefficientsCommutativePolynomial.change_variables`] for full\ndocumentation.",  # noqa: E501
    ("noncommutative", "real"): "Evaluate the polynomial under a monomial-to-value mapping.\n\nEach [`NonCommutativeMonomial`] in the polynomial is looked up in\n`mapping`; its image is multiplied by the corresponding coefficient\nand all terms are summed.  The values in `mapping` can be any Python\nobjects that support `*` and `+` via the `__add__` and `__mul__`\ndunder methods. In complex-valued problems, complex variables must also\nhave a `conj` method.\n\n# Errors\nRaises `ValueError` if any monomial key is missing from `mapping`, or\nif `self` is the zero polynomial.",  # noqa: E501
    ("noncommutative", "complex"): "Evaluate the polynomial under a monomial-to-value mapping.\n\nSee [`RealCoefficientsNonCommutativePolynomial.change_variables`] for\nfull documentation.",  # noqa: E501
}

DEGREE_DOC = "Return the degree of the polynomial, which is the maximum total degree among all its\nmonomials."
IS_ZERO_DOC = "Check if this polynomial is nil. Additionally chop it using its chop method beforehand if\nthe delta parameter is specified"  # noqa: E501
CHOP_DOCS = {
    "real": "Return a polynomial identical to the one this method has been called with, at the exception\nthat coefficients whose absolute value is below `delta` are removed.",  # noqa: E501
    "complex": "Return a polynomial identical to the one this method has been called with, at the exception\nthat:\n - coefficients that have their real part lower in absolute value than delta having their\nreal part set to zero;\n - coefficients that have their imaginary part lower in absolute value than delta having\ntheir imaginary part set to zero;\n- coefficients that have their modulus lower than delta (after the potential aforementioned\nmodifications on their real and imaginary parts) being removed.",  # noqa: E501
}
ADJOINT_DOCS = {
    "commutative": "Return the complex conjugate of this polynomial.",
    "noncommutative": "Return the adjoint (Hermitian conjugate) of this polynomial.",
}

SIGNATURES = {
    "change_variables": "($self, mapping)",
    "as_dict": "($self)",
    "by_moment_matrix_id": "($self)",
    "degree": "($self)",
    "adjoint": "($self)",
    "is_zero": "($self, delta=None)",
    "chop": "($self, delta=1e-10)",
}


def test_docstrings_and_signatures(family, coefficient_kind):
    cls = coefficient_kind.polynomial_class(family)
    key = (family.name, coefficient_kind.name)
    degree_doc = DEGREE_DOC + ("    " if key == ("commutative", "complex") else "")
    docs = {
        "change_variables": CHANGE_VARIABLES_DOCS[key],
        "as_dict": None,
        "by_moment_matrix_id": None,
        "degree": degree_doc,
        "adjoint": ADJOINT_DOCS[family.name],
        "is_zero": IS_ZERO_DOC,
        "chop": CHOP_DOCS[coefficient_kind.name],
    }
    assert cls.__doc__ == CLASS_DOCS[key]
    for name, signature in SIGNATURES.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ == docs[name], name
    assert not cls.is_real.__doc__


def test_instances_are_unhashable_immutable_and_only_made_by_the_system(family, coefficient_kind):
    cls = coefficient_kind.polynomial_class(family)
    (x,) = family.generate("x", 1)
    p = x + coefficient_kind.scalar(2)
    assert type(p) is cls
    assert cls.__module__ == family.pick(
        "quarvine.polynomials.commutative_polynomials", "quarvine.polynomials.noncommutative_polynomials"
    )
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(AttributeError):
        p.is_real = not p.is_real
    with pytest.raises(AttributeError):
        p.extra = 1


def test_is_real_is_a_constant_of_the_class(family):
    (x,) = family.generate("x", 1)
    assert (x + 1).is_real is True
    assert (x - x).is_real is True
    assert (x + complex(1, 0)).is_real is False
    assert (x * 0j).is_real is False


# --- as_dict, by_moment_matrix_id, degree ---

# the terms of the polynomial built below, in the expected order
AS_DICT_ORDER = {
    "commutative": ["1", "x_(0)", "x_(0)x_(1)", "x_(0)^2", "x_(1)"],
    "noncommutative": ["I_0", "x(0)", "x(0)x(0)", "x(0)x(1)", "x(1)"],
}


def test_as_dict_is_in_ascending_monomial_order(family, coefficient_kind):
    x0, x1 = family.generate("x", 2)
    p = x1 * coefficient_kind.scalar(5) + x0 * x1 * 4 + x0 * x0 * 3 + x0 * 2 + 7
    d = p.as_dict()
    assert [str(m) for m in d] == AS_DICT_ORDER[family.name]
    assert all(type(m) is family.monomial for m in d)
    assert all(type(c) is coefficient_kind.scalar for c in d.values())
    by_text = {str(m): c for m, c in d.items()}
    assert by_text[str(x0 * x1)] == 4 and by_text[str(x1)] == 5 and by_text[family.identity_text(0)] == 7
    # every call builds a new dict
    d.clear()
    assert len(p.as_dict()) == 5
    assert (x0 - x0).as_dict() == {}


def test_by_moment_matrix_id_groups_terms_by_ascending_block(family, coefficient_kind):
    # x_(0) in block 2 sorts before y_(1) in block 0
    (x,) = family.generate("x", 1, moment_matrix_id=2)
    (y,) = family.generate("y", 1, starting_index=1)
    c = coefficient_kind.scalar(3)
    p = x * c + y * 5 + (x * x) * 4
    cls = coefficient_kind.polynomial_class(family)
    assert [str(m) for m in p.as_dict()] == [str(x), str(x * x), str(y)]
    groups = p.by_moment_matrix_id()
    assert list(groups) == [0, 2]
    assert all(type(k) is int and type(v) is cls for k, v in groups.items())
    assert_items(groups[0], [(str(y), 5)])
    assert_items(groups[2], [(str(x), 3), (str(x * x), 4)])
    assert (x - x).by_moment_matrix_id() == {}


@pytest.mark.parametrize(
    "make, degree",
    [
        (lambda x, y: x - x, 0),
        (lambda x, y: x**0 * 1.0, 0),
        (lambda x, y: x + 1, 1),
        (lambda x, y: x**3 * y + x + 2, 4),
        (lambda x, y: y * x * x.adjoint() + x * y, 3),
        (lambda x, y: (x * 1j) ** 7, 7),
    ],
)
def test_degree_is_the_largest_monomial_degree(family, make, degree):
    x, y = family.generate("x", 2)
    p = make(x, y)
    assert p.degree() == degree
    assert type(p.degree()) is int


# --- adjoint ---


def test_adjoint_conjugates_coefficients_and_sorts_again(family, coefficient_kind):
    x0, x1 = family.generate("x", 2)
    c = coefficient_kind.scalar(2) if coefficient_kind.name == "real" else complex(2, 3)
    p = x0 + x0.adjoint() * c
    assert [str(m) for m in p.as_dict()] == [str(x0), str(x0.adjoint())]
    q = p.adjoint()
    assert type(q) is type(p)
    assert_items(q, [(str(x0), c.conjugate()), (str(x0.adjoint()), 1)])
    # products are reversed in the non-commutative family
    r = (x0 * x1 * c + x1 * 5).adjoint()
    product = (str(x0.adjoint() * x1.adjoint()), c.conjugate())
    reversed_product = (str(x1.adjoint() * x0.adjoint()), c.conjugate())
    adjoint_x1 = (str(x1.adjoint()), 5)
    # x_(0)^*x_(1)^* < x_(1)^*, while x(1)^† is a prefix of x(1)^†x(0)^†
    assert_items(r, family.pick([product, adjoint_x1], [adjoint_x1, reversed_product]))
    assert_items(p, [(str(x0), 1), (str(x0.adjoint()), c)])  # unchanged


def test_adjoint_of_real_and_hermitian_variables(family):
    (h,) = family.generate("h", 1, **{family.flag: True})
    p = h * h * complex(1, -2) + 3
    assert_items(p.adjoint(), [(family.identity_text(0), 3), (str(h * h), complex(1, 2))])
    assert str((h - h).adjoint()) == "0"


@PROPERTY
@given(data=st.data())
def test_adjoint_of_adjoint_is_the_polynomial(polynomials, data):
    finite = st.floats(-1e300, 1e300, allow_nan=False)
    p = data.draw(polynomials(finite))
    q = p.adjoint().adjoint()
    assert type(q) is type(p)
    assert_items(q, items(p))


# --- chop and is_zero ---


def test_chop_real_coefficients_is_strict_and_drops_nan(family):
    x, y, z = family.generate("x", 3)
    p = x * 0.5 + y * -0.6 + z * NAN
    assert_items(p.chop(0.5), [(str(y), -0.6)])
    assert_items(p.chop(delta=0.6), [])
    assert_items(p.chop(-1), [(str(x), 0.5), (str(y), -0.6)])
    assert_items(p.chop(NAN), [])
    assert_items(p, [(str(x), 0.5), (str(y), -0.6), (str(z), NAN)])  # unchanged


def test_chop_default_delta_is_1e_minus_10(family, coefficient_kind):
    x, y = family.generate("x", 2)
    c = coefficient_kind.scalar
    p = x * c(1e-10) + y * c(1.5e-10)
    q = p.chop()
    assert type(q) is type(p)
    assert_items(q, [(str(y), 1.5e-10)])


@pytest.mark.parametrize(
    "coefficient, delta, result",
    [
        (complex(1e-12, 2), 1e-10, complex(0, 2)),
        (complex(2, -1e-12), 1e-10, complex(2, 0)),
        (complex(0.3, 0.4), 0.2, complex(0.3, 0.4)),
        (complex(0.3, 0.4), 0.35, complex(0, 0.4)),
        (complex(0.3, 0.4), 0.4, None),
        (complex(-0.4, 0.3), 0.4, None),
        (complex(-0.5, 0.3), 0.4, complex(-0.5, 0)),
        (complex(0.3, 0.4), NAN, None),
    ],
)
def test_chop_complex_coefficients_part_by_part(family, coefficient, delta, result):
    (x,) = family.generate("x", 1)
    chopped = (x * coefficient).chop(delta)
    assert_items(chopped, [] if result is None else [(str(x), result)])


def test_chop_nan_parts_differ_between_the_families(family):
    (x,) = family.generate("x", 1)
    p = x * 5j + x * NAN  # the coefficient (NaN, 5)
    assert_items(p, [(str(x), complex(NAN, 5))])
    # commutative: NaN stays and the modulus is NaN; non-commutative: NaN becomes 0
    expected = family.pick([], [(str(x), complex(0, 5))])
    assert_items(p.chop(1.0), expected)


@pytest.mark.parametrize("bad", [None, "0.1", [0.1], 1j])
def test_chop_delta_must_convert_to_float(family, coefficient_kind, bad):
    (x,) = family.generate("x", 1)
    p = x * coefficient_kind.scalar(1)
    with pytest.raises(TypeError):
        p.chop(bad)
    with pytest.raises(TypeError):
        p.chop(delta=bad)


def test_complex_numbers_of_any_type_are_refused_as_delta(family):
    # NumPy's complex scalars have a float conversion, which drops the imaginary part
    numpy = pytest.importorskip("numpy")
    (x,) = family.generate("x", 1)
    p = x * 0.5
    for bad in (numpy.complex128(1), numpy.complex64(1)):
        with pytest.raises(TypeError):
            p.chop(bad)
        with pytest.raises(TypeError):
            p.is_zero(bad)


def test_chop_and_is_zero_accept_float_conversions(family):
    class Half:
        def __float__(self):
            return 0.5

    class One:
        def __index__(self):
            return 1

    (x,) = family.generate("x", 1)
    p = x * 0.5
    for delta in (Half(), One(), True):
        assert p.chop(delta).as_dict() == {}
        assert p.is_zero(delta) is True
    assert p.is_zero(0) is False


def test_is_zero(family, coefficient_kind):
    (x,) = family.generate("x", 1)
    c = coefficient_kind.scalar
    assert (x - x).is_zero() is True
    assert (x * c(1e-20)).is_zero() is False
    assert (x * c(1e-20)).is_zero(None) is False
    assert (x * c(1e-20)).is_zero(delta=1e-10) is True
    small = x * c(1e-20)
    small.is_zero(1.0)
    assert_items(small, [(str(x), 1e-20)])
    exact_zero = x * c(1e-300) * 1e-300
    assert exact_zero.is_zero() is False
    assert exact_zero.is_zero(0.0) is True
    with pytest.raises(TypeError):
        (x * 2.0).is_zero("0.1")
    with pytest.raises(TypeError):
        (x * 2.0).is_zero(other=1)


# --- change_variables ---


class Recorder:
    """A mapped value that records each multiplication and addition."""

    def __init__(self, name, log, fail_mul=None, fail_add=None):
        self.name, self.log, self.fail_mul, self.fail_add = name, log, fail_mul, fail_add

    def __mul__(self, other):
        self.log.append(("mul", self.name, type(other), other))
        if self.fail_mul is not None:
            raise self.fail_mul
        return Recorder(f"({self.name}*{other!r})", self.log, fail_add=self.fail_add)

    def __add__(self, other):
        self.log.append(("add", self.name, other.name))
        if self.fail_add is not None:
            raise self.fail_add
        return Recorder(f"({self.name}+{other.name})", self.log)


class Failure(Exception):
    pass


@pytest.fixture
def three_terms(family, coefficient_kind):
    """A polynomial 1 * a + 2 * b + 3 * c over three monomials a < b < c."""
    x0, x1 = family.generate("x", 2)
    c = coefficient_kind.scalar
    p = x1 * c(3) + x0 * 1 + x0 * x1 * 2
    monomials = list(p.as_dict())
    assert [str(m) for m in monomials] == [str(x0), str(x0 * x1), str(x1)]
    return p, monomials, c


def test_change_variables_multiplies_value_by_coefficient_and_sums_in_order(three_terms):
    p, (a, b, c), scalar = three_terms
    log = []
    mapping = {a: Recorder("a", log), b: Recorder("b", log), c: Recorder("c", log)}
    result = p.change_variables(mapping)
    one, two, three = scalar(1), scalar(2), scalar(3)
    assert result.name == f"(((a*{one!r})+(b*{two!r}))+(c*{three!r}))"
    assert [entry[:3] for entry in log] == [
        ("mul", "a", scalar),
        ("mul", "b", scalar),
        ("add", f"(a*{one!r})", f"(b*{two!r})"),
        ("mul", "c", scalar),
        ("add", f"((a*{one!r})+(b*{two!r}))", f"(c*{three!r})"),
    ]
    assert p.change_variables(mapping=mapping).name == result.name


def test_change_variables_returns_the_single_product_as_is(family, coefficient_kind):
    (x,) = family.generate("x", 1)
    p = x * coefficient_kind.scalar(2)
    (m,) = p.as_dict()
    sentinel = object()

    class Value:
        def __mul__(self, other):
            assert other == 2 and type(other) is coefficient_kind.scalar
            return sentinel

    assert p.change_variables({m: Value()}) is sentinel
    result = (x * 2.0).change_variables({m: 3})
    assert result == 6.0 and type(result) is float
    result = (x * 2j).change_variables({m: 3})
    assert result == 6j and type(result) is complex


def test_change_variables_evaluates_numbers(family):
    (x, y), identity = family.generate("x", 2, return_identity=True)
    p = 3 + x * y * 2 - x * 0.5
    mapping = {identity: 1, x**1: 4.0, x * y: 5}
    assert p.change_variables(mapping) == 1 * 3.0 + 4.0 * -0.5 + 5 * 2.0


def test_change_variables_onto_another_familys_operators(family):
    import quarvine

    (x,), identity = family.generate("x", 1, return_identity=True)
    (a,) = quarvine.generate_noncommutative_variables("a", 1)
    result = (1 + x * 2).change_variables({identity: 1.0, x**1: a})
    assert type(result) is quarvine.RealCoefficientsNonCommutativePolynomial
    assert str(result) == "I + 2 * a(0)"


def test_change_variables_names_the_first_missing_monomial_after_looking_up_all(three_terms):
    p, (a, b, c), _ = three_terms
    log = []
    with pytest.raises(ValueError) as error:
        p.change_variables({b: Recorder("b", log)})
    assert error.value.args == (f"Couldn't find monomial {a} in the provided mapping.",)
    assert [entry[:2] for entry in log] == [("mul", "b")]


def test_change_variables_lookup_that_raises_counts_as_missing(three_terms):
    p, (a, b, c), _ = three_terms

    class Colliding:
        def __hash__(self):
            return hash(b)

        def __eq__(self, other):
            raise Failure("comparison failed")

    log = []
    with pytest.raises(ValueError) as error:
        p.change_variables({Colliding(): 0, a: Recorder("a", log), c: Recorder("c", log)})
    assert error.value.args == (f"Couldn't find monomial {b} in the provided mapping.",)
    assert [entry[:2] for entry in log] == [("mul", "a"), ("mul", "c")]


def test_change_variables_raises_the_first_failure_after_multiplying_every_term(three_terms):
    p, (a, b, c), _ = three_terms
    first, second = Failure("first"), Failure("second")
    log = []
    mapping = {a: Recorder("a", log), b: Recorder("b", log, fail_mul=first), c: Recorder("c", log, fail_mul=second)}
    with pytest.raises(Failure) as error:
        p.change_variables(mapping)
    assert error.value is first
    assert [entry[:2] for entry in log] == [("mul", "a"), ("mul", "b"), ("mul", "c")]


def test_change_variables_stops_adding_after_an_addition_fails(three_terms):
    p, (a, b, c), scalar = three_terms
    failure = Failure("add")
    log = []
    mapping = {a: Recorder("a", log, fail_add=failure), b: Recorder("b", log), c: Recorder("c", log)}
    with pytest.raises(Failure) as error:
        p.change_variables(mapping)
    assert error.value is failure
    assert [entry[:2] for entry in log] == [("mul", "a"), ("mul", "b"), ("add", f"(a*{scalar(1)!r})"), ("mul", "c")]


def test_change_variables_missing_monomial_before_a_failing_product(three_terms):
    p, (a, b, c), _ = three_terms
    log = []
    with pytest.raises(ValueError) as error:
        p.change_variables({b: Recorder("b", log, fail_mul=Failure("later")), c: Recorder("c", log)})
    assert error.value.args == (f"Couldn't find monomial {a} in the provided mapping.",)
    assert [entry[:2] for entry in log] == [("mul", "b"), ("mul", "c")]


def test_change_variables_uses_the_dicts_own_lookup(three_terms):
    p, (a, b, c), _ = three_terms

    class Defaulting(dict):
        def __missing__(self, key):
            return 100.0

        def __getitem__(self, key):
            return 1000.0

    values = {a: 1.0, b: 10.0, c: 100.0}
    expected = 1.0 * 1 + 10.0 * 2 + 100.0 * 3
    assert p.change_variables(Defaulting(values)) == expected
    assert p.change_variables(collections.OrderedDict(values)) == expected
    with pytest.raises(ValueError) as error:
        p.change_variables(Defaulting({a: 1.0, c: 100.0}))
    assert error.value.args == (f"Couldn't find monomial {b} in the provided mapping.",)


class Interruption(BaseException):
    pass


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError, Interruption])
def test_change_variables_interruptions_end_the_evaluation_at_once(three_terms, error):
    """Errors that are not ordinary failures are neither held back nor
    discarded: not in a lookup, and not after an earlier failure."""
    p, (a, b, c), _ = three_terms

    class Colliding:
        def __hash__(self):
            return hash(a)

        def __eq__(self, other):
            raise interruption

    interruption = error("lookup")
    log = []
    with pytest.raises(error) as caught:
        p.change_variables({Colliding(): 0, b: Recorder("b", log), c: Recorder("c", log)})
    assert caught.value is interruption and log == []

    interruption = error("product")
    mapping = {a: Recorder("a", log, fail_mul=Failure("first")), b: Recorder("b", log, fail_mul=interruption)}
    mapping[c] = Recorder("c", log)
    with pytest.raises(error) as caught:
        p.change_variables(mapping)
    assert caught.value is interruption
    assert [entry[:2] for entry in log] == [("mul", "a"), ("mul", "b")]


# A mapped value that takes itself out of the mapping and declines the
# product; Python then tries the coefficient's reflected product with it. The
# debug allocator fills freed memory, so a value used after it was freed
# crashes the interpreter instead of passing unnoticed.
VANISHING_VALUE = """
import quarvine
(x,) = quarvine.{generator}("x", 1)
p = x * {coefficient}

class Vanishing:
    def __mul__(self, other):
        mapping.clear()
        return NotImplemented

mapping = {{x**1: Vanishing()}}
try:
    p.change_variables(mapping)
except TypeError as error:
    print(error)
"""


def test_change_variables_keeps_the_value_alive_while_using_it(family, coefficient_kind):
    import subprocess
    import sys

    generator = family.generate.__name__
    script = VANISHING_VALUE.format(generator=generator, coefficient=coefficient_kind.scalar(2))
    done = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        timeout=60,
        env={**os.environ, "PYTHONMALLOC": "debug"},
    )
    assert done.returncode == 0, done.stderr
    scalar = coefficient_kind.scalar.__name__
    assert done.stdout == f"unsupported operand type(s) for *: 'Vanishing' and '{scalar}'\n"


@pytest.mark.parametrize(
    "convert",
    [types.MappingProxyType, collections.UserDict, lambda d: list(d.items()), lambda d: None],
    ids=["mappingproxy", "UserDict", "list", "None"],
)
def test_change_variables_needs_a_dict(three_terms, convert):
    p, (a, b, c), _ = three_terms
    with pytest.raises(TypeError):
        p.change_variables(convert({a: 1.0, b: 1.0, c: 1.0}))


def test_change_variables_refuses_the_zero_polynomial_first(family, coefficient_kind):
    (x,) = family.generate("x", 1)
    zero = x * coefficient_kind.scalar(0)
    for mapping in ({}, {x**1: 1.0}):
        with pytest.raises(ValueError) as error:
            zero.change_variables(mapping)
        assert error.value.args == ("Can't replace the Zero polynomial.",)
    with pytest.raises(TypeError):
        zero.change_variables([])
    with pytest.raises(TypeError):
        zero.change_variables()
