"""Type stubs of the polynomials package."""

from typing import ClassVar, final

@final
class RewritingStrategy:
    """Strategy used when rewriting monomials via substitutions.

    The strategy controls how the substitution rules are applied when
    simplifying or normalizing monomials."""

    # The other instance, `None`, is reached with getattr(RewritingStrategy, "None"):
    # its name is a keyword, so it cannot be declared here.
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...

__all__ = ["RewritingStrategy"]
