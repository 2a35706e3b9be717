"""Monomials: products and powers of operators and monomials, their texts,
degrees, adjoints, hash values and order."""

from functools import reduce
from operator import add

import pytest

import quarvine

CLASS_DOC_LINES = {
    "commutative": [
        "A monomial built from commutative scalar variables.",
        "",
        "A `CommutativeMonomial` represents a product of [`CommutativeOperator`]",
        "instances raised to non-negative integer powers, e.g. `x_(0)^2 * x_(1)`.",
    ],
    "noncommutative": [
        "A monomial built from non-commutative operators.",
        "",
        "A `NonCommutativeMonomial` represents an ordered product of",
        "[`NonCommutativeOperator`] instances, e.g. `A(0) * A(1) * A(0)`.",
    ],
}

ADJOINT_DOC = {
    "commutative": "Return the complex conjugate of this monomial.",
    "noncommutative": "Return the adjoint (Hermitian conjugate) of this monomial.",
}


class Variables:
    """The operators and identities that the tables below combine.

    x: plain operators x0..x2 and y0..y1 (block 0); r: self-adjoint operators
    labelled "y"; P: projectors; z: plain operators of block 1; w: plain
    operators of block 200; I0, I1: the identity monomials of blocks 0 and 1."""

    def __init__(self, family):
        self.x = family.generate("x", 3)
        self.y = family.generate("y", 2)
        self.r = family.generate("y", 2, **{family.flag: True})
        self.P = family.generate("P", 2, projector=True)
        self.z, self.I1 = family.generate("z", 2, moment_matrix_id=1, return_identity=True)
        self.w = family.generate("w", 1, moment_matrix_id=200)
        self.Q = family.generate("P", 1, projector=True, moment_matrix_id=1)
        self.l = family.generate("\u0142", 2)
        _, self.I0 = family.generate("x", 0, return_identity=True)


@pytest.fixture
def v(family):
    return Variables(family)



# --- products, powers, texts and degrees ---

