"""Reads and conversions of every container family while Python code runs.

Each run drives a pool of containers of one group of families from two
threads at once, with the collector set to run on almost every allocation
and garbage whose finalisers change (or read) containers of the pool,
sometimes sleeping so that the other thread runs in the middle of a call.
Every read and conversion method is called; every change method is called
from the threads and from the finalisers.

What must hold: the interpreter survives; every exception is one the
classes document (an empty container, a bad position or key, an empty slot
of a generic sequence, a change refused because the container is in use);
every converted result holds only elements that were stored, within the
size bound of the pool. Each group runs in a fresh interpreter for a fixed
time, with fixed seeds.
"""
import zlib

import pytest

SECONDS = 4.0

SCRIPT = r'''
import functools, gc, operator, os, random, sys, threading, time
import morvanta

GROUP = {group!r}
SEED = {seed}
SECONDS = {seconds}
CAP = 40        # no growth beyond this many elements
UNIVERSE = 24   # distinct element values

# Stack and queue printing writes to fd 1; the verdict goes to stderr.
devnull = os.open(os.devnull, os.O_WRONLY)
os.dup2(devnull, 1)


class Key:
    """A generic element ordered and hashed by its number; comparing it may
    let the other thread in."""

    __slots__ = ("n",)

    def __init__(self, n):
        self.n = n

    def _other(self, other):
        return other.n if isinstance(other, Key) else other

    def __lt__(self, other):
        if switch_rng.random() < 0.05:
            time.sleep(0)
        return self.n < self._other(other)

    def __gt__(self, other):
        return self.n > self._other(other)

    def __eq__(self, other):
        return self.n == self._other(other)

    def __hash__(self):
        return hash(self.n)


switch_rng = random.Random(SEED + 7)
OBJECTS = [Key(n) for n in range(UNIVERSE)]
OBJECT_IDS = set(map(id, OBJECTS))

MAKERS = {{
    "Int": lambda rng: rng.randrange(UNIVERSE),
    "Float": lambda rng: rng.randrange(UNIVERSE) / 4,
    "Double": lambda rng: rng.randrange(UNIVERSE) / 4,
    "String": lambda rng: str(rng.randrange(UNIVERSE)),
    "": lambda rng: rng.choice(OBJECTS),
}}


def stored(suffix, x):
    """True when x is an element value the pool can hold (value-initialised
    ones included)."""
    if suffix == "":
        return id(x) in OBJECT_IDS
    if suffix == "Int":
        return type(x) is int and 0 <= x < UNIVERSE
    if suffix in ("Float", "Double"):
        return type(x) is float and (x * 4).is_integer() and 0 <= x < UNIVERSE / 4
    return type(x) is str and (x == "" or (x.isdigit() and int(x) < UNIVERSE))


SUFFIXES = ["Int", "Float", "Double", "String"]

# Family -> (reads, changes). An operation is a name and argument kinds:
# i a position, n a small count, x an element, k a key, v a value, o another
# container of the same class. Names in lower case without arguments that
# are not methods: iter, reversed, in, get, set, del.
SEQ_CHANGES = [("push_back", "x"), ("pop_back",), ("insert", "i", "x"), ("erase", "i"), ("clear",)]
FAMILIES = {{
    "Vector": (
        ["size", "capacity", "empty", "max_size", ("at", "i"), ("get", "i"), "__len__", "front", "back",
         "data", ("find", "x"), "iter", "reversed"],
        SEQ_CHANGES + [("resize", "n"), ("reserve", "n"), ("shrink_to_fit",), ("swap", "o")],
    ),
    "Deque": (
        ["size", "empty", "max_size", ("at", "i"), ("get", "i"), "__len__", "front", "back", "data",
         ("find", "x"), "iter", "reversed"],
        SEQ_CHANGES + [("push_front", "x"), ("pop_front",), ("resize", "n"), ("shrink_to_fit",), ("swap", "o")],
    ),
    "List": (
        ["size", "empty", "__len__", "front", "back", "data", ("find", "x"), "iter", "reversed"],
        SEQ_CHANGES + [("push_front", "x"), ("pop_front",)],
    ),
    "ForwardList": (
        ["empty", "__len__", "front", "data", ("find", "x"), "iter"],
        [("push_front", "x"), ("pop_front",), ("clear",), ("insert_after", "i", "x"), ("erase_after", "i")],
    ),
    "Stack": (["top", "empty", "size", "print"], [("push", "x"), ("pop",)]),
    "Queue": (["front", "empty", "size", "print"], [("push", "x"), ("pop",)]),
    "Set": (
        ["size", "empty", ("contains", "x"), "data", ("find", "x"), "__len__", "iter"],
        [("insert", "x"), ("erase", "x"), ("clear",)],
    ),
    "Map": (
        ["size", "empty", ("at", "k"), ("contains", "k"), "data", "items", ("find", "k"), "__len__",
         ("get", "k"), ("in", "k"), "iter"],
        [("insert", "k", "v"), ("erase", "k"), ("clear",), ("set", "k", "v"), ("del", "k")],
    ),
    "UnorderedSet": (
        ["size", "max_size", "empty", ("count", "x"), ("contains", "x"), "bucket_count",
         ("bucket_size", "n"), ("bucket", "x"), "load_factor", "max_load_factor", "to_list", ("find", "x"),
         "iter", "__len__"],
        [("insert", "x"), ("erase", "x"), ("clear",), ("rehash", "n"), ("reserve", "n")],
    ),
    "UnorderedMap": (
        [("at", "k"), ("contains", "k"), ("find", "k"), "bucket_count", ("bucket_size", "n"), ("bucket", "k"),
         "load_factor", "max_load_factor", "data", "__len__", ("in", "k"), "iter"],
        [("insert", "k", "v"), ("erase", "k"), ("clear",), ("rehash", "n"), ("reserve", "n"), ("set", "k", "v"),
         ("del", "k"), ("get", "k")],
    ),
    "AVL": ([("find", "k"), ("get", "k")], [("insert", "k", "v"), ("remove", "k"), ("set", "k", "v"), ("del", "k")]),
}}

GROUPS = {{
    "sequences": ["Vector", "Deque", "List", "ForwardList"],
    "adaptors": ["Stack", "Queue"],
    "ordered": ["Set", "Map"],
    "hashed": ["UnorderedSet", "UnorderedMap"],
    "avl": ["AVL"],
}}
GENERIC = {{"Vector", "Deque", "List", "ForwardList", "Stack", "Queue", "Set", "Map"}}
KEYED = {{"Map", "UnorderedMap", "AVL"}}


class Pooled:
    """One container with what its elements may be."""

    def __init__(self, family, key, value):
        self.family, self.key, self.value = family, key, value
        self.cls = getattr(morvanta, family + key + (value or ""))
        self.obj = self.cls()
        self.reads, self.changes = FAMILIES[family]


def build_pool():
    pool = []
    for family in GROUPS[GROUP]:
        if family in KEYED:
            pairs = [(k, v) for k in SUFFIXES for v in SUFFIXES]
            if family == "Map":
                pairs.append(("", ""))
        else:
            pairs = [(s, None) for s in SUFFIXES] + ([("", None)] if family in GENERIC else [])
        for key, value in pairs:
            for _ in range(2):
                pool.append(Pooled(family, key, value))
    return pool


POOL = build_pool()
BY_CLASS = {{}}
for p in POOL:
    BY_CLASS.setdefault(p.cls, []).append(p)

REFUSALS = ("container changed", "container read by another thread")
EMPTY_SLOT = "Unable to convert function return value to a Python type!"
failures = []
counts = {{"calls": 0, "refused": 0, "finalisers": 0}}


def expected(e):
    if isinstance(e, IndexError):
        return True
    if isinstance(e, RuntimeError):
        text = str(e)
        if text.startswith(REFUSALS):
            counts["refused"] += 1
            return True
        return text in ("Stack is empty", "Queue is empty")
    if isinstance(e, TypeError):
        return str(e).startswith(EMPTY_SLOT)
    return False


def length(p):
    if p.family == "AVL":
        return 0
    if p.family in ("Stack", "Queue"):
        return p.obj.size()
    return len(p.obj)


def argument(kind, p, rng):
    if kind == "i":
        return rng.randrange(length(p) + 2)
    if kind == "n":
        return rng.randrange(CAP // 2)
    if kind in ("x", "k"):
        return MAKERS[p.key](rng)
    if kind == "v":
        return MAKERS[p.value](rng)
    return rng.choice(BY_CLASS[p.cls]).obj


def check_result(p, name, result):
    """Conversions and element reads hand out stored elements only."""
    if name in ("data", "to_list", "iter", "reversed"):
        if p.family in KEYED and name == "data":
            items = list(result.items())
        elif p.family == "Map" and name == "iter":
            items = result
        else:
            items = result
        if len(items) > CAP + UNIVERSE:
            failures.append((p.cls.__name__, name, "overlong", len(items)))
        for item in items:
            if p.family in KEYED:
                ok = type(item) is tuple and len(item) == 2 and stored(p.key, item[0]) and stored(p.value, item[1])
            else:
                ok = stored(p.key, item)
            if not ok:
                failures.append((p.cls.__name__, name, repr(item)))
                return
    elif name == "items":
        check_result(p, "data", dict(result))
    elif name in ("at", "get", "front", "back", "top") and result is not None:
        ok = stored(p.value, result) if p.family in KEYED else stored(p.key, result)
        if not ok:
            failures.append((p.cls.__name__, name, repr(result)))


GROWING = {{"push_back", "push_front", "insert", "insert_after", "push", "resize", "set", "get"}}


SPECIAL = {{
    "iter": list,
    "reversed": lambda c: list(reversed(c)),
    "in": lambda c, k: k in c,
    "get": operator.getitem,
    "set": operator.setitem,
    "del": operator.delitem,
}}


def call(p, op, rng, arm):
    """Calls op on p with random arguments. When arm is set, the collector,
    off until now, is switched on just before the call, with everything the
    call needs already made: the first allocation in the call starts a
    collection, so the finalisers run inside it."""
    name, kinds = (op, ()) if isinstance(op, str) else (op[0], op[1:])
    if name in GROWING and length(p) >= CAP:
        return
    args = [argument(kind, p, rng) for kind in kinds]
    c = p.obj
    if name in SPECIAL:
        thunk = functools.partial(SPECIAL[name], c, *args)
    else:
        thunk = functools.partial(getattr(c, name), *args)
    counts["calls"] += 1
    if arm:
        # Taking the free lists' lists and dicts makes those of the call
        # fresh allocations, which count towards a collection. Nothing may
        # be freed from here to the call, or the call would take it back.
        hold = ([[] for _ in range(100)], [{{}} for _ in range(100)])
        gc.enable()
    try:
        result = thunk()
    except Exception as e:
        if not expected(e):
            failures.append((p.cls.__name__, name, repr(e)))
        return
    check_result(p, name, result)


# The container called last, by either thread or a finaliser. Most calls
# go to it, so that finalisers and the other thread often meet a call
# of the same container still under way.
hot = [POOL[0]]


def random_call(rng, change_share, arm=False):
    p = hot[0] if rng.random() < 0.7 else rng.choice(POOL)
    hot[0] = p
    ops = p.changes if rng.random() < change_share else p.reads
    call(p, rng.choice(ops), rng, arm)


finaliser_rng = random.Random(SEED + 1)


class Garbage:
    """Cyclic garbage: its finaliser runs inside whatever allocation starts
    the next collection, on whichever thread makes it."""

    def __init__(self):
        self.cycle = self

    def __del__(self):
        counts["finalisers"] += 1
        if finaliser_rng.random() < 0.3:
            time.sleep(0)
        random_call(finaliser_rng, 0.8)


def drive(seed, deadline):
    """The main thread: calls with the collector armed to start in them."""
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        gc.disable()
        for _ in range(rng.randrange(1, 3)):
            Garbage()
        gc.set_threshold(rng.choice((1, 2, 5, 50)))
        random_call(rng, 0.3, arm=True)


def meddle(seed, deadline):
    """The other thread: plain calls, mostly changes. It runs when a
    finaliser or a comparison of the main thread sleeps, or its time
    slice ends, and then often finds a call of the main thread under way."""
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        random_call(rng, 0.6)


def thread_body(seed, deadline):
    try:
        meddle(seed, deadline)
    except BaseException as e:
        failures.append(("thread", repr(e)))


sys.setswitchinterval(1e-4)
deadline = time.monotonic() + SECONDS
other = threading.Thread(target=thread_body, args=(SEED + 2, deadline))
other.start()
try:
    drive(SEED, deadline)
finally:
    other.join()
gc.set_threshold(700)
gc.enable()
gc.collect()
print(GROUP, SEED, counts, file=sys.stderr)
assert not failures, failures[:10]
assert counts["calls"] > 100 and counts["finalisers"] > 0, counts
'''


