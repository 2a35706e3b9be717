"""get_relaxation: its signature and docstring, argument handling, the
real/complex inference and its log records, every failure text in the order
the steps meet them, substitutions, and interruption of a long build."""

import inspect
import logging
import signal
import types

import pytest

import quarvine
from quarvine import RewritingStrategy, get_relaxation

LOGGER = "quarvine.relaxations.sdp_relaxation"
# The logging bridge caches, on the first record of a target, the most verbose
# level its logger then accepts; set the level before any test builds a relaxation.
logging.getLogger(LOGGER).setLevel(logging.DEBUG)

SIGNATURE = (
    "(variables, level, objective, *, substitutions=None, operator_constraints=None, moment_constraints=None, "
    "normalization_constraints=None, substitution_strategy=..., assume_real=False)"
)
DOC = (
    "Build an SDP relaxation for a (non)commutative polynomial optimisation problem.\n\n"
    "Given a list of operator variables, a relaxation level, and an objective\n"
    "polynomial, this function constructs the moment matrix and localising\n"
    "matrices at the requested level and returns a typed SDP relaxation object.\n\n"
    "# Arguments\n"
    "* `variables` \u2013 List of [`CommutativeOperator`] **or** [`NonCommutativeOperator`] instances (mixing the two "
    "is not\n  supported yet).\n"
    "* `level` \u2013 Level of the relaxation.\n"
    "* `objective` \u2013 The polynomial to optimize.\n"
    "* `substitutions` \u2013 Optional dictionary mapping monomials to their replacements. For equalities between "
    "monomials,\n  `substitutions` should be preferred as it leads to smaller relaxations.\n"
    "* `operator_constraints` \u2013 Optional list of `Constraint` objects expressing operator-level equalities and\n"
    "  inequalities (e.g. `op == 0`, `op >= 0`).\n"
    "* `moment_constraints` \u2013 Optional list of `Constraint` objects expressing moment-level constraints "
    "(`<polynomial> ==\n  value` or `<polynomial> >= value`).\n"
    "* `normalization_constraints` \u2013 Optional list of `Constraint` objects expressing normalization constraints "
    "(e.g.\n  `I_k == 0.5`). For each moment-matrix index `k` not covered by a normalization constraint, the default "
    "`<I_k> = 1`\n  is auto-injected.\n"
    "* `substitution_strategy` \u2013 How to apply the substitution rules (default: `RewritingStrategy.Greedy`).\n"
    "* `assume_real` \u2013 If `True`, the function assumes that the problem is real-valued, instead of trying to "
    "infer\n  whether it is the case by trying to covnert every polynomial to a real-valued one. Set this argument to "
    "`True` to\n  speed up the initial step of the relaxation if you know that your problem is real-valued.\n\n"
    "# Errors\n"
    "Raises `ValueError` if the variables list is empty, if a variable cannot\n"
    "be identified as commutative or non-commutative, or if any polynomial\n"
    "cannot be converted to the inferred coefficient type."
)


def hermitian(label, number=1, **options):
    return quarvine.generate_noncommutative_variables(label, number, hermitian=True, **options)


def messages(caplog):
    return [(r.levelno, r.getMessage()) for r in caplog.records if r.name == LOGGER]


# --- signature and arguments ---


def test_signature_and_docstring():
    assert isinstance(get_relaxation, types.BuiltinFunctionType)
    assert get_relaxation.__module__ == "relaxations"
    assert get_relaxation.__text_signature__ == SIGNATURE
    assert get_relaxation.__doc__ == DOC
    parameters = inspect.signature(get_relaxation).parameters
    assert list(parameters)[:3] == ["variables", "level", "objective"]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in list(parameters.values())[:3])
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in list(parameters.values())[3:])
    assert get_relaxation is quarvine.relaxations.get_relaxation is quarvine._accelerate.relaxations.get_relaxation