# (id, expression, (commutative text, degree), (non-commutative text, degree))
PRODUCTS = [
    ("op*op", lambda v: v.x[0] * v.x[0], ("x_(0)^2", 2), ("x(0)x(0)", 2)),
    ("op*op-reversed", lambda v: v.x[1] * v.x[0], ("x_(0)x_(1)", 2), ("x(1)x(0)", 2)),
    ("labels-and-indices", lambda v: v.y[0] * v.x[1] * v.x[0], ("x_(0)y_(0)x_(1)", 3), ("y(0)x(1)x(0)", 3)),
    ("mono*op", lambda v: v.x[0] * v.x[0] * v.x[1], ("x_(0)^2x_(1)", 3), ("x(0)x(0)x(1)", 3)),
    ("op*mono", lambda v: v.x[0] * (v.x[1] * v.x[0]), ("x_(0)^2x_(1)", 3), ("x(0)x(1)x(0)", 3)),
    ("mono*mono", lambda v: (v.x[0] ** 2) * (v.x[0] * v.y[1]), ("x_(0)^3y_(1)", 4), ("x(0)x(0)x(0)y(1)", 4)),
    ("conjugate*op", lambda v: v.x[0].adjoint() * v.x[0], ("x_(0)x_(0)^*", 2), ("x(0)^\u2020x(0)", 2)),
    ("self-adjoint*adjoint", lambda v: v.r[0] * v.r[0].adjoint(), ("y_(0)^2", 2), ("y(0)y(0)", 2)),
    ("identity*op", lambda v: v.I0 * v.x[1], ("x_(1)", 1), ("x(1)", 1)),
    ("op*identity", lambda v: v.x[1] * v.I0, ("x_(1)", 1), ("x(1)", 1)),
    ("mono*identity", lambda v: (v.x[2] * v.x[1]) * v.I0, ("x_(1)x_(2)", 2), ("x(2)x(1)", 2)),
    ("identity*mono", lambda v: v.I0 * (v.x[2] * v.x[1]), ("x_(1)x_(2)", 2), ("x(2)x(1)", 2)),
    ("identity*identity", lambda v: v.I0 * v.I0, ("1", 0), ("I_0", 0)),
    ("op**0", lambda v: v.x[2] ** 0, ("1", 0), ("I_0", 0)),
    ("op**1", lambda v: v.x[2] ** 1, ("x_(2)", 1), ("x(2)", 1)),
    ("op**5", lambda v: v.x[1] ** 5, ("x_(1)^5", 5), ("x(1)" * 5, 5)),
    ("op**255", lambda v: v.x[0] ** 255, ("x_(0)^255", 255), ("x(0)" * 255, 255)),
    ("conjugate**2", lambda v: v.x[0].adjoint() ** 2, ("x_(0)^*^2", 2), ("x(0)^\u2020x(0)^\u2020", 2)),
    ("mono**0", lambda v: (v.x[0] * v.x[1]) ** 0, ("1", 0), ("I_0", 0)),
    ("mono**1", lambda v: (v.x[1] * v.x[0]) ** 1, ("x_(0)x_(1)", 2), ("x(1)x(0)", 2)),
    ("mono**2", lambda v: (v.x[0] * v.x[1] * v.x[0]) ** 2, ("x_(0)^4x_(1)^2", 6), ("x(0)x(1)x(0)" * 2, 6)),
    ("mono**3", lambda v: (v.x[0] * v.y[0]) ** 3, ("x_(0)^3y_(0)^3", 6), ("x(0)y(0)" * 3, 6)),
    ("mono**7", lambda v: (v.x[1] * v.y[0]) ** 7, ("y_(0)^7x_(1)^7", 14), ("x(1)y(0)" * 7, 14)),
    ("mono**255", lambda v: (v.x[0] ** 1) ** 255, ("x_(0)^255", 255), ("x(0)" * 255, 255)),
    ("identity**9", lambda v: v.I0 ** 9, ("1", 0), ("I_0", 0)),
    # projectors: P*P = P, and only where the two factors meet
    ("P*P", lambda v: v.P[0] * v.P[0], ("P_(0)", 1), ("P(0)", 1)),
    ("P*P-other", lambda v: v.P[0] * v.P[1], ("P_(0)P_(1)", 2), ("P(0)P(1)", 2)),
    ("P^dagger*P", lambda v: v.P[0].adjoint() * v.P[0], ("P_(0)", 1), ("P(0)", 1)),
    ("P**0", lambda v: v.P[0] ** 0, ("1", 0), ("I_0", 0)),
    ("P**3", lambda v: v.P[0] ** 3, ("P_(0)", 1), ("P(0)", 1)),
    ("P**255", lambda v: v.P[1] ** 255, ("P_(1)", 1), ("P(1)", 1)),
    ("PxP", lambda v: v.P[0] * v.x[0] * v.P[0], ("P_(0)x_(0)", 2), ("P(0)x(0)P(0)", 3)),
    ("mono*P-junction", lambda v: (v.x[0] * v.P[0]) * v.P[0], ("P_(0)x_(0)", 2), ("x(0)P(0)", 2)),
    ("P*mono-junction", lambda v: v.P[0] * (v.P[0] * v.x[0]), ("P_(0)x_(0)", 2), ("P(0)x(0)", 2)),
    (
        "mono*mono-junction",
        lambda v: (v.P[0] * v.x[0] * v.P[0]) * (v.P[0] * v.x[1]),
        ("P_(0)x_(0)x_(1)", 3),
        ("P(0)x(0)P(0)x(1)", 4),
    ),
    ("mono*mono-no-junction", lambda v: (v.x[0] * v.P[0]) * (v.P[1] * v.P[0]), ("P_(0)x_(0)P_(1)", 3),
     ("x(0)P(0)P(1)P(0)", 4)),
    ("(Px)**2", lambda v: (v.P[0] * v.x[0]) ** 2, ("P_(0)x_(0)^2", 3), ("P(0)x(0)P(0)x(0)", 4)),
    ("(xP)**3", lambda v: (v.x[0] * v.P[0]) ** 3, ("P_(0)x_(0)^3", 4), ("x(0)P(0)" * 3, 6)),
    (
        "(PxP)**3",
        lambda v: (v.P[0] * v.x[0] * v.P[0]) ** 3,
        ("P_(0)x_(0)^3", 4),
        ("P(0)x(0)P(0)x(0)P(0)x(0)P(0)", 7),
    ),
    ("(P0P1)**2", lambda v: (v.P[0] * v.P[1]) ** 2, ("P_(0)P_(1)", 2), ("P(0)P(1)P(0)P(1)", 4)),
    ("P**200*P**100", lambda v: v.P[0] ** 200 * v.P[0] ** 100, ("P_(0)", 1), ("P(0)", 1)),
]


