"""The CHSH inequality: its quantum bound through the NPA hierarchy, in the two usual forms.

- Projector (Collins-Gisin) form: one projector per binary measurement and
  <CHSH> = 4 (p(00|00) + p(00|01) + p(00|10) - p(00|11) - pA(0|0) - pB(0|0)) + 2,
  so the bracket's quantum maximum is (sqrt(2) - 1) / 2, reached at level 1.
- Observable form: +-1-valued observables, operators that square to the identity, with the
  Tsirelson bound 2 sqrt(2), also reached at level 1.

Run with:  python3 examples/chsh.py   (needs quarvine[examples])
"""

import math

from _report import solve_and_report

import quarvine


def projector_form():
    scenario = quarvine.bell_scenario(2, 2, 2)
    (a0, a1), (b0, b1) = ([measurement[0] for measurement in party] for party in scenario.projectors)
    return scenario.get_relaxation(1, a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1 - a0 - b0)


def observable_form():
    a = quarvine.generate_noncommutative_variables("A", 2, hermitian=True)
    b = quarvine.generate_noncommutative_variables("B", 2, hermitian=True)
    rules = {x * x: 1 for x in a + b}  # +-1 observables square to the identity
    rules.update({y * x: x * y for x in a for y in b})  # Alice's commute with Bob's
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return quarvine.get_relaxation(a + b, 1, objective, substitutions=rules)


if __name__ == "__main__":
    solve_and_report("CHSH, projector form, level 1", projector_form, (math.sqrt(2) - 1) / 2)
    solve_and_report("CHSH, observable form, level 1", observable_form, 2 * math.sqrt(2))
