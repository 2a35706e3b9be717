"""Leaks of the extension: one round calls every public function, method,
getter and operator of both families and both coefficient kinds, and every
error path they raise; thousands of rounds must leave the count of live
objects, the allocated blocks, the reference counts of shared objects, the
bytes in use by malloc and the resident memory where they were.
`benchmarks/leak_loop.py` runs the same rounds for longer."""

import ctypes
import gc
import logging
import numbers
import operator
import os
import sys
from contextlib import contextmanager
from dataclasses import dataclass, field

import pytest

import quarvine
from conftest import FAMILIES
from quarvine import RewritingStrategy, get_relaxation

WARMUP_ROUNDS = 200
ROUNDS = 2500
# A per-round leak of one object or one reference grows a counter by one per
# round, ROUNDS in all; caches that fill once and the measurement's own objects
# grow it by a bounded amount (blocks by 25 to 250 per measure here, however long).
COUNT_TOLERANCE = 500
# Resident memory moves by whole pages and arenas; this tolerance stays below
# a leak of 100 bytes per round over ROUNDS rounds, but memory freed earlier in
# the process can absorb so small a leak.
RSS_TOLERANCE = 192 * 1024
# glibc's count of bytes in use by malloc, exact to the byte, catches it: the
# measurement's own allocations stay under 8 KiB.
HEAP_TOLERANCE = 32 * 1024


# --- operands: shared objects whose reference counts are watched ---


class Interruption(BaseException):
    """Stands for KeyboardInterrupt: conversions must let it through."""


class Hostile:
    """Fails every conversion; with an Interruption when `interrupting`."""

    def __init__(self, interrupting):
        self.error = Interruption if interrupting else RuntimeError

    def __float__(self):
        raise self.error

    def __complex__(self):
        raise self.error

    def __index__(self):
        raise self.error


class FloatLike:
    def __float__(self):
        return 0.25


class IndexLike:
    def __index__(self):
        return 2


class ComplexLike:
    """Registered as numbers.Complex, so read as a complex scalar."""

    def __complex__(self):
        return complex(0.5, -1.0)


numbers.Complex.register(ComplexLike)


class Moment:
    """A caller's variable for change_variables: supports *, + and conj."""

    def __init__(self, value):
        self.value = value

    def __mul__(self, other):
        if self.value is None:
            raise RuntimeError("this moment cannot be multiplied")
        return Moment(self.value * other)

    __rmul__ = __mul__

    def __add__(self, other):
        return Moment(self.value + other.value)

    def conj(self):
        return Moment(self.value.conjugate())


class Unmultipliable(Moment):
    def __mul__(self, other):
        raise Interruption


class Collider:
    """A dict key with the hash of a monomial whose comparison raises."""

    def __init__(self, target):
        self.target_hash = hash(target)

    def __hash__(self):
        return self.target_hash

    def __eq__(self, other):
        raise RuntimeError("uncomparable")


REAL = float("1.5")
COMPLEX = complex(2.0, -0.5)
INTEGER = 7 << 80  # not a cached small int
FLOAT_LIKE = FloatLike()
INDEX_LIKE = IndexLike()
COMPLEX_LIKE = ComplexLike()
FAILING = Hostile(interrupting=False)
INTERRUPTING = Hostile(interrupting=True)
TEXT = "not algebra"
SCALARS = [REAL, INTEGER, COMPLEX, FLOAT_LIKE, COMPLEX_LIKE]


@dataclass
class Kit:
    """The objects of one family that every round reuses."""

    family: object
    x: list  # two Hermitian (real) operators
    a: object  # an operator that is not Hermitian
    identity: object
    y: object  # an operator of moment matrix 1
    w: object  # an operator of moment matrix 9, which no relaxation has
    foreign: object  # an operator of the other family
    moments: dict = field(default_factory=dict)  # monomial -> Moment


