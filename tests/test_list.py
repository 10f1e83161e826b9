import gc
import random
import weakref

import pytest

import morvanta
from seq_cases import EMPTY_SLOT_MESSAGE, all_classes, bound_names, typed_classes

LISTS = all_classes("List")
TYPED_LISTS = typed_classes("List")


@pytest.mark.parametrize("cls, values", LISTS)
def test_new_list_is_empty(cls, values):
    lst = cls()
    assert lst.size() == 0 and len(lst) == 0
    assert lst.empty() and not lst
    assert lst.data() == []
    assert list(lst) == [] and list(reversed(lst)) == []
    assert lst.find(values[0]) == -1
    for name in ["front", "back", "pop_back", "pop_front"]:
        with pytest.raises(IndexError, match="^List is empty!$"):
            getattr(lst, name)()
    with pytest.raises(IndexError, match="^Index out of range$"):
        lst.erase(0)
    lst.insert(0, values[0])
    assert lst.data() == [values[0]]


@pytest.mark.parametrize("cls, values, default", TYPED_LISTS)
def test_constructors(cls, values, default):
    assert cls(3).data() == [default] * 3
    assert cls(2, values[0]).data() == [values[0]] * 2
    assert cls(values).data() == values
    assert cls(tuple(values)).data() == values


@pytest.mark.parametrize("args", [(3.0,), (-1,), ("12",), (b"12",), ({1: 2},), (2, 1.5), ([1, "a"],)])
def test_constructor_refuses(args):
    with pytest.raises(TypeError):
        morvanta.ListInt(*args)


def test_count_or_items():
    assert morvanta.ListInt([3]).data() == [3]
    assert morvanta.List([3]).data() == [3]
    assert morvanta.List(3).size() == 3
    assert morvanta.ListFloat(2, 1).data() == [1.0, 1.0]
    assert morvanta.ListDouble([1, 2.5]).data() == [1.0, 2.5]


@pytest.mark.parametrize("cls, values", LISTS)
def test_ends(cls, values):
    a, b, c = values
    lst = cls([a, b])
    lst.push_front(c)
    assert lst.data() == [c, a, b]
    lst.push_back(c)
    assert lst.data() == [c, a, b, c]
    lst.pop_front()
    assert lst.data() == [a, b, c]
    lst.pop_back()
    lst.pop_back()
    assert lst.data() == [a]
    assert lst.front() == lst.back() == a


@pytest.mark.parametrize("cls, values", LISTS)
def test_positions(cls, values):
    a, b, c = values
    lst = cls([a, b, c])
    for bad in [5, 4, 2**64 - 1]:
        with pytest.raises(IndexError, match="^Index out of range$"):
            lst.insert(bad, a)
    for bad in [3, 2**64 - 1]:
        with pytest.raises(IndexError, match="^Index out of range$"):
            lst.erase(bad)
    with pytest.raises(TypeError):
        lst.insert(-1, a)
    with pytest.raises(TypeError):
        lst.erase(-1)
    assert lst.data() == [a, b, c]

    lst.insert(3, c)
    assert lst.data() == [a, b, c, c]
    lst.insert(1, c)
    assert lst.data() == [a, c, b, c, c]
    lst.insert(4, a)  # near the back
    assert lst.data() == [a, c, b, c, a, c]
    lst.insert(0, b)
    assert lst.data() == [b, a, c, b, c, a, c]
    lst.erase(5)
    assert lst.data() == [b, a, c, b, c, c]
    lst.erase(0)
    assert lst.data() == [a, c, b, c, c]
    lst.erase(4)
    assert lst.data() == [a, c, b, c]
    lst.erase(1)
    assert lst.data() == [a, b, c]


def test_string_bytes():
    lst = morvanta.ListString([b"\xff"])
    lst.push_back("ok")
    assert lst.find(b"\xff") == 0
    assert lst.find("ok".encode()) == 1
    for read in [lst.front, lst.data, lambda: list(lst), lambda: list(reversed(lst))]:
        with pytest.raises(UnicodeDecodeError):
            read()
    it = iter(lst)
    with pytest.raises(UnicodeDecodeError):
        next(it)
    assert next(it) == "ok"
    lst.push_back(b"\xfe")
    with pytest.raises(UnicodeDecodeError):
        lst.back()


