"""The leak test's rounds, run for longer: every public operation of the extension and its error
paths, many thousands of times. Prints, per segment of rounds, the growth of the live objects, the
allocated blocks, the bytes in use by malloc, the resident memory and any reference count of a
shared object that moved, and exits with status 1 when a growth exceeds the test's tolerances.

    python benchmarks/leak_loop.py                       # 20,000 rounds in 4 segments
    python benchmarks/leak_loop.py --rounds 100000 --segments 10
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import test_leaks  # noqa: E402  (the round body and the measurement live in the test)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=20000, help="rounds after the warm-up (default 20000)")
    parser.add_argument("--segments", type=int, default=4, help="segments the rounds are measured in (default 4)")
    parser.add_argument("--warmup", type=int, default=test_leaks.WARMUP_ROUNDS, help="warm-up rounds")
    options = parser.parse_args()

    per_segment = max(1, options.rounds // options.segments)
    check_rss = not test_leaks.under_address_sanitizer()
    print(f"{options.segments} segments of {per_segment} rounds after {options.warmup} warm-up rounds")
    print(f"{'segment':>8} {'s/round':>10} {'objects':>8} {'blocks':>8} {'malloc B':>10} {'RSS B':>10}  refcounts")
    test_leaks.measure(0, options.warmup)
    failures = []
    for segment in range(options.segments):
        started = time.process_time()
        growth = test_leaks.measure(per_segment, 0)
        per_round = (time.process_time() - started) / per_segment
        heap = "n/a" if growth.heap is None else growth.heap
        moved = ", ".join(f"{name} {delta:+d}" for name, delta in growth.refcounts.items()) or "-"
        print(f"{segment:>8} {per_round:>10.5f} {growth.objects:>8} {growth.blocks:>8} {heap:>10} {growth.rss:>10}  {moved}")
        failures += growth.failures(
            test_leaks.COUNT_TOLERANCE, test_leaks.RSS_TOLERANCE, test_leaks.HEAP_TOLERANCE, check_rss
        )
    for failure in failures:
        print("leak:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
