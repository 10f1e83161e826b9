"""Ordered set and map classes against sortedcontainers and the built-ins.

Run: python benchmarks/bench_ordered.py
For MapIntInt and SetInt at 10**5 and 10**6 random keys: insert, lookup
(membership and item access), erase and one full iteration, each timed as
the median of a few runs. A ratio above 1 means morvanta is faster than the
peer. Iteration over a map yields (key, value) pairs, so the peers iterate
their items() as well.
"""
import random
import statistics
import sys
import time

import morvanta

try:
    from sortedcontainers import SortedDict, SortedSet
except ImportError:  # pragma: no cover
    sys.exit("sortedcontainers is needed for this benchmark")

SIZES = (10**5, 10**6)
REPEATS = {10**5: 5, 10**6: 3}


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def map_ops(new, keys):
    """Operations on a map-like object; each returns its time."""
    box = {}

    def insert():
        m = new()
        for k in keys:
            m[k] = k
        box["m"] = m

    def contains():
        m = box["m"]
        for k in keys:
            k in m

    def getitem():
        m = box["m"]
        for k in keys:
            m[k]

    def iterate():
        m = box["m"]
        items = m if isinstance(m, morvanta.MapIntInt) else m.items()
        for _ in items:
            pass

    def erase():
        m = box["m"]
        for k in keys:
            del m[k]

    return [("insert", insert), ("contains", contains), ("[]", getitem), ("iterate", iterate), ("erase", erase)]


def set_ops(new, add, has, remove, keys):
    box = {}

    def insert():
        s = new()
        a = add(s)
        for k in keys:
            a(k)
        box["s"] = s

    def contains():
        h = has(box["s"])
        for k in keys:
            h(k)

    def iterate():
        for _ in box["s"]:
            pass

    def erase():
        r = remove(box["s"])
        for k in keys:
            r(k)

    return [("insert", insert), ("contains", contains), ("iterate", iterate), ("erase", erase)]


def measure(ops, repeats):
    """Median time of each operation, running the whole sequence each time."""
    times = {}
    for _ in range(repeats):
        for name, fn in ops:
            times.setdefault(name, []).append(timed(fn))
    return {name: statistics.median(t) for name, t in times.items()}


def report(title, n, results, ours):
    peers = [p for p in results if p != ours]
    print(f"\n{title}, n = {n:,}: median seconds, and peer time / {ours} time")
    header = f"  {'operation':<10}{ours:>12}" + "".join(f"{p:>14}{'ratio':>8}" for p in peers)
    print(header)
    for op in results[ours]:
        row = f"  {op:<10}{results[ours][op]:>12.4f}"
        for p in peers:
            row += f"{results[p][op]:>14.4f}{results[p][op] / results[ours][op]:>8.2f}"
        print(row)


def main():
    rng = random.Random(2024)
    for n in SIZES:
        keys = rng.sample(range(-(2**31), 2**31 - 1), n)
        reps = REPEATS[n]
        results = {
            "MapIntInt": measure(map_ops(morvanta.MapIntInt, keys), reps),
            "SortedDict": measure(map_ops(SortedDict, keys), reps),
            "dict": measure(map_ops(dict, keys), reps),
        }
        report("Map", n, results, "MapIntInt")

        results = {
            "SetInt": measure(
                set_ops(morvanta.SetInt, lambda s: s.insert, lambda s: s.contains, lambda s: s.erase, keys), reps
            ),
            "SortedSet": measure(
                set_ops(SortedSet, lambda s: s.add, lambda s: s.__contains__, lambda s: s.remove, keys), reps
            ),
            "set": measure(set_ops(set, lambda s: s.add, lambda s: s.__contains__, lambda s: s.remove, keys), reps),
        }
        report("Set", n, results, "SetInt")


if __name__ == "__main__":
    main()
