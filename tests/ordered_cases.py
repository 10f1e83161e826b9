"""Element-type tables shared by the ordered set and map tests.

Each type suffix comes with values that survive the trip through the native
type unchanged (so Python's own ordering and equality can serve as the
model), values that must not convert, and a generator of small random values
that collide often.
"""
import random

TYPE_SUFFIXES = ["Int", "Float", "Double", "String"]

# Distinct values, listed out of order; for floats every value is exact in
# single precision.
SAMPLES = {
    "Int": [5, -3, 2**31 - 1, -(2**31), 0],
    "Float": [0.5, -1.25, 3.0, 1024.0, 0.0],
    "Double": [0.1, -2.5, 1e300, 3.0, 0.0],
    "String": ["b", "a", "é", "", "ab"],
}

# Arguments that do not convert to the type (TypeError before anything runs).
BAD = {
    "Int": [1.5, "1", 2**31, -(2**31) - 1, None],
    "Float": ["1", None, [1.0]],
    "Double": ["1", None, [1.0]],
    "String": [1, 1.5, None],
}


def random_value(suffix, rng):
    """A random value of the type, from a small pool so that keys repeat."""
    if suffix in ("Int", "Object"):
        return rng.randrange(-40, 40)
    if suffix in ("Float", "Double"):
        return rng.randrange(-40, 40) / 4
    return "".join(rng.choice("aBé") for _ in range(rng.randrange(0, 3)))


def rng_for(name):
    return random.Random(f"ordered-{name}")


class NoOrder:
    """An object without `<`: comparing it with anything raises TypeError."""


class Touchy:
    """Ordered by its number, except that any comparison involving 13 raises."""

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        if 13 in (self.v, other.v):
            raise ValueError("no")
        return self.v < other.v


# ------------------------------------------------------------------------
# Crash-risk scenarios, shared by the set and the map tests. Each runs in a
# fresh interpreter (the `isolated` fixture) against one family; the family's
# adapter below gives the few calls whose form differs. Each prints "ok" at
# its end and fails by an exception (non-zero exit) or a signal.

ADAPTERS = {
    "Set": """
GENERIC, TYPED = morvanta.Set, morvanta.SetInt
def add(c, k): c.insert(k)
def keys(c): return list(c)
""",
    "Map": """
GENERIC, TYPED = morvanta.Map, morvanta.MapIntInt
def add(c, k): c.insert(k, 0)
def keys(c): return [k for k, _ in c]
""",
}

PREAMBLE = """
import gc, random, sys, threading, weakref
import morvanta

class K:
    # A key ordered by its number; `hook` runs inside every comparison.
    hook = None
    def __init__(self, v): self.v = v
    def __lt__(self, other):
        if K.hook is not None:
            K.hook()
        return self.v < other.v
    def __repr__(self): return f"K({self.v})"

def values(c): return [k.v for k in keys(c)]

def make(keys_=(), cls=None):
    c = (cls or GENERIC)()
    for k in keys_:
        add(c, k)
    return c

def check_sound(c):
    got = keys(c)
    assert len(got) == len(c), (len(got), len(c))
    for a, b in zip(got, got[1:]):
        assert (a.v if isinstance(a, K) else a) < (b.v if isinstance(b, K) else b), got
"""

