"""The I3322 inequality (three binary measurements per party) through the NPA hierarchy.

In Collins-Gisin form, with one projector per measurement, its local bound is 0 and the NPA
hierarchy gives the upper bounds 0.375, 0.2509397 and 0.2508756 on the quantum value at
levels 1, 2 and 3 (published values).

Run with:  python3 examples/i3322.py   (needs quarvine[examples])
"""

from _report import solve_and_report

import quarvine

PUBLISHED = {1: 0.375, 2: 0.2509397, 3: 0.2508756}


def relaxation(level):
    scenario = quarvine.bell_scenario(2, 3, 2)
    (a0, a1, a2), (b0, b1, b2) = ([measurement[0] for measurement in party] for party in scenario.projectors)
    objective = (
        -a0 - 2 * b0 - b1
        + a0 * b0 + a0 * b1 + a0 * b2
        + a1 * b0 + a1 * b1 - a1 * b2
        + a2 * b0 - a2 * b1
    )
    return scenario.get_relaxation(level, objective)


if __name__ == "__main__":
    for level, published in PUBLISHED.items():
        solve_and_report(f"I3322, level {level}", lambda: relaxation(level), published)
