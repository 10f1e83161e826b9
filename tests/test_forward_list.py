import gc
import random
import weakref

import pytest

import morvanta
from seq_cases import all_classes, bound_names

FORWARD_LISTS = all_classes("ForwardList")


def test_signatures_name_python_types():
    doc = morvanta.ForwardListInt.__init__.__doc__
    assert "3. __init__(self: morvanta.ForwardListInt, arg0: list[int]) -> None" in doc
    assert morvanta.ForwardListString.data.__doc__.startswith(
        "data(self: morvanta.ForwardListString) -> list[str]"
    )


@pytest.mark.parametrize("cls, values", FORWARD_LISTS)
def test_new_forward_list_is_empty(cls, values):
    f = cls()
    assert len(f) == 0 and not f
    assert f.empty()
    assert f.data() == [] and list(f) == []
    assert f.find(values[0]) == -1
    for name in ["front", "pop_front"]:
        with pytest.raises(IndexError, match="^Forward list is empty!$"):
            getattr(f, name)()
    with pytest.raises(IndexError, match="^Position out of range!$"):
        f.insert_after(0, values[0])
    with pytest.raises(IndexError, match="^Position out of range!$"):
        f.erase_after(0)
    assert f.data() == []


@pytest.mark.parametrize("cls, values", FORWARD_LISTS)
def test_constructors(cls, values):
    assert cls(3, values[0]).data() == [values[0]] * 3
    assert cls(0, values[0]).data() == []
    assert cls(values).data() == values
    assert cls(tuple(values)).data() == values
    assert list(cls(values)) == values


def test_string_count_constructor_yields_str():
    assert list(morvanta.ForwardListString(2, "ab")) == ["ab", "ab"]


@pytest.mark.parametrize("args", [(3,), (-1, 0), (2, 1.5), ("12",), (b"12",), (2**64, 0), ([1, 2.5],)])
def test_constructor_refuses(args):
    with pytest.raises(TypeError):
        morvanta.ForwardListInt(*args)


def test_float_classes_take_ints_in_the_second_pass():
    assert morvanta.ForwardListFloat(2, 1).data() == [1.0, 1.0]
    assert morvanta.ForwardListDouble([1, 2.5]).data() == [1.0, 2.5]


@pytest.mark.parametrize("cls, values", FORWARD_LISTS)
def test_insert_and_erase_after(cls, values):
    a, b, c = values
    f = cls()
    for v in (c, b, a):
        f.push_front(v)
    assert f.data() == [a, b, c] and f.front() == a
    f.insert_after(0, c)
    assert f.data() == [a, c, b, c]
    f.insert_after(3, a)  # appends
    assert f.data() == [a, c, b, c, a]
    for bad in [5, 6, 2**64 - 1]:
        with pytest.raises(IndexError, match="^Position out of range!$"):
            f.insert_after(bad, b)
    assert f.data() == [a, c, b, c, a]

    f.erase_after(0)
    assert f.data() == [a, b, c, a]
    with pytest.raises(IndexError, match="^No element to erase!$"):
        f.erase_after(3)
    for bad in [4, 2**64 - 1]:
        with pytest.raises(IndexError, match="^Position out of range!$"):
            f.erase_after(bad)
    assert f.data() == [a, b, c, a]
    f.erase_after(2)
    assert f.data() == [a, b, c]
    f.pop_front()
    assert f.data() == [b, c] and len(f) == 2


def test_erase_after_on_three_elements():
    f = morvanta.ForwardListInt([1, 2, 3])
    f.erase_after(0)
    assert list(f) == [1, 3]
    with pytest.raises(IndexError, match="^No element to erase!$"):
        f.erase_after(1)
    with pytest.raises(IndexError, match="^Position out of range!$"):
        f.erase_after(2)
    with pytest.raises(IndexError, match="^Position out of range!$"):
        f.erase_after(2**64 - 1)
    f.pop_front()
    assert list(f) == [3] and len(f) == 1
    with pytest.raises(TypeError):
        f.erase_after(-1)


def test_string_bytes():
    f = morvanta.ForwardListString(["ok"])
    f.push_front(b"\xff")
    assert f.find(b"\xff") == 0 and f.find(b"ok") == 1
    for read in [f.front, f.data, lambda: list(f)]:
        with pytest.raises(UnicodeDecodeError):
            read()
    it = iter(f)
    with pytest.raises(UnicodeDecodeError):
        next(it)
    assert next(it) == "ok"


def test_generic_stores_the_objects_themselves():
    x = []
    f = morvanta.ForwardList(2, x)
    assert f.front() is x
    assert all(item is x for item in f.data())
    assert f.find(x) == 0
    assert f.find([]) == -1
    assert [] in f
    y = object()
    g = morvanta.ForwardList([y, None])
    assert g.data()[0] is y and g.find(None) == 1


def test_generic_releases_references():
    class Item:
        pass

    items = [Item() for _ in range(5)]
    refs = [weakref.ref(i) for i in items]
    f = morvanta.ForwardList(items)
    del items
    f.pop_front()
    f.erase_after(1)
    gc.collect()
    assert [r() is None for r in refs] == [True, False, False, True, False]
    f.clear()
    assert all(r() is None for r in refs)


def test_missing_names():
    f = morvanta.ForwardListInt([1])
    with pytest.raises(TypeError):
        reversed(f)
    with pytest.raises(AttributeError):
        f.size()
    for name in ["back", "push_back", "pop_back", "insert", "erase", "__getitem__"]:
        assert not hasattr(f, name)


def test_changes_from_finalisers(isolated):
    out = isolated(
        """
        import morvanta
        f = morvanta.ForwardList()

        class Meddler:
            def __del__(self):
                f.push_front("fin")
                f.insert_after(0, "fin1")
                f.erase_after(0)
                list(f)

        f.push_front(1); f.push_front(Meddler())
        f.pop_front(); print(f.data())
        f.insert_after(1, Meddler())
        f.erase_after(1); print(f.data())
        f.push_front(Meddler()); f.push_front(Meddler())
        f.clear(); print(f.data())
        """
    )
    assert out.splitlines() == [
        "['fin', 1]",
        "['fin', 'fin', 1]",
        "['fin', 'fin']",
    ]


@pytest.mark.parametrize("seed", [1, 2])
def test_random_operations_against_python_list(seed):
    rng = random.Random(seed)
    f = morvanta.ForwardListDouble()
    model = []
    for _ in range(3000):
        op = rng.randrange(7)
        value = rng.choice([0.0, 1.5, -2.25, 1e300, 0.1])
        n = len(model)
        if op == 0:
            f.push_front(value); model.insert(0, value)
        elif op == 1 and n:
            f.pop_front(); model.pop(0)
        elif op == 2:
            i = rng.randrange(n + 2)
            if i < n:
                f.insert_after(i, value); model.insert(i + 1, value)
            else:
                with pytest.raises(IndexError, match="^Position out of range!$"):
                    f.insert_after(i, value)
        elif op == 3:
            i = rng.randrange(n + 2)
            if i < n - 1:
                f.erase_after(i); del model[i + 1]
            else:
                with pytest.raises(IndexError):
                    f.erase_after(i)
        elif op == 4:
            assert f.find(value) == (model.index(value) if value in model else -1)
        elif op == 5 and rng.random() < 0.03:
            f.clear(); model.clear()
        elif op == 6 and n:
            assert f.front() == model[0]
        assert list(f) == model
        assert len(f) == len(model) and f.empty() == (not model)
    assert f.data() == model
