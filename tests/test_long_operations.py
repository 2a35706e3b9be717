"""Long and large operations: Ctrl-C stops them promptly, a result that cannot
fit in memory raises MemoryError (or a ValueError naming its size) before it is
attempted, products do not reserve memory for terms they never find, and
substitution rules that never stop rewriting are reported. Each long or large
case runs in a child process."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from quarvine import (
    RewritingStrategy,
    generate_commutative_variables,
    generate_noncommutative_variables,
    get_relaxation,
)

UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")

# The child's side of an interruption: it runs `operation()` and reports how
# it ended with its start and end on the system-wide clock the parent reads too.
REPORT = textwrap.dedent(
    """
    import time

    start = time.monotonic()
    try:
        operation()
    except KeyboardInterrupt:
        print("interrupted", start, time.monotonic(), flush=True)
    else:
        print("finished", start, time.monotonic(), flush=True)
    """
)

# The child's peak resident memory, for scripts that check what they allocated.
PEAK = textwrap.dedent(
    r"""
    import re

    def peak_mib():
        with open("/proc/self/status") as status:
            return int(re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1)) // 1024
    """
)

# Dense commutative polynomials: dense(n) = (1 + x + ... + x^(n-1)) (1 + y + ... + y^(n-1)).
DENSE = textwrap.dedent(
    """
    from quarvine import generate_commutative_variables

    x, y = generate_commutative_variables("x", 2)

    def dense(n):
        sx, sy = x**0, y**0
        for i in range(1, n):
            sx, sy = sx + x**i, sy + y**i
        return sx * sy
    """
)

# Either operation takes many seconds when left alone (the power has about
# 2 * 10^8 contributions in its last product, the product 2.7 * 10^8).
INTERRUPTED_ARITHMETIC = (
    DENSE
    + textwrap.dedent(
        """
        import sys

        p, a = dense(16), dense(128)
        operation = {"power": lambda: p**16, "product": lambda: a * a}[sys.argv[1]]
        print("ready", flush=True)
        """
    )
    + REPORT
)

# Relaxation builds that run for seconds when left alone; "ready" is printed
# on the log record that opens the phase to interrupt. CPU times and peak
# memory of the whole build, measured on an idle machine:
INTERRUPTED_BUILD = (
    textwrap.dedent(
        """
        import logging, sys
        from quarvine import generate_commutative_variables, generate_noncommutative_variables, get_relaxation

        def hermitian(label, count):
            return generate_noncommutative_variables(label, count, hermitian=True)

        def dense(operators):  # every product of two operators and of one with the other's adjoint
            return sum((a * b.adjoint() for a in operators for b in operators), operators[0] * 0.0)

        def two_parties(settings, level):
            # Hermitian operators made projectors by rules, Bob's moved right of Alice's by rules.
            alice, bob = hermitian("A", settings), hermitian("B", settings)
            rules = {p * p: p for p in alice + bob}
            rules.update({b * a: a * b for a in alice for b in bob})
            return lambda: get_relaxation(alice + bob, level, dense(alice + bob), substitutions=rules)

        def builds(case):
            if case == "moment matrix":  # 3,616 rows, 6.1 million moments: 0.5-1.5 s, 700 MB
                x = hermitian("x", 15)
                return "Generating monomials of length 3.", lambda: get_relaxation(x, 3, dense(x))
            if case == "commutative moment matrix":  # 6,188 rows, 19 million cells: 7 s, 700 MB
                z = generate_commutative_variables("z", 6)
                return "Generating monomials of length 5.", lambda: get_relaxation(z, 5, dense(z))
            if case == "moment matrix with rules":  # 4,969 rows, 3 million moments: 12 s, 840 MB
                return "Generating monomials of length 4.", two_parties(6, 4)
            if case == "generating set with rules":  # 4^12 words, 313 rows: 2 s in the last level, 20 MB
                return "Generating monomials of length 12.", two_parties(2, 12)
            if case == "localising matrices":  # ten of 43 rows, 259 terms per cell: 0.3 s each, 370 MB
                x = hermitian("x", 6)
                cubic = sum((a * b * c for a in x for b in x for c in x), dense(x) + sum(x) + 1.0)
                return "Computing localizing matrices for equality constraints.", lambda: get_relaxation(
                    x, 4, x[0], operator_constraints=[cubic == 0] * 10
                )

        marker, operation = builds(sys.argv[1])

        class Ready(logging.Handler):
            def emit(self, record):
                if record.getMessage() == marker:
                    print("ready", flush=True)

        logger = logging.getLogger("quarvine.relaxations.sdp_relaxation")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(Ready())
        """
    )
    + REPORT
)


@pytest.mark.parametrize(
    "script, case, delay",
    [
        pytest.param(INTERRUPTED_ARITHMETIC, "power", 1.0, id="power"),
        pytest.param(INTERRUPTED_ARITHMETIC, "product", 1.0, id="product"),
        *(
            pytest.param(INTERRUPTED_BUILD, case, delay, id=case)
            for case, delay in [
                ("moment matrix", 0.2),
                ("commutative moment matrix", 1.0),
                ("moment matrix with rules", 1.0),
                ("generating set with rules", 0.5),
                ("localising matrices", 0.5),
            ]
        ),
    ],
)
def test_ctrl_c_stops_a_long_operation_within_half_a_second(script, case, delay):
    child = subprocess.Popen(
        [sys.executable, "-c", script, case], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(delay)  # well into the operation, or the phase of the build
        sent = time.monotonic()  # the system-wide clock the child reads too
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=300)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    fields = output.split()
    assert fields[:1] == ["interrupted"], errors
    started, stopped = map(float, fields[1:])
    assert started < sent
    assert stopped - sent < 0.5


TOO_LONG = PEAK + textwrap.dedent(
    """
    from quarvine import generate_noncommutative_variables

    a, b = generate_noncommutative_variables("A", 2)
    w = ((a * b) ** 130) ** 255  # a word of 66,300 operators
    long_word = w**255  # 16.9 million operators: 135 MB
    try:
        long_word**255  # 4.3 billion operators: more than a word can hold, and than memory
    except MemoryError:
        print("MemoryError", peak_mib(), flush=True)
    """
)


def limit_address_space():
    """A preexec_fn for a child that must not take the machine should a size
    check fail: its allocations beyond 2 GB fail instead. None under
    AddressSanitizer, which reserves terabytes of address space."""
    if UNDER_ADDRESS_SANITIZER:
        return None

    def preexec():
        import resource

        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    return preexec


def test_power_of_a_word_too_long_for_memory_raises_memory_error_before_allocating():
    done = subprocess.run(
        [sys.executable, "-c", TOO_LONG], capture_output=True, text=True, timeout=300, preexec_fn=limit_address_space()
    )
    assert done.returncode == 0, done.stderr
    outcome, peak_mib = done.stdout.split()
    assert outcome == "MemoryError"
    # The interpreter and the 135 MB word, not a start on the 34 GB one.
    assert int(peak_mib) < 400


MODERATE_PRODUCT = DENSE + textwrap.dedent(
    """
    import resource

    resource.setrlimit(resource.RLIMIT_AS, (250 << 20, 250 << 20))
    p = dense(46)
    q = p * p  # 2116 * 2116 = 4,477,456 contributions, 91 * 91 = 8281 terms
    print(len(q.as_dict()))
    """
)


@pytest.mark.skipif(UNDER_ADDRESS_SANITIZER, reason="AddressSanitizer reserves terabytes of address space")
def test_product_with_many_contributions_fits_in_a_small_address_space():
    done = subprocess.run([sys.executable, "-c", MODERATE_PRODUCT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["8281"]


# --- relaxations too large for memory ---

TOO_LARGE = PEAK + textwrap.dedent(
    """
    import sys
    from quarvine import generate_commutative_variables, generate_noncommutative_variables, get_relaxation

    family, count, level, index = (int(a) for a in sys.argv[1:])
    generate = generate_commutative_variables if family else generate_noncommutative_variables
    operators = generate("x", count, moment_matrix_id=index, **{"real" if family else "hermitian": True})
    try:
        get_relaxation(operators, level, operators[0])
    except (MemoryError, ValueError) as error:
        print(type(error).__name__, peak_mib(), error, flush=True)
    """
)

SIZE_ERROR = (
    r"The moment matrix with identifier {} would have at least \d+ rows and columns and need at least \d+ bytes, "
    r"more than the \d+ bytes of memory available\."
)


@pytest.mark.parametrize(
    "family, count, level, index",
    [
        # the generating set outgrows memory long before level 255: 2^d words of each length d
        pytest.param(0, 2, 255, 0, id="noncommutative, level 255"),
        # (d + 1)(d + 2) / 2 monomials of each degree d, from 3^d words
        pytest.param(1, 3, 255, 3, id="commutative, level 255"),
        pytest.param(0, 200, 3, 0, id="200 noncommutative operators, level 3"),
        pytest.param(1, 255, 3, 7, id="255 commutative operators, level 3"),
        # 33,153 rows: about 20 GB, which some machines have, but not within
        # the child's 2 GB of address space
        pytest.param(
            1,
            2,
            255,
            0,
            id="commutative, level 255, 20 GB",
            marks=pytest.mark.skipif(UNDER_ADDRESS_SANITIZER, reason="would build for minutes without the 2 GB limit"),
        ),
    ],
)
def test_a_relaxation_too_large_for_memory_fails_before_allocating(family, count, level, index):
    done = subprocess.run(
        [sys.executable, "-c", TOO_LARGE, *map(str, (family, count, level, index))],
        capture_output=True,
        text=True,
        timeout=300,
        preexec_fn=limit_address_space(),
    )
    assert done.returncode == 0, done.stderr  # neither killed nor crashed
    outcome, peak_mib, message = done.stdout.rstrip("\n").split(" ", 2)
    if outcome == "ValueError":
        assert re.fullmatch(SIZE_ERROR.format(index), message), message
    else:
        assert outcome == "MemoryError", done.stdout
    # The interpreter and the generating set, not a start on the matrix.
    assert int(peak_mib) < 300


# --- substitution rules that never stop rewriting ---

NON_TERMINATION = "The substitution rules do not terminate: rewriting the monomial "


def hermitian_pair():
    return generate_noncommutative_variables("A", 2, hermitian=True)


def swapping(a):
    return {a[0]: a[1], a[1]: a[0]}


def reordering(a):
    return {a[0] * a[1]: a[1] * a[0], a[1] * a[0]: a[0] * a[1]}


def growing(a):
    return {a[0]: a[0] * a[1]}


NEVER_ENDING = [
    # a cycle met when rewriting the objective A(0) + A(1)
    pytest.param(
        hermitian_pair, swapping, 1, NON_TERMINATION + "A(0) still finds a rule to apply after 65536 replacements.",
        id="A -> B -> A",
    ),
    # a cycle met by the word A(0)A(1) of the generating set
    pytest.param(
        hermitian_pair, reordering, 2,
        NON_TERMINATION + "A(0)A(1) still finds a rule to apply after 65536 replacements.",
        id="AB -> BA -> AB",
    ),
    pytest.param(
        lambda: generate_commutative_variables("x", 2, real=True), swapping, 1,
        NON_TERMINATION + "x_(0) still finds a rule to apply after 65536 replacements.",
        id="x -> y -> x",
    ),
    # the word grows with each replacement, until the budget of operators written runs out
    pytest.param(hermitian_pair, growing, 1, NON_TERMINATION + "A(0) still finds a rule to apply after ", id="A -> AB"),
]


@pytest.mark.parametrize("generate, rules, level, message", NEVER_ENDING)
def test_substitution_rules_that_never_stop_rewriting_fail_the_relaxation(generate, rules, level, message):
    operators = generate()
    with pytest.raises(ValueError) as error:
        get_relaxation(operators, level, operators[0] + operators[1], substitutions=rules(operators))
    assert str(error.value).startswith(message), str(error.value)


@pytest.mark.parametrize("generate, rules, level, message", NEVER_ENDING)
def test_substitution_rules_that_never_stop_rewriting_are_harmless_when_not_applied(generate, rules, level, message):
    operators = generate()
    relaxation = get_relaxation(
        operators,
        level,
        operators[0] + operators[1],
        substitutions=rules(operators),
        substitution_strategy=getattr(RewritingStrategy, "None"),
    )
    assert relaxation.moment_matrices[0].size == sum(2**d for d in range(level + 1))


def test_a_rule_without_operators_on_its_left_side_is_refused():
    a = hermitian_pair()
    with pytest.raises(ValueError) as error:
        get_relaxation(a, 1, a[0], substitutions={1: a[0]})
    assert str(error.value) == (
        "The substitution rule I_0 -> A(0) has no operator on its left side: it would apply to every monomial forever."
    )
