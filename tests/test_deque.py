import collections
import gc
import math
import random
import weakref

import pytest

import morvanta
from seq_cases import EMPTY_SLOT_MESSAGE, all_classes, bound_names, typed_classes

DEQUES = all_classes("Deque")
TYPED_DEQUES = typed_classes("Deque")


def test_constructor_overload_order():
    doc = morvanta.DequeInt.__init__.__doc__
    signatures = [line for line in doc.splitlines() if line[:2] in ("1.", "2.", "3.", "4.")]
    assert [s.split("(", 1)[1] for s in signatures] == [
        "self: morvanta.DequeInt) -> None",
        "self: morvanta.DequeInt, arg0: int) -> None",
        "self: morvanta.DequeInt, arg0: int, arg1: int) -> None",
        "self: morvanta.DequeInt, arg0: list[int]) -> None",
    ]


@pytest.mark.parametrize("cls, values", DEQUES)
def test_new_deque_is_empty(cls, values):
    d = cls()
    assert d.size() == 0 and len(d) == 0
    assert d.empty() and not d
    assert d.data() == []
    assert list(d) == [] and list(reversed(d)) == []
    assert d.find(values[0]) == -1
    for name in ["front", "back", "pop_back", "pop_front"]:
        with pytest.raises(IndexError, match="^Deque is empty!$"):
            getattr(d, name)()


@pytest.mark.parametrize("cls, values, default", TYPED_DEQUES)
def test_constructors(cls, values, default):
    assert cls(3).data() == [default] * 3
    assert cls(2, values[0]).data() == [values[0]] * 2
    assert cls(values).data() == values
    assert cls(tuple(values)).data() == values
    assert cls([values[1]]).data() == [values[1]]


@pytest.mark.parametrize("args", [(3.0,), (-1,), ("12",), (b"12",), (2**64,), (1, 2, 3)])
def test_constructor_refuses(args):
    with pytest.raises(TypeError):
        morvanta.DequeInt(*args)


def test_float_classes_take_ints_in_the_second_pass():
    assert morvanta.DequeFloat(2, 1).data() == [1.0, 1.0]
    assert morvanta.DequeDouble([1, 2.5]).data() == [1.0, 2.5]
    with pytest.raises(TypeError):
        morvanta.DequeFloat(2.0)


@pytest.mark.parametrize("cls, values", DEQUES)
def test_both_ends(cls, values):
    a, b, c = values
    d = cls()
    d.push_back(a)
    d.push_front(b)
    d.push_back(c)
    assert d.data() == [b, a, c]
    assert d.front() == b and d.back() == c
    d.pop_front()
    assert d.data() == [a, c]
    d.pop_back()
    assert d.data() == [a]
    assert d.front() == d.back() == a


@pytest.mark.parametrize("cls, values", DEQUES)
def test_positions(cls, values):
    a, b, c = values
    d = cls(values)
    assert d.at(2) == c and d[2] == c and d.at(0) == a
    for bad in [3, 2**64 - 1]:
        with pytest.raises(IndexError, match="^Index out of range$"):
            d.at(bad)
        with pytest.raises(IndexError, match="^Index out of range$"):
            d[bad]
        with pytest.raises(IndexError, match="^Index out of range$"):
            d.erase(bad)
    with pytest.raises(TypeError):
        d.at(-1)
    with pytest.raises(TypeError):
        d[-1]
    with pytest.raises(IndexError, match="^Index out of range$"):
        d.insert(4, a)
    assert d.data() == [a, b, c]

    d.insert(3, a)
    assert d.data() == [a, b, c, a]
    d.insert(0, c)
    assert d.data() == [c, a, b, c, a]
    d.insert(2, c)
    assert d.data() == [c, a, c, b, c, a]
    d.erase(0)
    assert d.data() == [a, c, b, c, a]
    d.erase(2)
    assert d.data() == [a, c, c, a]
    d.erase(3)
    assert d.data() == [a, c, c]