def test_none_is_absent_for_substitutions_and_constraint_lists():
    (x,) = hermitian("x")
    relaxation = get_relaxation(
        variables=[x],
        level=1,
        objective=x,
        substitutions=None,
        operator_constraints=None,
        moment_constraints=None,
        normalization_constraints=None,
    )
    assert type(relaxation) is quarvine.RealValuedNonCommutativeSdpRelaxation
    assert [str(m) for m in relaxation.generating_sets[0]] == ["I_0", "x(0)"]

    class Rules(dict):
        pass

    class Items(list):
        pass

    relaxation = get_relaxation(Items([x]), 1, x, substitutions=Rules({x * x: x}), operator_constraints=Items([x >= 0]))
    assert str(relaxation.rewrite(x * x)) == "x(0)"


@pytest.mark.parametrize(
    "arguments, keywords, error",
    [
        (("x", 1, 0), {}, TypeError),  # variables must be a list
        (((), 1, 0), {}, TypeError),
        (([], 256, 0), {}, OverflowError),
        (([], -1, 0), {}, OverflowError),
        (([], "1", 0), {}, TypeError),
        (([], 1), {}, TypeError),  # objective missing
        (([], 1, 0, None), {}, TypeError),  # keyword-only arguments given by position
        (([], 1, 0), {"substitutions": []}, TypeError),
        (([], 1, 0), {"operator_constraints": ()}, TypeError),
        (([], 1, 0), {"moment_constraints": {}}, TypeError),
        (([], 1, 0), {"normalization_constraints": 0}, TypeError),
        (([], 1, 0), {"substitution_strategy": None}, TypeError),
        (([], 1, 0), {"substitution_strategy": 1}, TypeError),
        (([], 1, 0), {"assume_real": None}, TypeError),
        (([], 1, 0), {"assume_real": 1}, TypeError),
        (([], 1, 0), {"strategy": None}, TypeError),
    ],
)
def test_argument_errors_come_before_any_work(arguments, keywords, error, caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER), pytest.raises(error):
        get_relaxation(*arguments, **keywords)
    assert messages(caplog) == []


def test_argument_errors_name_the_argument():
    with pytest.raises(TypeError, match="'variables'"):
        get_relaxation((), 1, 0)
    with pytest.raises(OverflowError, match="'level'"):
        get_relaxation([], 300, 0)
    with pytest.raises(TypeError, match="'substitution_strategy'"):
        get_relaxation([], 1, 0, substitution_strategy=None)


# --- the returned class ---


@pytest.mark.parametrize(
    "make, cls",
    [
        (lambda c, n: ([c], c + c.adjoint(), []), "RealValuedCommutativeSdpRelaxation"),
        (lambda c, n: ([c], 2.5, []), "RealValuedCommutativeSdpRelaxation"),
        # a Python complex counts as complex even with a zero imaginary part
        (lambda c, n: ([c], 1 + 0j, []), "ComplexValuedCommutativeSdpRelaxation"),
        (lambda c, n: ([c], 2, [(c * 1j == 0)]), "ComplexValuedCommutativeSdpRelaxation"),
        (lambda c, n: ([n], n, []), "RealValuedNonCommutativeSdpRelaxation"),
        (lambda c, n: ([n], n * (1 + 0j), []), "ComplexValuedNonCommutativeSdpRelaxation"),
        # the class of a constraint decides, not its coefficients
        (lambda c, n: ([n], n, [(n * (1 + 0j) >= 0)]), "ComplexValuedNonCommutativeSdpRelaxation"),
        (lambda c, n: ([n], n, [(n >= 0), (n == 0)]), "RealValuedNonCommutativeSdpRelaxation"),
    ],
)
def test_family_and_kind_decide_the_class(make, cls):
    (c,) = quarvine.generate_commutative_variables("c", 1, real=True)
    (n,) = hermitian("n")
    variables, objective, constraints = make(c, n)
    relaxation = get_relaxation(variables, 1, objective, operator_constraints=constraints)
    assert type(relaxation) is getattr(quarvine, cls)
    assert relaxation.is_real is cls.startswith("Real")


