"""Relaxation builds in quarvine and in ncpol2sdpa, side by side in the same run.

Run from the repository root, with ncpol2sdpa installed beside quarvine (pip install ".[benchmark]"):

    python benchmarks/side_by_side.py                        # everything: 8 minutes on idle cores, 5 of them the cap
    python benchmarks/side_by_side.py --only I3322           # problems whose name contains a word
    python benchmarks/side_by_side.py --peer-python PATH     # ncpol2sdpa in another interpreter
    python benchmarks/side_by_side.py --timeout 60           # CPU-time cap on each ncpol2sdpa child

Each problem is stated once per tool, as a user of that tool writes it, over the same objective
(one function of the operators serves both tools):

- CHSH and I3322 in projector (Collins-Gisin) form: one projector per binary measurement, Alice's
  projectors commuting with Bob's. quarvine takes them and their rules from `bell_scenario`;
  ncpol2sdpa from `generate_measurements` with the substitutions of
  `projective_measurement_constraints`.
- 8 Hermitian operators without relations, with the dense objective sum of x_i x_j over all
  ordered pairs (i, j).
- A box-constrained quadratic over 10 commuting real variables: sum of c_ij x_i x_j over i < j
  with fixed couplings c_ij = +-1, subject to 1 - x_i^2 >= 0 (one localising matrix each).

Only the relaxation build is timed: quarvine's `get_relaxation(...)` and ncpol2sdpa's
`SdpRelaxation(variables).get_relaxation(level, objective=..., inequalities=...,
substitutions=...)`; making the variables, the objective and the rules is not. Times are CPU
seconds of the process doing the build, so that other work on the machine disturbs them little
(time.process_time for quarvine; getrusage for ncpol2sdpa, whose child runs under a CPU-time
limit, and Linux then serves process_time from a total kept at the scheduler's ticks, off by up to
a few milliseconds either way): for quarvine the best of the builds within about two seconds, at
least five (builds under a millisecond timed in batches of up to 1000 and divided, so that reading
the clock costs little; within a batch each build frees the one before, and that is timed too),
and for ncpol2sdpa likewise the best of the builds within about two seconds, at least three, when
a build takes under a second, else a single build. ncpol2sdpa runs in a child process per problem
(the `--peer-python` interpreter, this one by default), with SymPy's cache (and any cache
ncpol2sdpa keeps) cleared before each build, one BLAS thread, and a cap on its CPU time
(`--timeout`, default 300 s); a problem that does not finish within it is listed at the end, and
its ratio column shows the cap over quarvine's time (a lower bound, but for the child's start-up,
which the cap includes).

Moments: quarvine counts every distinct moment of the moment matrix, the identity included;
ncpol2sdpa's `n_vars` counts the SDP variables, without the identity, whose moment it fixes to 1.
Where the formulations match, the first count is the second plus one, and the script checks it,
along with the size of every localising matrix.
"""

from __future__ import annotations

import argparse
import itertools
import json
import math
import os
import random
import resource
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from typing import Any, Callable

try:  # only the parent process needs quarvine
    import quarvine
except ImportError:
    quarvine = None


# The objectives, written once for both tools: they only add and multiply the operators given.

def chsh(a, b):
    """CHSH in Collins-Gisin form (its quantum maximum is (sqrt(2) - 1) / 2)."""
    return a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1] - a[0] - b[0]


def i3322(a, b):
    """I3322 in Collins-Gisin form (local bound 0)."""
    return (
        -a[0] - 2 * b[0] - b[1]
        + a[0] * b[0] + a[0] * b[1] + a[0] * b[2]
        + a[1] * b[0] + a[1] * b[1] - a[1] * b[2]
        + a[2] * b[0] - a[2] * b[1]
    )


def all_pairs(x):
    """The sum of x_i x_j over all ordered pairs, squares included: dense and Hermitian."""
    return sum(x[i] * x[j] for i in range(len(x)) for j in range(len(x)))


def couplings(n):
    """Fixed +-1 couplings of the box-constrained quadratic, one per pair i < j."""
    rng = random.Random(2024)
    return {(i, j): rng.choice((-1, 1)) for i in range(n) for j in range(i + 1, n)}


