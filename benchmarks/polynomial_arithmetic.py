"""Polynomial arithmetic in quarvine compared with SymPy, in the same run.

Run from the repository root, with SymPy installed beside quarvine (pip install ".[benchmark]"):

    python benchmarks/polynomial_arithmetic.py           # full run, about three minutes on 2 cores
    python benchmarks/polynomial_arithmetic.py --quick   # small sizes, smoke run

Every measurement runs in its own forked child process, so each row reports the peak resident
set size (RSS) of a process that built only that workload; the first line gives the RSS of an
idle child for reference. Times are best-of-N wall times (time.perf_counter, garbage collector
off, SymPy's cache cleared before each repetition); building the inputs is not timed.

SymPy works on non-commutative symbols (Symbol(name, commutative=False)) and commutative
symbols, computing results with sympy.expand; sums of expanded polynomials need no expand
because Add already collects like terms. Commutative workloads are also run with sympy.Poly,
SymPy's dedicated polynomial type. SymPy is much slower, so its large instances are skipped
(shown as "-") and each workload is repeated at a size SymPy finishes; ratios compare the same
instance only.
"""

import functools
import gc
import itertools
import multiprocessing
import operator
import random
import resource
import sys
import time

import sympy
from sympy.core.cache import clear_cache

from quarvine import generate_commutative_variables, generate_noncommutative_variables

QUICK = "--quick" in sys.argv[1:]
REPEATS = 1 if QUICK else 3


def variables(lib, n, commutative):
    """n variables of quarvine (Hermitian operators if non-commutative) or SymPy symbols."""
    if lib == "quarvine":
        if commutative:
            return generate_commutative_variables("x", n)
        return generate_noncommutative_variables("A", n, hermitian=True)
    return sympy.symbols(f"{'x' if commutative else 'A'}0:{n}", commutative=commutative)


def polynomial(lib, syms, terms):
    """sum(coefficient * product of syms[i] for i in word) over (word, coefficient) in terms."""
    if lib == "quarvine":
        return sum(c * functools.reduce(operator.mul, (syms[i] for i in w)) if w else c for w, c in terms)
    return sympy.Add(*(c * sympy.Mul(*(syms[i] for i in w)) for w, c in terms))


def finish(lib, compute):
    """The timed callable: SymPy expressions are expanded, quarvine and Poly results are final."""
    return (lambda: sympy.expand(compute())) if lib == "sympy" else compute


def nc_product(lib, n_terms, n_ops=20, max_degree=3, seed=1):
    """Product of two random non-commutative polynomials of n_terms distinct words each."""
    rng, A = random.Random(seed), variables(lib, n_ops, commutative=False)
    p, q = [polynomial(lib, A, random_words(rng, n_terms, n_ops, max_degree)) for _ in range(2)]
    return finish(lib, lambda: p * q)


def spaced_labels(n_ops, spacing):
    """n_ops labels chr(0x41 + spacing * k), skipping surrogate code points (not characters)."""
    codes = (0x41 + spacing * k for k in itertools.count())
    return list(itertools.islice((chr(c) for c in codes if not 0xD800 <= c <= 0xDFFF), n_ops))


def nc_label_square(lib, n_ops, spacing):
    """p * p for p the sum of n_ops non-commutative operators with labels spacing code points apart.
    Labels 256 apart agree in their low 8 bits, where the Python-visible hash of a word of
    operators looks, so this workload shows whether products depend on that hash."""
    labels = spaced_labels(n_ops, spacing)
    if lib == "quarvine":
        ops = [generate_noncommutative_variables(label, 1)[0] for label in labels]
        p = functools.reduce(operator.add, ops)
    else:
        p = sympy.Add(*(sympy.Symbol(f"{label}0", commutative=False) for label in labels))
    return finish(lib, lambda: p * p)


def random_words(rng, n_terms, n_ops, max_degree):
    words = set()
    while len(words) < n_terms:
        words.add(tuple(rng.randrange(n_ops) for _ in range(rng.randint(1, max_degree))))
    return [(w, rng.uniform(-1.0, 1.0)) for w in sorted(words)]


