"""AVLIntInt against sortedcontainers.SortedDict and dict.

Inserts, looks up and deletes 10**6 distinct random keys (item syntax in
every case), repeats each run a few times and prints the medians and the
ratios AVLIntInt / peer (below 1 means AVLIntInt is faster).

    python benchmarks/bench_avl.py
"""
import random
import statistics
import time

from sortedcontainers import SortedDict

import morvanta

N = 10**6
REPEATS = 3


def run(factory, keys, lookups, deletions):
    t = factory()
    start = time.perf_counter()
    for k in keys:
        t[k] = k
    inserted = time.perf_counter()
    for k in lookups:
        t[k]
    looked_up = time.perf_counter()
    for k in deletions:
        del t[k]
    deleted = time.perf_counter()
    return inserted - start, looked_up - inserted, deleted - looked_up


def main():
    rng = random.Random(2024)
    keys = rng.sample(range(-(2**31), 2**31), N)
    lookups = keys[:]
    rng.shuffle(lookups)
    deletions = keys[:]
    rng.shuffle(deletions)

    contenders = {"AVLIntInt": morvanta.AVLIntInt, "SortedDict": SortedDict, "dict": dict}
    medians = {}
    for name, factory in contenders.items():
        runs = [run(factory, keys, lookups, deletions) for _ in range(REPEATS)]
        medians[name] = [statistics.median(r[i] for r in runs) for i in range(3)]

    phases = ["insert", "lookup", "delete"]
    print(f"{N} random int keys, median of {REPEATS} runs, seconds")
    print(f"{'':12}" + "".join(f"{p:>10}" for p in phases))
    for name, times in medians.items():
        print(f"{name:12}" + "".join(f"{t:10.3f}" for t in times))
    for peer in ("SortedDict", "dict"):
        ratios = [a / b for a, b in zip(medians["AVLIntInt"], medians[peer])]
        print(f"AVLIntInt / {peer:10}" + "".join(f"{r:10.2f}" for r in ratios))


if __name__ == "__main__":
    main()
