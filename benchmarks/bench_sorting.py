"""Sorting.merge() and Sorting.quick() against Python's sorted().

10**6 random ints; each timing is the whole call, including the conversion of
the list into the object. The timer reports go to /dev/null: file descriptor 1
is redirected around the timed calls.
Ratios are morvanta time / sorted() time: below 1 means morvanta is faster.

Run: python3 -m pip install '.[bench]' && python3 benchmarks/bench_sorting.py
"""
import os
import random
import statistics
import sys
import time

import morvanta  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import stdout_to_devnull  # noqa: E402

N = 10**6
REPEATS = 7


def median_seconds(fn):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rng = random.Random(1)
    data = [rng.randint(-2**31, 2**31 - 1) for _ in range(N)]

    def merge():
        morvanta.Sorting(data).merge()

    def quick():
        morvanta.Sorting(data).quick()

    def peer():
        sorted(data)

    with stdout_to_devnull():
        results = {name: median_seconds(fn) for name, fn in
                   (("sorted()", peer), ("Sorting.merge", merge), ("Sorting.quick", quick))}

    base = results["sorted()"]
    print(f"{N} random ints, median of {REPEATS} runs")
    for name, seconds in results.items():
        print(f"{name:15s} {seconds * 1e3:9.1f} ms   ratio to sorted(): {seconds / base:.2f}")


if __name__ == "__main__":
    main()