def make_kit(family, other):
    x, identity = family.generate("x", 2, return_identity=True, **{family.flag: True})
    (a,) = family.generate("a", 1)
    (y,) = family.generate("y", 1, moment_matrix_id=1, **{family.flag: True})
    (w,) = family.generate("w", 1, moment_matrix_id=9)
    (foreign,) = other.generate("z", 1)
    return Kit(family, x, a, identity, y, w, foreign)


KITS = [make_kit(FAMILIES[0], FAMILIES[1]), make_kit(FAMILIES[1], FAMILIES[0])]
STRATEGIES = [RewritingStrategy.Greedy, getattr(RewritingStrategy, "None")]


CLASSES = [
    value
    for value in map(quarvine.__dict__.get, quarvine.__all__)
    if isinstance(value, type) and value.__module__.startswith(("quarvine.polynomials", "quarvine.relaxations"))
]


def watched_objects():
    """{name: object} of everything that each round uses but never creates."""
    watched = {cls.__name__: cls for cls in CLASSES}
    watched["the logger the bridge holds"] = logging.getLogger("quarvine.polynomials.polynomial")
    for strategy in STRATEGIES:
        watched[repr(strategy)] = strategy
    for name in ["REAL", "COMPLEX", "INTEGER", "FLOAT_LIKE", "INDEX_LIKE", "COMPLEX_LIKE", "FAILING", "INTERRUPTING",
                 "TEXT"]:
        watched[name] = globals()[name]
    for kit in KITS:
        prefix = kit.family.name
        for name in ["a", "identity", "y", "w", "foreign"]:
            watched[f"{prefix} {name}"] = getattr(kit, name)
        watched[f"{prefix} x[0]"] = kit.x[0]
        for monomial, moment in kit.moments.items():
            watched[f"{prefix} mapping value of {monomial}"] = moment
    return watched


# --- the round body ---


def raises(kind, call, *args, **kwargs):
    try:
        call(*args, **kwargs)
    except kind:
        return
    raise AssertionError(f"{call.__qualname__} did not raise {kind.__name__}")


def generators(kit):
    generate, flag = kit.family.generate, kit.family.flag
    ops, identity = generate("g", 3, moment_matrix_id=2, starting_index=4, projector=True, return_identity=True)
    assert len(ops) == 3 and identity.moment_matrix_id == 2
    assert len(generate("g", INDEX_LIKE, **{flag: False})) == 2
    raises(TypeError, generate, 1, 2)
    raises(ValueError, generate, "gh", 1)
    raises(ValueError, generate, "\ud800", 1)
    raises(OverflowError, generate, "g", 256)
    raises(OverflowError, generate, "g", INTEGER)
    raises(TypeError, generate, "g", REAL)
    raises(RuntimeError, generate, "g", FAILING)
    raises(ValueError, generate, "g", 2, starting_index=255)
    raises(TypeError, generate, "g", 1, **{flag: 1})
    raises(TypeError, generate, "g", 1, 2)
    raises(TypeError, generate, "g", 1, bogus=1)
    raises(TypeError, generate, "g", 1, label="h")
    raises(TypeError, generate)


def algebraic_objects(kit):
    """An operator, a monomial, a real and a complex polynomial."""
    x0, x1 = kit.x
    monomial = x0 * kit.a * x1
    return [x0, monomial, monomial * REAL + x1 - 2, (x0 + kit.a) * COMPLEX]


BINARY = [operator.add, operator.sub, operator.mul]
COMPARISONS = [operator.eq, operator.le, operator.ge]


