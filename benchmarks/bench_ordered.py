"""Ordered set and map classes against sortedcontainers and the built-ins.

Run: python benchmarks/bench_ordered.py [--bulk-only | --sweep]
Every ratio is morvanta time / peer time: below 1 means morvanta is faster.

For MapIntInt and SetInt at 10**5 and 10**6 random keys: insert, lookup
(membership and item access), erase and one full iteration, each timed as
the median of a few runs. Iteration over a map yields (key, value) pairs, so
the peers iterate their items() as well.

Then whole collections at 10**6 random keys, for every typed set class and
a map class per key type: the constructor from a Python set or dict against
SortedSet / SortedDict built from the same object, and data() / items()
against the interpreter building a set or dict of as many fresh objects
(set(range(n)), dict(zip(range(n), range(n)))), timed side by side; data()
also against the interpreter building the same set or dict of fresh objects
(ints and floats made by arithmetic, strs decoded from UTF-8).

Last a size sweep of the constructors, n from 10 to 10**6, on random keys
and on a source already in key order: against SortedSet / SortedDict built
from the same object, and against inserting the same items one by one.
"""
import collections
import itertools
import operator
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
    print(f"\n{title}, n = {n:,}: median seconds, and {ours} time / peer time")
    header = f"  {'operation':<10}{ours:>12}" + "".join(f"{p:>14}{'ratio':>8}" for p in peers)
    print(header)
    for op in results[ours]:
        row = f"  {op:<10}{results[ours][op]:>12.4f}"
        for p in peers:
            row += f"{results[p][op]:>14.4f}{results[ours][op] / results[p][op]:>8.2f}"
        print(row)


BULK_N = 10**6
BULK_REPEATS = 5


def random_keys(suffix, n, rng):
    """n distinct random keys of the type, as a list. The float keys carry
    up to 31 significant bits, so in the single-precision classes many of
    them become one key."""
    ints = rng.sample(range(-(2**31), 2**31 - 1), n)
    if suffix == "Int":
        return ints
    if suffix in ("Float", "Double"):
        return [k / 1024 for k in ints]
    return [format(k & 0xFFFFFFFF, "08x") + "é" for k in ints]


def fresh_copies(values):
    """A function giving new objects equal to values, in their order, as the
    interpreter makes them: ints and floats by arithmetic, strs by decoding
    their UTF-8."""
    if values and isinstance(values[0], str):
        raw = [v.encode() for v in values]
        return lambda: map(bytes.decode, raw)
    zero = 0.0 if values and isinstance(values[0], float) else 0
    return lambda: map(operator.add, values, itertools.repeat(zero))


def bulk(rng):
    """Constructors from a whole set or dict, and data() / items() back out."""
    n = BULK_N
    floor_set = lambda: set(range(n))  # noqa: E731
    floor_dict = lambda: dict(zip(range(n), range(n)))  # noqa: E731
    rows = []
    for suffix in ("Int", "Float", "Double", "String"):
        keys = random_keys(suffix, n, rng)
        source = set(keys)
        cls = getattr(morvanta, "Set" + suffix)
        built = cls(source)
        ops = [
            (f"Set{suffix}(set) / SortedSet(set)", lambda: cls(source), lambda: SortedSet(source)),
            (f"Set{suffix}.data() / set(range(n))", built.data, floor_set),
        ]
        # The same elements as fresh objects made in ascending order: what
        # the interpreter pays for this very set or dict, whose hashes,
        # unlike those of range(n), scatter over the table.
        same_set = fresh_copies(sorted(built.data()))
        ops.append((f"Set{suffix}.data() / set(same keys)", built.data, lambda f=same_set: set(f())))
        for value in ("Int", "String") if suffix == "Int" else ("Int",):
            source_map = dict(zip(keys, range(n))) if value == "Int" else dict(zip(keys, map(str, range(n))))
            mcls = getattr(morvanta, "Map" + suffix + value)
            m = mcls(source_map)
            name = "Map" + suffix + value
            entries = m.items()
            same_keys = fresh_copies([k for k, _ in entries])
            same_values = fresh_copies([v for _, v in entries])
            del entries
            ops += [
                (f"{name}(dict) / SortedDict(dict)", lambda c=mcls, d=source_map: c(d),
                 lambda d=source_map: SortedDict(d)),
                (f"{name}.data() / dict(zip(...))", m.data, floor_dict),
                (f"{name}.items() / dict(zip(...))", m.items, floor_dict),
                (f"{name}.data() / dict(same entries)", m.data,
                 lambda k=same_keys, v=same_values: dict(zip(k(), v()))),
            ]
        for label, ours, theirs in ops:
            times = {"ours": [], "peer": []}
            for _ in range(BULK_REPEATS):
                times["ours"].append(timed(ours))
                times["peer"].append(timed(theirs))
            rows.append((label, statistics.median(times["ours"]), statistics.median(times["peer"])))
        del built, source
    print(f"\nWhole collections, n = {n:,}: median seconds, and morvanta time / peer time")
    print(f"  {'operation':<42}{'morvanta':>10}{'peer':>10}{'ratio':>8}")
    for label, ours, theirs in rows:
        print(f"  {label:<42}{ours:>10.4f}{theirs:>10.4f}{ours / theirs:>8.2f}")


