"""Every public callable of the extension, called with arguments of every
wrong kind (hostile_sweep.py): each call returns a plausible result or raises
a documented exception; never a crash, a hang, SystemError or the internal
error type.

The sweep runs in a child interpreter with faulthandler on and the debug
allocator (freed memory is overwritten, so a use after free crashes instead
of passing unnoticed); under AddressSanitizer, with the plain C allocator
instead, so that the sanitizer sees every object's memory. The child writes each case before running it, so a
crash or a hang fails this test with the case that caused it.

The random combinations are drawn by hypothesis with a fixed seed and a fixed
number of examples, so every run sweeps the same cases. Set
QUARVINE_SWEEP_EXAMPLES (default 300) for a longer run, for example
QUARVINE_SWEEP_EXAMPLES=20000 pytest tests/test_hostile_inputs.py.
"""

import os
import subprocess
import sys
from pathlib import Path

SWEEP = Path(__file__).with_name("hostile_sweep.py")
UNDER_ADDRESS_SANITIZER = "libasan" in os.environ.get("LD_PRELOAD", "")


def last_case(log: Path) -> str:
    lines = log.read_text(encoding="utf-8").splitlines() if log.exists() else []
    return lines[-1] if lines else "(none: the child ended before the first case)"


def test_every_callable_survives_hostile_arguments(tmp_path):
    log = tmp_path / "cases.log"
    examples = os.environ.get("QUARVINE_SWEEP_EXAMPLES", "300")
    env = dict(os.environ, PYTHONMALLOC="malloc" if UNDER_ADDRESS_SANITIZER else "debug", PYTHONFAULTHANDLER="1")
    try:
        child = subprocess.run(
            [sys.executable, str(SWEEP), str(log), examples],
            capture_output=True,
            text=True,
            env=env,
            timeout=900,  # the child ends itself within a minute of a case that hangs
        )
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f"the sweep hung at: {last_case(log)}\n{expired.stderr}") from None
    if child.returncode < 0 or "Fatal Python error" in child.stderr or "Timeout (" in child.stderr:
        raise AssertionError(
            f"the sweep crashed or hung (exit status {child.returncode}) at: {last_case(log)}\n{child.stderr[-6000:]}"
        )
    findings = [line for line in child.stdout.splitlines() if line.startswith("FINDING")]
    assert findings == [], "\n".join(findings[:60])
    assert child.returncode == 0 and last_case(log) == "done", child.stderr[-6000:]