@pytest.mark.parametrize("build, commutative, noncommutative", [c[1:] for c in PRODUCTS],
                         ids=[c[0] for c in PRODUCTS])
def test_product_text_and_degree(family, v, build, commutative, noncommutative):
    text, degree = family.pick(commutative, noncommutative)
    monomial = build(v)
    assert type(monomial) is family.monomial
    assert str(monomial) == text
    assert repr(monomial) == text
    assert len(monomial) == degree
    assert monomial.moment_matrix_id == 0


@pytest.mark.parametrize(
    "build",
    [
        lambda v: v.z[0] * v.z[1],
        lambda v: v.z[1] ** 3,
        lambda v: (v.z[0] * v.z[1]) ** 2,
        lambda v: v.I1 * v.z[0],
        lambda v: v.z[1] * v.I1,
    ],
    ids=["op*op", "op**3", "mono**2", "identity*op", "op*identity"],
)
def test_product_keeps_the_moment_matrix_id(family, v, build):
    assert build(v).moment_matrix_id == 1


@pytest.mark.parametrize(
    "build",
    [lambda v: v.I1 * v.I1, lambda v: v.z[0] ** 0, lambda v: (v.z[0] * v.z[1]) ** 0, lambda v: v.I1 ** 4],
    ids=["identity*identity", "op**0", "mono**0", "identity**4"],
)
def test_identity_of_block_1(family, v, build):
    identity = build(v)
    assert type(identity) is family.monomial
    assert str(identity) == family.identity_text(1)
    assert len(identity) == 0
    assert identity.moment_matrix_id == 1


def test_operands_are_left_unchanged(family, v):
    m = v.x[0] * v.x[1]
    _ = m * v.x[0]
    _ = v.x[0] * m
    _ = m ** 3
    assert str(m) == family.pick("x_(0)x_(1)", "x(0)x(1)")
    assert str(v.x[0]) == family.op_text("x", 0)


# --- products of different moment-matrix indices ---

