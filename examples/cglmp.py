"""The CGLMP inequality for two parties, two measurements each, three outcomes.

In its usual form, I = P(A1 = B1) + P(B1 = A2 + 1) + P(A2 = B2) + P(B2 = A1)
                     - P(A1 = B1 - 1) - P(B1 = A2) - P(A2 = B2 - 1) - P(B2 = A1 - 1)
(outcomes modulo 3), its local bound is 2 and its quantum maximum 1 + sqrt(11/3) = 2.9149,
which the NPA hierarchy reaches at level 2. With three outcomes the two projectors of a
measurement must be orthogonal, which bell_scenario states as operator constraints.

Run with:  python3 examples/cglmp.py   (needs quarvine[examples])
"""

import math

from _report import solve_and_report

import quarvine


def relaxation(level):
    scenario = quarvine.bell_scenario(2, 2, 3)

    def equal(x, y, shift):
        """P(A_x = B_y + shift), outcomes modulo 3."""
        a, b = scenario.measurement(0, x), scenario.measurement(1, y)
        return sum(a[k] * b[(k - shift) % 3] for k in range(3))

    # inputs 0 and 1 stand for the measurements numbered 1 and 2 above
    cglmp = (
        equal(0, 0, 0) + equal(1, 0, -1) + equal(1, 1, 0) + equal(0, 1, 0)
        - equal(0, 0, -1) - equal(1, 0, 0) - equal(1, 1, -1) - equal(0, 1, 1)
    )
    return scenario.get_relaxation(level, cglmp)


if __name__ == "__main__":
    solve_and_report("CGLMP (3 outcomes), level 2", lambda: relaxation(2), 1 + math.sqrt(11 / 3))
