"""Operators, monomials and polynomials of both families."""
