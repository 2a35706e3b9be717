"""Type stubs of the constraint classes."""

from typing import final

from quarvine.polynomials.commutative_polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
)
from quarvine.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
)

@final
class RealCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> float | RealCoefficientsCommutativePolynomial: ...
    @property
    def rhs(self) -> float | RealCoefficientsCommutativePolynomial: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class ComplexCoefficientsCommutativeConstraint:
    @property
    def lhs(self) -> complex | ComplexCoefficientsCommutativePolynomial: ...
    @property
    def rhs(self) -> complex | ComplexCoefficientsCommutativePolynomial: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class RealCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> float | RealCoefficientsNonCommutativePolynomial: ...
    @property
    def rhs(self) -> float | RealCoefficientsNonCommutativePolynomial: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

@final
class ComplexCoefficientsNonCommutativeConstraint:
    @property
    def lhs(self) -> complex | ComplexCoefficientsNonCommutativePolynomial: ...
    @property
    def rhs(self) -> complex | ComplexCoefficientsNonCommutativePolynomial: ...
    @property
    def is_equality(self) -> bool: ...
    @property
    def is_inequality(self) -> bool: ...

__all__ = [
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
]
