"""Dropping the references of generic containers where the process makes it
hard: threads ended at interpreter exit, and an address-space limit."""
import textwrap

import pytest

from conftest import needs_real_allocator, run_python

# Daemon threads keep filling generic containers with objects that have a
# finaliser and dropping them again (destructor, clear, pop) while the main
# thread exits, some of them left in cycles for the garbage collector. The
# interpreter ends such a thread from inside whatever Python code it runs, by
# unwinding its stack through the native frames that dropped the reference.
THREAD_EXIT = """
    import sys
    import threading
    import time
    import morvanta as mv

    # Short time slices, so that the main thread gets to exit soon.
    sys.setswitchinterval(1e-4)

    class Finalised:
        def __del__(self):
            pass

    KINDS = [
        (mv.Vector, "push_back", "pop_back"),
        (mv.Deque, "push_back", "pop_front"),
        (mv.List, "push_back", "pop_back"),
        (mv.ForwardList, "push_front", "pop_front"),
        (mv.Set, "insert", None),
        (mv.Map, None, None),
        (mv.Stack, "push", "pop"),
        (mv.Queue, "push", "pop"),
    ]

    def fill(c, put, items=None):
        for x in items or [Finalised() for _ in range(40)]:
            if put is None:
                c[id(x)] = x
            else:
                getattr(c, put)(x)

    def churn(cls, put, pop):
        while True:
            c = cls()
            fill(c, put)
            if pop is not None:
                for _ in range(10):
                    getattr(c, pop)()
            if hasattr(c, "clear"):
                c.clear()
                fill(c, put)
            cycle = Finalised()
            cycle.back = c
            fill(c, put, [cycle])
            del c, cycle

    for kind in KINDS:
        threading.Thread(target=churn, args=kind, daemon=True).start()
    time.sleep(0.05)
"""


def test_daemon_threads_dropping_containers_let_the_interpreter_exit():
    statuses = [run_python(THREAD_EXIT, timeout=60) for _ in range(20)]
    assert [p.returncode for p in statuses] == [0] * 20, [p.stderr for p in statuses if p.returncode]


# Caps the address space at what the process uses plus `room` bytes.
LIMIT_ADDRESS_SPACE = """
import resource


def limit_address_space(room):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                used = int(line.split()[1]) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (used + room, used + room))
"""


# Emptying a generic container under an address-space limit that leaves no
# room for a second copy of its storage. Every element is the same object,
# so its reference count shows that each reference was dropped exactly once.
EMPTYING = [
    ("Vector", "clear()", 0),
    ("Vector", "resize(0)", 0),
    ("Vector", "resize(1000)", 1000),
    ("Deque", "clear()", 0),
    ("Deque", "resize(0)", 0),
    ("Deque", "resize(1000)", 1000),
    ("List", "clear()", 0),
    ("ForwardList", "clear()", 0),
]


@needs_real_allocator
@pytest.mark.parametrize("family,call,left", EMPTYING)
def test_emptying_under_an_address_space_limit(isolated, family, call, left):
    out = isolated(
        LIMIT_ADDRESS_SPACE
        + textwrap.dedent(
            f"""
        import sys
        import morvanta as mv

        shared = object()
        base = sys.getrefcount(shared)
        c = mv.{family}(4_000_000, shared)

        limit_address_space(4 * 1024 * 1024)
        c.{call}
        assert sys.getrefcount(shared) == base + {left}, sys.getrefcount(shared) - base
        assert len(c) == {left}
        print("ok")
        """
        )
    )
    assert out == "ok\n"


# Shrinking under the same limit, where the removed elements leave in batches:
# a finaliser that puts an element back for each one removed must not keep
# the batches going. The elements that were to go leave; what the finalisers
# added stays, as it does when they run after the shrink as a whole.
@needs_real_allocator
@pytest.mark.parametrize("family", ["Vector", "Deque"])
def test_shrinking_in_batches_ends_whatever_finalisers_add(isolated, family):
    out = isolated(
        LIMIT_ADDRESS_SPACE
        + textwrap.dedent(
            f"""
        import sys
        import morvanta as mv

        shared = object()
        base = sys.getrefcount(shared)
        c = mv.{family}(4_000_000, shared)
        finalised = []

        class PutsBack:
            def __del__(self):
                finalised.append(1)
                c.push_back(PutsBack())

        for _ in range(100):
            c.push_back(PutsBack())

        limit_address_space(4 * 1024 * 1024)
        c.resize(10)
        assert len(finalised) == 100, len(finalised)
        assert len(c) == 110, len(c)
        assert sys.getrefcount(shared) == base + 10, sys.getrefcount(shared) - base
        print("ok")
        """
        ),
        timeout=120,
    )
    assert out == "ok\n"