def nc_power(lib, n_ops, k):
    """(A_0 + ... + A_{n_ops-1}) ** k for Hermitian operators: n_ops ** k words."""
    s = polynomial(lib, variables(lib, n_ops, commutative=False), [((i,), 1) for i in range(n_ops)])
    return finish(lib, lambda: s**k)


def comm_power(lib, n_vars, k):
    """(1 + x_0 + ... + x_{n_vars-1}) ** k."""
    base = "sympy" if lib == "poly" else lib
    x = variables(base, n_vars, commutative=True)
    s = polynomial(base, x, [((), 1)] + [((i,), 1) for i in range(n_vars)])
    if lib == "poly":
        s = sympy.Poly(s, *x)
    return finish(lib, lambda: s**k)


def comm_dense_product(lib, n_vars, degree, seed=2):
    """Product of two dense commutative polynomials with random coefficients on every
    monomial of degree <= degree."""
    rng, base = random.Random(seed), ("sympy" if lib == "poly" else lib)
    x = variables(base, n_vars, commutative=True)
    words = [w for d in range(degree + 1) for w in itertools.combinations_with_replacement(range(n_vars), d)]
    p, q = [polynomial(base, x, [(w, rng.uniform(-1.0, 1.0)) for w in words]) for _ in range(2)]
    if lib == "poly":
        p, q = sympy.Poly(p, *x), sympy.Poly(q, *x)
    return finish(lib, lambda: p * q)


def weighted_power(lib, A, ops, seed):
    """(sum of c_i A_i over ops) ** 4 with random weights c_i, expanded."""
    rng = random.Random(seed)
    s = polynomial(lib, A, [((i,), rng.uniform(0.5, 1.5)) for i in ops])
    return s**4 if lib == "quarvine" else sympy.expand(s**4)


