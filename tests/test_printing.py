"""Printed form of polynomials: the number format of coefficients and the
sign and body rules of terms, which differ between real and complex
coefficients and between the commutative and non-commutative families."""

from decimal import Decimal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

NAN = float("nan")
INF = float("inf")

PROPERTY = settings(
    deadline=None,
    max_examples=300,
    suppress_health_check=[HealthCheck.function_scoped_fixture],
)



def x0(family, **kwargs):
    return family.generate("x", 1, **kwargs)[0]


def significant_digits(text: str) -> int:
    return len(Decimal(text).normalize().as_tuple().digits)


# --- number format ---

# value, printed text; each value reaches a coefficient through x * value
REAL_NUMBER_TEXTS = [
    (2.0, "2"),
    (0.5, "0.5"),
    (0.1, "0.1"),
    (1 / 3, "0.3333333333333333"),
    (123456.75, "123456.75"),
    (1.5e-7, "0.00000015"),
    (1e-10, "0.0000000001"),
    (1e16, "10000000000000000"),
    (2.0**53, "9007199254740992"),
    (1e21, "1" + "0" * 21),
    (5e-324, "0." + "0" * 323 + "5"),
    (1.7976931348623157e308, "17976931348623157" + "0" * 292),
    (INF, "inf"),
]


@pytest.mark.parametrize("value, text", REAL_NUMBER_TEXTS)
def test_real_coefficients_print_shortest_positional_decimal(family, value, text):
    x = x0(family)
    m = family.op_text("x", 0)
    assert str(x * value) == f"{text} * {m}"
    assert str(x * -value) == f"-{text} * {m}"
    assert repr(x * value) == str(x * value)


@pytest.mark.parametrize("nan", [NAN, -NAN])
def test_nan_prints_without_sign_and_is_not_negative(family, nan):
    x, y = family.generate("x", 2)
    m0, m1 = family.op_text("x", 0), family.op_text("x", 1)
    assert str(x * nan) == f"NaN * {m0}"
    assert str(y * nan + x * -1.0) == f"-{m0} + NaN * {m1}"


def test_exact_zero_coefficients_print_with_their_sign(family):
    # a product that underflows stores an exact zero; -0.0 is not negative
    x = x0(family)
    m = family.op_text("x", 0)
    assert str(x * 1e-300 * 1e-300) == f"0 * {m}"
    assert str(x * -1e-300 * 1e-300) == f"-0 * {m}"
    assert str(x * complex(1e-300, 0) * 1e-300) == f"0 * {m}"


@PROPERTY
@given(value=st.floats(allow_nan=False, allow_infinity=False).filter(lambda v: v not in (0.0, 1.0, -1.0)))
def test_printed_real_coefficient_reads_back_as_the_same_float(family, value):
    m = family.op_text("x", 0)
    text = str(x0(family) * value)
    assert text.endswith(f" * {m}")
    number = text[: -len(f" * {m}")]
    assert "e" not in number.lower()
    assert float(number) == value
    assert significant_digits(number) == significant_digits(repr(value))
    if value.is_integer():
        assert "." not in number


@PROPERTY
@given(
    re=st.floats(allow_nan=False, allow_infinity=False).filter(bool),
    im=st.floats(allow_nan=False, allow_infinity=False).filter(bool),
)
def test_printed_complex_coefficient_reads_back_as_the_same_complex(family, re, im):
    m = family.op_text("x", 0)
    text = str(x0(family) * complex(re, im))
    assert text.startswith("(") and text.endswith(f") * {m}")
    number = text[1 : -len(f") * {m}")]
    assert "e" not in number.lower()
    assert number.endswith("i")
    assert complex(number[:-1] + "j") == complex(re, im)


# --- terms ---

# coefficient of a term that is not the constant, and its text as the only term
FIRST_TERM_TEXTS = [
    (1.0, "{m}"),
    (-1.0, "-{m}"),
    (2.0, "2 * {m}"),
    (-2.5, "-2.5 * {m}"),
    (complex(1, 0), "{m}"),
    (complex(-1, 0), "- {m}"),
    (complex(2, 0), "2 * {m}"),
    (complex(-3, 0), "- 3 * {m}"),
    (complex(0, 1), "1i * {m}"),
    (complex(0, -1), "- 1i * {m}"),
    (complex(0, -2), "- 2i * {m}"),
    (complex(1, 1), "(1+1i) * {m}"),
    (complex(1, -2), "(1-2i) * {m}"),
    (complex(-1.5, 0.5), "(-1.5+0.5i) * {m}"),
    (complex(-1, -1), "(-1-1i) * {m}"),
    (complex(1e21, -1e-10), "(1" + "0" * 21 + "-0.0000000001i) * {m}"),
]


@pytest.mark.parametrize("coefficient, text", FIRST_TERM_TEXTS)
def test_first_term_sign_and_body(family, coefficient, text):
    x, y = family.generate("x", 2)
    m = family.op_text("x", 0) + family.op_text("x", 1)
    assert str(x * y * coefficient) == text.format(m=m)


