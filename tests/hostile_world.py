"""Valid objects of each family for the sweep of hostile_sweep.py, and the
hostile values built from them."""

import math

import quarvine
from hostile_values import (
    Accumulating,
    BadConj,
    HostileError,
    HostileInterrupt,
    LyingDict,
    LyingList,
    Mutating,
    Vanishing,
    clearing_dict,
    misbehaving_dict_class,
    misbehaving_list_class,
    raising_object,
)

# --- The objects of each family ---------------------------------------------


class World:
    """Valid objects of one family: operators, monomials, polynomials,
    constraints, relaxations and their moment matrices."""

    def __init__(self, generate, flag):
        self.generate = generate
        self.flag = flag
        (self.x, self.y), self.identity = generate("x", 2, **{flag: True}, return_identity=True)
        (self.a,) = generate("a", 1)  # neither real nor Hermitian
        (self.z,) = generate("z", 1, moment_matrix_id=1, **{flag: True})
        (self.p0,) = generate("p", 1, projector=True, **{flag: True})
        self.monomial = self.x * self.y
        self.real = self.x * self.y + self.y * self.x + 2.5
        self.complex = self.real + 1j * self.a
        self.real_zero = self.x * 0.0
        self.complex_zero = self.x * 0j
        self.mixed = self.x + self.z
        self.real_constraint = self.x >= 0.5
        self.complex_constraint = self.complex == 1j
        self.real_equality = self.x * self.x == self.x
        self.relaxations = [
            quarvine.get_relaxation(
                [self.x, self.y],
                1,
                self.x * self.y + self.y * self.x,
                substitutions={self.x * self.x: self.identity},
                operator_constraints=[self.x >= 0, self.y * self.y == self.y],
                moment_constraints=[self.x + self.y >= 0.1],
            ),
            quarvine.get_relaxation([self.x, self.a], 1, self.a + self.a.adjoint() + 1j * (self.a - self.a.adjoint()),
                                    operator_constraints=[self.a == 0.5j]),
            quarvine.get_relaxation([self.x, self.z], 1, self.x + self.z),
        ]
        self.matrices = []
        for relaxation in self.relaxations:
            self.matrices += relaxation.moment_matrices.values()
            for lists in (relaxation.localising_moment_matrices_inequalities,
                          relaxation.localising_moment_matrices_equalities):
                for matrices in lists.values():
                    self.matrices += matrices

    def receivers(self):
        yield from (self.x, self.a, self.z, self.p0, self.monomial, self.identity, self.x**3)
        yield from (self.real, self.complex, self.real_zero, self.complex_zero, self.mixed)
        yield from (self.real_constraint, self.complex_constraint, self.real_equality)
        yield from self.relaxations
        yield from self.matrices

    def algebraic(self):
        return [self.x, self.monomial, self.real, self.complex]

    def mapping_for(self, receiver):
        """A complete mapping for change_variables on `receiver`."""
        if isinstance(receiver, (self.real.__class__, self.complex.__class__)):
            return {m: Accumulating() for m in receiver.as_dict()}
        mapping = {}
        for matrix in receiver.moment_matrices.values():
            for m in matrix.as_row_col_data_format():
                mapping[m] = Accumulating(1.0 + 0j)
        return mapping


COMMUTATIVE = World(quarvine.generate_commutative_variables, "real")
NONCOMMUTATIVE = World(quarvine.generate_noncommutative_variables, "hermitian")
WORLDS = [COMMUTATIVE, NONCOMMUTATIVE]


def world_of(receiver):
    name = type(receiver).__name__
    return NONCOMMUTATIVE if "NonCommutative" in name else COMMUTATIVE


def other_world(world):
    return NONCOMMUTATIVE if world is COMMUTATIVE else COMMUTATIVE