def box_quadratic(x):
    return sum(c * x[i] * x[j] for (i, j), c in couplings(len(x)).items())


# The builders. Each does the untimed setup and returns the build to time, a callable that
# returns the relaxation.

def quarvine_bell(settings, objective, level):
    scenario = quarvine.bell_scenario(2, settings, 2)
    a, b = ([measurement[0] for measurement in party] for party in scenario.projectors)
    goal = objective(a, b)
    # What scenario.get_relaxation(level, goal) calls, with the scenario's operators and rules
    # gathered beforehand, as the peer's are.
    operators, rules = scenario.operators, scenario.substitutions
    constraints = scenario.operator_constraints or None
    return lambda: quarvine.get_relaxation(
        operators, level, goal, substitutions=rules, operator_constraints=constraints
    )


def peer_bell(settings, objective, level):
    import ncpol2sdpa as nc

    alice = nc.generate_measurements([2] * settings, "A")
    bob = nc.generate_measurements([2] * settings, "B")
    rules = nc.projective_measurement_constraints(alice, bob)
    a, b = [m[0] for m in alice], [m[0] for m in bob]
    goal = objective(a, b)
    return lambda: peer_build(a + b, level, objective=goal, substitutions=rules)


def quarvine_hermitian(n, objective, level):
    x = quarvine.generate_noncommutative_variables("x", n, hermitian=True)
    goal = objective(x)
    return lambda: quarvine.get_relaxation(x, level, goal)


def peer_hermitian(n, objective, level):
    import ncpol2sdpa as nc

    x = nc.generate_operators("x", n, hermitian=True)
    goal = objective(x)
    return lambda: peer_build(x, level, objective=goal)


def quarvine_box(n, objective, order):
    x = quarvine.generate_commutative_variables("x", n, real=True)
    goal = objective(x)
    box = [1 - xi**2 >= 0 for xi in x]
    return lambda: quarvine.get_relaxation(x, order, goal, operator_constraints=box)


def peer_box(n, objective, order):
    import ncpol2sdpa as nc

    x = nc.generate_variables("x", n)
    goal = objective(x)
    box = [1 - xi**2 for xi in x]
    return lambda: peer_build(x, order, objective=goal, inequalities=box)


def peer_build(variables, level, **problem):
    import ncpol2sdpa as nc

    relaxation = nc.SdpRelaxation(variables)
    relaxation.get_relaxation(level, **problem)
    return relaxation


@dataclass(frozen=True)
class Problem:
    name: str
    quarvine: Callable[[], Callable[[], Any]]
    peer: Callable[[], Callable[[], Any]]


def problem(name, quarvine_builder, peer_builder, *args):
    return Problem(name, lambda: quarvine_builder(*args), lambda: peer_builder(*args))


PROBLEMS = [
    *(problem(f"CHSH projectors, level {k}", quarvine_bell, peer_bell, 2, chsh, k) for k in (1, 2, 3)),
    *(problem(f"I3322 projectors, level {k}", quarvine_bell, peer_bell, 3, i3322, k) for k in (1, 2, 3, 4)),
    *(problem(f"8 Hermitian, dense, level {k}", quarvine_hermitian, peer_hermitian, 8, all_pairs, k) for k in (2, 3)),
    *(problem(f"10 real, box, order {k}", quarvine_box, peer_box, 10, box_quadratic, k) for k in (2, 3, 4)),
]


def best_per_build(timed_run: Callable[[], tuple[float, int]], budget: float, at_least: int,
                   enough: float = math.inf) -> float:
    """The least time per build over calls of `timed_run`, which returns the seconds it timed and
    the builds it made. It is called until `budget` seconds are spent and at least `at_least`
    times, since a shared machine has slow spells of a second or two and short builds need many
    tries to meet a quiet moment; or until a build takes `enough` seconds or more."""
    best, spent = math.inf, 0.0
    for calls in itertools.count(1):
        seconds, builds = timed_run()
        best, spent = min(best, seconds / builds), spent + seconds
        if best >= enough or (spent > budget and calls >= at_least):
            return best


