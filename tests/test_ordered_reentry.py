"""Python code running inside the generic Set and Map: comparisons that read
the container again, answer inconsistently, raise or let another thread run.

The fuzzer (ordered_reentry_fuzz.py) runs in a fresh interpreter per family
within a fixed time; the regression cases below force the exact timings
that once corrupted the tree or gave wrong answers.
"""
import pathlib

import pytest

from conftest import SANITIZED

FUZZER = pathlib.Path(__file__).resolve().parent / "ordered_reentry_fuzz.py"
# Wall-clock seconds per family; the instrumented build simply gets through
# fewer episodes in the same time.
FUZZ_SECONDS = 12

FAMILIES = ["Set", "Map"]

ADAPTERS = {
    "Set": """
c = morvanta.Set()
def add(k): c.insert(k)
def look(k): return c.contains(k)
def keys(): return list(c)
""",
    "Map": """
c = morvanta.Map()
def add(k): c[k] = "v"
def look(k): return k in c
def keys(): return [k for k, _ in c]
""",
}


def script(family, body):
    return "import sys, threading\nimport morvanta\n" + ADAPTERS[family] + body


@pytest.mark.parametrize("family", FAMILIES)
def test_reentry_fuzzer(isolated, family):
    out = isolated(
        f"import runpy, sys\n"
        f"sys.argv = [{str(FUZZER)!r}, {family!r}, '{FUZZ_SECONDS}']\n"
        f"runpy.run_path(sys.argv[0], run_name='__main__')\n",
        timeout=FUZZ_SECONDS + (600 if SANITIZED else 240),
    )
    assert out.split()[0] == "ok", out


# A present key inserted again, whose `k < k` answers yes inside a nested
# lookup of the same container and no at the top: the insertion must act on
# its own answers only, so nothing is added and the tree stays whole.
SAME_KEY_LOOKED_UP_INSIDE = """
attack = False
class K:
    def __init__(self, v): self.v, self.busy = v, False
    def __lt__(self, other):
        if attack and self is other:
            if not self.busy:
                self.busy = True; nested(self); self.busy = False
                return False
            return True
        return self.v < other.v
k, one = K(2), K(1)
base = sys.getrefcount(k)
add(k); add(one)
attack = True; add(k); attack = False
assert len(c) == 2 and keys() == [one, k], (len(c), keys())
c.erase(k); c.erase(k)
assert keys() == [one] and len(c) == 1
add(k); c.clear()
assert sys.getrefcount(k) == base
print("ok")
"""

# A new key whose answer about K(3) differs between a nested lookup made
# inside that very comparison and the comparison itself: no subtree is lost.
NEW_KEY_LOOKED_UP_INSIDE = """
attack = False
class K:
    def __init__(self, v): self.v, self.busy = v, False
    def __lt__(self, other):
        truth = self.v < other.v
        if attack and self is new and other.v == 3:
            if not self.busy:
                self.busy = True; nested(self); self.busy = False
                return truth
            return not truth
        return truth
old = [K(v) for v in (1, 2, 3, 4)]
new = K(2.5)
bases = [sys.getrefcount(k) for k in old + [new]]
list(map(add, old))
attack = True; add(new); attack = False
assert len(c) == 5 and [k.v for k in keys()] == [1, 2, 2.5, 3, 4], (len(c), [k.v for k in keys()])
assert all(look(k) for k in old + [new])
c.clear()
assert [sys.getrefcount(k) for k in old + [new]] == bases
print("ok")
"""


# The nested lookup runs on this thread, or on another one that the
# comparison waits for.
NESTED = {
    "same_thread": "nested = look\n",
    "other_thread": """
def nested(k):
    t = threading.Thread(target=look, args=(k,))
    t.start(); t.join()
""",
}


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("via", sorted(NESTED))
@pytest.mark.parametrize(
    "body", [SAME_KEY_LOOKED_UP_INSIDE, NEW_KEY_LOOKED_UP_INSIDE], ids=["present_key", "new_key"]
)
def test_nested_lookup_during_insertion(isolated, family, via, body):
    assert isolated(script(family, NESTED[via] + body), timeout=60).split() == ["ok"]


# Another thread's lookup is paused inside a comparison at its `pause`-th
# comparison while this thread's insertion, already comparing when the
# lookup began, links its node and rebalances the tree. Resuming on the
# reshaped tree, the lookup must not miss a present key.
OVERTAKEN_LOOKUP = """
n, new_v, target, pause = {case}
read = {read}
main = threading.current_thread()
inside, go = threading.Event(), threading.Event()
state = {{"armed": False, "count": 0}}
class K:
    def __init__(self, v): self.v = v
    def __lt__(self, other):
        if threading.current_thread() is main:
            if state["armed"]:
                state["armed"] = False
                reader.start()
                assert inside.wait(30)
        else:
            state["count"] += 1
            if state["count"] == pause:
                inside.set()
                assert go.wait(30)
        return self.v < other.v
for v in range(n):
    add(K(2 * v))
answers = []
def run_read():
    try:
        answers.append(read(K(target)))
    finally:
        inside.set()
reader = threading.Thread(target=run_read)
state["armed"] = True
add(K(new_v))
go.set()
reader.join(30)
assert state["count"] >= pause, "the lookup was not paused"
before = target // 2
after = before + (new_v < target)
assert answers and answers[0] in {expect}, answers
print("ok")
"""

# (tree of 0, 2, .., 2n-2; key inserted; key looked up; comparison to pause at)
OVERTAKE_CASES = [(2, 1, 2, 1), (4, 5, 6, 2), (7, 9, 10, 1)]

OVERTAKEN_READS = {
    "Set": [("c.contains", "(True,)"), ("c.find", "(before, after)")],
    "Map": [
        ("c.contains", "(True,)"),
        ("c.__contains__", "(True,)"),
        ("c.find", "(before, after)"),
        ("c.at", "('v',)"),
        ("c.__getitem__", "('v',)"),
    ],
}


@pytest.mark.parametrize("case", OVERTAKE_CASES, ids=lambda c: "n{}_insert{}_find{}_pause{}".format(*c))
@pytest.mark.parametrize(
    "family,read,expect",
    [(f, r, e) for f in FAMILIES for r, e in OVERTAKEN_READS[f]],
    ids=[f"{f}-{r}" for f in FAMILIES for r, _ in OVERTAKEN_READS[f]],
)
def test_lookup_overtaken_by_another_threads_insertion(isolated, family, read, expect, case):
    body = OVERTAKEN_LOOKUP.format(case=case, read=read, expect=expect)
    assert isolated(script(family, body), timeout=60).split() == ["ok"]