def arithmetic(kit):
    objects = algebraic_objects(kit)
    for left in objects:
        str(left), repr(left)
        for right in objects + SCALARS:
            for op in BINARY + COMPARISONS:
                op(left, right)
        # constraints with real and complex sides, scalars and polynomials
        for right in [objects[2], objects[3], REAL, COMPLEX]:
            for op in COMPARISONS:
                constraint = op(left, right)
                constraint.lhs, constraint.rhs, str(constraint), repr(constraint)
                assert constraint.is_equality is not constraint.is_inequality
            assert (left != right) is (left is not right)  # the sides of == are compared exactly
        for scalar in SCALARS:
            scalar + left, scalar - left, scalar * left, left / scalar
            scalar == left, scalar <= left, scalar >= left
        left ** 2, left ** 0, left ** INDEX_LIKE, -left
        for bad in [TEXT, kit.foreign, FAILING]:
            for op in BINARY + [operator.truediv]:
                raises(TypeError, op, left, bad)
                raises(TypeError, op, bad, left)
            raises(TypeError, operator.eq, left, bad)
        for op in BINARY + COMPARISONS:
            raises(Interruption, op, left, INTERRUPTING)
            raises(Interruption, op, INTERRUPTING, left)
        raises(TypeError, operator.truediv, left, left)
        raises(TypeError, operator.truediv, 2, left)
        raises(TypeError, operator.lt, left, 1)
        raises(TypeError, operator.gt, left, 1)
        raises(TypeError, operator.pow, 2, left)
        raises(TypeError, operator.pow, left, -1)
        raises(TypeError, operator.pow, left, 256)
        raises(TypeError, operator.pow, left, REAL)
        raises(TypeError, operator.pow, left, FAILING)
        raises(Interruption, operator.pow, left, INTERRUPTING)
        raises(TypeError, pow, left, 2, 5)
        raises(ValueError, operator.mul, left, kit.y)
        raises(ValueError, operator.mul, kit.y, left)


def operators_and_monomials(kit):
    x0, x1 = kit.x
    big = x0 ** 200 * kit.a ** 200  # degree 400
    for value in [x0, kit.a, kit.identity, x0 * kit.a * x1, big]:
        value.moment_matrix_id, value.adjoint(), hash(value), str(value)
        raises(TypeError, value.adjoint, 1)
    assert len(x0 * kit.a) == 2 and len(kit.identity) == 0
    raises(OverflowError, len, big)
    raises(OverflowError, (big + 1).degree)
    if kit.family.name == "commutative":
        raises(ValueError, operator.mul, x0 ** 200, x0 ** 100)
    raises(ValueError, operator.pow, x0 + kit.y, 2)


def polynomials(kit, mapping):
    x0, x1 = kit.x
    zero = x0 - x0
    for p in [x0 * REAL + kit.a * x1 - 1, (x0 * x1 + kit.a) * COMPLEX + 1, x0 + kit.y]:
        assert p.is_real is (type(p) is kit.family.real)
        p.as_dict(), p.by_moment_matrix_id(), p.degree(), p.adjoint(), str(p), repr(p)
        p.is_zero(), p.is_zero(None), p.is_zero(0.5), p.is_zero(delta=INTEGER)
        p.chop(), p.chop(REAL), p.chop(delta=FLOAT_LIKE)
        raises(TypeError, hash, p)
        raises(TypeError, p.chop, TEXT)
        raises(TypeError, p.chop, COMPLEX)
        raises(TypeError, p.chop, 1, 2)
        raises(TypeError, p.is_zero, bogus=1)
        raises(TypeError, p.change_variables)
        raises(TypeError, p.change_variables, [])
        raises(ValueError, p.change_variables, {})
    (x0 * 2 + x1).change_variables(mapping)
    (x0 * COMPLEX + kit.a).change_variables(mapping)
    raises(ValueError, zero.change_variables, mapping)
    raises(ValueError, (x0 + x0 ** 5).change_variables, mapping)  # x0⁵ is not in the mapping
    raises(RuntimeError, (x0 + x1).change_variables, {**mapping, x1 ** 1: Moment(None)})
    raises(Interruption, (x0 + x1).change_variables, {**mapping, x0 ** 1: Unmultipliable(1)})
    raises(ValueError, (x0 * 1.0).change_variables, {Collider(x0 ** 1): 1})
    zero + 3, zero - COMPLEX, 3 - zero  # warnings logged through the bridge