@pytest.mark.parametrize("group", ["sequences", "adaptors", "ordered", "hashed", "avl"])
def test_reads_survive_finalisers_and_threads(isolated, group):
    seed = zlib.crc32(group.encode())
    isolated(SCRIPT.format(group=group, seed=seed, seconds=SECONDS), timeout=SECONDS + 240)


LOOKUP_SCRIPT = r'''
import random, sys, threading, time
import morvanta

SEED = {seed}
SECONDS = {seconds}
sys.setswitchinterval(1e-4)
switch_rng = random.Random(SEED + 7)


class Key:
    """Ordered by its number; a comparison often lets the other thread in,
    which may then finish a change of the tree being searched."""

    __slots__ = ("n",)

    def __init__(self, n):
        self.n = n

    def __lt__(self, other):
        if switch_rng.random() < 0.2:
            time.sleep(0)
        return self.n < other.n


anchors = [Key(n) for n in range(0, 200, 10)]
s = morvanta.Set()
m = morvanta.Map()
for a in anchors:
    s.insert(a)
    m.insert(a, a.n)

deadline = time.monotonic() + SECONDS
wrong = []
counts = {{"checks": 0, "refused": 0}}


def churn():
    # Adds and removes keys between the anchors, which are never removed.
    rng = random.Random(SEED + 1)
    while time.monotonic() < deadline:
        k = Key(rng.randrange(200))
        if k.n % 10 == 0:
            continue
        try:
            if rng.random() < 0.5:
                s.insert(k)
                m.insert(k, k.n)
            else:
                s.erase(k)
                m.erase(k)
        except RuntimeError:
            counts["refused"] += 1


LOOKUPS = [
    ("Set.contains", lambda a: s.contains(a)),
    ("Set.find", lambda a: s.find(a) != -1),
    ("Map.contains", lambda a: m.contains(a)),
    ("Map.in", lambda a: a in m),
    ("Map.find", lambda a: m.find(a) != -1),
    ("Map.at", lambda a: m.at(a) == a.n),
    ("Map.get", lambda a: m[a] == a.n),
]

other = threading.Thread(target=churn)
other.start()
rng = random.Random(SEED)
try:
    while time.monotonic() < deadline:
        a = rng.choice(anchors)
        label, lookup = rng.choice(LOOKUPS)
        counts["checks"] += 1
        try:
            found = lookup(a)
        except RuntimeError:
            counts["refused"] += 1
            continue
        except IndexError as e:
            found = repr(e)
        if found is not True:
            wrong.append((label, a.n, found))
        # Between lookups the other thread may start a change, and the next
        # lookup then begins while that change is still comparing.
        time.sleep(0)
finally:
    other.join()
print(counts, file=sys.stderr)
assert not wrong, (len(wrong), wrong[:5])
assert counts["checks"] > 100, counts
'''


# A present key must be found however another thread's changes interleave
# with the search's comparisons.
def test_lookups_find_present_keys_while_other_threads_change_the_tree(isolated):
    isolated(LOOKUP_SCRIPT.format(seed=zlib.crc32(b"lookups"), seconds=SECONDS), timeout=SECONDS + 240)
