"""Freeing deeply nested generic containers.

Dropping the last reference to a generic container frees its elements, and an
element that is a generic container frees its own, one native call level per
level of nesting. These checks free nestings far deeper than any stack could
take that way, so each runs in a fresh interpreter: a stack overflow kills it.
"""
import pytest

DEPTH = 200_000

# Per generic family: how `nest` puts x into a new container n, and the
# statements that take the one element out of the outermost container d
# again (each drops the whole nesting below it).
FAMILIES = {
    "Vector": ("n.push_back(x)", ["d.pop_back()", "d.erase(0)", "d.resize(0)", "d.clear()"]),
    "Deque": ("n.push_back(x)", ["d.pop_back()", "d.pop_front()", "d.erase(0)", "d.resize(0)", "d.clear()"]),
    "List": ("n.push_back(x)", ["d.pop_back()", "d.pop_front()", "d.erase(0)", "d.clear()"]),
    "ForwardList": ("n.push_front(x)", ["d.pop_front()", "d.push_front(None); d.erase_after(0)", "d.clear()"]),
    "Stack": ("n.push(x)", ["d.pop()"]),
    "Queue": ("n.push(x)", ["d.pop()"]),
    # A tree of one entry compares nothing, so any object can be its key;
    # erasing it takes a key that is equivalent to everything.
    "Set": ("n.insert(x)", ["d.erase(Equivalent())", "d.clear()"]),
    "Map": ("n[0] = x", ["d.erase(0)", "del d[0]", "d.clear()"]),
    "Map-keys": ("n[x] = 0", ["d.erase(Equivalent())", "del d[Equivalent()]", "d.clear()"]),
}


@pytest.mark.parametrize("family", FAMILIES)
def test_deep_nesting_is_freed(isolated, family):
    put, removals = FAMILIES[family]
    out = isolated(
        f"""
        import morvanta as mv

        class Equivalent:
            def __lt__(self, other):
                return False
            __gt__ = __lt__

        def nest(x):
            n = mv.{family.split("-")[0]}()
            {put}
            return n

        def chain():
            d = nest(None)
            for _ in range({DEPTH}):
                d = nest(d)
            return d

        d = chain()
        del d
        print("del")
        for removal in {removals!r}:
            d = chain()
            exec(removal)
            del d
            print(removal)
        """
    )
    assert out.splitlines() == ["del", *removals]


# A chain through every generic family and through the interpreter's own
# containers, each level also holding one shared object and one object with
# a finaliser that records its level.
MIXED_CHAIN = f"""
    import sys
    import morvanta as mv

    shared = object()
    base = sys.getrefcount(shared)
    finalised = []

    class Marker:
        def __init__(self, level):
            self.level = level
        def __del__(self):
            finalised.append(self.level)

    def seq(cls, put, items):
        n = cls()
        for item in items:
            getattr(n, put)(item)
        return n

    def mapped(items):
        n = mv.Map()
        for i, item in enumerate(items):
            n[i] = item
        return n

    def single_set(x):
        n = mv.Set()
        n.insert(x)
        return n

    STEPS = [
        lambda items: seq(mv.Vector, "push_back", items),
        lambda items: seq(mv.Deque, "push_front", items),
        lambda items: [seq(mv.List, "push_back", items)],
        lambda items: seq(mv.ForwardList, "push_front", items),
        lambda items: {{"level": seq(mv.Stack, "push", items)}},
        lambda items: seq(mv.Queue, "push", items),
        lambda items: (mapped(items),),
        lambda items: single_set(seq(mv.Vector, "push_back", items)),
    ]

    def chain(depth):
        d = None
        for level in range(depth):
            d = STEPS[level % len(STEPS)]([d, shared, Marker(level)])
        return d
"""


def test_mixed_nesting_releases_every_reference_once(isolated):
    out = isolated(
        MIXED_CHAIN
        + f"""
    d = chain({DEPTH})
    assert sys.getrefcount(shared) == base + {DEPTH}
    del d
    assert sys.getrefcount(shared) == base, sys.getrefcount(shared) - base
    assert sorted(finalised) == list(range({DEPTH})), len(finalised)
    print("ok")
    """
    )
    assert out == "ok\n"


def test_deep_nesting_is_freed_on_a_small_thread_stack(isolated):
    # The release nesting bound must fit a thread's stack, not only the
    # main thread's larger one.
    out = isolated(
        MIXED_CHAIN
        + f"""
    import threading

    box = [chain({DEPTH})]
    threading.stack_size(512 * 1024)
    worker = threading.Thread(target=box.clear)
    worker.start()
    worker.join()
    assert sys.getrefcount(shared) == base
    assert len(finalised) == {DEPTH}
    print("ok")
    """
    )
    assert out == "ok\n"


def test_finalisers_change_the_container_that_frees_a_deep_nesting(isolated):
    # Clearing a container frees a deep nesting whose finalisers push onto
    # and pop from that same container: each must find it consistent and
    # open to changes, and every element must still be freed exactly once.
    out = isolated(
        f"""
        import sys
        import morvanta as mv

        shared = object()
        base = sys.getrefcount(shared)
        queue = mv.Deque()
        calls = []

        class Requeue:
            def __del__(self):
                calls.append(None)
                queue.push_back(shared)
                if queue.size() > 3:
                    queue.pop_front()

        d = None
        for _ in range({DEPTH}):
            n = mv.List()
            n.push_back(d)
            n.push_back(Requeue())
            d = n
        queue.push_back(d)
        del d, n
        queue.clear()
        assert len(calls) == {DEPTH}, len(calls)
        assert queue.size() == 3 and queue.find(shared) == 0
        queue.clear()
        assert sys.getrefcount(shared) == base, sys.getrefcount(shared) - base
        print("ok")
        """
    )
    assert out == "ok\n"


# The smallest stack the interpreter lets a thread have, on which its own
# nested lists free fine (the sanitizers' larger frames included).
SMALL_STACK = 32 * 1024

# Per generic kind: an expression that puts x one level deeper. The
# iterator chain alternates containers and iterators over them, each
# iterator keeping its container alive.
ONE_LEVEL = {
    "Vector": "mv.Vector([x])",
    "Deque": "mv.Deque([x])",
    "List": "mv.List([x])",
    "ForwardList": "mv.ForwardList([x])",
    "Set": "mv.Set({x}) if x is not None else mv.Set()",
    "Map": "mv.Map({0: x})",
    "Map-keys": "mv.Map({x: 0}) if x is not None else mv.Map()",
    "Stack": "pushed(mv.Stack(), x)",
    "Queue": "pushed(mv.Queue(), x)",
    "iterator": "iter(mv.Vector([x]))",
}


@pytest.mark.parametrize("kind", ONE_LEVEL)
def test_deep_nesting_is_freed_on_the_smallest_thread_stack(isolated, kind):
    out = isolated(
        f"""
        import threading
        import morvanta as mv

        def pushed(c, x):
            c.push(x)
            return c

        x = None
        for _ in range(100_000):
            x = {ONE_LEVEL[kind]}
        box = [x]
        del x
        threading.stack_size({SMALL_STACK})
        worker = threading.Thread(target=box.clear)
        worker.start()
        worker.join()
        print(len(box))
        """
    )
    assert out == "0\n"
