"""Operator objects and the two variable generators."""

import pytest

import quarvine

GENERATOR_DOC_LINES = {
    "commutative": [
        "Generate a list of commutative scalar variables.",
        "",
        "Returns `number` [`CommutativeOperator`] instances.",
        "",
        "# Arguments",
        "* `label` \u2013 Single character used as the variable name prefix.",
        "* `number` \u2013 How many variables to generate.",
        "* `moment_matrix_id` \u2013 The index of the moment matrix the variables are associated to.",
        "* `starting_index` \u2013 Index assigned to the first variable (default: `0`).",
        "* `real` \u2013 If `True`, the variables are marked as real-valued.",
        "* `projector` \u2013 If `True`, the variables are projectors (`x ** 2 == x`). Setting this also implies"
        " `real=True`.",
        "* `return_identity` \u2013 If `True`, returns a `(operators, identity)` tuple instead of just the list."
        " The identity",
        "  operator for that moment matrix index is notably useful to specify normalization constraints when"
        " using multiple",
        "  moment matrices.",
    ],
    "noncommutative": [
        "Generate a list of non-commutative operator variables.",
        "",
        "Returns `number` [`NonCommutativeOperator`] instances.",
        "",
        "# Arguments",
        "* `label` \u2013 Single character used as the variable name prefix.",
        "* `number` \u2013 How many variables to generate.",
        "* `moment_matrix_id` \u2013 The index of the moment matrix the variables are associated to.",
        "* `starting_index` \u2013 Index assigned to the first variable (default: `0`).",
        "* `hermitian` \u2013 If `True`, the operators are marked as Hermitian (self-adjoint).",
        "* `projector` \u2013 If `True`, the operators are marked as projectors. Setting this also implies"
        " `hermitian=True`.",
        "* `return_identity` \u2013 If `True`, returns a `(operators, identity)` tuple instead of just the list."
        " The identity",
        "  operator for that moment matrix index is notably useful to specify normalization constraints when"
        " using multiple",
        "  moment matrices.",
    ],
}

CLASS_DOC_LINES = {
    "commutative": [
        "A single commutative scalar variable (operator).",
        "",
        "Commutative operators represent ordinary scalar variables that commute",
        "with each other (i.e. `x * y == y * x`).  They are the building blocks",
        "for constructing [`CommutativeMonomial`] objects and commutative polynomial",
        "expressions.",
        "",
        "Instances are normally created in bulk via",
        "[`generate_commutative_variables`].",
    ],
    "noncommutative": [
        "A single non-commutative operator (variable).",
        "",
        "Non-commutative operators do **not** commute in general: `A * B \u2260 B * A`.",
        "They are the building blocks for [`NonCommutativeMonomial`] and noncommutative",
        "polynomial expressions with real or complex coefficients.",
        "",
        "Instances are normally created in bulk via",
        "[`generate_noncommutative_variables`].",
    ],
}

ADJOINT_DOC = {
    "commutative": "Return the complex conjugate of this operator.",
    "noncommutative": "Return the adjoint (Hermitian conjugate) of this operator.",
}


def operator_hash_word(family, word_hash, label, index, adjoint=False, moment_matrix_id=0):
    """The unsigned hash word of an operator, fed in its family's field order."""
    if family.name == "commutative":
        return word_hash([ord(label), index, adjoint, moment_matrix_id])
    return word_hash([index, ord(label) & 0xFF, adjoint, moment_matrix_id])


# --- generation ---