def test_string_bytes():
    d = morvanta.DequeString(["x"])
    d.push_back(b"\xff")
    d.push_back("\u00e9")
    assert d.find(b"\xff") == 1
    assert d.find("\u00e9".encode()) == 2
    assert d.back() == "\u00e9"
    for read in [lambda: d.at(1), lambda: d[1], d.data, lambda: list(d)]:
        with pytest.raises(UnicodeDecodeError):
            read()
    d.pop_back()
    with pytest.raises(UnicodeDecodeError):
        d.back()
    d.pop_back()
    assert d.data() == ["x"]


def test_generic_stores_the_objects_themselves():
    x = []
    d = morvanta.Deque(2, x)
    assert d.at(0) is x and d.at(1) is x
    assert d.find(x) == 0
    assert d.find([]) == -1
    assert [] in d  # `in` falls back to iteration with ==
    assert morvanta.Deque([None]).find(None) == 0
    assert morvanta.Deque([1000]).find(int("1000")) == -1


def test_generic_empty_slots():
    d = morvanta.Deque(2)
    assert d.size() == 2 and not d.empty()
    for read in [lambda: d.at(0), lambda: d[1], d.front, d.back, d.data, lambda: list(d), lambda: list(reversed(d))]:
        with pytest.raises(TypeError, match="^" + EMPTY_SLOT_MESSAGE):
            read()
    assert d.find(None) == -1
    d.push_front(7)
    assert d.front() == 7
    with pytest.raises(TypeError, match="^" + EMPTY_SLOT_MESSAGE):
        d.back()
    d.pop_back()
    d.pop_back()
    assert d.data() == [7]


def test_iterator_moves_past_an_empty_slot():
    d = morvanta.Deque(1)
    d.push_back(5)
    it = iter(d)
    with pytest.raises(TypeError, match="^" + EMPTY_SLOT_MESSAGE):
        next(it)
    assert next(it) == 5


def test_resize():
    d = morvanta.DequeInt([1, 2])
    d.resize(4)
    assert d.data() == [1, 2, 0, 0]
    d.resize(1)
    assert d.data() == [1]
    d.resize(1)
    assert d.data() == [1]
    d.resize(0)
    assert d.data() == [] and d.empty()
    assert morvanta.DequeString(2).data() == ["", ""]


def test_generic_releases_references():
    class Item:
        pass

    def tracked(n):
        items = [Item() for _ in range(n)]
        return items, [weakref.ref(i) for i in items]

    items, refs = tracked(5)
    d = morvanta.Deque(items)
    del items
    d.pop_front()
    d.pop_back()
    d.erase(1)
    gc.collect()
    assert [r() is None for r in refs] == [True, False, True, False, True]
    d.resize(1)
    assert [r() is None for r in refs] == [True, False, True, True, True]
    d.clear()
    assert all(r() is None for r in refs)

    items, refs = tracked(2)
    d = morvanta.Deque(items)
    del items, d
    assert all(r() is None for r in refs)


# Counts far beyond any address space, so that no machine can hold them.
@pytest.mark.parametrize(
    "expr",
    [
        "morvanta.DequeInt(2**64 - 1)",
        "morvanta.DequeInt(2**64 - 1, 1)",
        "morvanta.DequeInt(2**50)",
        "morvanta.DequeDouble(2**50, 1.0)",
        "morvanta.DequeString(2**40, 'x' * 1000)",
        "morvanta.Deque(2**62)",
        "morvanta.Deque(2**50, None)",
    ],
)
def test_count_constructors_that_cannot_be_held(isolated, expr):
    out = isolated(
        f"""
        import morvanta
        try:
            {expr}
        except (MemoryError, ValueError) as e:
            print(type(e).__name__)
        """
    )
    assert out.strip() in ("MemoryError", "ValueError")


@pytest.mark.parametrize("count", [2**64 - 1, 2**60, 2**50])
@pytest.mark.parametrize("name, items", [("DequeInt", [1, 2]), ("DequeString", ["a"]), ("Deque", [None])])
def test_resize_that_cannot_be_held(isolated, name, items, count):
    out = isolated(
        f"""
        import morvanta
        for d in (morvanta.{name}(), morvanta.{name}({items!r})):
            try:
                d.resize({count})
            except (MemoryError, ValueError) as e:
                print(type(e).__name__, d.data())
        """
    )
    lines = out.splitlines()
    assert len(lines) == 2
    assert lines[0].split(" ", 1)[0] in ("MemoryError", "ValueError")
    assert lines[0].split(" ", 1)[1] == "[]"
    assert lines[1].split(" ", 1)[1] == repr(items)