def test_assume_real_skips_the_inference():
    (x,) = hermitian("x")
    complex_constraint = x * (1 + 0j) >= 0
    with pytest.raises(ValueError, match="^Couldn't convert operator constraint at index 0 into a PythonReal"):
        get_relaxation([x], 1, x, operator_constraints=[complex_constraint], assume_real=True)
    with pytest.raises(ValueError, match="^Couldn't convert objective polynomial to PythonRealCoefficientsNonCommutativePolynomial$"):
        get_relaxation([x], 1, 1j, assume_real=True)
    assert type(get_relaxation([x], 1, x, assume_real=True)) is quarvine.RealValuedNonCommutativeSdpRelaxation


# --- failure texts ---


def failure_cases():
    (x,) = hermitian("x")
    (y,) = hermitian("y", moment_matrix_id=1)
    (z,) = hermitian("z", moment_matrix_id=2)
    (a,) = quarvine.generate_noncommutative_variables("A", 1)
    (c,) = quarvine.generate_commutative_variables("c", 1, real=True)
    ok = [x]

    def case(name, variables, objective, error, message, **keywords):
        return pytest.param(variables, objective, keywords, error, message, id=name)

    return [
        # inference: the objective, then each list
        case("objective-string", ok, "x", ValueError, "Couldn't convert objective to a supported Polynomial"),
        case("objective-none", ok, None, ValueError, "Couldn't convert objective to a supported Polynomial"),
        case("operator-item", ok, x, ValueError,
             "Couldn't convert the constraint at index 1 of the operator constraints to a supported constraint",
             operator_constraints=[x >= 0, x]),
        case("moment-item", ok, x, ValueError,
             "Couldn't convert the constraint at index 0 of the moment constraints to a supported constraint",
             moment_constraints=[0.5]),
        case("normalization-item", ok, x, ValueError,
             "Couldn't convert the constraint at index 2 of the normalization constraints to a supported constraint",
             normalization_constraints=[x == 1, x == 1, "x == 1"]),
        # an unsupported constraint is reported before an invalid variable
        case("inference-before-variables", [1], x, ValueError,
             "Couldn't convert the constraint at index 0 of the operator constraints to a supported constraint",
             operator_constraints=[None]),
        # variables
        case("variable-item", [x, 1], x, ValueError, "Couldn't convert variable at index 1 into a valid operator."),
        case("variable-monomial", [x * x], x, ValueError, "Couldn't convert variable at index 0 into a valid operator."),
        case("no-variables", [], x, ValueError, "Variables must be provided."),
        case("invalid-before-family", [x, c, 2], x, ValueError,
             "Couldn't convert variable at index 2 into a valid operator."),
        case("hybrid", [x, c], x, NotImplementedError,
             "Hybrid polynomials are not handled yet, but both commutative and non-commutative operators have been "
             "detected."),
        # substitutions
        case("substitution-key", ok, x, ValueError, "Couldn't convert substitution at index 1 to a monomial.",
             substitutions={x * x: x, "x": x}),
        case("substitution-value", ok, x, ValueError, "Couldn't convert substitution at index 0 to a monomial.",
             substitutions={x * x: 2}),
        case("substitution-family", ok, x, ValueError, "Couldn't convert substitution at index 0 to a monomial.",
             substitutions={c: 1}),
        case("substitution-polynomial", ok, x, ValueError, "Couldn't convert substitution at index 0 to a monomial.",
             substitutions={x * x: x + 1}),
        # reductions of constraints
        case("moment-both-polynomials", ok, x, ValueError,
             "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.",
             moment_constraints=[x == x * x]),
        case("moment-complex-inequality", ok, x * (1 + 0j), ValueError,
             "Can't convert complex number 1+i2 with non-zero imaginary part to a real number.",
             moment_constraints=[x >= 1 + 2j]),
        case("normalization-complex-inequality", ok, x, ValueError,
             "Can't convert complex number -0+i-1 with non-zero imaginary part to a real number.",
             normalization_constraints=[x >= -1j]),
        # the builder's own texts
        case("equality-mixed-indices", [x, y], x, ValueError,
             "The polynomial at index 1 in the operator equality constraints isn't defined using a unique moment "
             "matrix identifier.", operator_constraints=[x >= 0, x == 0, x + y == 0]),
        case("equality-zero", [x], x, ValueError,
             "The polynomial at index 0 in the operator equality constraints isn't defined using a unique moment "
             "matrix identifier.", operator_constraints=[x - x == 0]),
        case("inequality-mixed-indices", [x, y], x, ValueError,
             "The polynomial at index 0 in the operator inequality constraints isn't defined using a unique moment "
             "matrix identifier.", operator_constraints=[x + y >= 0]),
        case("equality-unknown-index", [x, y], x, ValueError,
             "The polynomial at index 0 in the operator equality constraints is defined using the moment matrix "
             "identifier 2 which isn't associated with a moment matrix.", operator_constraints=[z == 0]),
        case("inequality-unknown-index", [x, y], x, ValueError,
             "The polynomial at index 0 in the operator inequality constraints is defined using the moment matrix "
             "identifier 2 which isn't associated with a moment matrix.", operator_constraints=[z >= 0]),
        case("objective-not-hermitian", [a], a, ValueError,
             "The objective polynomial must be hermitian but its difference with its adjoint is A(0) - A(0)^\u2020."),
        case("localising-outside-the-moment-matrix", [x], x, ValueError,
             "Couldn't find the monomial x(0)x(0)x(0)x(0)x(0) in the moment matrix index.",
             operator_constraints=[x * x * x * x * x >= 0]),
    ]


