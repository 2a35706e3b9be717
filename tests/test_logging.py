"""Log records that reach Python's logging: the warning when a scalar is
added to the zero polynomial, the level and location of the record, the
logger cache (checked in fresh interpreters), and the handling of logging
calls that raise."""

import ctypes
import json
import logging
import subprocess
import sys
import textwrap

import pytest

LOGGER = "quarvine.polynomials.polynomial"
TRACE_LOGGER = "quarvine.polynomials.utils.merge_btreemaps"


def warning_text(scalar: str) -> str:
    return f"{scalar} was added to a zero polynomial, its moment matrix index has been set to 0."


def quarvine_records(caplog):
    return [r for r in caplog.records if r.name.startswith("quarvine")]


def test_scalar_added_to_the_zero_polynomial_logs_one_warning(family, caplog):
    (x,) = family.generate("x", 1, moment_matrix_id=2)
    zero = x - x
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        result = zero + 3
    (record,) = quarvine_records(caplog)
    assert record.name == LOGGER
    assert (record.levelno, record.levelname) == (30, "WARNING")
    assert record.getMessage() == warning_text("3")
    assert record.msg == warning_text("3")
    assert record.args == ()
    assert record.exc_info is None
    assert isinstance(record.pathname, str) and record.pathname
    assert isinstance(record.lineno, int) and record.lineno > 0
    # the constant goes to block 0, not to the block of x
    ((m, c),) = result.as_dict().items()
    assert (str(m), m.moment_matrix_id, c) == (family.identity_text(0), 0, 3.0)


def real_zero(x):
    return x - x


def complex_zero(x):
    return x * 1j - x * 1j


# the scalar as the warning prints it shows which form of the operation ran
@pytest.mark.parametrize(
    "make, scalar, constant",
    [
        (lambda x: real_zero(x) + 3, "3", 3),
        (lambda x: real_zero(x) - 3, "-3", -3),
        (lambda x: 3 - real_zero(x), "3", 3),
        (lambda x: real_zero(x) + 0.5, "0.5", 0.5),
        (lambda x: real_zero(x) + True, "1", 1),
        (lambda x: real_zero(x) + 1e21, "1" + "0" * 21, 1e21),
        (lambda x: real_zero(x) - 1e-10, "-0.0000000001", -1e-10),
        (lambda x: real_zero(x) - float("inf"), "-inf", -float("inf")),
        (lambda x: real_zero(x) + float("nan"), "NaN", float("nan")),
        (lambda x: real_zero(x) + 1j, "0+1i", 1j),
        (lambda x: real_zero(x) - 1j, "-0-1i", complex(-0.0, -1)),
        (lambda x: 1j - real_zero(x), "0+1i", 1j),
        (lambda x: real_zero(x) + complex(-1.5, 0.5), "-1.5+0.5i", complex(-1.5, 0.5)),
        (lambda x: real_zero(x) + complex(1, -2), "1-2i", complex(1, -2)),
        (lambda x: real_zero(x) + complex(-3, -0.0), "-3+-0i", complex(-3, -0.0)),
        (lambda x: complex_zero(x) + 3, "3+0i", 3),
        (lambda x: complex_zero(x) - 3, "-3+-0i", -3),
        (lambda x: 3 - complex_zero(x), "-3+-0i", 3),
        (lambda x: complex_zero(x) - 1j, "-0-1i", -1j),
        (lambda x: 1j - complex_zero(x), "0+1i", 1j),
    ],
)
def test_warning_prints_the_scalar_that_was_added(family, caplog, make, scalar, constant):
    (x,) = family.generate("x", 1)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        result = make(x)
    assert [r.getMessage() for r in quarvine_records(caplog)] == [warning_text(scalar)]
    ((m, c),) = result.as_dict().items()
    assert str(m) == family.identity_text(0)
    assert c == constant or (c != c and constant != constant)


@pytest.mark.parametrize(
    "make",
    [
        lambda x: real_zero(x) + 0,
        lambda x: real_zero(x) - 0.0,
        lambda x: real_zero(x) + False,
        lambda x: real_zero(x) + 0j,
        lambda x: complex_zero(x) + complex(-0.0, -0.0),
        lambda x: 0 - real_zero(x),
        lambda x: real_zero(x) * 3,
        lambda x: real_zero(x) ** 0,
        lambda x: x + 3,
        lambda x: 3 - x * 2,
        lambda x: (x + 1) - 1,
        lambda x: x * 1j - 2,
    ],
)
def test_no_warning_without_a_non_zero_scalar_on_the_zero_polynomial(family, caplog, make):
    (x,) = family.generate("x", 1)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        make(x)
    assert quarvine_records(caplog) == []


def test_trace_records_never_reach_python(family, caplog):
    # adding equal monomials makes the merge report a key collision at trace level
    x, y = family.generate("x", 2)
    with caplog.at_level(1, logger=TRACE_LOGGER):
        (x + y) + (x + y * 2)
        x - x
    assert quarvine_records(caplog) == []


def pending_exception_address():
    """The C-level pending exception of this thread; calling through ctypes
    re-raises it if one is pending."""
    occurred = ctypes.pythonapi.PyErr_Occurred
    occurred.restype = ctypes.c_void_p
    occurred.argtypes = []
    return occurred()


class RaisingHandler(logging.Handler):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def emit(self, record):
        raise self.error


class RaisingFilter(logging.Filter):
    def __init__(self, error):
        super().__init__()
        self.error = error

    def filter(self, record):
        raise self.error