@pytest.mark.parametrize("cls, values", DEQUES)
def test_swap(cls, values):
    a, b, c = values
    x, y = cls([a, b]), cls([c])
    x.swap(y)
    assert x.data() == [c] and y.data() == [a, b]
    x.swap(x)
    assert x.data() == [c]
    with pytest.raises(RuntimeError, match="^$"):
        x.swap(None)
    assert x.data() == [c]


def test_swap_refuses_another_class():
    with pytest.raises(TypeError):
        morvanta.DequeInt().swap(morvanta.DequeFloat())
    with pytest.raises(TypeError):
        morvanta.DequeInt().swap(morvanta.VectorInt())


def test_max_size_and_shrink_to_fit():
    d = morvanta.DequeInt(list(range(1000)))
    assert d.max_size() >= 2**31
    for _ in range(990):
        d.pop_front()
    d.shrink_to_fit()
    assert d.data() == list(range(990, 1000))


def test_changes_from_finalisers(isolated):
    out = isolated(
        """
        import morvanta
        d = morvanta.Deque()

        class Meddler:
            def __del__(self):
                # Runs once the element is out: the deque must be whole.
                d.push_back("fin")
                d.push_front("fin0")
                d.pop_front()
                list(d)

        d.push_back(Meddler()); d.push_back(1)
        d.pop_front(); print(d.data())
        d.push_back(Meddler())
        d.pop_back(); print(d.data())
        d.insert(1, Meddler())
        d.erase(1); print(d.data())
        d.push_back(Meddler()); d.push_back(Meddler())
        d.resize(3); print(d.data())
        d.push_back(Meddler()); d.push_back(Meddler())
        d.clear(); print(d.data())
        d.push_back(Meddler())
        other = morvanta.Deque([2])
        d.swap(other)
        other.clear(); print(d.data(), other.data())
        """
    )
    assert out.splitlines() == [
        "[1, 'fin']",
        "[1, 'fin', 'fin']",
        "[1, 'fin', 'fin', 'fin']",
        "[1, 'fin', 'fin', 'fin', 'fin']",
        "['fin', 'fin']",
        "[2, 'fin'] []",
    ]


def test_finaliser_that_clears_during_pop(isolated):
    out = isolated(
        """
        import morvanta
        d = morvanta.Deque()

        class Clearer:
            def __del__(self):
                d.clear()
                d.push_back("after")

        d.push_back(Clearer())
        for i in range(1000):
            d.push_back(i)
        d.pop_front()
        print(d.data())
        """
    )
    assert out.strip() == "['after']"


@pytest.mark.parametrize("seed", [1, 2])
def test_random_operations_against_collections_deque(seed):
    rng = random.Random(seed)
    d = morvanta.DequeInt()
    model = collections.deque()
    for _ in range(3000):
        op = rng.randrange(10)
        value = rng.randrange(-(2**31), 2**31)
        n = len(model)
        if op == 0:
            d.push_back(value); model.append(value)
        elif op == 1:
            d.push_front(value); model.appendleft(value)
        elif op == 2 and n:
            d.pop_back(); model.pop()
        elif op == 3 and n:
            d.pop_front(); model.popleft()
        elif op == 4:
            i = rng.randrange(n + 1)
            d.insert(i, value); model.insert(i, value)
        elif op == 5 and n:
            i = rng.randrange(n)
            d.erase(i); del model[i]
        elif op == 6:
            k = rng.randrange(n + 3)
            d.resize(k)
            while len(model) > k:
                model.pop()
            model.extend([0] * (k - len(model)))
        elif op == 7 and n:
            i = rng.randrange(n)
            assert d.at(i) == model[i] == d[i]
            probe = model[rng.randrange(n)]
            assert d.find(probe) == list(model).index(probe)
        elif op == 8 and rng.random() < 0.05:
            d.clear(); model.clear()
        elif op == 9 and n:
            assert (d.front(), d.back()) == (model[0], model[-1])
        assert d.data() == list(model)
        assert len(d) == d.size() == len(model)
    assert list(reversed(d)) == list(reversed(model))
