"""Behaviour that the deque, list and forward-list classes share."""
import gc

import pytest

import morvanta
from seq_cases import all_classes, bound_names

FAMILIES = ["Deque", "List", "ForwardList"]
SUFFIXES = ["", "Int", "Float", "Double", "String"]
EVERY_CLASS = [p for family in FAMILIES for p in all_classes(family)]
REVERSIBLE = ["Deque", "List"]

BOUND_NAMES = {
    "Deque": [
        "__init__", "size", "max_size", "resize", "empty", "shrink_to_fit", "at", "__getitem__", "data",
        "front", "back", "push_back", "push_front", "pop_back", "pop_front", "insert", "erase", "clear",
        "swap", "find", "__iter__", "__reversed__", "__len__",
    ],
    "List": [
        "__init__", "size", "empty", "push_back", "push_front", "pop_back", "pop_front", "clear", "insert",
        "erase", "front", "back", "data", "find", "__len__", "__iter__", "__reversed__",
    ],
    "ForwardList": [
        "__init__", "empty", "front", "push_front", "pop_front", "clear", "insert_after", "erase_after", "data",
        "find", "__iter__", "__len__",
    ],
}


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("suffix", SUFFIXES)
def test_bound_names_in_order(family, suffix):
    assert bound_names(getattr(morvanta, family + suffix)) == BOUND_NAMES[family]


@pytest.mark.parametrize("cls, values", EVERY_CLASS)
def test_find_gives_first_match_from_front(cls, values):
    a, b, c = values
    seq = cls([b, a, c, a])
    assert (seq.find(a), seq.find(b), seq.find(c)) == (1, 0, 2)


@pytest.mark.parametrize("family", FAMILIES)
@pytest.mark.parametrize("suffix", ["Float", "Double"])
def test_find_uses_ieee_equality(family, suffix):
    seq = getattr(morvanta, family + suffix)([float("nan"), 0.0])
    assert seq.find(float("nan")) == -1
    assert seq.find(-0.0) == 1


@pytest.mark.parametrize("family", FAMILIES)
def test_float_elements_are_single_precision(family):
    seq = getattr(morvanta, family + "Float")([0.1])
    assert seq.front() == 0.10000000149011612
    assert seq.find(0.1) == 0
    assert seq.data() == [0.10000000149011612]


@pytest.mark.parametrize("family", FAMILIES)
def test_data_is_a_new_list_every_time(family):
    seq = getattr(morvanta, family + "Int")([1, 2])
    first, second = seq.data(), seq.data()
    assert first is not second
    first.append(3)
    assert second == [1, 2] and seq.data() == [1, 2]


@pytest.mark.parametrize("family", FAMILIES)
def test_iteration(family):
    seq = getattr(morvanta, family + "Int")([1, 2, 3])
    it = iter(seq)
    assert list(it) == [1, 2, 3]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert 2 in seq and 4 not in seq
    if family in REVERSIBLE:
        rit = reversed(seq)
        assert list(rit) == [3, 2, 1]
        with pytest.raises(StopIteration):
            next(rit)


@pytest.mark.parametrize("family", FAMILIES)
def test_iterator_keeps_its_container_alive(family):
    it = iter(getattr(morvanta, family + "Int")([4, 5, 6]))
    generic = iter(getattr(morvanta, family)(["a", "b"]))
    gc.collect()
    assert list(it) == [4, 5, 6]
    assert list(generic) == ["a", "b"]
    if family in REVERSIBLE:
        rit = reversed(getattr(morvanta, family + "String")(["a", "b"]))
        gc.collect()
        assert list(rit) == ["b", "a"]


