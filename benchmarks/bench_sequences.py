"""Deque, list and queue classes against collections.deque.

Each case runs 10**6 operations (pushes, reads and pops in equal shares of
the case's mix) through both containers and prints the median time of a few
rounds and the ratio morvanta / collections.deque (below 1: morvanta faster).

Run: python3 -m pip install '.[bench]' && python3 benchmarks/bench_sequences.py
"""
import collections
import functools
import statistics
import sys
import time

import morvanta

OPS = 10**6
ROUNDS = 5


def both_ends(push_front, pop_front, push_back, pop_back):
    for i in range(OPS // 4):
        push_front(i)
        push_back(i)
    for _ in range(OPS // 4):
        pop_front()
        pop_back()


def front_in_back_out(push_front, pop_back):
    for i in range(OPS // 2):
        push_front(i)
    for _ in range(OPS // 2):
        pop_back()


def fifo(push, front, pop):
    n = OPS // 3
    for i in range(n):
        push(i)
    for _ in range(n):
        front()
        pop()


# Each case: label, the morvanta class, the workload, and how each container
# supplies the workload's operations.
CASES = [
    (
        "DequeInt push_front/pop_front/push_back/pop_back",
        morvanta.DequeInt,
        both_ends,
        lambda d: (d.push_front, d.pop_front, d.push_back, d.pop_back),
        lambda d: (d.appendleft, d.popleft, d.append, d.pop),
    ),
    (
        "ListInt push_front/pop_back",
        morvanta.ListInt,
        front_in_back_out,
        lambda lst: (lst.push_front, lst.pop_back),
        lambda d: (d.appendleft, d.pop),
    ),
    (
        "QueueInt push/front/pop",
        morvanta.QueueInt,
        fifo,
        lambda q: (q.push, q.front, q.pop),
        lambda d: (d.append, functools.partial(d.__getitem__, 0), d.popleft),
    ),
]


def median_seconds(make, workload, operations):
    times = []
    for _ in range(ROUNDS):
        ops = operations(make())
        start = time.perf_counter()
        workload(*ops)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    print(f"{OPS} operations per case, median of {ROUNDS} rounds")
    print(f"{'case':52} {'morvanta':>10} {'deque':>10} {'ratio':>7}")
    for label, cls, workload, ours, theirs in CASES:
        t_ours = median_seconds(cls, workload, ours)
        t_theirs = median_seconds(collections.deque, workload, theirs)
        print(f"{label:52} {t_ours * 1e3:8.1f}ms {t_theirs * 1e3:8.1f}ms {t_ours / t_theirs:7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
