"""Long and large operations: Ctrl-C stops them promptly, a result that cannot
fit in memory raises MemoryError before it is attempted, and products do not
reserve memory for terms they never find. Each case runs in a child process."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")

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

INTERRUPTED = DENSE + textwrap.dedent(
    """
    import sys, time

    p, a = dense(16), dense(128)
    operation = {"power": lambda: p**16, "product": lambda: a * a}[sys.argv[1]]
    print("ready", flush=True)
    start = time.monotonic()
    try:
        operation()
    except KeyboardInterrupt:
        print("interrupted", start, time.monotonic(), flush=True)
    else:
        print("finished", start, time.monotonic(), flush=True)
    """
)


@pytest.mark.parametrize("operation", ["power", "product"])
def test_ctrl_c_stops_a_long_operation_within_half_a_second(operation):
    # Either operation takes many seconds when left alone (the power has
    # about 2 * 10^8 contributions in its last product, the product 2.7 * 10^8).
    child = subprocess.Popen(
        [sys.executable, "-c", INTERRUPTED, operation], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(1.0)  # well into the operation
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


TOO_LONG = textwrap.dedent(
    r"""
    import re
    from quarvine import generate_noncommutative_variables

    a, b = generate_noncommutative_variables("A", 2)
    w = ((a * b) ** 130) ** 255  # a word of 66,300 operators
    long_word = w**255  # 16.9 million operators: 135 MB
    try:
        long_word**255  # 4.3 billion operators: more than a word can hold, and than memory
    except MemoryError:
        with open("/proc/self/status") as status:  # this process's peak resident memory
            peak_kib = re.search(r"VmHWM:\s*(\d+) kB", status.read()).group(1)
        print("MemoryError", int(peak_kib) // 1024, flush=True)
    """
)


def test_power_of_a_word_too_long_for_memory_raises_memory_error_before_allocating():
    preexec = None
    if not UNDER_ADDRESS_SANITIZER:
        # Should the check fail, the child stops at 2 GB rather than taking the machine.
        def preexec():
            import resource

            resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))

    done = subprocess.run(
        [sys.executable, "-c", TOO_LONG], capture_output=True, text=True, timeout=300, preexec_fn=preexec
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
