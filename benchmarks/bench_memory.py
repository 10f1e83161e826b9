"""Memory held per element: typed containers against Python's own.

Each container of 10**6 ints (or floats) is built in a fresh interpreter and
the growth of its resident set is read from /proc/self/statm, so the native
storage (which tracemalloc does not see) is counted too. The Python peers hold
one int or float object per element besides the pointer to it. Prints bytes
per element and the ratio morvanta / peer (below 1: morvanta takes less).

Run: python benchmarks/bench_memory.py   (Linux only: reads /proc)
"""
import subprocess
import sys
import textwrap

N = 10**6

# Builds the container named by the first argument (the typed ones from a
# count, so that no source list is counted; the peers from N distinct values)
# and prints the growth of the resident set in bytes.
PROBE = textwrap.dedent(
    """
    import os, sys, collections
    import morvanta as mv
    N = int(sys.argv[2])
    page = os.sysconf("SC_PAGE_SIZE")
    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page
    makers = {
        "list of int": lambda: [i for i in range(N, 2 * N)],
        "VectorInt": lambda: mv.VectorInt(N),
        "list of float": lambda: [float(i) for i in range(N)],
        "VectorDouble": lambda: mv.VectorDouble(N),
        "collections.deque of int": lambda: collections.deque(range(N, 2 * N)),
        "DequeInt": lambda: mv.DequeInt(N),
    }
    make = makers[sys.argv[1]]
    make()  # warm up the allocator and the module's first-use set-up
    before = resident()
    kept = make()
    print(resident() - before)
    """
)

PAIRS = [
    ("VectorInt", "list of int"),
    ("VectorDouble", "list of float"),
    ("DequeInt", "collections.deque of int"),
]


def bytes_of(name):
    out = subprocess.run([sys.executable, "-c", PROBE, name, str(N)], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def main():
    print(f"{N} elements: resident bytes per element, and morvanta / peer")
    print(f"{'morvanta':<14} {'B/elem':>8}   {'peer':<26} {'B/elem':>8} {'ratio':>7}")
    for ours, peer in PAIRS:
        a, b = bytes_of(ours) / N, bytes_of(peer) / N
        print(f"{ours:<14} {a:>8.1f}   {peer:<26} {b:>8.1f} {a / b:>7.2f}")


if __name__ == "__main__":
    main()
