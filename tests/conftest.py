"""Shared fixtures: the two families of algebraic classes, so that one test
body covers commutative variables and non-commutative operators alike."""

from dataclasses import dataclass
from typing import Callable

import pytest

import quarvine


@dataclass(frozen=True)
class Family:
    name: str
    generate: Callable
    operator: type
    monomial: type
    real: type
    complex: type
    flag: str  # the generator's keyword for real / Hermitian operators
    real_constraint: type
    complex_constraint: type

    def pick(self, commutative, noncommutative):
        """The value for this family out of the two given."""
        return commutative if self.name == "commutative" else noncommutative

    def identity_text(self, index: int = 0) -> str:
        return "1" if self.name == "commutative" else f"I_{index}"

    def op_text(self, label: str, index: int, adjoint: bool = False) -> str:
        if self.name == "commutative":
            return f"{label}_({index})" + ("^*" if adjoint else "")
        return f"{label}({index})" + ("^\u2020" if adjoint else "")


COMMUTATIVE = Family(
    "commutative",
    quarvine.generate_commutative_variables,
    quarvine.CommutativeOperator,
    quarvine.CommutativeMonomial,
    quarvine.RealCoefficientsCommutativePolynomial,
    quarvine.ComplexCoefficientsCommutativePolynomial,
    "real",
    quarvine.RealCoefficientsCommutativeConstraint,
    quarvine.ComplexCoefficientsCommutativeConstraint,
)
NONCOMMUTATIVE = Family(
    "noncommutative",
    quarvine.generate_noncommutative_variables,
    quarvine.NonCommutativeOperator,
    quarvine.NonCommutativeMonomial,
    quarvine.RealCoefficientsNonCommutativePolynomial,
    quarvine.ComplexCoefficientsNonCommutativePolynomial,
    "hermitian",
    quarvine.RealCoefficientsNonCommutativeConstraint,
    quarvine.ComplexCoefficientsNonCommutativeConstraint,
)
FAMILIES = [COMMUTATIVE, NONCOMMUTATIVE]


@pytest.fixture(params=FAMILIES, ids=lambda f: f.name)
def family(request) -> Family:
    return request.param


# --- Reference word hash, for checking hash values of operators and monomials ---

_MASK64 = (1 << 64) - 1
_WORD_HASH_MULTIPLIER = 0xF1357AEA2E62A9C5


def _word_hash(values) -> int:
    """Unsigned 64-bit word hash: h = (h + v) * K mod 2**64 per value, then
    rotated left by 26 bits."""
    h = 0
    for v in values:
        h = ((h + int(v)) * _WORD_HASH_MULTIPLIER) & _MASK64
    return ((h << 26) | (h >> 38)) & _MASK64


def _python_hash(word: int) -> int:
    """The value Python's hash() reports for an unsigned 64-bit hash word."""
    signed = word - (1 << 64) if word >= 1 << 63 else word
    return -2 if signed == -1 else signed


@pytest.fixture
def word_hash():
    return _word_hash


@pytest.fixture
def python_hash():
    return _python_hash


# --- Coefficient kinds and random polynomials, for tests of polynomials ---


@dataclass(frozen=True)
class CoefficientKind:
    name: str
    scalar: type  # the Python type of the coefficients: float or complex

    def polynomial_class(self, family: Family) -> type:
        return family.real if self.name == "real" else family.complex


REAL_KIND = CoefficientKind("real", float)
COMPLEX_KIND = CoefficientKind("complex", complex)


@pytest.fixture(params=[REAL_KIND, COMPLEX_KIND], ids=lambda k: k.name)
def coefficient_kind(request) -> CoefficientKind:
    return request.param


def _polynomial_strategy(family: Family, kind: CoefficientKind, parts=None):
    """Polynomials of the family and kind, built by arithmetic: sums of up to
    six terms, each a coefficient times a product of up to three factors
    drawn from x_(0), x_(1) and their adjoints. By default the coefficient
    parts are small multiples of 1/4, so sums and differences are exact."""
    from functools import reduce
    from operator import mul

    from hypothesis import strategies as st

    operators, identity = family.generate("x", 2, return_identity=True)
    factors = operators + [o.adjoint() for o in operators]
    if parts is None:
        parts = st.integers(-64, 64).map(lambda k: k / 4)
    coefficients = parts if kind.scalar is float else st.builds(complex, parts, parts)
    monomials = st.lists(st.sampled_from(factors), max_size=3).map(
        lambda fs: reduce(mul, fs, identity)
    )
    zero = operators[0] * kind.scalar(0)

    def build(terms):
        p = zero
        for m, c in terms:
            p = p + m * c
        return p

    return st.lists(st.tuples(monomials, coefficients), max_size=6).map(build)


@pytest.fixture
def polynomials(family, coefficient_kind):
    """A factory of hypothesis strategies: polynomials(parts=None)."""
    return lambda parts=None: _polynomial_strategy(family, coefficient_kind, parts)
