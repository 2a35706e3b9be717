"""Bell scenarios in one line: the projectors of every party's measurements in Collins-Gisin form
and the rules that relate them, ready for `get_relaxation`."""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from quarvine.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from quarvine.relaxations import get_relaxation

__all__ = ["BellScenario", "bell_scenario"]


@dataclass(frozen=True)
class BellScenario:
    """The operators and rules of a Bell scenario (see `bell_scenario`).

    `projectors[p][x][a]` is the projector of party p, input x, outcome a, for every outcome
    but the last; `substitutions` lets operators of different parties commute;
    `operator_constraints` makes the outcomes of one measurement orthogonal."""

    projectors: list[list[list[Any]]]
    substitutions: dict[Any, Any]
    operator_constraints: list[Any]

    @property
    def operators(self) -> list[Any]:
        """Every projector, party by party, input by input."""
        return [a for party in self.projectors for measurement in party for a in measurement]

    def measurement(self, party: int, input: int) -> list[Any]:
        """The projectors of all outcomes of one measurement, the last one as one minus the
        others, so that they sum to the identity."""
        projectors = self.projectors[party][input]
        return list(projectors) + [1 - sum(projectors, 0 * projectors[0])]

    def get_relaxation(
        self,
        level: int,
        objective: Any,
        *,
        substitutions: Any = None,
        operator_constraints: Any = None,
        **options: Any,
    ) -> Any:
        """`get_relaxation` over this scenario's operators with its substitutions and operator
        constraints (further operator constraints given here are added to them)."""
        # Small relaxations take microseconds: copy nothing unless something is added.
        constraints = self.operator_constraints
        if operator_constraints:
            constraints = constraints + list(operator_constraints)
        rules = self.substitutions
        if substitutions:
            rules = {**rules, **substitutions}
        return get_relaxation(
            self.operators,
            level,
            objective,
            substitutions=rules,
            operator_constraints=constraints or None,
            **options,
        )


def bell_scenario(parties: int, inputs: int | Sequence[int], outputs: int | Sequence[int]) -> BellScenario:
    """The operators of a Bell scenario in Collins-Gisin form.

    `parties` parties, labelled A, B, C, ...; party p has `inputs` measurements (or
    `inputs[p]`), each with `outputs` outcomes (or `outputs[p]`). Each measurement gets one
    projector per outcome but the last (the last is one minus the others), numbered within
    its party input by input: with three outcomes, A(0) and A(1) belong to input 0, A(2) and
    A(3) to input 1.

    Relations, as people who write Bell relaxations expect:

    - idempotence, P P = P, is carried by the operators themselves (they are generated as
      projectors, and products merge equal neighbouring projectors), so no rule is needed;
    - operators of different parties commute: `substitutions` rewrites every product of a
      later party's operator by an earlier party's one, B A -> A B;
    - outcomes of one measurement are orthogonal, P_a P_b = 0 for a != b. Substitution rules
      map monomials to monomials and cannot say this, so it is stated as operator equality
      constraints, P_a P_b == 0 for each ordered pair. Each adds a localising matrix of the
      size of the generating set one level down, and the moments of words that contain such
      a pair stay variables of the relaxation, set to zero by those matrices rather than
      removed (the cvxpy bridge eliminates them again before solving). With two outcomes per
      measurement there is a single projector and no constraint at all.
    """
    if not 1 <= parties <= 26:
        raise ValueError(f"parties must be between 1 and 26, not {parties}")
    per_party_inputs = _per_party(inputs, parties, "inputs", minimum=1)
    per_party_outputs = _per_party(outputs, parties, "outputs", minimum=2)

    projectors, constraints = [], []
    for party, (count, outcomes) in enumerate(zip(per_party_inputs, per_party_outputs)):
        label = chr(ord("A") + party)
        flat = generate_noncommutative_variables(label, count * (outcomes - 1), projector=True)
        measurements = [flat[x * (outcomes - 1) : (x + 1) * (outcomes - 1)] for x in range(count)]
        projectors.append(measurements)
        for measurement in measurements:
            constraints += [p * q == 0 for p in measurement for q in measurement if p is not q]

    substitutions = {}
    for later in range(1, parties):
        for earlier in range(later):
            for b in _flatten(projectors[later]):
                for a in _flatten(projectors[earlier]):
                    substitutions[b * a] = a * b
    return BellScenario(projectors, substitutions, constraints)


def _per_party(value: int | Sequence[int], parties: int, name: str, minimum: int) -> list[int]:
    values = [value] * parties if isinstance(value, int) else list(value)
    if len(values) != parties:
        raise ValueError(f"{name} must give one number per party: {parties} expected, {len(values)} given")
    for v in values:
        if not isinstance(v, int) or v < minimum:
            raise ValueError(f"every entry of {name} must be an integer of at least {minimum}, not {v!r}")
    return values


def _flatten(measurements: list[list[Any]]) -> list[Any]:
    return [a for measurement in measurements for a in measurement]
