"""Freeing deeply nested generic containers.

Dropping the last reference to a generic container frees its elements, and an
element that is a generic container frees its own, one native call level per
level of nesting. These checks free nestings far deeper than any stack could
take that way, so each runs in a fresh interpreter: a stack overflow kills it.
"""
import os
import shutil
import subprocess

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


# Builds a nesting of `kind` and drops it on a thread with the smallest stack.
FREED_ON_SMALL_STACK = """
    import threading
    import morvanta as mv

    def pushed(c, x):
        c.push(x)
        return c

    x = None
    for _ in range(100_000):
        x = {level}
    box = [x]
    del x
    threading.stack_size({stack})
    worker = threading.Thread(target=box.clear)
    worker.start()
    worker.join()
    print(len(box))
"""


@pytest.mark.parametrize("kind", ONE_LEVEL)
def test_deep_nesting_is_freed_on_the_smallest_thread_stack(isolated, kind):
    out = isolated(FREED_ON_SMALL_STACK.format(level=ONE_LEVEL[kind], stack=SMALL_STACK))
    assert out == "0\n"


# Makes pthread_getattr_np fail for calls from the module only (the
# sanitizer's runtime asks for thread stacks too), as on a system or a thread
# whose stack bounds cannot be read.
NO_STACK_BOUNDS = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <string.h>

int pthread_getattr_np(pthread_t thread, pthread_attr_t *attr) {
    Dl_info caller;
    if (dladdr(__builtin_return_address(0), &caller) != 0 && caller.dli_fname != NULL &&
        strstr(caller.dli_fname, "morvanta") != NULL) {
        return ENOSYS;
    }
    int (*real)(pthread_t, pthread_attr_t *) =
        (int (*)(pthread_t, pthread_attr_t *))dlsym(RTLD_NEXT, "pthread_getattr_np");
    return real(thread, attr);
}
"""


@pytest.fixture(scope="module")
def unknown_stack_bounds(tmp_path_factory):
    """The environment of an interpreter in which the module cannot read stack bounds."""
    cc = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.fail("no C compiler found to build the preloaded library")
    folder = tmp_path_factory.mktemp("no_stack_bounds")
    source = folder / "no_stack_bounds.c"
    source.write_text(NO_STACK_BOUNDS)
    library = folder / "no_stack_bounds.so"
    build = subprocess.run([cc, "-shared", "-fPIC", "-O1", str(source), "-o", str(library), "-ldl"],
                           capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)]))
    return {"LD_PRELOAD": preload}


@pytest.mark.parametrize("kind", ONE_LEVEL)
def test_deep_nesting_is_freed_on_the_smallest_stack_of_unknown_bounds(isolated, unknown_stack_bounds, kind):
    out = isolated(FREED_ON_SMALL_STACK.format(level=ONE_LEVEL[kind], stack=SMALL_STACK), env=unknown_stack_bounds)
    assert out == "0\n"