def family_hostiles(world):
    """Hostile values built from the objects of `world` (of the family or of
    the other one): wrong-family operands, other classes, containers that
    misbehave or mutate themselves."""
    other = other_world(world)
    values = [
        ("other-operator", lambda: other.x),
        ("other-monomial", lambda: other.monomial),
        ("other-real", lambda: other.real),
        ("other-complex", lambda: other.complex),
        ("other-constraint", lambda: other.real_constraint),
        ("other-relaxation", lambda: other.relaxations[0]),
        ("constraint", lambda: world.real_constraint),
        ("complex-constraint", lambda: world.complex_constraint),
        ("relaxation", lambda: world.relaxations[1]),
        ("matrix", lambda: world.matrices[0]),
        ("strategy", lambda: quarvine.RewritingStrategy.Greedy),
        ("mixed", lambda: world.mixed),
        ("index1-operator", lambda: world.z),
        ("zero", lambda: world.real_zero),
        ("complex-zero", lambda: world.complex_zero),
        ("big-power", lambda: world.x**255),
        ("projector", lambda: world.p0),
        ("list-of-other", lambda: [other.x]),
        ("list-of-mixed-families", lambda: [world.x, other.x]),
        ("lying-list", lambda: LyingList([world.x])),
        ("lying-dict", lambda: LyingDict({world.x: world.y})),
        ("dict-of-other", lambda: {other.x: other.y}),
        ("dict-hostile-key", lambda: {raising_object("__float__", HostileError): world.x}),
        ("dict-interrupting-key", lambda: {raising_object("__float__", HostileInterrupt): world.x}),
        ("dict-hostile-value", lambda: {world.x: raising_object("__float__", MemoryError)}),
        ("dict-clearing-key", lambda: clearing_dict(world.x * world.y, Accumulating())),
        ("dict-vanishing-value", lambda: _vanishing_dict(world)),
        ("dict-bad-conj", lambda: _bad_value_dict(world, HostileError)),
        ("dict-interrupting-conj", lambda: _bad_value_dict(world, HostileInterrupt)),
        ("dict-mutating-key", lambda: _mutating_dict()),
        ("list-mutating-append", lambda: _mutating_list("append")),
        ("list-mutating-clear", lambda: _mutating_list("clear")),
        ("list-mutating-constraint", lambda: _mutating_list("clear", world.real_constraint)),
        # problems that are well formed but cannot be relaxed or placed
        ("list-repeated", lambda: [world.x, world.x]),
        ("list-index-1-only", lambda: [world.z]),
        ("list-adjoint", lambda: [world.a.adjoint()]),
        ("list-projector", lambda: [world.p0, world.x]),
        ("constraints-index-1", lambda: [world.z >= 0]),
        ("constraints-mixed", lambda: [world.x + world.z >= 0]),
        ("constraints-two-sides", lambda: [world.x * world.y >= world.x]),
        ("constraints-complex-bound", lambda: [world.x >= 1j]),
        ("constraints-zero", lambda: [world.x - world.x == 0]),
        ("constraints-nan", lambda: [world.x >= math.nan]),
        ("constraints-non-hermitian", lambda: [world.a >= 0]),
        ("poly-degree-3", lambda: world.x**3 * 1.0 + world.y),
        ("poly-index-1", lambda: world.z * 1.0),
        ("poly-nan", lambda: world.x * math.nan),
        ("poly-inf-complex", lambda: world.x * complex(math.inf, -math.inf)),
        ("complex-poly-degree-3", lambda: world.x**3 * 1j + world.y),
        ("non-hermitian", lambda: world.a * 1.0),
        # substitution rules that never end, grow, change index or have no operator
        ("rules-cyclic", lambda: {world.x: world.y, world.y: world.x}),
        ("rules-growing", lambda: {world.x: world.x * world.x}),
        ("rules-huge", lambda: {world.x: world.x**255}),
        ("rules-identity-left", lambda: {world.identity: world.x}),
        ("rules-number-left", lambda: {1: world.x}),
        ("rules-other-index", lambda: {world.x: world.z}),
        ("rules-to-number", lambda: {world.x: 1.0}),
        ("rules-swapping", lambda: {world.x * world.y: world.y * world.x, world.y * world.x: world.x * world.y}),
    ]
    for method in ("__iter__", "__getitem__", "__len__", "items", "keys", "values", "get", "__contains__"):
        for error_type in (HostileError, HostileInterrupt):
            values.append(
                (
                    f"dict-{method}-{error_type.__name__}",
                    lambda m=method, e=error_type: misbehaving_dict_class(m, e)({world.x: world.y}),
                )
            )
    for method in ("__iter__", "__getitem__", "__len__"):
        for error_type in (HostileError, HostileInterrupt):
            values.append(
                (
                    f"list-{method}-{error_type.__name__}",
                    lambda m=method, e=error_type: misbehaving_list_class(m, e)([world.x, world.real_constraint]),
                )
            )
    return values


def _vanishing_dict(world):
    mapping = {}
    for m in set(world.real.as_dict()) | set(world.mapping_for(world.relaxations[1])):
        mapping[m] = Vanishing(mapping)
    return mapping


def _bad_value_dict(world, error_type):
    mapping = {}
    for m in set(world.complex.as_dict()) | set(world.mapping_for(world.relaxations[1])):
        mapping[m] = BadConj(error_type)
    return mapping


def _mutating_dict():
    mapping = {}
    mapping[Mutating(mapping, "clear")] = Mutating(mapping, "clear")
    return mapping


def _mutating_list(how, first=None):
    items = []
    if first is not None:
        items.append(first)
    items.append(Mutating(items, how))
    return items