def classes():
    for strategy in STRATEGIES:
        repr(strategy), int(strategy), hash(strategy)
        assert strategy == strategy
    for cls in CLASSES:
        raises(TypeError, cls)  # instances come only from operations


def problem(kit, kind, strategy):
    x0, x1 = kit.x
    scale = REAL if kind == "real" else COMPLEX
    objective = (x0 * x1 + x1 * x0) * scale + kit.a * kit.a.adjoint() + kit.y
    if kind == "complex":
        objective = objective + objective.adjoint()
    return get_relaxation(
        kit.x + [kit.a, kit.y],
        1,
        objective,
        substitutions={x1 * x0: x0 * x1, kit.a * kit.a: 1},
        operator_constraints=[x0 >= 0, x1 * scale == 1, kit.y <= 2],
        moment_constraints=[x0 * x1 == REAL, x0 >= -1, 2 <= x1],
        normalization_constraints=[kit.identity == 1],
        substitution_strategy=strategy,
        assume_real=kind == "real" and strategy is STRATEGIES[1],
    )


def moment_matrix(kit, matrix):
    """Every member of the moment matrix of index 0."""
    x0, x1 = kit.x
    matrix.size, matrix.as_row_col_data_format()
    matrix[x0], matrix[x0 * x1], matrix[x1 * x0], matrix[1.0], matrix[kit.identity]
    assert x0 in matrix and TEXT not in matrix and kit.foreign not in matrix
    assert (x0 ** 5) not in matrix
    matrix.get_canonical(x0 * x1), matrix.get_canonical(x1 * x0)
    raises(KeyError, operator.getitem, matrix, x0 ** 5)
    raises(TypeError, operator.getitem, matrix, TEXT)
    raises(TypeError, operator.getitem, matrix, FAILING)
    raises(Interruption, operator.getitem, matrix, INTERRUPTING)
    raises(Interruption, operator.contains, matrix, INTERRUPTING)
    raises(TypeError, matrix.get_canonical, x0)
    raises(TypeError, matrix.get_canonical)
    raises(ValueError, matrix.get_canonical, x0 ** 5)


def relaxation_members(kit, relaxation, mapping):
    x0, x1 = kit.x
    real = type(relaxation).__name__.startswith("Real")
    scale = REAL if real else COMPLEX
    polynomial, product = (x0 * x1 + kit.a) * scale, x0 * x1 * scale
    relaxation.is_real, relaxation.objective, relaxation.generating_sets
    relaxation.moment_equalities, relaxation.moment_inequalities, relaxation.equalities, relaxation.inequalities
    matrices = relaxation.moment_matrices
    moment_matrix(kit, matrices[0])
    matrices[1].size, matrices[1].as_row_col_data_format(), matrices[1][kit.y]
    for localising in [relaxation.localising_moment_matrices_inequalities,
                       relaxation.localising_moment_matrices_equalities]:
        assert localising
        for matrices in localising.values():
            for matrix in matrices:
                matrix.size, matrix.as_row_col_data_format()
    relaxation.rewrite(x1 * x0), relaxation.rewrite(x1), relaxation.rewrite(x1 * x0 + 1), relaxation.rewrite(REAL)
    relaxation.rewrite(mon_or_poly=COMPLEX if not real else 2)
    raises(TypeError, relaxation.rewrite, TEXT)
    raises(TypeError, relaxation.rewrite)
    raises(Interruption, relaxation.rewrite, INTERRUPTING)
    relaxation.change_variables(polynomial, mapping)
    relaxation.change_variables(polynomial=polynomial.adjoint(), mapping=mapping)
    relaxation.split_into_real_and_imaginary_parts(polynomial)
    relaxation.split_into_real_and_imaginary_parts(polynomial=polynomial.adjoint())
    zero = polynomial - polynomial
    raises(ValueError, relaxation.change_variables, zero, mapping)
    raises(ValueError, relaxation.change_variables, polynomial, {})
    raises(TypeError, relaxation.change_variables, polynomial, [])
    raises(TypeError, relaxation.change_variables, x0, mapping)
    raises(TypeError, relaxation.split_into_real_and_imaginary_parts, x0)
    raises(ValueError, relaxation.change_variables, product, {Collider(x0 * x1): 1})
    raises(RuntimeError, relaxation.change_variables, product, {**mapping, x0 * x1: Moment(None)})
    for unknown in [polynomial + kit.w, polynomial + x0 ** 5]:  # no such moment matrix, no such moment
        raises(ValueError, relaxation.change_variables, unknown, mapping)
        raises(ValueError, relaxation.split_into_real_and_imaginary_parts, unknown)


