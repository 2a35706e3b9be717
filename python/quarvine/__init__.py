"""quarvine: fast, exact construction of moment-based SDP relaxations for
polynomial optimisation over commutative variables and non-commutative operators."""

from quarvine.polynomials import RewritingStrategy
from quarvine.polynomials.commutative_polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    CommutativeMonomial,
    CommutativeOperator,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from quarvine.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)
from quarvine.relaxations import (
    ComplexCoefficientsCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    ComplexValuedCommutativeMomentMatrix,
    ComplexValuedCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeSdpRelaxation,
    RealCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
    RealValuedCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeMomentMatrix,
    RealValuedNonCommutativeSdpRelaxation,
    get_relaxation,
)

__all__ = [
    "RewritingStrategy",
    "CommutativeOperator",
    "CommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
    "generate_commutative_variables",
    "NonCommutativeOperator",
    "NonCommutativeMonomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "generate_noncommutative_variables",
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