@pytest.mark.parametrize("variables, objective, keywords, error, message", failure_cases())
def test_failure_texts(variables, objective, keywords, error, message):
    with pytest.raises(error) as raised:
        get_relaxation(variables, 1, objective, **keywords)
    assert type(raised.value) is error
    assert str(raised.value) == message


def conversion_cases():
    """The four objective texts and the twelve constraint texts: an object of
    the other family passes the inference and fails the conversion."""
    (c,) = quarvine.generate_commutative_variables("c", 1, real=True)
    (n,) = hermitian("n")
    cases = []
    for family, own, other in [("Commutative", c, n), ("NonCommutative", n, c)]:
        for kind, scale in [("Real", 1.0), ("Complex", 1 + 0j)]:
            objective = own * scale
            polynomial = f"Python{kind}Coefficients{family}Polynomial"
            wrapper = f"Python{kind}Coefficients{family}Constraint"
            cases.append(pytest.param(
                [own], other * scale, {},
                f"Couldn't convert objective polynomial to {polynomial}",
                id=f"{family}-{kind}-objective"))
            foreign = other * scale >= 0
            cases.append(pytest.param(
                [own], objective, {"operator_constraints": [own >= 0, foreign]},
                f"Couldn't convert operator constraint at index 1 into a {wrapper}. Operator constraints must be "
                f"{wrapper} instances built from `==`/`<=`/`>=` between operators/monomials/polynomials.",
                id=f"{family}-{kind}-operator"))
            for keyword, name in [("moment_constraints", "moment"), ("normalization_constraints", "normalization")]:
                cases.append(pytest.param(
                    [own], objective, {keyword: [foreign]},
                    f"Couldn't convert {name} constraint at index 0 into a {wrapper}.",
                    id=f"{family}-{kind}-{name}"))
    return cases


@pytest.mark.parametrize("variables, objective, keywords, message", conversion_cases())
def test_conversion_failure_texts(variables, objective, keywords, message):
    with pytest.raises(ValueError) as raised:
        get_relaxation(variables, 1, objective, **keywords)
    assert str(raised.value) == message


def test_a_real_constraint_converts_into_a_complex_problem():
    (x,) = hermitian("x")
    relaxation = get_relaxation(
        [x], 1, x * (1 + 0j), operator_constraints=[x >= 0], moment_constraints=[x >= 1 + 0j, x == 2]
    )
    assert [(str(p), v, type(v)) for p, v in relaxation.moment_inequalities] == [("x(0)", 1.0, float)]
    equalities = relaxation.moment_equalities
    assert [(str(p), v) for p, v in equalities] == [("x(0)", 2 + 0j), ("I", 1 + 0j)]
    assert all(type(v) is complex for _, v in equalities)


# --- substitutions ---


