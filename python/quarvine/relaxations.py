"""Constraints of polynomial optimisation problems, built by comparing
operators, monomials and polynomials with ``==``, ``<=`` and ``>=``; the
moment relaxations that ``get_relaxation`` builds from them; and the moment
matrices that those relaxations hold."""

from quarvine._accelerate import relaxations as _relaxations

RealCoefficientsCommutativeConstraint = _relaxations.RealCoefficientsCommutativeConstraint
ComplexCoefficientsCommutativeConstraint = _relaxations.ComplexCoefficientsCommutativeConstraint
RealCoefficientsNonCommutativeConstraint = _relaxations.RealCoefficientsNonCommutativeConstraint
ComplexCoefficientsNonCommutativeConstraint = _relaxations.ComplexCoefficientsNonCommutativeConstraint
RealValuedCommutativeMomentMatrix = _relaxations.RealValuedCommutativeMomentMatrix
ComplexValuedCommutativeMomentMatrix = _relaxations.ComplexValuedCommutativeMomentMatrix
RealValuedNonCommutativeMomentMatrix = _relaxations.RealValuedNonCommutativeMomentMatrix
ComplexValuedNonCommutativeMomentMatrix = _relaxations.ComplexValuedNonCommutativeMomentMatrix
RealValuedCommutativeSdpRelaxation = _relaxations.RealValuedCommutativeSdpRelaxation
ComplexValuedCommutativeSdpRelaxation = _relaxations.ComplexValuedCommutativeSdpRelaxation
RealValuedNonCommutativeSdpRelaxation = _relaxations.RealValuedNonCommutativeSdpRelaxation
ComplexValuedNonCommutativeSdpRelaxation = _relaxations.ComplexValuedNonCommutativeSdpRelaxation
get_relaxation = _relaxations.get_relaxation

__all__ = [
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
    "RealValuedCommutativeMomentMatrix",
    "ComplexValuedCommutativeMomentMatrix",
    "RealValuedNonCommutativeMomentMatrix",
    "ComplexValuedNonCommutativeMomentMatrix",
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
    "get_relaxation",
]