# coefficient of the second term of x_(0) + c * x_(1), and the text after x_(0)
LATER_TERM_TEXTS = [
    (1.0, " + {m}"),
    (-1.0, " - {m}"),
    (2.0, " + 2 * {m}"),
    (-2.0, " - 2 * {m}"),
    (complex(1, 0), " + {m}"),
    (complex(-1, 0), " - {m}"),
    (complex(-3, 0), " - 3 * {m}"),
    (complex(0, 2), " + 2i * {m}"),
    (complex(0, -2), " - 2i * {m}"),
    (complex(1, -1), " + (1-1i) * {m}"),
    (complex(-1, -1), " + (-1-1i) * {m}"),
    (complex(-1, 1), " + (-1+1i) * {m}"),
]


@pytest.mark.parametrize("coefficient, text", LATER_TERM_TEXTS)
def test_later_term_sign_and_body(family, coefficient, text):
    x, y = family.generate("x", 2)
    first, m = family.op_text("x", 0), family.op_text("x", 1)
    assert str(x + y * coefficient) == first + text.format(m=m)


# constant term: scalar, commutative text, non-commutative text
CONSTANT_TEXTS = [
    (1.0, "1", "I"),
    (3.0, "3", "3 * I"),
    (0.5, "0.5", "0.5 * I"),
    (-1.0, "-1", "-I"),
    (-2.5, "-2.5", "-2.5 * I"),
    (complex(1, 0), "1", "I"),
    (complex(2, 0), "2", "2 * I"),
    (complex(-1, 0), "- 1", "- I"),
    (complex(-3, 0), "- 3", "- 3 * I"),
    (complex(0, 1), "1i", "1i * I"),
    (complex(0, -2), "- 2i", "- 2i * I"),
    (complex(1, 2), "1+2i", "(1+2i) * I"),
    (complex(1, -2), "1-2i", "(1-2i) * I"),
    (complex(-1.5, 0.5), "-1.5+0.5i", "(-1.5+0.5i) * I"),
]


@pytest.mark.parametrize("scalar, commutative, noncommutative", CONSTANT_TEXTS)
def test_constant_terms(family, scalar, commutative, noncommutative):
    # the identity of block 2: its own text is I_2, but a constant prints as I
    _, identity = family.generate("x", 1, moment_matrix_id=2, return_identity=True)
    assert str(identity * scalar) == family.pick(commutative, noncommutative)


@pytest.mark.parametrize(
    "make, commutative, noncommutative",
    [
        (lambda x: 2 * x - 1, "-1 + 2 * {m}", "-I + 2 * {m}"),
        (lambda x: (2 * x - 1) + 0j, "- 1 + 2 * {m}", "- I + 2 * {m}"),
        (lambda x: 1 - x, "1 - {m}", "I - {m}"),
        (lambda x: -x + 1j, "1i - {m}", "1i * I - {m}"),
        (lambda x: x * x * 3 + x - 2.5, "-2.5 + {m} + 3 * {m}^2", "-2.5 * I + {m} + 3 * {m}{m}"),
    ],
)
def test_whole_polynomials(family, make, commutative, noncommutative):
    x = x0(family)
    m = family.op_text("x", 0)
    assert str(make(x)) == family.pick(commutative, noncommutative).format(m=m)


def test_zero_polynomials_print_0(family):
    x = x0(family)
    for zero in (x - x, x * 0, (x + 1j) - (x + 1j), x * 0j):
        assert str(zero) == "0"
        assert repr(zero) == "0"


def test_terms_print_in_monomial_order_with_monomial_texts(family):
    x, y = family.generate("x", 2, starting_index=3)
    (z,) = family.generate("z", 1, moment_matrix_id=7)
    # the operator index orders before the label, so z_(0) comes first
    p = x.adjoint() * y * 2 + z
    xy = family.op_text("x", 3, adjoint=True) + family.op_text("x", 4)
    assert str(p) == f"{family.op_text('z', 0)} + 2 * {xy}"


# --- labels inside messages ---


def test_messages_hold_a_nul_label_in_full(family):
    # a message cut at the first NUL would end right before the label
    (x,) = family.generate("\0", 1)
    (y,) = family.generate("\0", 1, moment_matrix_id=1)
    assert str(x) == family.op_text("\0", 0)
    with pytest.raises(ValueError) as error:
        (x + 1) * y
    one = family.pick("1", "I")
    assert error.value.args == (
        f"Cannot multiply polynomial {one} + {x} with monomials having moment matrix index 0 "
        f"with operator {y} having moment matrix index 1.",
    )
    with pytest.raises(ValueError) as error:
        (x * 2).change_variables({})
    assert error.value.args == (f"Couldn't find monomial {x} in the provided mapping.",)