@pytest.mark.parametrize(
    "label, number, options, indices, moment_matrix_id",
    [
        ("x", 3, {}, [0, 1, 2], 0),
        ("A", 2, {"starting_index": 5, "moment_matrix_id": 1}, [5, 6], 1),
        ("y", 1, {"moment_matrix_id": 255}, [0], 255),
        ("z", 1, {"starting_index": 255}, [255], 0),
        ("w", 255, {"starting_index": 1}, list(range(1, 256)), 0),
        ("v", 256 - 7, {"starting_index": 7, "moment_matrix_id": 7}, list(range(7, 256)), 7),
        ("u", 0, {"starting_index": 255}, [], 0),
    ],
)
def test_generated_operators(family, label, number, options, indices, moment_matrix_id):
    operators = family.generate(label, number, **options)
    assert type(operators) is list
    assert all(type(op) is family.operator for op in operators)
    assert [str(op) for op in operators] == [family.op_text(label, i) for i in indices]
    assert [op.moment_matrix_id for op in operators] == [moment_matrix_id] * len(indices)


def test_label_and_number_by_keyword(family):
    operators = family.generate(number=2, label="q")
    assert [str(op) for op in operators] == [family.op_text("q", 0), family.op_text("q", 1)]


class Index:
    """An integer-like object, such as a NumPy integer."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_integer_like_arguments_are_accepted(family):
    operators = family.generate("q", Index(2), starting_index=Index(254), moment_matrix_id=Index(3))
    assert [str(op) for op in operators] == [family.op_text("q", 254), family.op_text("q", 255)]
    assert operators[0].moment_matrix_id == 3
    with pytest.raises(OverflowError):
        family.generate("q", Index(256))


@pytest.mark.parametrize("label", ["\u03b1", "\u0141", "\u00e9", "\U0001d4b3"])
def test_non_ascii_label_prints_as_itself(family, label):
    (op,) = family.generate(label, 1, starting_index=12)
    assert str(op) == family.op_text(label, 12)


@pytest.mark.parametrize("moment_matrix_id", [0, 1, 255])
@pytest.mark.parametrize("number", [0, 2])
def test_return_identity(family, moment_matrix_id, number):
    result = family.generate("x", number, moment_matrix_id=moment_matrix_id, return_identity=True)
    assert type(result) is tuple and len(result) == 2
    operators, identity = result
    assert type(operators) is list
    assert [str(op) for op in operators] == [family.op_text("x", i) for i in range(number)]
    assert type(identity) is family.monomial
    assert str(identity) == repr(identity) == family.identity_text(moment_matrix_id)
    assert identity.moment_matrix_id == moment_matrix_id
    assert len(identity) == 0


def test_return_identity_false_returns_plain_list(family):
    assert type(family.generate("x", 1, return_identity=False)) is list


@pytest.mark.parametrize(
    "starting_index, number",
    [(255, 2), (250, 7), (2, 255), (200, 100), (128, 129)],
)
def test_indices_beyond_255_are_refused(family, starting_index, number):
    with pytest.raises(ValueError):
        family.generate("x", number, starting_index=starting_index)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("x", 256), {}),
        (("x", -1), {}),
        (("x", 1), {"moment_matrix_id": 256}),
        (("x", 1), {"moment_matrix_id": -1}),
        (("x", 1), {"starting_index": 256}),
        (("x", 1), {"starting_index": -1}),
        (("x", 10**30), {}),
    ],
)
def test_unsigned_8_bit_arguments_out_of_range(family, args, kwargs):
    with pytest.raises(OverflowError):
        family.generate(*args, **kwargs)


@pytest.mark.parametrize("label", ["", "xy", "\u03b1\u03b2"])
def test_label_must_be_one_character(family, label):
    with pytest.raises(ValueError):
        family.generate(label, 1)


@pytest.mark.parametrize("label", ["\ud800", "\udbff", "\udc00", "\udfff"])
def test_surrogate_labels_are_refused(family, label):
    # a lone surrogate cannot be printed, so no operator may carry one
    with pytest.raises(ValueError) as error:
        family.generate(label, 1)
    code = f"U+{ord(label):04X}"
    assert error.value.args == (
        f"{family.generate.__name__}() argument 'label' must not be a surrogate code point, "
        f"but {label!r} is {code}",
    )
    str(error.value).encode()  # the message itself can be printed


@pytest.mark.parametrize("label", ["\0", "\ud7ff", "\ue000", "\U0010ffff"])
def test_labels_next_to_the_surrogates_are_accepted(family, label):
    (op,) = family.generate(label, 1)
    assert str(op) == family.op_text(label, 0)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1, 1), {}),
        ((None, 1), {}),
        (("x", "3"), {}),
        (("x", 3.0), {}),
        (("x", None), {}),
        (("x", 1), {"moment_matrix_id": "0"}),
        (("x", 1), {"starting_index": 0.0}),
        (("x", 1), {"projector": 1}),
        (("x", 1), {"projector": None}),
        (("x", 1), {"return_identity": 0}),
        (("x", 1), {"return_identity": "True"}),
    ],
)
def test_arguments_of_the_wrong_type(family, args, kwargs):
    with pytest.raises(TypeError):
        family.generate(*args, **kwargs)


@pytest.mark.parametrize("value", [1, 0, None, "yes"])
def test_real_or_hermitian_flag_must_be_a_bool(family, value):
    with pytest.raises(TypeError):
        family.generate("x", 1, **{family.flag: value})


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        (("x",), {}),
        ((), {"number": 1}),
        (("x", 1, 0), {}),
        (("x", 1), {"label": "y"}),
        (("x", 1), {"unknown": True}),
        (("x", 1), {"Real": True}),
    ],
    ids=["nothing", "no-number", "no-label", "third-positional", "label-twice", "unknown", "misspelt"],
)
def test_missing_surplus_or_unknown_arguments(family, args, kwargs):
    with pytest.raises(TypeError):
        family.generate(*args, **kwargs)


def test_flag_of_the_other_family_is_unknown(family):
    other = "hermitian" if family.flag == "real" else "real"
    with pytest.raises(TypeError):
        family.generate("x", 1, **{other: True})


# --- operator objects ---


def test_text_and_repr(family):
    x = family.generate("x", 4)
    assert [repr(op) for op in x] == [str(op) for op in x] == [family.op_text("x", i) for i in range(4)]


def test_flags_and_moment_matrix_id_do_not_appear_in_text(family):
    (op,) = family.generate("P", 1, projector=True, moment_matrix_id=9, starting_index=3, **{family.flag: True})
    assert str(op) == family.op_text("P", 3)


def test_moment_matrix_id_is_a_read_only_int(family):
    (op,) = family.generate("x", 1, moment_matrix_id=17)
    assert type(op.moment_matrix_id) is int and op.moment_matrix_id == 17
    with pytest.raises(AttributeError):
        op.moment_matrix_id = 3
    assert op.moment_matrix_id == 17
    assert not family.operator.moment_matrix_id.__doc__


def test_adjoint_of_a_plain_operator(family, python_hash, word_hash):
    (op,) = family.generate("x", 1, starting_index=2, moment_matrix_id=4)
    adjoint = op.adjoint()
    assert type(adjoint) is family.operator
    assert str(adjoint) == family.op_text("x", 2, adjoint=True)
    assert adjoint.moment_matrix_id == 4
    assert hash(adjoint) == python_hash(operator_hash_word(family, word_hash, "x", 2, True, 4))
    back = adjoint.adjoint()
    assert str(back) == family.op_text("x", 2)
    assert hash(back) == hash(op)
    assert str(op) == family.op_text("x", 2)  # the receiver is unchanged


@pytest.mark.parametrize(
    "options",
    [{"real": True}, {"projector": True}, {"real": True, "projector": True}],
    ids=["real", "projector", "both"],
)
def test_self_adjoint_operators(family, options):
    options = {(family.flag if k == "real" else k): v for k, v in options.items()}
    operators = family.generate("x", 3, moment_matrix_id=2, **options)
    for op in operators:
        adjoint = op.adjoint()
        assert str(adjoint) == str(op)
        assert hash(adjoint) == hash(op)
        assert adjoint.moment_matrix_id == 2


def test_adjoint_of_a_projector_is_still_a_projector(family):
    """The adjoint keeps every field of a projector, so it squares to itself."""
    (p,) = family.generate("P", 1, projector=True)
    adjoint = p.adjoint()
    assert str(adjoint * adjoint) == str(p)
    assert str(p * adjoint) == str(p)


def test_adjoint_method_docstring_and_signature(family):
    method = family.operator.adjoint
    assert method.__doc__ == ADJOINT_DOC[family.name]
    assert method.__text_signature__ == "($self)"


def test_adjoint_takes_no_arguments(family):
    (op,) = family.generate("x", 1)
    with pytest.raises(TypeError):
        op.adjoint(1)


def test_class_docstring(family):
    assert family.operator.__doc__ == "\n".join(CLASS_DOC_LINES[family.name])


def test_generator_docstring(family):
    assert family.generate.__doc__ == "\n".join(GENERATOR_DOC_LINES[family.name])


# --- hashing ---


@pytest.mark.parametrize(
    "generate, label, index, adjoint, expected",
    [
        (quarvine.generate_commutative_variables, "x", 0, False, 3771480137276442114),
        (quarvine.generate_commutative_variables, "x", 1, False, -7211507775855454368),
        (quarvine.generate_noncommutative_variables, "A", 0, False, 5528804523984922872),
        (quarvine.generate_noncommutative_variables, "A", 0, True, 114816717972195301),
    ],
    ids=["x_(0)", "x_(1)", "A(0)", "A(0)^dagger"],
)
def test_known_hash_values(generate, label, index, adjoint, expected):
    op = generate(label, 1, starting_index=index)[0]
    if adjoint:
        op = op.adjoint()
    assert hash(op) == expected


@pytest.mark.parametrize(
    "label, index, moment_matrix_id",
    [("x", 0, 0), ("y", 7, 0), ("x", 255, 3), ("\u03b1", 1, 255), ("\u0141", 0, 0), ("\U0001d4b3", 9, 1)],
)
@pytest.mark.parametrize("adjoint", [False, True])
def test_hash_follows_the_word_hash_of_the_fields(family, word_hash, python_hash, label, index, moment_matrix_id,
                                                  adjoint):
    (op,) = family.generate(label, 1, starting_index=index, moment_matrix_id=moment_matrix_id)
    if adjoint:
        op = op.adjoint()
    assert hash(op) == python_hash(operator_hash_word(family, word_hash, label, index, adjoint, moment_matrix_id))


def test_real_hermitian_and_projector_flags_are_not_hashed(family):
    plain = family.generate("x", 2, moment_matrix_id=1)
    flagged = family.generate("x", 2, moment_matrix_id=1, **{family.flag: True})
    projectors = family.generate("x", 2, moment_matrix_id=1, projector=True)
    assert [hash(op) for op in plain] == [hash(op) for op in flagged] == [hash(op) for op in projectors]


def test_noncommutative_labels_differing_by_256_code_points_collide():
    generate = quarvine.generate_noncommutative_variables
    a = generate("A", 2, moment_matrix_id=1)
    l_stroke = generate("\u0141", 2, moment_matrix_id=1)  # U+0141 = U+0041 + 256
    assert [hash(op) for op in a] == [hash(op) for op in l_stroke]
    assert [str(op) for op in l_stroke] == ["\u0141(0)", "\u0141(1)"]


def test_operators_hash_by_value(family):
    first = family.generate("x", 3, moment_matrix_id=2)
    second = family.generate("x", 3, moment_matrix_id=2)
    assert [hash(op) for op in first] == [hash(op) for op in second]
    other_block = family.generate("x", 3, moment_matrix_id=3)
    assert [hash(op) for op in first] != [hash(op) for op in other_block]


def test_dict_lookup_with_an_equal_but_distinct_operator(family):
    first = family.generate("x", 3)
    table = {op: i for i, op in enumerate(first)}
    second = family.generate("x", 3)
    assert [table[op] for op in second] == [0, 1, 2]
    assert table[first[1].adjoint().adjoint()] == 1
