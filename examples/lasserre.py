"""A commutative polynomial program with inequality constraints, by the Lasserre hierarchy.

    minimise  -x1 - x2
    subject to x2 <= 2 x1^4 - 8 x1^3 + 8 x1^2 + 2,
               x2 <= 4 x1^4 - 32 x1^3 + 88 x1^2 - 96 x1 + 36,
               0 <= x1 <= 3,  0 <= x2 <= 4.

Published lower bounds of the relaxations of order 2, 3 and 4: -7, -6.6667 and -5.5080, the
last equal to the global minimum (reached at x1 = 2.3295, x2 = 3.1785).

Run with:  python3 examples/lasserre.py   (needs quarvine[examples])
"""

from _report import solve_and_report

import quarvine

PUBLISHED = {2: -7.0, 3: -6.6667, 4: -5.5080}


def relaxation(order):
    x1, x2 = quarvine.generate_commutative_variables("x", 2, real=True)
    constraints = [
        2 * x1**4 - 8 * x1**3 + 8 * x1**2 + 2 - x2 >= 0,
        4 * x1**4 - 32 * x1**3 + 88 * x1**2 - 96 * x1 + 36 - x2 >= 0,
        x1 >= 0,
        3 - x1 >= 0,
        x2 >= 0,
        4 - x2 >= 0,
    ]
    return quarvine.get_relaxation([x1, x2], order, -x1 - x2, operator_constraints=constraints)


if __name__ == "__main__":
    x1, x2 = quarvine.generate_commutative_variables("x", 2, real=True)
    for order, published in PUBLISHED.items():
        solution = solve_and_report(f"Lasserre, order {order}", lambda: relaxation(order), published, sense="minimize")
    print(f"{'':<34} minimiser from the moments of order 4: x1 = {solution.moments[x1]:.4f}, x2 = {solution.moments[x2]:.4f}")