def merge(lib, n_ops, op):
    """p op q where p, q are 4th powers of weighted sums over operators 0..n-1 and n/2..3n/2-1."""
    A = variables(lib, n_ops + n_ops // 2, commutative=False)
    p = weighted_power(lib, A, range(n_ops), seed=3)
    q = weighted_power(lib, A, range(n_ops // 2, n_ops + n_ops // 2), seed=4)
    if lib == "sympy" and op is operator.add:
        return lambda: p + q  # Add collects like terms by itself
    return finish(lib, lambda: op(p, q))


def scalar_multiple(lib, n_ops):
    """2.5 * p for p a 4th power of a weighted sum of n_ops operators."""
    p = weighted_power(lib, variables(lib, n_ops, commutative=False), range(n_ops), seed=3)
    return finish(lib, lambda: 2.5 * p)


def count_terms(result):
    if isinstance(result, sympy.Poly):
        return len(result.terms())
    if isinstance(result, sympy.Basic):
        return len(result.args) if result.is_Add else 1
    # A quarvine polynomial. Not len(as_dict()): monomials with equal hashes
    # (labels 256 apart) are one dict key, since their == builds a constraint,
    # which is true. Terms of real coefficients are joined by " + " or " - ".
    if result.is_zero():
        return 0
    text = str(result)
    return 1 + text.count(" + ") + text.count(" - ")


def measure_in_child(workload, lib, args, conn):
    timed = workload(lib, *args)
    best, terms = float("inf"), None
    for _ in range(REPEATS):
        if lib != "quarvine":
            clear_cache()
        gc.collect()
        gc.disable()
        start = time.perf_counter()
        result = timed()
        best = min(best, time.perf_counter() - start)
        gc.enable()
        terms = count_terms(result)
        del result
    conn.send((best, terms, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024))


def measure(workload, lib, args):
    """(best time in s, result terms, peak RSS in MiB) of workload(lib, *args) in a fresh child."""
    ctx = multiprocessing.get_context("fork")
    parent, child = ctx.Pipe()
    proc = ctx.Process(target=measure_in_child, args=(workload, lib, args, child))
    proc.start()
    child.close()  # so that recv() fails instead of hanging if the child dies
    out = parent.recv()
    proc.join()
    return out


def rows():
    """(workload, instance, function, arguments, SymPy libraries run on the same instance)."""
    q = QUICK
    return [
        ("nc: p * q", f"2 x {300 if q else 2000} random words, deg<=3, 20 ops", nc_product, (300 if q else 2000,), ()),
        ("nc: p * q", f"2 x {30 if q else 100} random words, deg<=3, 20 ops", nc_product, (30 if q else 100,), ("sympy",)),
        *[
            ("nc: p * p, p = sum A_i", f"{n} ops, labels {spacing} apart", nc_label_square, (n, spacing), ())
            for n in ((200,) if q else (200, 300, 400))
            for spacing in (1, 256)
        ],
        ("nc: p * p, p = sum A_i", "50 ops, labels 256 apart", nc_label_square, (50, 256), ("sympy",)),
        ("nc: (sum A_i)^4", f"{10 if q else 20} Hermitian ops", nc_power, (10 if q else 20, 4), ()),
        ("nc: (sum A_i)^4", f"{6 if q else 10} Hermitian ops", nc_power, (6 if q else 10, 4), ("sympy",)),
        ("nc: (sum A_i)^3", f"{10 if q else 20} Hermitian ops", nc_power, (10 if q else 20, 3), ("sympy",)),
        ("comm: (1 + sum x_i)^6", f"{6 if q else 10} vars", comm_power, (6 if q else 10, 6), ("sympy", "poly")),
        ("comm: dense p * q", f"deg {4 if q else 5}, 10 vars", comm_dense_product, (10, 4 if q else 5), ()),
        ("comm: dense p * q", f"deg {3 if q else 4}, 10 vars", comm_dense_product, (10, 3 if q else 4), ("poly",)),
        ("comm: dense p * q", f"deg {2 if q else 3}, 10 vars", comm_dense_product, (10, 2 if q else 3), ("sympy", "poly")),
        ("merge: p + q", f"2 x {10 if q else 20}^4 words", merge, (10 if q else 20, operator.add), ()),
        ("merge: p + q", f"2 x {6 if q else 10}^4 words", merge, (6 if q else 10, operator.add), ("sympy",)),
        ("merge: p - q", f"2 x {10 if q else 20}^4 words", merge, (10 if q else 20, operator.sub), ()),
        ("merge: p - q", f"2 x {6 if q else 10}^4 words", merge, (6 if q else 10, operator.sub), ("sympy",)),
        ("scalar: 2.5 * p", f"{10 if q else 20}^4 words", scalar_multiple, (10 if q else 20,), ()),
        ("scalar: 2.5 * p", f"{6 if q else 10}^4 words", scalar_multiple, (6 if q else 10,), ("sympy",)),
    ]


def main():
    idle = measure(lambda lib: (lambda: sympy.S.Zero), "sympy", ())[2]
    print(f"quarvine vs SymPy, best of {REPEATS}{' (--quick)' if QUICK else ''}; idle child RSS {idle:.0f} MiB")
    head = f"{'workload':<22} {'instance':<40} {'terms':>9} {'quarvine ms':>11} {'RSS MiB':>8}"
    head += f" {'SymPy expr ms':>13} {'ratio':>7} {'SymPy Poly ms':>13} {'ratio':>7}"
    print(head + "\n" + "-" * len(head))
    for name, instance, workload, args, sympy_libs in rows():
        seconds, terms, rss = measure(workload, "quarvine", args)
        line = f"{name:<22} {instance:<40} {terms:>9} {1e3 * seconds:>11.3f} {rss:>8.0f}"
        for lib in ("sympy", "poly"):
            if lib not in sympy_libs:
                line += f" {'-':>13} {'-':>7}"
                continue
            s_seconds, s_terms, _ = measure(workload, lib, args)
            mark = "" if s_terms == terms else f"!{s_terms}"  # term counts should agree
            line += f" {1e3 * s_seconds:>13.3f}{mark} {s_seconds / seconds:>7.1f}"
        print(line, flush=True)
    print("ratio = SymPy time / quarvine time on the same instance; '-' = not run (too slow for SymPy).")


if __name__ == "__main__":
    main()