def relaxations(kit, mapping):
    for kind in ["real", "complex"]:
        for strategy in STRATEGIES:
            relaxation_members(kit, problem(kit, kind, strategy), mapping)


def relaxation_errors(kit):
    x0, x1 = kit.x
    variables = list(kit.x)
    raises(TypeError, get_relaxation, tuple(variables), 1, x0)
    raises(TypeError, get_relaxation, variables, 1)
    raises(OverflowError, get_relaxation, variables, 256, x0)
    raises(TypeError, get_relaxation, variables, 1, x0, substitutions=[])
    raises(TypeError, get_relaxation, variables, 1, x0, operator_constraints=(x0 >= 0,))
    raises(TypeError, get_relaxation, variables, 1, x0, substitution_strategy=1)
    raises(TypeError, get_relaxation, variables, 1, x0, assume_real=1)
    raises(TypeError, get_relaxation, variables, 1, x0, bogus=1)
    raises(ValueError, get_relaxation, [], 1, x0)
    raises(ValueError, get_relaxation, variables + [TEXT], 1, x0)
    raises(NotImplementedError, get_relaxation, variables + [kit.foreign], 1, x0)
    raises(ValueError, get_relaxation, variables, 1, TEXT)
    raises(Interruption, get_relaxation, variables, 1, INTERRUPTING)
    raises(ValueError, get_relaxation, variables, 1, x0 * COMPLEX, assume_real=True)
    raises(ValueError, get_relaxation, variables, 1, x0, substitutions={TEXT: x0})
    raises(ValueError, get_relaxation, variables, 1, x0, substitutions={x0: 2})
    raises(ValueError, get_relaxation, variables, 1, x0, substitutions={kit.identity: x0})
    raises(ValueError, get_relaxation, variables, 1, x0, substitutions={x0: kit.y})
    if kit.family.name == "commutative":
        # Rules that never terminate; the non-commutative rewriting spends milliseconds on its
        # budget first, and its error reaches Python by the same path.
        raises(ValueError, get_relaxation, variables, 1, x0, substitutions={x0: x0 ** 2})
    raises(ValueError, get_relaxation, variables + [kit.a], 1, kit.a)  # not Hermitian
    raises(ValueError, get_relaxation, variables, 1, x0, operator_constraints=[TEXT])
    raises(ValueError, get_relaxation, variables, 1, x0, operator_constraints=[x0 * COMPLEX == 0], assume_real=True)
    raises(ValueError, get_relaxation, variables, 1, x0, operator_constraints=[kit.y >= 0])
    raises(ValueError, get_relaxation, variables, 1, x0, operator_constraints=[x0 + kit.y >= 0])
    raises(ValueError, get_relaxation, variables, 1, x0, moment_constraints=[x0 == x1])
    raises(ValueError, get_relaxation, variables, 1, x0, moment_constraints=[x0 >= COMPLEX])
    raises(ValueError, get_relaxation, variables, 1, x0, normalization_constraints=[kit.foreign == 1])


def one_round():
    classes()
    for kit in KITS:
        generators(kit)
        arithmetic(kit)
        operators_and_monomials(kit)
        polynomials(kit, kit.moments)
        relaxations(kit, kit.moments)
        relaxation_errors(kit)


