"""A first look at quarvine: variables, operators and the polynomials they make.

Run with:  python3 examples/quickstart.py
"""

from quarvine import generate_commutative_variables, generate_noncommutative_variables

# Commutative scalar variables x_(0), x_(1) and the identity monomial "1".
x, one = generate_commutative_variables("x", 2, return_identity=True)
p = (x[0] + x[1] - 1) ** 2
print("commutative:     ", p)
print("  degree:        ", p.degree())
print("  terms:         ", {str(m): c for m, c in p.as_dict().items()})
# Evaluate at x = (2, 3) by giving every monomial its value.
at = {one: 1.0, x[0] ** 1: 2.0, x[1] ** 1: 3.0, x[0] * x[1]: 6.0, x[0] ** 2: 4.0, x[1] ** 2: 9.0}
print("  at x = (2, 3): ", p.change_variables(at))

# Hermitian operators A(0), A(1) of the CHSH scenario: products keep their order.
A = generate_noncommutative_variables("A", 2, hermitian=True)
B = generate_noncommutative_variables("B", 2, hermitian=True, starting_index=2)
chsh = A[0] * B[0] + A[0] * B[1] + A[1] * B[0] - A[1] * B[1]
print("CHSH operator:   ", chsh)
print("  its square has ", len((chsh * chsh).as_dict()), "monomials, degree", (chsh * chsh).degree())

# Complex coefficients promote automatically; adjoints conjugate them.
Z = generate_noncommutative_variables("Z", 1)[0]
q = (1 + 2j) * Z * Z.adjoint() + 0.5 * Z
print("complex:         ", q)
print("  adjoint:       ", q.adjoint())
