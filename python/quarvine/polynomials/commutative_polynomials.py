"""Commutative scalar variables, their monomials and polynomials."""

from quarvine._accelerate.polynomials.commutative_polynomials import (
    _commutative_monomials,
    _commutative_operators,
    _commutative_polynomials,
)

CommutativeOperator = _commutative_operators.CommutativeOperator
generate_commutative_variables = _commutative_operators.generate_commutative_variables
CommutativeMonomial = _commutative_monomials.CommutativeMonomial
RealCoefficientsCommutativePolynomial = _commutative_polynomials.RealCoefficientsCommutativePolynomial
ComplexCoefficientsCommutativePolynomial = _commutative_polynomials.ComplexCoefficientsCommutativePolynomial

__all__ = [
    "CommutativeOperator",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
    "generate_commutative_variables",
]