def test_identity_right_sides_take_the_index_of_their_key():
    (x,) = hermitian("x", moment_matrix_id=2)
    (y,), identity_3 = hermitian("y", moment_matrix_id=3, return_identity=True)
    relaxation = get_relaxation([x, y], 1, x + y, substitutions={x * x: 1, y * y: identity_3, y: 1.0})
    assert str(relaxation.rewrite(x * x)) == "I_2"
    assert relaxation.rewrite(x * x).moment_matrix_id == 2
    assert str(relaxation.rewrite(y)) == "I_3"
    assert [str(m) for m in relaxation.generating_sets[2]] == ["I_2", "x(0)"]


def test_rules_take_operators_monomials_and_the_number_one():
    (x,) = hermitian("x")
    (y,) = hermitian("y")
    relaxation = get_relaxation([x, y], 1, x, substitutions={y: x**1, x * y: 1.0, y * x: x})
    # y·y becomes x·y (y -> x on the first y), then the identity
    assert [str(relaxation.rewrite(m)) for m in (y, x * y, y * x, y * y)] == ["x(0)", "I_0", "x(0)", "I_0"]


def test_the_default_strategy_is_greedy():
    (x,) = hermitian("x")
    (z,) = hermitian("z")
    for keywords in ({}, {"substitution_strategy": RewritingStrategy.Greedy}):
        assert str(get_relaxation([x], 1, x, substitutions={x * x: z}, **keywords).rewrite(x * x)) == "z(0)"


# --- log records ---

RECORDS_OF_A_PROBLEM = [
    (20, "Checking whether the problem is real-valued."),
    (10, "Converting substitutions."),
    (10, "Set the moment matrix index of the identity operator to the same one as y(0)y(0) in a substitution constraint."),
    (10, "Setting real-valued relaxation."),
    (10, "Converting operator constraints."),
    (10, "Adding polynomial at index 0 to the inequalities. (x(0))"),
    (10, "Adding polynomial at index 1 to the equalities. (-I + y(0))"),
    (10, "Converting moment constraints."),
    (10, "Adding moment constraints at index 0 to the moment constraints equalities. (x(0) == 0.5)"),
    (10, "Adding moment constraints at index 1 to the moment constraints inequalities. (2 * x(0) >= 0.1)"),
    (10, "Converting normalization constraints."),
    (10, "Adding normalization constraints at index 0 to the normalization constraints equalities. (I == 2)"),
    (10, "Adding normalization constraints at index 1 to the normalization constraints inequalities. (I >= 0.5)"),
    (20, "Setting relaxation."),
]


def test_records_of_the_conversion_steps(caplog):
    (x,) = hermitian("x")
    (y,), identity_1 = hermitian("y", moment_matrix_id=1, return_identity=True)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        get_relaxation(
            [x, y],
            1,
            x + y,
            substitutions={y * y: 1, x * x: x},
            operator_constraints=[x >= 0, y == 1],
            moment_constraints=[x == 0.5, x * 2 >= 0.1],
            normalization_constraints=[identity_1 == 2, identity_1 >= 0.5],
        )
    records = messages(caplog)
    assert records[: len(RECORDS_OF_A_PROBLEM)] == RECORDS_OF_A_PROBLEM
    assert records[-1] == (20, "Finished setting relaxation.")
    assert all(r.pathname and r.lineno > 0 for r in caplog.records if r.name == LOGGER)


COMPLEX = "The problem has been found to be complex-valued."


@pytest.mark.parametrize(
    "objective, lists, expected",
    [
        # a complex objective: one record per list that still has an item
        ("complex", ([1, 1], [1], []), 2),
        ("complex", ([], [], []), 0),
        ("complex", ([1], [1], [1]), 3),
        # a real objective: the first complex constraint decides, the next item records
        ("real", (["c", 1], [1], []), 2),
        ("real", ([1, "c"], [1], []), 1),
        ("real", ([1, 1], [1], [1]), 0),
    ],
)
def test_complex_valued_records_are_written_once_per_list_with_items_left(objective, lists, expected, caplog):
    (x,) = hermitian("x")
    make = {1: lambda: x >= 0, "c": lambda: x * (1 + 0j) >= 0}
    operator, moment, normalization = ([make[item]() for item in items] for items in lists)
    # moment and normalization constraints need a scalar side: x >= 0 has one
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        get_relaxation(
            [x],
            1,
            x * (1 + 0j) if objective == "complex" else x,
            operator_constraints=operator,
            moment_constraints=moment,
            normalization_constraints=normalization,
        )
    records = messages(caplog)
    assert records[0] == (20, "Checking whether the problem is real-valued.")
    assert records.count((20, COMPLEX)) == expected
    kind = "complex" if expected or objective == "complex" else "real"
    assert (10, f"Setting {kind}-valued relaxation.") in records


