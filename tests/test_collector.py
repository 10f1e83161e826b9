"""Cycles through the generic containers are freed by the garbage collector,
and a collection that starts inside a call leaves the call correct."""
import gc
import weakref

import pytest

import morvanta as mv

from test_module import REGISTRATION_ORDER

# Per generic class (and, for Map, per half of an entry): how to put one
# object x into the container c.
PUT = {
    "Vector": lambda c, x: c.push_back(x),
    "Deque": lambda c, x: c.push_front(x),
    "List": lambda c, x: c.push_back(x),
    "ForwardList": lambda c, x: c.push_front(x),
    "Set": lambda c, x: c.insert(x),
    "Map": lambda c, x: c.__setitem__(0, x),
    "Map-key": lambda c, x: c.__setitem__(x, 0),
    "Stack": lambda c, x: c.push(x),
    "Queue": lambda c, x: c.push(x),
}
ITERABLE = [k for k in PUT if k not in ("Stack", "Queue")]


def make(kind):
    return getattr(mv, kind.split("-")[0])()


class Node:
    pass


@pytest.mark.parametrize("kind", PUT)
def test_element_referring_back_is_collected(kind):
    node, c = Node(), make(kind)
    PUT[kind](c, node)
    node.back = c
    refs = [weakref.ref(node), weakref.ref(c)]
    del node, c
    gc.collect()
    assert [r() for r in refs] == [None, None]


@pytest.mark.parametrize("kind", PUT)
def test_container_holding_itself_is_collected(kind):
    c = make(kind)
    PUT[kind](c, c)
    ref = weakref.ref(c)
    del c
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("kind", ITERABLE)
def test_element_holding_an_iterator_over_its_container_is_collected(kind):
    node, c = Node(), make(kind)
    PUT[kind](c, node)
    node.iterator = iter(c)
    refs = [weakref.ref(node), weakref.ref(c)]
    del node, c
    gc.collect()
    assert [r() for r in refs] == [None, None]


@pytest.mark.parametrize("kind", [k for k in PUT if k != "Map-key"])
def test_collector_sees_exactly_the_held_objects(kind):
    # Elements, or a map's keys and values; an object the container does not
    # hold must not be reported, or the collector would free it while live.
    c = make(kind)
    if kind == "Map":
        held = [Node(), Node()]
        c[held[0]] = held[1]
    else:
        held = [Node()] if kind == "Set" else [Node(), Node()]
        for x in held:
            PUT[kind](c, x)
    referents = [r for r in gc.get_referents(c) if r is not type(c)]
    assert sorted(map(id, referents)) == sorted(map(id, held))


@pytest.mark.parametrize(
    "cls", [mv.VectorInt, mv.DequeDouble, mv.ListString, mv.ForwardListFloat, mv.SetInt, mv.MapStringInt,
            mv.StackInt, mv.QueueString]
)
def test_typed_containers_stay_untracked(cls):
    assert not gc.is_tracked(cls())


@pytest.mark.parametrize("kind", ["Set", "Map-key"])
def test_collection_inside_a_comparison_leaves_the_tree_whole(kind):
    # A collection started by a key's __lt__ walks the tree that is being
    # inserted into, and clears garbage trees meanwhile.
    class Key:
        def __init__(self, n):
            self.n = n

        def __lt__(self, other):
            garbage = make(kind)
            PUT[kind](garbage, garbage)
            gc.collect()
            return self.n < other.n

    c = make(kind)
    for n in [5, 1, 4, 2, 3]:
        PUT[kind](c, Key(n))
    keys = list(c) if kind == "Set" else [k for k, _ in c]
    assert [k.n for k in keys] == [1, 2, 3, 4, 5]


# Every class with iterators, and how to take each kind of iterator.
ITERATED = [(name, take) for name in REGISTRATION_ORDER for take in ("__iter__", "__reversed__")
            if hasattr(getattr(mv, name), take)]