# Measuring quarvine, in this process.

def measure_quarvine(p: Problem, budget: float = 2.0) -> dict:
    build = p.quarvine()
    # Builds of microseconds are timed in batches, as timeit does: reading the process's CPU
    # clock is a system call of about half a microsecond, a tenth of the smallest builds. Each
    # build of a batch replaces the one before, which is freed in the timed region (except the
    # last of the previous batch), as in a loop of a user's own. Keeping a whole batch alive
    # instead lets malloc hand the batch's memory back to the system when it is freed and fault
    # it in again during the next batch: that took the smallest builds from 5.8 to 7.6-9.0 us
    # in half of the runs.
    relaxation = build()  # the first build also pays one-time costs (the loggers' lookup)
    start = time.process_time()
    relaxation = build()
    batch = max(1, min(1000, int(1e-3 / max(time.process_time() - start, 1e-7))))

    def timed_batch() -> tuple[float, int]:
        nonlocal relaxation
        relaxation = None
        start = time.process_time()
        for _ in range(batch):
            relaxation = build()
        return time.process_time() - start, batch

    best = best_per_build(timed_batch, budget, at_least=5)
    moment_matrix = relaxation.moment_matrices[0]
    localising = relaxation.localising_moment_matrices_inequalities.get(0, [])
    localising += relaxation.localising_moment_matrices_equalities.get(0, [])
    return {
        "size": moment_matrix.size,
        "moments": len(moment_matrix.as_row_col_data_format()),
        "localising": sorted(m.size for m in localising),
        "seconds": best,
    }


# Measuring ncpol2sdpa, in a child process (this file run with --peer-run NAME).

def clear_peer_caches():
    """SymPy's cache, and any functools cache in ncpol2sdpa's modules."""
    from sympy.core.cache import clear_cache

    clear_cache()
    for name, module in list(sys.modules.items()):
        if name.startswith("ncpol2sdpa"):
            for value in list(vars(module).values()):
                if callable(getattr(value, "cache_clear", None)):
                    value.cache_clear()