SCENARIOS = {
    # Every change while an iterator is in use makes the iterator refuse;
    # the iterator never reads the node it stood on.
    "change_during_iteration": """
for cls, key in ((TYPED, int), (GENERIC, K)):
    changes = [lambda c: add(c, key(100)), lambda c: c.erase(key(0)), lambda c: c.erase(key(2)), lambda c: c.clear()]
    for change in changes:
        c = make([key(i) for i in range(5)], cls)
        it = iter(c)
        next(it)
        change(c)
        for _ in range(2):
            try:
                next(it)
            except RuntimeError:
                pass
            else:
                raise AssertionError("stale iterator went on")
        check_sound(c)
    # Dropping the container and then changing nothing: the iterator keeps it.
    c = make([key(i) for i in range(3)], cls)
    it = iter(c); del c; gc.collect()
    assert len(list(it)) == 3
print("ok")
""",
    # A key's __lt__ that tries to change the container while one of its
    # members compares: every nested change is refused, nested reads see a
    # whole container, and the outer call finishes correctly.
    "lt_changes_container": """
c = make([K(i) for i in range(0, 20, 2)])
refused = []
busy = [False]
def meddle():
    if busy[0]:
        return
    busy[0] = True
    try:
        for attempt in (lambda: add(c, K(-5)), lambda: c.erase(K(4)), c.clear):
            try:
                attempt()
            except RuntimeError as e:
                refused.append(str(e))
            else:
                raise AssertionError("nested change accepted")
        seen = values(c)
        assert seen == sorted(seen)
        c.contains(K(6)); c.find(K(6)); len(c)
        list(iter(c))
    finally:
        busy[0] = False
K.hook = meddle
add(c, K(5))
c.erase(K(4))
assert c.contains(K(6)) and c.find(K(8)) == 4
if hasattr(c, "at"):
    c[K(7)] = "x"; assert c[K(7)] == "x" and c.at(K(7)) == "x"
    del c[K(7)]
    c[K(6)] = "y"
    assert len(c.items()) == len(c)
K.hook = None
assert values(c) == [0, 2, 5, 6, 8, 10, 12, 14, 16, 18], values(c)
assert refused and all("container changed" in r for r in refused)
# A refused nested change that the comparison does not catch makes the
# outer call fail, and the container stays as it was.
def clear_now():
    c.clear()
K.hook = clear_now
for op in (lambda: add(c, K(3)), lambda: c.erase(K(2)), lambda: c.contains(K(2)), lambda: c.find(K(2))):
    try:
        op()
    except RuntimeError:
        pass
    else:
        raise AssertionError("outer call went on")
K.hook = None
assert values(c) == [0, 2, 5, 6, 8, 10, 12, 14, 16, 18]
print("ok")
""",
    # Hashing while "data" walks the container runs Python code too.
    "hash_changes_container": """
refused = []
class H(K):
    def __hash__(self):
        for attempt in (lambda: add(c, H(99)), c.clear):
            try:
                attempt()
            except RuntimeError:
                refused.append(1)
        return hash(self.v)
    def __eq__(self, other): return self.v == other.v
c = make([H(i) for i in range(6)])
d = c.data()
assert sorted(k.v for k in d) == list(range(6)) and len(refused) >= 12
assert values(c) == list(range(6))
print("ok")
""",
    # Finalisers of dropped elements run once the change is over: they may
    # change the container again, and they may not see a half-destroyed one.
    "finaliser_changes_container": """
class F(K):
    target = None
    def __del__(self):
        c = F.target() if F.target is not None else None
        if c is not None and self.v < 1000:
            add(c, F(self.v + 1000))
c = make([F(i) for i in range(5)])
F.target = weakref.ref(c)
c.erase(F(2))
assert 1002 in values(c), values(c)
if hasattr(c, "at"):
    c[F(1)] = F(7)      # the old value (a F(0) made by add) is dropped after the write
    c[F(1)] = F(8)      # the F(7) value is dropped and re-enters
    assert 1007 in values(c), values(c)
c.clear()
assert sorted(values(c)) == [1000, 1001, 1003, 1004] + ([1008] if hasattr(c, "at") else []), values(c)
check_sound(c)
del c                      # finalisers during destruction find the container gone
gc.collect()
print("ok")
""",
    # Another thread changes the container while this one's comparisons run.
    "threads": """
sys.setswitchinterval(1e-6)
c = make()
stop = threading.Event()
failures = []
def worker(seed):
    rng = random.Random(seed)
    while not stop.is_set():
        try:
            r = rng.random()
            k = K(rng.randrange(60))
            if r < 0.45:
                add(c, k)
            elif r < 0.85:
                c.erase(k)
            elif r < 0.9:
                c.clear()
            elif r < 0.95:
                list(c)
            else:
                c.contains(k); c.find(k)
        except RuntimeError:
            pass
        except BaseException as e:
            failures.append(e)
K.hook = lambda: None     # a Python frame in every comparison: a switch point
threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
for t in threads: t.start()
import time; time.sleep(1.5)
stop.set()
for t in threads: t.join()
K.hook = None
assert not failures, failures
check_sound(c)
print("ok")
""",
    # A thread's search starts while a change of this thread is comparing,
    # and is still under way when the change is ready to write: a removal is
    # refused (it would free a node under the search), an insertion links its
    # node (nothing is freed) and the search finishes on the new tree.
    "walk_across_change": """
main = threading.current_thread()
for change, refused in ((lambda: c.erase(K(10)), True), (lambda: add(c, K(11)), False)):
    c = make([K(i) for i in range(0, 40, 2)])
    b_inside, b_go = threading.Event(), threading.Event()
    state = {"started": False, "paused": False}
    found = []
    b_thread = threading.Thread(target=lambda: found.append(c.contains(K(30))))
    def hook():
        t = threading.current_thread()
        if t is main and not state["started"]:
            state["started"] = True
            b_thread.start()
            b_inside.wait()
        elif t is b_thread and not state["paused"]:
            state["paused"] = True
            b_inside.set()
            b_go.wait()
    K.hook = hook
    try:
        change()
    except RuntimeError as e:
        assert refused and "another thread" in str(e), e
    else:
        assert not refused
    finally:
        b_go.set()
        b_thread.join()
        K.hook = None
    assert found == [True]
    assert values(c) == sorted(list(range(0, 40, 2)) + ([] if refused else [11])), values(c)
    check_sound(c)
print("ok")
""",
    # A collection started by an allocation inside the container's own walk
    # (gc callbacks stand in for finalisers of garbage cycles) tries to
    # change the container: whatever the walk returns is a sound snapshot.
    "gc_during_walk": """
attempts = []
def callback(phase, info):
    attempts.append(1)
    try:
        c.clear()
    except RuntimeError:
        pass
for cls, key in ((TYPED, int), (GENERIC, K)):
    c = make([key(i) for i in range(300)], cls)
    gc.set_threshold(1)
    gc.callbacks.append(callback)
    try:
        got = [e[0] for e in c.items()] if hasattr(c, "items") else list(c.data())
        try:
            seen = [e for e in c]
        except RuntimeError:
            seen = None
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(700)
    assert len(got) in (0, 300), len(got)
    if seen is not None:
        assert len(seen) in (0, 300), len(seen)
    check_sound(c)
assert attempts
print("ok")
""",
    # Orders that are not orders: the results are open, the process survives
    # and every entry stays reachable.
    "inconsistent_order": """
rng = random.Random(7)
answers = {
    "random": lambda a, b: rng.random() < 0.5,
    "always": lambda a, b: True,
    "never": lambda a, b: False,
    "cycle": lambda a, b: (b.v - a.v) % 3 == 1,
}
class R(K):
    answer = None
    def __lt__(self, other): return R.answer(self, other)
typed = getattr(morvanta, TYPED.__name__.replace("Int", "Double", 1))
nan = float("nan")
def run(c, key):
    for _ in range(1500):
        k = key()
        r = rng.random()
        if r < 0.5:
            add(c, k)
        elif r < 0.8:
            c.erase(k)
        else:
            c.contains(k); c.find(k)
            if hasattr(c, "at"):
                try:
                    c[k]; del c[k]
                except IndexError:
                    pass
        assert len(list(c)) == len(c)
    c.data()
    c.clear()
    assert len(c) == 0
run(typed(), lambda: rng.choice([nan, float(rng.randrange(20))]))
for name, answer in answers.items():
    R.answer = answer
    run(GENERIC(), lambda: R(rng.randrange(20)))
    src = [R(i) for i in range(200)]
    c = GENERIC(set(src)) if GENERIC is morvanta.Set else GENERIC({k: 0 for k in src})
    assert len(list(c)) == len(c)
    run(c, lambda: R(rng.randrange(20)))
print("ok")
""",
}


def crash_script(family, scenario):
    return "import morvanta\n" + ADAPTERS[family] + PREAMBLE + SCENARIOS[scenario]