@pytest.mark.parametrize("name, take", ITERATED, ids=[f"{n}-{t.strip('_')}" for n, t in ITERATED])
def test_subclass_holding_an_iterator_over_itself_is_collected(name, take):
    class Holder(getattr(mv, name)):
        pass

    holder = Holder()
    holder.iterator = getattr(holder, take)()
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None


FIRST_ITERATORS = r'''
import gc, re
import morvanta as mv

ITERATED = {iterated!r}
FAMILIES = ("UnorderedSet", "UnorderedMap", "ForwardList", "Vector", "Deque", "List", "Set", "Map")
SENTINEL = 7


def element(kind, i):
    return {{"Int": i, "Float": float(i), "Double": float(i), "String": str(i), "": i}}[kind]


def put(c, name, i):
    family = next(f for f in FAMILIES if name.startswith(f))
    kinds = re.findall("Int|Float|Double|String", name[len(family):]) or [""]
    x = element(kinds[0], i)
    if family in ("Map", "UnorderedMap"):
        c[x] = element(kinds[-1], i)
    elif family == "ForwardList":
        c.push_front(x)
    elif family in ("Set", "UnorderedSet"):
        c.insert(x)
    else:
        c.push_back(x)


class Garbage:
    """Cyclic garbage whose finaliser gives the container new contents and
    frees the storage of the old ones."""

    def __init__(self, c, name):
        self.cycle, self.c, self.name = self, c, name

    def __del__(self):
        ran.append(True)
        self.c.clear()
        if hasattr(self.c, "shrink_to_fit"):
            self.c.shrink_to_fit()
        put(self.c, self.name, SENTINEL)


ran = []
gc.disable()
for name, take in ITERATED:
    # The first threshold lands inside the first iterator of each kind that
    # the process makes; the others reach every allocation of the call.
    for threshold in [5] + list(range(1, 16)):
        c = getattr(mv, name)()
        for i in range(100, 300):
            put(c, name, i)
        gc.collect()
        ran.clear()
        Garbage(c, name)
        gc.set_threshold(threshold)
        gc.enable()
        try:
            it = getattr(c, take)()
        finally:
            gc.disable()
        if not ran:
            gc.collect()
            continue
        try:
            got = list(it)
        except RuntimeError as e:
            assert str(e) == "container changed during iteration", e
            continue
        assert got == list(getattr(c, take)()), (name, take, threshold, got[:3], len(got))
print("ok")
'''


def test_collection_inside_iter_never_leaves_a_stale_iterator(isolated):
    # Making an iterator allocates Python objects, so a collection can start
    # in it and run a finaliser that changes the container. The iterator
    # then walks the new contents or refuses; it never walks the old
    # storage, freed by then.
    assert isolated(FIRST_ITERATORS.format(iterated=ITERATED)).strip() == "ok"


# A class whose instances hold Python objects is not combined with another
# of the module's classes in one instance: the two native values are kept
# apart, where the collector does not look.
@pytest.mark.parametrize(
    "bases",
    [("Vector", "Deque"), ("Vector", "VectorInt"), ("SetString", "Map"), ("ForwardList", "Graph"),
     ("Stack", "Queue")],
)
@pytest.mark.parametrize(
    "make",
    [lambda cls: cls(), lambda cls: cls.__new__(cls), lambda cls: type(cls).__call__(cls),
     lambda cls: type("Sub", (cls,), {})()],
    ids=["call", "new", "metaclass-call", "subclass"],
)
def test_generic_class_combined_with_another_class_makes_no_instance(bases, make):
    mixed = type("Mixed", tuple(getattr(mv, name) for name in bases), {})
    with pytest.raises(TypeError, match="cannot be combined with"):
        make(mixed)


def test_typed_classes_still_combine():
    class Both(mv.VectorInt, mv.DequeInt):
        def __init__(self):
            mv.VectorInt.__init__(self, [1])
            mv.DequeInt.__init__(self, [2])

    both = Both()
    assert both.data() == [1] and mv.DequeInt.data(both) == [2]