def fill_mappings():
    """Each kit's mapping: a Moment for every monomial of its problems' moment matrices."""
    for kit in KITS:
        for kind in ["real", "complex"]:
            for strategy in STRATEGIES:
                for matrix in problem(kit, kind, strategy).moment_matrices.values():
                    for monomial in matrix.as_row_col_data_format():
                        kit.moments.setdefault(monomial, Moment(complex(len(kit.moments), 1)))


fill_mappings()


# --- measurement ---


@dataclass(frozen=True)
class Snapshot:
    objects: int
    blocks: int
    rss: int
    heap: int | None
    refcounts: dict


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def under_address_sanitizer():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ["arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost"]]


def _heap_reader():
    """The bytes malloc has handed out and not taken back, from glibc's
    mallinfo2; None where there is none, or where AddressSanitizer, whose
    quarantine holds freed memory, replaces malloc."""
    if under_address_sanitizer():
        return None
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2

    def read():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return read


HEAP = _heap_reader()


def snapshot(watched):
    gc.collect()
    return Snapshot(
        objects=len(gc.get_objects()),
        blocks=sys.getallocatedblocks(),
        rss=resident_bytes(),
        heap=HEAP() if HEAP else None,
        refcounts={name: sys.getrefcount(value) for name, value in watched.items()},
    )


class _Discard(logging.Handler):
    def emit(self, record):
        pass


@contextmanager
def quiet_quarvine_logs():
    """Records of the quarvine loggers go to a handler that drops them, so
    that the bridge runs but no handler of the test run collects them."""
    logger = logging.getLogger("quarvine")
    handler, propagate = _Discard(), logger.propagate
    logger.addHandler(handler)
    logger.propagate = False
    try:
        yield
    finally:
        logger.removeHandler(handler)
        logger.propagate = propagate


@dataclass
class Growth:
    rounds: int
    objects: int
    blocks: int
    rss: int
    heap: int | None
    refcounts: dict  # only the counts that changed

    def failures(self, count_tolerance, rss_tolerance, heap_tolerance, check_rss=True):
        """The growths beyond the tolerances, each as a message."""
        checks = [(f"the reference count of {name}", d, count_tolerance) for name, d in self.refcounts.items()]
        checks += [
            ("the number of objects the collector tracks", self.objects, count_tolerance),
            ("the number of allocated memory blocks", self.blocks, count_tolerance),
            ("the bytes in use by malloc", self.heap, heap_tolerance),
            ("the resident memory in bytes", self.rss if check_rss else None, rss_tolerance),
        ]
        return [
            f"{what} grew by {amount} ({amount / self.rounds:.2f} per round over {self.rounds} rounds)"
            for what, amount, tolerance in checks
            if amount is not None and amount > tolerance
        ]


def measure(rounds, warmup):
    """The growth over `rounds` rounds after `warmup` rounds."""
    watched = watched_objects()
    with quiet_quarvine_logs():
        for _ in range(warmup):
            one_round()
        before = snapshot(watched)
        for _ in range(rounds):
            one_round()
        after = snapshot(watched)
    return Growth(
        rounds=rounds,
        objects=after.objects - before.objects,
        blocks=after.blocks - before.blocks,
        rss=after.rss - before.rss,
        heap=None if before.heap is None else after.heap - before.heap,
        refcounts={n: after.refcounts[n] - c for n, c in before.refcounts.items() if after.refcounts[n] != c},
    )


def test_the_whole_api_in_a_loop_leaks_nothing():
    growth = measure(ROUNDS, WARMUP_ROUNDS)
    # AddressSanitizer keeps freed memory in quarantine, so resident memory grows there regardless.
    failures = growth.failures(COUNT_TOLERANCE, RSS_TOLERANCE, HEAP_TOLERANCE,
                               check_rss=not under_address_sanitizer())
    if failures:
        pytest.fail("leak:\n" + "\n".join(failures), pytrace=False)
