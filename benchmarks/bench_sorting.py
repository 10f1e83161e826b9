"""Sorting's sorts against Python's sorted().

merge() and quick() on 10**6 random ints, the quadratic sorts on 3,000; each
timing is the whole call, including the conversion of the list into the
object. The timer reports go to /dev/null: file descriptor 1 is redirected
around the timed calls.
Ratios are morvanta time / sorted() time on the same input: below 1 means
morvanta is faster. The quadratic sorts also show nanoseconds per counted time
step, which tells their inner loops apart from the size of the input.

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
SMALL_N = 3000
QUADRATIC = ("selection", "insertion", "bubble")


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
        print(f"{name:18s} {seconds * 1e3:9.1f} ms   ratio to sorted(): {seconds / base:.2f}")

    small = data[:SMALL_N]
    with stdout_to_devnull():
        base = median_seconds(lambda: sorted(small))
        rows = []
        for name in QUADRATIC:
            def run(name=name):
                s = morvanta.Sorting(small)
                getattr(s, name)()
                return s

            rows.append((name, median_seconds(run), run().no_timesteps))
    print(f"\n{SMALL_N} random ints, median of {REPEATS} runs")
    print(f"{'sorted()':18s} {base * 1e3:9.3f} ms")
    for name, seconds, steps in rows:
        print(f"{'Sorting.' + name:18s} {seconds * 1e3:9.3f} ms   ratio to sorted(): {seconds / base:.1f}"
              f"   ns per time step: {seconds / steps * 1e9:.2f}")


if __name__ == "__main__":
    main()
