"""Constraints of polynomial optimisation problems, built by comparing
operators, monomials and polynomials with ``==``, ``<=`` and ``>=``."""

from quarvine._accelerate import relaxations as _relaxations

RealCoefficientsCommutativeConstraint = _relaxations.RealCoefficientsCommutativeConstraint
ComplexCoefficientsCommutativeConstraint = _relaxations.ComplexCoefficientsCommutativeConstraint
RealCoefficientsNonCommutativeConstraint = _relaxations.RealCoefficientsNonCommutativeConstraint
ComplexCoefficientsNonCommutativeConstraint = _relaxations.ComplexCoefficientsNonCommutativeConstraint

__all__ = [
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
]