# Counts far beyond any address space, so that no machine can hold them. The
# deque may refuse with its length error too.
@pytest.mark.parametrize(
    "expr, errors",
    [
        ("DequeInt(2**64 - 1)", "MemoryError ValueError"),
        ("DequeInt(2**64 - 1, 1)", "MemoryError ValueError"),
        ("DequeInt(2**50)", "MemoryError ValueError"),
        ("DequeDouble(2**50, 1.0)", "MemoryError ValueError"),
        ("DequeString(2**40, 'x' * 1000)", "MemoryError ValueError"),
        ("Deque(2**62)", "MemoryError ValueError"),
        ("Deque(2**50, None)", "MemoryError ValueError"),
        ("ListInt(2**64 - 1)", "MemoryError"),
        ("ListInt(2**50)", "MemoryError"),
        ("ListDouble(2**50, 1.0)", "MemoryError"),
        ("ListString(2**40, 'x' * 1000)", "MemoryError"),
        ("List(2**62)", "MemoryError"),
        ("List(2**50, None)", "MemoryError"),
        ("ForwardListInt(2**64 - 1, 0)", "MemoryError"),
        ("ForwardListInt(2**50, 1)", "MemoryError"),
        ("ForwardListString(2**40, 'x' * 1000)", "MemoryError"),
        ("ForwardList(2**50, None)", "MemoryError"),
    ],
)
def test_counts_that_cannot_be_held(isolated, expr, errors):
    out = isolated(
        f"""
        import morvanta
        try:
            morvanta.{expr}
        except (MemoryError, ValueError) as e:
            print(type(e).__name__)
        """,
        timeout=60,
    )
    assert out.strip() in errors.split()


# Each change runs while three iterators exist: a forward one that has
# yielded the first element, a reverse one that has yielded the last (where
# the class has one), and an exhausted one. Several changes free the nodes
# that the first two stand on.
CHANGES = [
    ("DequeInt", "push_back(9)"), ("DequeInt", "push_front(9)"), ("DequeInt", "pop_back()"),
    ("DequeInt", "pop_front()"), ("DequeInt", "insert(1, 9)"), ("DequeInt", "erase(0)"), ("DequeInt", "clear()"),
    ("DequeInt", "resize(200)"), ("DequeInt", "resize(1)"), ("DequeInt", "shrink_to_fit()"),
    ("DequeInt", "swap(morvanta.DequeInt([7]))"), ("Deque", "pop_front()"), ("Deque", "resize(0)"),
    ("ListInt", "push_back(9)"), ("ListInt", "push_front(9)"), ("ListInt", "pop_back()"), ("ListInt", "pop_front()"),
    ("ListInt", "insert(1, 9)"), ("ListInt", "erase(0)"), ("ListInt", "erase(99)"), ("ListInt", "clear()"),
    ("List", "erase(0)"), ("ListString", "clear()"),
    ("ForwardListInt", "push_front(9)"), ("ForwardListInt", "pop_front()"), ("ForwardListInt", "insert_after(0, 9)"),
    ("ForwardListInt", "erase_after(0)"), ("ForwardListInt", "clear()"), ("ForwardList", "pop_front()"),
]


@pytest.mark.parametrize("name, change", CHANGES)
def test_iterators_refuse_after_a_change(isolated, name, change):
    reversible = not name.startswith("ForwardList")
    items = "list(range(100))" if name.endswith("Int") else "[str(i) for i in range(100)]"
    out = isolated(
        f"""
        import morvanta
        seq = morvanta.{name}({items})
        live = [iter(seq)] + ([reversed(seq)] if {reversible} else [])
        done = iter(seq)
        for it in live:
            next(it)
        list(done)
        seq.{change}
        for it in live:
            try:
                next(it)
            except RuntimeError as e:
                print(e)
        try:
            next(done)
        except StopIteration:
            print("stop")
        """
    )
    expected = ["container changed during iteration"] * (2 if reversible else 1) + ["stop"]
    assert out.splitlines() == expected


class LengthRaises:
    """A sequence whose __len__ raises: the conversion must report that error."""

    def __len__(self):
        raise ZeroDivisionError("no length")

    def __getitem__(self, i):
        if i >= 2:
            raise IndexError(i)
        return 1


class IterableOnly:
    """Not a sequence: no conversion accepts it, even with a __len__ that raises."""

    def __len__(self):
        raise ZeroDivisionError("no length")

    def __iter__(self):
        return iter([1])


@pytest.mark.parametrize("family", ["Vector"] + FAMILIES)
@pytest.mark.parametrize("suffix", SUFFIXES)
def test_constructor_reports_the_error_of_len(family, suffix):
    cls = getattr(morvanta, family + suffix)
    with pytest.raises(ZeroDivisionError, match="no length"):
        cls(LengthRaises())
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        cls(IterableOnly())
    # No error is left behind for the next call to trip over.
    assert len(cls()) == 0