@pytest.mark.parametrize(
    "attach, detach",
    [
        (lambda logger, error: logger.addHandler(RaisingHandler(error)), lambda logger: logger.handlers.pop()),
        (lambda logger, error: logger.addFilter(RaisingFilter(error)), lambda logger: logger.filters.pop()),
    ],
    ids=["handler", "filter"],
)
def test_exception_raised_by_logging_goes_to_the_unraisable_hook(family, attach, detach):
    (x,) = family.generate("x", 1)
    zero = x - x
    error = RuntimeError("logging failed")
    logger = logging.getLogger(LOGGER)
    seen = []
    previous_hook = sys.unraisablehook
    previous_level = logger.level
    sys.unraisablehook = seen.append
    logger.setLevel(logging.WARNING)
    attach(logger, error)
    try:
        result = zero + 3
        pending = pending_exception_address()
    finally:
        detach(logger)
        logger.setLevel(previous_level)
        sys.unraisablehook = previous_hook
    assert pending is None
    assert str(result) == ("3" if family.name == "commutative" else "3 * I")
    assert [(u.exc_type, u.exc_value) for u in seen] == [(RuntimeError, error)]


def test_record_logged_while_an_earlier_evaluation_failure_is_held(family, caplog):
    """change_variables goes on multiplying after a failure; a record logged
    meanwhile is delivered and the first failure is still the one raised."""
    (x, y), identity = family.generate("x", 2, return_identity=True)
    p = x * 2 + y * 3
    zero = x - x
    failure = ArithmeticError("first term")

    class Failing:
        def __mul__(self, other):
            raise failure

    class Logging:
        def __mul__(self, other):
            return zero + other

    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(ArithmeticError) as raised:
            p.change_variables({x**1: Failing(), y**1: Logging()})
    assert raised.value is failure
    assert [r.getMessage() for r in quarvine_records(caplog)] == [warning_text("3")]


# --- logger cache, in fresh interpreters ---

CACHE_SCRIPT = textwrap.dedent(
    """
    import json, logging, sys
    import quarvine

    delivered = []

    class Collect(logging.Handler):
        def emit(self, record):
            delivered.append(record.getMessage().split(" ")[0])

    logger = logging.getLogger("quarvine.polynomials.polynomial")
    logger.addHandler(Collect())
    logger.propagate = False
    (x,) = getattr(quarvine, sys.argv[1])("x", 1)
    zero = x - x
    for level, scalar in json.loads(sys.argv[2]):
        logger.setLevel(level)
        zero + scalar
    print(json.dumps(delivered))
    """
)

GENERATORS = {"commutative": "generate_commutative_variables", "noncommutative": "generate_noncommutative_variables"}


@pytest.mark.parametrize(
    "steps, delivered",
    [
        # first record at WARNING; raising the level takes effect, and the
        # warn records come back once the level is WARNING or lower again
        ([(30, 1), (40, 2), (30, 3), (10, 4)], ["1", "3", "4"]),
        # first record at DEBUG: raising to ERROR still takes effect
        ([(10, 1), (40, 2), (30, 3)], ["1", "3"]),
        # first record at ERROR: the cache keeps ERROR as the most verbose
        # level, so lowering the logger's level later lets no warning through
        ([(40, 1), (30, 2), (10, 3)], []),
    ],
    ids=["first-at-warning", "first-at-debug", "first-at-error"],
)
def test_logger_level_is_cached_at_the_first_record(family, tmp_path, steps, delivered):
    completed = subprocess.run(
        [sys.executable, "-c", CACHE_SCRIPT, GENERATORS[family.name], json.dumps(steps)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        check=False,
    )
    assert completed.returncode == 0, completed.stderr
    assert json.loads(completed.stdout) == delivered


REENTRANT_SCRIPT = textwrap.dedent(
    """
    import json, logging, sys
    import quarvine

    delivered = []
    (x,) = getattr(quarvine, sys.argv[1])("x", 1)
    zero = x - x

    class Reentering(logging.Handler):
        def emit(self, record):
            delivered.append(record.getMessage().split(" ")[0])
            if len(delivered) == 1:
                zero + 2  # logs again while the first record is being handled

    logger = logging.getLogger("quarvine.polynomials.polynomial")
    logger.addHandler(Reentering())
    logger.propagate = False
    logger.setLevel(logging.WARNING)
    zero + 1
    logger.setLevel(logging.ERROR)
    zero + 3
    logger.setLevel(logging.DEBUG)
    zero + 4
    print(json.dumps(delivered))
    """
)


def test_a_record_logged_while_the_first_is_handled(family, tmp_path):
    """The bridge is entered again from a handler before the target is cached."""
    completed = subprocess.run(
        [sys.executable, "-c", REENTRANT_SCRIPT, GENERATORS[family.name]],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        check=False,
    )
    assert completed.returncode == 0, completed.stderr
    assert json.loads(completed.stdout) == ["1", "2", "4"]


def test_ctrl_c_inside_a_logging_handler_is_not_lost(family):
    # The handler's KeyboardInterrupt is reported to the unraisable hook, and
    # the interrupt is raised again so that it still reaches the caller.
    (x,) = family.generate("x", 1)
    zero = x - x
    logger = logging.getLogger(LOGGER)
    previous_hook = sys.unraisablehook
    previous_level = logger.level
    sys.unraisablehook = lambda unraisable: None
    logger.setLevel(logging.WARNING)
    logger.addHandler(RaisingHandler(KeyboardInterrupt()))
    try:
        with pytest.raises(KeyboardInterrupt):
            zero + 3
            for _ in range(1000):  # the interpreter handles the signal between these steps
                pass
    finally:
        logger.handlers.pop()
        logger.setLevel(previous_level)
        sys.unraisablehook = previous_hook