def test_assume_real_writes_no_inference_record(caplog):
    (x,) = hermitian("x")
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        get_relaxation([x], 1, x, assume_real=True)
    records = messages(caplog)
    assert (20, "Checking whether the problem is real-valued.") not in records
    assert records[0] == (10, "Converting substitutions.")


def test_items_after_the_problem_is_found_complex_meet_only_the_conversion():
    (x,) = hermitian("x")
    # the inference stops at the first item of each list once the problem is
    # complex; the conversion then reports the item in its own words
    with pytest.raises(ValueError, match="^Couldn't convert operator constraint at index 1 into a PythonComplex"):
        get_relaxation([x], 1, x * (1 + 0j), operator_constraints=[x >= 0, "skipped"])


class Refusing(logging.Handler):
    """Raises on the record that starts with `prefix`."""

    def __init__(self, prefix):
        super().__init__()
        self.prefix = prefix

    def emit(self, record):
        if record.getMessage().startswith(self.prefix):
            raise LookupError(self.prefix)


@pytest.mark.parametrize("prefix", ["Checking whether", "Converting substitutions", "Rewriting objective"])
def test_a_failing_logging_call_does_not_fail_the_build(prefix, monkeypatch, caplog):
    (x,) = hermitian("x")
    unraisable = []
    monkeypatch.setattr("sys.unraisablehook", unraisable.append)
    logger = logging.getLogger(LOGGER)
    handler = Refusing(prefix)
    logger.addHandler(handler)
    try:
        with caplog.at_level(logging.DEBUG, logger=LOGGER):
            relaxation = get_relaxation([x], 1, x)
    finally:
        logger.removeHandler(handler)
    assert [str(m) for m in relaxation.generating_sets[0]] == ["I_0", "x(0)"]
    assert [type(u.exc_value) for u in unraisable] == [LookupError]


# --- size and interruption ---


def test_a_relaxation_too_large_for_memory_fails_early_with_its_size():
    operators = hermitian("x", 40)
    with pytest.raises(ValueError, match=r"^The moment matrix with identifier 0 would have at least \d+ rows and columns"):
        get_relaxation(operators, 4, operators[0])


class InterruptSoon(logging.Handler):
    """Arms a timer whose signal raises KeyboardInterrupt, as Ctrl-C does, on
    the last record before the moment matrix is filled. The delay lets the
    record's own handling finish first: an interruption raised inside a
    logging call goes to sys.unraisablehook with the rest of its failures."""

    def emit(self, record):
        if record.getMessage() == "Generating monomials of length 3.":
            signal.setitimer(signal.ITIMER_REAL, 0.05)


def test_a_long_build_stops_with_keyboard_interrupt(caplog):
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    operators = hermitian("x", 12)  # level 3: 1,885 rows and 1.8 million upper-triangle entries
    handler = InterruptSoon()
    logger = logging.getLogger(LOGGER)
    previous = signal.signal(signal.SIGALRM, interrupt)
    logger.addHandler(handler)
    try:
        with caplog.at_level(logging.DEBUG, logger=LOGGER), pytest.raises(KeyboardInterrupt):
            get_relaxation(operators, 3, operators[0])
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        logger.removeHandler(handler)
        signal.signal(signal.SIGALRM, previous)
    records = [message for _, message in messages(caplog)]
    assert "Generating monomials of length 3." in records
    # stopped inside the moment matrix: nothing after it was reached
    assert "Computing localizing matrices for equality constraints." not in records
    assert "Finished setting relaxation." not in records
    # nothing is left behind: the next build works
    assert get_relaxation(operators[:2], 1, operators[0]).moment_matrices[0].size == 3
