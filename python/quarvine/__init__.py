"""quarvine: fast, exact construction of moment-based SDP relaxations for
polynomial optimisation over commutative variables and non-commutative operators."""

from typing import TYPE_CHECKING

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
from quarvine.scenarios import BellScenario, bell_scenario

if TYPE_CHECKING:
    from quarvine.cvxpy_bridge import solve, to_cvxpy
    from quarvine.sdpa import write_sdpa

# Helpers that need optional dependencies load on first use, so importing quarvine never
# imports cvxpy, numpy or scipy.
_LAZY = {
    "solve": "quarvine.cvxpy_bridge",
    "to_cvxpy": "quarvine.cvxpy_bridge",
    "write_sdpa": "quarvine.sdpa",
}


def __getattr__(name: str):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'quarvine' has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(list(globals()) + list(_LAZY))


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
    "BellScenario",
    "bell_scenario",
]