def process_cpu_seconds() -> float:
    """CPU time of this process, all threads, to the microsecond even under RLIMIT_CPU."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def peer_run(name: str, budget: float = 2.0) -> None:
    """Build one problem with ncpol2sdpa and print the figures as one JSON line.

    The best of the builds within `budget` seconds, at least three, as for quarvine; a single
    build when it takes a second or more."""
    build = next(p for p in PROBLEMS if p.name == name).peer()
    relaxation = None

    def timed_build() -> tuple[float, int]:
        nonlocal relaxation
        relaxation = None  # the previous build is freed outside the timed region
        clear_peer_caches()
        start = process_cpu_seconds()
        relaxation = build()
        return process_cpu_seconds() - start, 1

    best = best_per_build(timed_build, budget, at_least=3, enough=1.0)
    print(json.dumps({
        "size": relaxation.block_struct[0],
        "moments": relaxation.n_vars,
        "localising": sorted(abs(b) for b in relaxation.block_struct[1:]),
        "seconds": best,
    }))


def measure_peer(p: Problem, python: str, timeout: float) -> dict | str:
    """The figures of the child's build, or the reason it has none.

    The cap is on the child's CPU time (RLIMIT_CPU), so that a loaded machine does not cut a run
    short; a wall-clock limit of ten times the cap guards against a child that sleeps."""
    command = [python, __file__, "--peer-run", p.name]
    env = {**os.environ, "OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
    seconds = math.ceil(timeout)

    def cap_cpu_time():
        resource.setrlimit(resource.RLIMIT_CPU, (seconds, seconds + 5))

    try:
        done = subprocess.run(
            command, capture_output=True, text=True, env=env, preexec_fn=cap_cpu_time, timeout=10 * seconds
        )
    except subprocess.TimeoutExpired:
        return f"did not finish within {10 * seconds} s of wall-clock time"
    if done.returncode in (-signal.SIGXCPU, -signal.SIGKILL):
        return f"did not finish within {seconds} s of CPU time"
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["no output"])[-1]
        return f"failed: {last}"
    return json.loads(done.stdout.strip().splitlines()[-1])


def peer_versions(python: str) -> str:
    probe = "import importlib.metadata as m, sys; print(sys.version.split()[0], *(m.version(p) for p in ('ncpol2sdpa', 'sympy', 'numpy')))"
    done = subprocess.run([python, "-c", probe], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"ncpol2sdpa is not usable with {python}:\n{done.stderr.strip()}")
    version, ncpol, sympy, numpy = done.stdout.split()
    return f"ncpol2sdpa {ncpol} (Python {version}, SymPy {sympy}, NumPy {numpy})"


# The table.

def compare(q: dict, peer: dict) -> str:
    """Why the two counts may differ, or an empty text when the formulations agree."""
    notes = []
    if q["size"] != peer["size"]:
        notes.append(f"moment matrices differ ({q['size']} vs {peer['size']})")
    if q["moments"] != peer["moments"] + 1:
        notes.append("moments differ beyond the identity that ncpol2sdpa fixes to 1")
    if q["localising"] != peer["localising"]:
        notes.append(f"localising sizes differ ({q['localising']} vs {peer['localising']})")
    return "; ".join(notes)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer-python", default=sys.executable, help="interpreter with ncpol2sdpa (default: this one)")
    parser.add_argument("--timeout", type=float, default=300, help="cap on the CPU time of each ncpol2sdpa child, seconds")
    parser.add_argument("--only", default="", help="run only the problems whose name contains this text")
    parser.add_argument("--peer-run", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peer_run:
        return peer_run(args.peer_run)
    if quarvine is None:
        sys.exit("quarvine is not installed in this interpreter")

    print(f"quarvine {_quarvine_version()} (Python {sys.version.split()[0]}) against {peer_versions(args.peer_python)}")
    print("CPU time of the build; moments: quarvine's count includes the identity, ncpol2sdpa's n_vars does not")
    header = f"{'problem':<30} {'size':>5} {'moments q / peer':>17} {'quarvine ms':>12} {'peer s':>9} {'peer/quarvine':>14}"
    print(header)
    print("-" * len(header))
    finished, unfinished = [], []
    for p in PROBLEMS:
        if args.only not in p.name:
            continue
        q = measure_quarvine(p)
        peer = measure_peer(p, args.peer_python, args.timeout)
        if isinstance(peer, str):
            unfinished.append((p.name, peer))
            bound = f">{math.ceil(args.timeout) / q['seconds']:.0f}" if "CPU time" in peer else "-"
            print(f"{p.name:<30} {q['size']:>5} {q['moments']:>8} / {'-':<6} {q['seconds'] * 1e3:>12.4f} {'-':>9} {bound:>14}  {peer}")
            continue
        finished.append((q["seconds"], peer["seconds"]))
        note = compare(q, peer)
        size = q["size"] if q["size"] == peer["size"] else f"{q['size']}/{peer['size']}"
        print(
            f"{p.name:<30} {size:>5} {q['moments']:>8} / {peer['moments']:<6} {q['seconds'] * 1e3:>12.4f}"
            f" {peer['seconds']:>9.4f} {peer['seconds'] / q['seconds']:>14.0f}" + (f"  {note}" if note else "")
        )
        sys.stdout.flush()

    print("-" * len(header))
    if finished:
        q_total, peer_total = (sum(t) for t in zip(*finished))
        geometric = math.exp(sum(math.log(pt / qt) for qt, pt in finished) / len(finished))
        print(f"total over the {len(finished)} problems both finished: quarvine {q_total * 1e3:.2f} ms, "
              f"ncpol2sdpa {peer_total:.2f} s, ratio {peer_total / q_total:.0f}")
        print(f"geometric mean of the per-problem ratios: {geometric:.0f}")
    for name, reason in unfinished:
        print(f"ncpol2sdpa, {name}: {reason}")
    if not unfinished:
        print("every ncpol2sdpa build finished within the cap")


def _quarvine_version() -> str:
    import importlib.metadata

    return importlib.metadata.version("quarvine")


if __name__ == "__main__":
    main()