# Daemon threads run Python code while a temporary of the module holds
# references, as the interpreter exits: the printed copy of a generic stack or
# queue whose elements pop an element in their __str__ (the copy then holds
# the last reference, and the finaliser runs bytecode when the copy drops
# it), and the set or dict that data() builds while hashing runs bytecode.
TEMPORARY_EXIT = """
    import sys
    import threading
    import time
    import morvanta as mv

    sys.setswitchinterval(1e-5)

    def spin():
        total = 0
        for i in range(20):
            total += i

    class Popping:
        def __init__(self, box):
            self.box = box

        def __str__(self):
            box, self.box = self.box, None
            if box is not None and not box.empty():
                box.pop()
            return "p"

        def __del__(self):
            spin()

    class SlowHash:
        def __init__(self, n):
            self.n = n

        def __lt__(self, other):
            return self.n < other.n

        def __hash__(self):
            spin()
            return self.n

    def printing(cls):
        while True:
            box = cls()
            for _ in range(6):
                box.push(Popping(box))
            box.print()

    def reading(c):
        while True:
            c.data()

    for i in range(8):
        items = [SlowHash(n) for n in range(30)]
        threading.Thread(target={run}, daemon=True).start()
    time.sleep(0.05)
"""

TEMPORARIES = {
    "Stack-print": "lambda: printing(mv.Stack)",
    "Queue-print": "lambda: printing(mv.Queue)",
    "Set-data": "lambda c=mv.Set(set(items)): reading(c)",
    "Map-data": "lambda c=mv.Map({x: x for x in items}): reading(c)",
}


def assert_exits_cleanly(code, runs=20):
    statuses = [run_python(code, timeout=60) for _ in range(runs)]
    assert [p.returncode for p in statuses] == [0] * runs, [p.stderr[-2000:] for p in statuses if p.returncode]


@pytest.mark.parametrize("case", TEMPORARIES)
def test_daemon_threads_holding_temporaries_let_the_interpreter_exit(case):
    assert_exits_cleanly(TEMPORARY_EXIT.format(run=TEMPORARIES[case]))


# Daemon threads build containers from arguments whose conversion runs
# bytecode (keys' __lt__, elements' __index__, a sequence's __getitem__ and a
# dict's __iter__ that make fresh items) as the interpreter exits: what the
# conversion holds when the thread is ended must not be dropped without the
# interpreter lock.
CONVERSION_EXIT = """
    import sys
    import threading
    import time
    import morvanta as mv

    sys.setswitchinterval(1e-5)

    class Key:
        def __init__(self, n):
            self.n = n

        def __lt__(self, other):
            time.sleep(0)
            return self.n < other.n

        def __index__(self):
            time.sleep(0)
            return self.n

    class Fresh(list):
        def __len__(self):
            time.sleep(0)
            return super().__len__()

        def __getitem__(self, i):
            time.sleep(0)
            return Key(super().__getitem__(i).n)

    class FreshDict(dict):
        def __iter__(self):
            for k in list(dict.__iter__(self)):
                time.sleep(0)
                yield k

        def __getitem__(self, k):
            time.sleep(0)
            return Key(dict.__getitem__(self, k).n)

    def build(make):
        while True:
            make()

    for i in range(8):
        items = [Key(n) for n in range(30)]
        threading.Thread(target=build, args=({make},), daemon=True).start()
    time.sleep(0.05)
"""

CONVERSIONS = {
    "Set": "lambda: mv.Set(set(items))",
    "Map": "lambda: mv.Map(FreshDict({x: x for x in items}))",
    "Vector": "lambda: mv.Vector(Fresh(items))",
    "Deque": "lambda: mv.Deque(Fresh(items))",
    "List": "lambda: mv.List(Fresh(items))",
    "ForwardList": "lambda: mv.ForwardList(Fresh(items))",
    "SetInt": "lambda: mv.SetInt(set(items))",
    "MapIntInt": "lambda: mv.MapIntInt(FreshDict({x: x for x in items}))",
    "VectorInt": "lambda: mv.VectorInt(Fresh(items))",
    "UnorderedSetInt": "lambda: mv.UnorderedSetInt(set(items))",
}


@pytest.mark.parametrize("case", CONVERSIONS)
def test_daemon_threads_converting_arguments_let_the_interpreter_exit(case):
    assert_exits_cleanly(CONVERSION_EXIT.format(make=CONVERSIONS[case]))
