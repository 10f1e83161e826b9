"""Hashed map and set classes against Python's dict and set, at 10**6 keys.

Run standalone: python benchmarks/bench_hashed.py
Each line gives the median of several runs for morvanta and for the Python
container, and their ratio (morvanta time / Python time; below 1 is faster).
"""
import random
import statistics
import time

import morvanta

N = 10**6
REPEAT = 5


def timed(setup, run):
    """Median seconds of run(state) over REPEAT fresh states from setup()."""
    times = []
    for _ in range(REPEAT):
        state = setup()
        start = time.perf_counter()
        run(state)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def report(name, ours, theirs, peer):
    print(f"{name:<32} morvanta {ours * 1e3:8.1f} ms   {peer} {theirs * 1e3:8.1f} ms   ratio {ours / theirs:5.2f}")


def main():
    rng = random.Random(42)
    keys = rng.sample(range(-(2**31), 2**31), N)
    probe = keys[:]
    rng.shuffle(probe)

    def new_map():
        return morvanta.UnorderedMapIntInt()

    def full_map():
        m = morvanta.UnorderedMapIntInt()
        for k in keys:
            m[k] = k
        return m

    def full_dict():
        return {k: k for k in keys}

    def map_set(m):
        for k in keys:
            m[k] = k

    def dict_set(d):
        for k in keys:
            d[k] = k

    def get(c):
        for k in probe:
            c[k]

    def contains(c):
        for k in probe:
            k in c

    def delete(c):
        for k in probe:
            del c[k]

    def map_iterate(m):
        for _ in m:
            pass

    def dict_iterate(d):
        for _ in d.items():
            pass

    print(f"UnorderedMapIntInt vs dict, {N} keys, median of {REPEAT}")
    report("m[k] = v (new keys)", timed(new_map, map_set), timed(dict, dict_set), "dict")
    report("m[k] (present keys)", timed(full_map, get), timed(full_dict, get), "dict")
    report("k in m", timed(full_map, contains), timed(full_dict, contains), "dict")
    report("del m[k]", timed(full_map, delete), timed(full_dict, delete), "dict")
    report("for (k, v) in m / d.items()", timed(full_map, map_iterate), timed(full_dict, dict_iterate), "dict")

    def set_insert(s):
        insert = s.insert
        for k in keys:
            insert(k)

    def pyset_add(s):
        add = s.add
        for k in keys:
            add(k)

    def full_set():
        return morvanta.UnorderedSetInt(set(keys))

    def set_contains(s):
        contains_ = s.contains
        for k in probe:
            contains_(k)

    def pyset_contains(s):
        for k in probe:
            k in s

    print(f"UnorderedSetInt vs set, {N} keys, median of {REPEAT}")
    report("insert(k) / add(k)", timed(morvanta.UnorderedSetInt, set_insert), timed(set, pyset_add), "set ")
    report("contains(k) / k in s", timed(full_set, set_contains), timed(lambda: set(keys), pyset_contains), "set ")


if __name__ == "__main__":
    main()