def test_generic_stores_the_objects_themselves():
    x = []
    lst = morvanta.List(2, x)
    assert lst.back() is x and lst.front() is x
    assert lst.find(x) == 0
    assert morvanta.List([1000]).find(int("1000")) == -1
    assert morvanta.List([None]).find(None) == 0
    assert morvanta.List([[1]]).find([1]) == -1
    assert [1] in morvanta.List([[1]])


def test_generic_empty_slots():
    lst = morvanta.List(3)
    assert lst.size() == 3 and not lst.empty()
    for read in [lst.front, lst.back, lst.data, lambda: list(lst), lambda: list(reversed(lst))]:
        with pytest.raises(TypeError, match="^" + EMPTY_SLOT_MESSAGE):
            read()
    assert lst.find(None) == -1
    lst.push_front(5)
    assert lst.front() == 5
    lst.push_back(6)
    lst.insert(2, 7)
    lst.erase(1)
    lst.pop_back()
    it = iter(lst)
    assert next(it) == 5 and next(it) == 7
    with pytest.raises(TypeError, match="^" + EMPTY_SLOT_MESSAGE):
        next(it)
    lst.pop_front()
    lst.clear()
    assert lst.data() == []


def test_generic_releases_references():
    class Item:
        pass

    items = [Item() for _ in range(5)]
    refs = [weakref.ref(i) for i in items]
    lst = morvanta.List(items)
    del items
    lst.pop_front()
    lst.pop_back()
    lst.erase(1)
    gc.collect()
    assert [r() is None for r in refs] == [True, False, True, False, True]
    lst.clear()
    assert all(r() is None for r in refs)


def test_no_positional_access():
    lst = morvanta.ListInt([1])
    for name in ["at", "__getitem__", "swap", "resize"]:
        assert not hasattr(lst, name)


def test_changes_from_finalisers(isolated):
    out = isolated(
        """
        import morvanta
        lst = morvanta.List()

        class Meddler:
            def __del__(self):
                lst.push_back("fin")
                lst.push_front("fin0")
                lst.pop_front()
                list(lst)

        lst.push_back(Meddler()); lst.push_back(1)
        lst.pop_front(); print(lst.data())
        lst.push_back(Meddler())
        lst.pop_back(); print(lst.data())
        lst.insert(1, Meddler())
        lst.erase(1); print(lst.data())
        lst.push_back(Meddler()); lst.push_front(Meddler())
        lst.clear(); print(lst.data())
        """
    )
    assert out.splitlines() == [
        "[1, 'fin']",
        "[1, 'fin', 'fin']",
        "[1, 'fin', 'fin', 'fin']",
        "['fin', 'fin']",
    ]


def test_finaliser_that_clears_during_erase(isolated):
    out = isolated(
        """
        import morvanta
        lst = morvanta.List(list(range(100)))

        class Clearer:
            def __del__(self):
                lst.clear()
                lst.push_back("after")

        lst.insert(50, Clearer())
        it = iter(lst)
        next(it)
        lst.erase(50)
        print(lst.data())
        try:
            next(it)
        except RuntimeError as e:
            print(e)
        """
    )
    assert out.splitlines() == ["['after']", "container changed during iteration"]


@pytest.mark.parametrize("seed", [1, 2])
def test_random_operations_against_python_list(seed):
    rng = random.Random(seed)
    lst = morvanta.ListString()
    model = []
    for _ in range(3000):
        op = rng.randrange(9)
        value = rng.choice(["", "a", "b", "long string " * 3, "\u00e9"])
        n = len(model)
        if op == 0:
            lst.push_back(value); model.append(value)
        elif op == 1:
            lst.push_front(value); model.insert(0, value)
        elif op == 2 and n:
            lst.pop_back(); model.pop()
        elif op == 3 and n:
            lst.pop_front(); model.pop(0)
        elif op == 4:
            i = rng.randrange(n + 1)
            lst.insert(i, value); model.insert(i, value)
        elif op == 5 and n:
            i = rng.randrange(n)
            lst.erase(i); del model[i]
        elif op == 6:
            expected = model.index(value) if value in model else -1
            assert lst.find(value) == expected
        elif op == 7 and rng.random() < 0.03:
            lst.clear(); model.clear()
        elif op == 8 and n:
            assert (lst.front(), lst.back()) == (model[0], model[-1])
        assert lst.data() == model
        assert len(lst) == lst.size() == len(model)
        assert lst.empty() == (not model)
    assert list(reversed(lst)) == model[::-1]