SWEEP_SIZES = (10, 100, 1000, 10**4, 10**5, 10**6)
SWEEP_CLASSES = ("SetInt", "SetDouble", "SetString", "MapIntInt", "MapDoubleInt", "MapStringInt", "MapStringString")


def sweep_keys(key, n, rng):
    """n distinct random keys: ints in the 32-bit range, doubles, or hex
    strings of 12 to 18 characters."""
    ints = rng.sample(range(-(2**31), 2**31 - 1), n)
    if key == "Int":
        return ints
    if key == "Double":
        return [k / 1024 for k in ints]
    return [format(k & 0xFFFFFFFF, "08x") + format(rng.getrandbits(40), "x")[: rng.randint(4, 10)] for k in ints]


def best_time(fn, n):
    """Best time per call over a few batches, each batch long enough to time."""
    number = max(1, 20_000 // n)
    best = float("inf")
    for _ in range(3 if n >= 10**5 else 5):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def sweep(rng):
    """Constructor time against SortedSet / SortedDict and against one-by-one
    insertion, per class, size and input order."""
    print("\nConstructor size sweep: morvanta time / peer time")
    for order in ("random", "sorted"):
        print(f"\n  {order} input: Class(src) / Sorted*(src), then Class(src) / one-by-one insert")
        print(f"  {'class':<16}" + "".join(f"{n:>14,}" for n in SWEEP_SIZES))
        # A set's order is that of its hash table whatever order it was
        # built in: only dicts come in key order.
        for name in SWEEP_CLASSES if order == "random" else [c for c in SWEEP_CLASSES if c.startswith("Map")]:
            cls = getattr(morvanta, name)
            key = next(k for k in ("Int", "Double", "String") if name[3:].startswith(k))
            cells = []
            for n in SWEEP_SIZES:
                keys = sweep_keys(key, n, rng)
                if order == "sorted":
                    keys.sort()
                if name.startswith("Set"):
                    src = set(keys)
                    peer = lambda s=src: SortedSet(s)  # noqa: E731

                    def one_by_one(s=src):
                        c = cls()
                        collections.deque(map(c.insert, s), 0)
                else:
                    values = [str(i) for i in range(n)] if name.endswith("String") else range(n)
                    src = dict(zip(keys, values))
                    peer = lambda s=src: SortedDict(s)  # noqa: E731

                    def one_by_one(s=src):
                        c = cls()
                        collections.deque(itertools.starmap(c.__setitem__, s.items()), 0)
                ours = best_time(lambda s=src: cls(s), n)
                cells.append(f"{ours / best_time(peer, n):>7.2f}/{ours / best_time(one_by_one, n):<6.2f}")
            print(f"  {name:<16}" + "".join(f"{c:>14}" for c in cells))


def main():
    rng = random.Random(2024)
    if "--bulk-only" in sys.argv:
        bulk(rng)
        return
    if "--sweep" in sys.argv:
        sweep(rng)
        return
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
    bulk(rng)
    sweep(rng)


if __name__ == "__main__":
    main()
