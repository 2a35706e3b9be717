"""Non-commutative operators, their monomials and polynomials."""

from quarvine._accelerate.polynomials.noncommutative_polynomials import (
    _noncommutative_monomials,
    _noncommutative_operators,
    _noncommutative_polynomials,
)

NonCommutativeOperator = _noncommutative_operators.NonCommutativeOperator
generate_noncommutative_variables = _noncommutative_operators.generate_noncommutative_variables
NonCommutativeMonomial = _noncommutative_monomials.NonCommutativeMonomial
RealCoefficientsNonCommutativePolynomial = _noncommutative_polynomials.RealCoefficientsNonCommutativePolynomial
ComplexCoefficientsNonCommutativePolynomial = _noncommutative_polynomials.ComplexCoefficientsNonCommutativePolynomial

__all__ = [
    "NonCommutativeOperator",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "generate_noncommutative_variables",
]