ERRORS = [
    (
        "op*op",
        lambda v: v.x[0] * v.z[0],
        "Cannot multiply operator x_(0) with moment matrix index 0 with monomial z_(0) with moment matrix index 1.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "op*op-reversed",
        lambda v: v.z[0] * v.x[0],
        "Cannot multiply operator z_(0) with moment matrix index 1 with monomial x_(0) with moment matrix index 0.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "conjugate*op-block-200",
        lambda v: v.x[1].adjoint() * v.w[0],
        "Cannot multiply operator x_(1)^* with moment matrix index 0 with monomial w_(0) with moment matrix index "
        "200.",
        "Cannot multiply operators from different parties: 0 and 200",
    ),
    (
        "mono*mono",
        lambda v: (v.x[0] * v.x[1]) * (v.z[0] * v.z[1]),
        "Cannot multiply monomial x_(0)x_(1) with moment matrix index 0 with monomial z_(0)z_(1) with moment matrix "
        "index 1.",
        "Cannot multiply monomials from different parties: 0 and 1",
    ),
    (
        "mono*mono-reversed",
        lambda v: (v.z[1] ** 2) * (v.x[0] * v.x[1]),
        "Cannot multiply monomial z_(1)^2 with moment matrix index 1 with monomial x_(0)x_(1) with moment matrix "
        "index 0.",
        "Cannot multiply monomials from different parties: 1 and 0",
    ),
    (
        "identity*mono",
        lambda v: v.I0 * v.z[0] ** 1,
        "Cannot multiply monomial 1 with moment matrix index 0 with monomial z_(0) with moment matrix index 1.",
        "Cannot multiply monomials from different moment matrix indices: 0 and 1",
    ),
    (
        "mono*identity",
        lambda v: v.z[0] ** 1 * v.I0,
        "Cannot multiply monomial z_(0) with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply monomials from different moment matrix indices: 1 and 0",
    ),
    (
        "identity*identity",
        lambda v: v.I0 * v.I1,
        "Cannot multiply monomial 1 with moment matrix index 0 with monomial 1 with moment matrix index 1.",
        "Cannot multiply monomials from different moment matrix indices: 0 and 1",
    ),
    (
        "op*identity",
        lambda v: v.z[0] * v.I0,
        "Cannot multiply operator z_(0) with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "identity*op",
        lambda v: v.I0 * v.z[0],
        "Cannot multiply operator z_(0) with moment matrix index 1 with monomial 1 with moment matrix index 0.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "mono*op",
        lambda v: (v.x[0] * v.x[1]) * v.z[0],
        "Cannot multiply operator z_(0) with moment matrix index 1 with monomial x_(0)x_(1) with moment matrix "
        "index 0.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
    (
        "op*mono",
        lambda v: v.z[0] * (v.x[0] * v.x[1]),
        "Cannot multiply operator z_(0) with moment matrix index 1 with monomial x_(0)x_(1) with moment matrix "
        "index 0.",
        "Cannot multiply operators from different parties: 1 and 0",
    ),
    (
        "projectors",
        lambda v: v.P[0] * v.Q[0],
        "Cannot multiply operator P_(0) with moment matrix index 0 with monomial P_(0) with moment matrix index 1.",
        "Cannot multiply operators from different parties: 0 and 1",
    ),
]


@pytest.mark.parametrize("build, commutative, noncommutative", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_product_across_moment_matrix_indices_fails(family, v, build, commutative, noncommutative):
    with pytest.raises(ValueError) as excinfo:
        build(v)
    assert str(excinfo.value) == family.pick(commutative, noncommutative)


# --- limits of the 8-bit powers and degrees ---


@pytest.mark.parametrize(
    "build",
    [
        lambda x: x[0] ** 200 * x[0] ** 100,
        lambda x: x[0] ** 255 * x[0],
        lambda x: x[0] * x[0] ** 255,
        lambda x: (x[0] ** 200) ** 2,
        lambda x: (x[0] ** 16) ** 16,
        lambda x: (x[0] ** 2 * x[1]) ** 128,
        lambda x: (x[1] * x[0] ** 128) * (x[0] ** 128),
    ],
    ids=["mono*mono", "mono*op", "op*mono", "mono**2", "mono**16", "product**128", "partial-merge"],
)
def test_commutative_power_above_255_is_refused(build):
    x = quarvine.generate_commutative_variables("x", 2)
    with pytest.raises(ValueError):
        build(x)


def test_commutative_power_of_exactly_255():
    x = quarvine.generate_commutative_variables("x", 1)
    assert str((x[0] ** 15) ** 17) == "x_(0)^255"
    assert str(x[0] ** 254 * x[0]) == "x_(0)^255"
    assert len(x[0] ** 200 * x[0] ** 55) == 255


def test_degree_above_255_cannot_be_reported(family):
    x = family.generate("x", 2)
    monomial = x[0] ** 200 * x[1] ** 100
    assert str(monomial) == family.pick("x_(0)^200x_(1)^100", "x(0)" * 200 + "x(1)" * 100)
    with pytest.raises(OverflowError) as error:
        len(monomial)
    assert error.value.args == ("the monomial's degree 300 exceeds 255, the largest degree reported",)
    for p in (monomial * 2, monomial * 1j + 1):
        with pytest.raises(OverflowError) as error:
            p.degree()
        assert error.value.args == ("the polynomial's degree 300 exceeds 255, the largest degree reported",)
    assert (x[0] ** 200 * x[1] ** 55 + 1).degree() == 255


def test_noncommutative_words_have_no_length_limit():
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    word = (a ** 200 * a ** 100) ** 2
    assert str(word) == "A(0)" * 600
    assert str(word.adjoint()) == "A(0)^\u2020" * 600
    with pytest.raises(OverflowError):
        len(word)


# --- exponents accepted by ** ---


@pytest.mark.parametrize("exponent", [256, -1, 2.0, "2", None, 1j])
def test_exponent_must_be_an_integer_from_0_to_255(family, v, exponent):
    for base in (v.x[0], v.x[0] * v.x[1]):
        with pytest.raises(TypeError):
            base ** exponent


def test_pow_with_modulo(family, v):
    for base in (v.x[0], v.x[0] * v.x[1]):
        assert str(pow(base, 2, None)) == str(base ** 2)
        with pytest.raises(TypeError):
            pow(base, 2, 5)


def test_exponent_by_index_protocol(family, v):
    class Three:
        def __index__(self):
            return 3

    assert str(v.x[1] ** Three()) == str(v.x[1] * v.x[1] * v.x[1])
    assert str(v.x[1] ** True) == family.op_text("x", 1)


# --- adjoint ---

ADJOINTS = [
    ("plain", lambda v: v.x[0] * v.x[1], "x_(0)^*x_(1)^*", "x(1)^\u2020x(0)^\u2020"),
    ("power", lambda v: v.x[0] ** 2, "x_(0)^*^2", "x(0)^\u2020x(0)^\u2020"),
    ("with-self-adjoint", lambda v: v.x[0] * v.r[0], "x_(0)^*y_(0)", "y(0)x(0)^\u2020"),
    ("conjugate-and-self-adjoint", lambda v: v.x[0].adjoint() * v.r[1], "x_(0)y_(1)", "y(1)x(0)"),
    ("projector", lambda v: v.P[0] * v.x[0], "P_(0)x_(0)^*", "x(0)^\u2020P(0)"),
    ("reordered", lambda v: v.x[0] * v.x[0].adjoint() ** 2, "x_(0)^2x_(0)^*", "x(0)x(0)x(0)^\u2020"),
    ("identity", lambda v: v.I0, "1", "I_0"),
    ("single", lambda v: v.x[2] ** 1, "x_(2)^*", "x(2)^\u2020"),
]


@pytest.mark.parametrize("build, commutative, noncommutative", [c[1:] for c in ADJOINTS],
                         ids=[c[0] for c in ADJOINTS])
def test_adjoint(family, v, build, commutative, noncommutative):
    monomial = build(v)
    text = str(monomial)
    adjoint = monomial.adjoint()
    assert type(adjoint) is family.monomial
    assert str(adjoint) == family.pick(commutative, noncommutative)
    assert len(adjoint) == len(monomial)
    assert str(adjoint.adjoint()) == text
    assert hash(adjoint.adjoint()) == hash(monomial)
    assert str(monomial) == text  # the receiver is unchanged


def test_adjoint_keeps_the_moment_matrix_id(family, v):
    assert (v.z[0] * v.z[1]).adjoint().moment_matrix_id == 1
    identity = v.I1.adjoint()
    assert str(identity) == family.identity_text(1)
    assert identity.moment_matrix_id == 1


def test_adjoint_method_docstring_and_signature(family):
    method = family.monomial.adjoint
    assert method.__doc__ == ADJOINT_DOC[family.name]
    assert method.__text_signature__ == "($self)"


def test_class_docstring(family):
    assert family.monomial.__doc__ == "\n".join(CLASS_DOC_LINES[family.name])


def test_moment_matrix_id_getter_is_read_only(family, v):
    monomial = v.z[0] * v.z[1]
    assert type(monomial.moment_matrix_id) is int
    with pytest.raises(AttributeError):
        monomial.moment_matrix_id = 0
    assert monomial.moment_matrix_id == 1
    assert not family.monomial.moment_matrix_id.__doc__


# --- hash values ---


def commutative_operator_word(word_hash, label, index, conjugated=False, moment_matrix_id=0):
    return word_hash([ord(label), index, conjugated, moment_matrix_id])


def noncommutative_operator_fields(label, index, dagger=False, hermitian=False, projector=False):
    return [index, ord(label) & 0xFF, dagger, hermitian, projector]


def test_single_operator_monomial_hashes_like_its_operator(family, v):
    for op in (v.x[2], v.x[2].adjoint(), v.z[1], v.w[0], v.P[1], v.r[0], v.l[1]):
        expected = hash(op)
        assert hash(op ** 1) == expected
        assert hash(op * op ** 0) == expected
        assert hash(op ** 0 * op) == expected
    assert hash(v.P[0] ** 5) == hash(v.P[0] * v.P[0]) == hash(v.P[0])
    assert hash(v.I0 * v.x[1]) == hash(v.x[1])


@pytest.mark.parametrize("moment_matrix_id", [0, 1, 7, 255])
def test_identity_hash(family, word_hash, python_hash, moment_matrix_id):
    _, identity = family.generate("x", 0, moment_matrix_id=moment_matrix_id, return_identity=True)
    assert hash(identity) == python_hash(word_hash([moment_matrix_id]))


def test_identity_of_block_0_hashes_to_0(family, v):
    assert hash(v.I0) == 0
    assert hash(v.x[0] ** 0) == 0


# (id, expression, block,
#  commutative factors in ascending order as ((label, index[, conjugated]), power),
#  non-commutative operators from left to right as (label, index[, dagger, hermitian, projector]))
MONOMIAL_HASHES = [
    ("square", lambda v: v.x[0] ** 2, 0, [(("x", 0), 2)], [("x", 0), ("x", 0)]),
    ("two-operators", lambda v: v.x[1] * v.x[0], 0, [(("x", 0), 1), (("x", 1), 1)], [("x", 1), ("x", 0)]),
    (
        "conjugate",
        lambda v: v.y[0] * v.x[0] ** 3 * v.x[0].adjoint(),
        0,
        [(("x", 0), 3), (("x", 0, True), 1), (("y", 0), 1)],
        [("y", 0), ("x", 0), ("x", 0), ("x", 0), ("x", 0, True)],
    ),
    (
        "flags",
        lambda v: v.P[1] * v.r[0] * v.P[1],
        0,
        [(("y", 0), 1), (("P", 1), 1)],
        [("P", 1, False, True, True), ("y", 0, False, True), ("P", 1, False, True, True)],
    ),
    ("wide-label", lambda v: v.l[1] * v.l[0], 0, [(("\u0142", 0), 1), (("\u0142", 1), 1)],
     [("\u0142", 1), ("\u0142", 0)]),
    ("block-1", lambda v: v.z[1] * v.z[0], 1, [(("z", 0), 1), (("z", 1), 1)], [("z", 1), ("z", 0)]),
]


def commutative_monomial_words(word_hash, factors, moment_matrix_id):
    values = []
    for (label, index, *conjugated), power in factors:
        values += [word_hash([ord(label), index, bool(conjugated and conjugated[0]), moment_matrix_id]), power]
    return values + [moment_matrix_id]


def noncommutative_monomial_words(operators, moment_matrix_id):
    values = []
    for label, index, *flags in operators:
        dagger, hermitian, projector = (list(flags) + [False, False, False])[:3]
        values += [index, ord(label) & 0xFF, dagger, hermitian, projector]
    return values + [moment_matrix_id]


@pytest.mark.parametrize(
    "build, moment_matrix_id, commutative, noncommutative",
    [c[1:] for c in MONOMIAL_HASHES],
    ids=[c[0] for c in MONOMIAL_HASHES],
)
def test_monomial_hash(family, v, word_hash, python_hash, build, moment_matrix_id, commutative, noncommutative):
    if family.name == "commutative":
        values = commutative_monomial_words(word_hash, commutative, moment_matrix_id)
    else:
        values = noncommutative_monomial_words(noncommutative, moment_matrix_id)
    assert hash(build(v)) == python_hash(word_hash(values))


def test_dict_lookup_with_equal_but_distinct_monomials(family):
    def build(f):
        x = f.generate("x", 2)
        _, identity = f.generate("x", 0, return_identity=True)
        return [x[0] * x[1], x[0] ** 2, identity, x[1] ** 1, x[0].adjoint() * x[1]]

    table = {m: i for i, m in enumerate(build(family))}
    assert len(table) == 5
    assert [table[m] for m in build(family)] == [0, 1, 2, 3, 4]


def test_commutative_product_order_does_not_matter_for_lookup():
    x = quarvine.generate_commutative_variables("x", 3)
    table = {x[0] * x[1] * x[2]: "found"}
    assert hash(x[2] * x[0] * x[1]) == hash(x[0] * x[1] * x[2])
    assert table[x[2] * (x[1] * x[0])] == "found"


# --- order, as seen through the term order of sums ---

ORDERS = [
    (
        "degree-is-not-the-order",
        lambda v: [v.x[1], v.x[0] ** 2, v.x[0] * v.x[1], v.x[0], v.I0],
        ["1", "x_(0)", "x_(0)x_(1)", "x_(0)^2", "x_(1)"],
        ["I_0", "x(0)", "x(0)x(0)", "x(0)x(1)", "x(1)"],
    ),
    (
        "index-before-label",
        lambda v: [v.y[0], v.x[1], v.x[0]],
        ["x_(0)", "y_(0)", "x_(1)"],
        ["x(0)", "y(0)", "x(1)"],
    ),
    (
        "conjugate-after",
        lambda v: [v.x[0].adjoint(), v.x[0]],
        ["x_(0)", "x_(0)^*"],
        ["x(0)", "x(0)^\u2020"],
    ),
    (
        "prefix-first",
        lambda v: [v.x[1], v.x[0] * v.x[1] * v.x[0], v.x[0] * v.x[1]],
        ["x_(0)x_(1)", "x_(0)^2x_(1)", "x_(1)"],
        ["x(0)x(1)", "x(0)x(1)x(0)", "x(1)"],
    ),
    (
        "powers-compared",
        lambda v: [v.x[0] ** 3, v.x[0] ** 2 * v.x[1]],
        ["x_(0)^2x_(1)", "x_(0)^3"],
        ["x(0)x(0)x(0)", "x(0)x(0)x(1)"],
    ),
    (
        "conjugates-inside-words",
        lambda v: [v.x[0].adjoint() * v.x[1], v.x[0] * v.x[1].adjoint()],
        ["x_(0)x_(1)^*", "x_(0)^*x_(1)"],
        ["x(0)x(1)^\u2020", "x(0)^\u2020x(1)"],
    ),
]


def sum_of(terms):
    return reduce(add, terms)


@pytest.mark.parametrize("build, commutative, noncommutative", [c[1:] for c in ORDERS], ids=[c[0] for c in ORDERS])
def test_term_order(family, v, build, commutative, noncommutative):
    terms = build(v)
    keys = list(sum_of(terms).as_dict())
    assert all(type(k) is family.monomial for k in keys)
    assert [str(k) for k in keys] == family.pick(commutative, noncommutative)
    # the order does not depend on the order of the summands
    assert [str(k) for k in sum_of(terms[::-1]).as_dict()] == [str(k) for k in keys]


def test_term_order_in_text(family, v):
    polynomial = v.x[1] + v.x[0] ** 2 + v.x[0] * v.x[1] + v.x[0] + 1
    assert str(polynomial) == family.pick(
        "1 + x_(0) + x_(0)x_(1) + x_(0)^2 + x_(1)",
        "I + x(0) + x(0)x(0) + x(0)x(1) + x(1)",
    )


def test_moment_matrix_id_decides_last(family):
    (x0,) = family.generate("x", 1)
    (x0_block1,) = family.generate("x", 1, moment_matrix_id=1)
    _, identity1 = family.generate("x", 0, moment_matrix_id=1, return_identity=True)
    _, identity0 = family.generate("x", 0, return_identity=True)
    for terms in ([x0_block1, x0], [identity1, identity0], [x0_block1 * x0_block1, x0 * x0]):
        assert [k.moment_matrix_id for k in sum_of(terms).as_dict()] == [0, 1]
        assert [k.moment_matrix_id for k in sum_of(terms[::-1]).as_dict()] == [0, 1]


def test_identities_come_before_every_other_monomial(family, v):
    keys = list(sum_of([v.x[0], v.z[0], v.I1, v.I0]).as_dict())
    assert [(len(k), k.moment_matrix_id) for k in keys] == [(0, 0), (0, 1), (1, 0), (1, 1)]


# Operators that differ only in their flags print and hash alike; the
# coefficients of the printed polynomial tell the terms apart.


def test_non_self_adjoint_operator_sorts_first(family):
    (plain,) = family.generate("x", 1)
    (self_adjoint,) = family.generate("x", 1, **{family.flag: True})
    x = family.op_text("x", 0)
    p = self_adjoint * 2 + plain
    assert str(p) == f"{x} + 2 * {x}"
    # only the non-self-adjoint one changes under the adjoint, and then sorts last
    assert str(p.adjoint()) == f"2 * {x} + {family.op_text('x', 0, adjoint=True)}"


def test_labels_by_code_point(family):
    ops = [family.generate(label, 1)[0] for label in ("\u03b1", "x", "X")]
    assert [str(k) for k in sum_of(ops).as_dict()] == [family.op_text(label, 0) for label in ("X", "x", "\u03b1")]


def test_projector_flag_orders_after_plain(family):
    (plain,) = family.generate("x", 1, **{family.flag: True})
    (projector,) = family.generate("x", 1, projector=True)
    x = family.op_text("x", 0)
    # the projector's term (coefficient 2) is the second, and it squares to itself
    assert str(projector * 2 + plain) == f"{x} + 2 * {x}"
    assert str((projector * 2 + plain) * projector) == f"{x}{x} + 2 * {x}"

