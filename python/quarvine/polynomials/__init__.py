"""Operators, monomials and polynomials of both families."""

from quarvine._accelerate.polynomials import RewritingStrategy

__all__ = ["RewritingStrategy"]
