import gc

import pytest

import morvanta as mv
from conftest import needs_real_allocator

# (class, three distinct sample values, value-initialised element)
TYPED = [
    (mv.VectorInt, [1, -2, 3], 0),
    (mv.VectorFloat, [1.5, -2.25, 3.0], 0.0),
    (mv.VectorDouble, [0.1, -2.5, 1e300], 0.0),
    (mv.VectorString, ["a", "bé", ""], ""),
]
ALL_CLASSES = [mv.Vector] + [t[0] for t in TYPED]
# Three sample elements for every class, the generic one included.
SAMPLES = {mv.Vector: [1, "two", None], **{t[0]: t[1] for t in TYPED}}
typed = pytest.mark.parametrize("cls,values,zero", TYPED, ids=[t[0].__name__ for t in TYPED])


@typed
def test_empty_vector(cls, values, zero):
    v = cls()
    assert v.size() == 0 and len(v) == 0 and v.empty() and not v
    assert v.data() == [] and list(v) == [] and list(reversed(v)) == []
    assert v.find(values[0]) == -1
    for name in ("front", "back", "pop_back"):
        with pytest.raises(IndexError, match="^Vector is empty!$"):
            getattr(v, name)()


@typed
def test_constructors(cls, values, zero):
    assert cls(3).data() == [zero] * 3
    assert cls(2, values[1]).data() == [values[1]] * 2
    assert cls(values).data() == values
    assert cls(tuple(values)).data() == values
    assert cls(0).data() == []


@pytest.mark.parametrize("arg", [3.0, -1, 2**64, "3", b"3"])
def test_int_constructor_refuses(arg):
    with pytest.raises(TypeError):
        mv.VectorInt(arg)


def test_count_versus_list_overloads():
    assert mv.VectorInt(3).data() == [0, 0, 0]
    assert mv.VectorInt([3]).data() == [3]
    assert mv.VectorInt(3, 7).data() == [7, 7, 7]
    assert mv.VectorString(2).data() == ["", ""]
    # ints become floats only in the converting pass
    assert mv.VectorFloat(2, 1).data() == [1.0, 1.0]
    assert mv.VectorDouble([1, 2.5]).data() == [1.0, 2.5]
    with pytest.raises(TypeError):
        mv.VectorDouble(2.0)


@typed
def test_positions(cls, values, zero):
    v = cls(values)
    assert v.at(2) == values[2] and v[2] == values[2]
    assert v.front() == values[0] and v.back() == values[2]
    for bad in (3, 100):
        with pytest.raises(IndexError, match="^Index out of range$"):
            v.at(bad)
        with pytest.raises(IndexError, match="^Index out of range$"):
            v[bad]
        with pytest.raises(IndexError, match="^Index out of range$"):
            v.erase(bad)
    for bad in (-1, 2**64):
        with pytest.raises(TypeError):
            v.at(bad)
    with pytest.raises(IndexError, match="^Index out of range$"):
        v.insert(4, values[0])
    assert v.data() == values
    v.insert(3, values[0])
    assert v.data() == values + [values[0]]


def test_insert_erase_sequence():
    v = mv.VectorInt()
    v.insert(0, 5)
    assert v.data() == [5]
    v = mv.VectorInt([1, 2, 3])
    v.insert(1, 9)
    assert v.data() == [1, 9, 2, 3]
    v.erase(0)
    assert v.data() == [9, 2, 3]
    v.push_back(4)
    v.pop_back()
    v.pop_back()
    assert v.data() == [9, 2]


@pytest.mark.parametrize(
    "cls,stored,probe,expected",
    [
        (mv.VectorInt, [4, 7, 4], 4, 0),
        (mv.VectorInt, [4, 7, 4], 5, -1),
        (mv.VectorFloat, [float("nan")], float("nan"), -1),
        (mv.VectorDouble, [float("nan")], float("nan"), -1),
        (mv.VectorFloat, [1.0, 0.0], -0.0, 1),
        (mv.VectorDouble, [1.0, 0.0], -0.0, 1),
        (mv.VectorFloat, [0.1], 0.1, 0),
        (mv.VectorString, ["x", "é"], "é".encode(), 1),
        (mv.VectorString, [b"\xff"], b"\xff", 0),
    ],
)
def test_find(cls, stored, probe, expected):
    assert cls(stored).find(probe) == expected


LONG = 100


def long_with(fill, marks):
    values = [fill] * LONG
    for at, x in marks.items():
        values[at] = x
    return values


NAN = float("nan")


# Numbers are searched a block at a time; the first match must win wherever
# it falls against the blocks and the tail after the last whole block.
@pytest.mark.parametrize("cls", [mv.VectorInt, mv.VectorFloat, mv.VectorDouble])
@pytest.mark.parametrize("at", [0, 1, 31, 32, 33, 63, 64, 95, 96, 99])
def test_find_first_match_across_blocks(cls, at):
    v = cls(long_with(1, {at: 7, min(at + 1, LONG - 1): 7, LONG - 1: 7}))
    assert v.find(7) == at
    assert v.find(8) == -1


@pytest.mark.parametrize("cls", [mv.VectorFloat, mv.VectorDouble])
@pytest.mark.parametrize(
    "stored,probe,expected",
    [
        (long_with(NAN, {}), NAN, -1),
        (long_with(NAN, {70: 2.0}), 2.0, 70),
        (long_with(1.0, {40: 0.0, 99: -0.0}), -0.0, 40),
        (long_with(1.0, {99: -0.0}), 0.0, 99),
        (long_with(1.0, {33: float("inf")}), float("-inf"), -1),
    ],
)
def test_find_long_float_vectors_use_ieee_equality(cls, stored, probe, expected):
    assert cls(stored).find(probe) == expected


def test_generic_find_is_identity():
    x = []
    v = mv.Vector(2, x)
    assert v.at(1) is x and v.at(0) is x
    assert v.find(x) == 0
    assert v.find([]) == -1
    big = int("1000")
    assert mv.Vector([1000]).find(big) == -1
    assert mv.Vector([None]).find(None) == 0


def test_generic_empty_slots():
    v = mv.Vector(3)
    assert v.size() == 3 and not v.empty()
    for read in (lambda: v.at(0), v.front, v.back, v.data, lambda: v[1], lambda: list(v)):
        with pytest.raises(TypeError, match="^Unable to convert function return value to a Python type!"):
            read()
    assert v.find(None) == -1
    v.push_back(5)
    assert v.back() == 5
    v.erase(0)
    v.insert(0, "a")
    assert v.front() == "a"
    other = mv.Vector([1])
    v.swap(other)
    assert v.data() == [1]
    other.resize(1)
    other.clear()
    assert other.empty()


def test_iterator_advances_past_empty_slot():
    v = mv.Vector(1)
    v.push_back("x")
    it = iter(v)
    with pytest.raises(TypeError):
        next(it)
    assert next(it) == "x"
    with pytest.raises(StopIteration):
        next(it)


def test_resize_and_reserve():
    v = mv.VectorInt([1, 2])
    v.resize(5)
    assert v.data() == [1, 2, 0, 0, 0]
    v.resize(1)
    assert v.data() == [1]
    v.resize(0)
    assert v.empty()
    v = mv.VectorInt([1, 2])
    v.reserve(100)
    assert v.capacity() >= 100 and v.data() == [1, 2]
    cap = v.capacity()
    v.reserve(3)
    assert v.capacity() == cap
    v.shrink_to_fit()
    assert v.size() <= v.capacity() and v.data() == [1, 2]


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=lambda c: c.__name__)
def test_impossible_sizes_raise_value_error(cls):
    v = cls(SAMPLES[cls][:1])
    before = v.capacity()
    for call in (lambda: v.reserve(v.max_size() + 1), lambda: v.resize(v.max_size() + 1)):
        with pytest.raises(ValueError):
            call()
    assert v.size() == 1 and v.capacity() == before
    with pytest.raises(ValueError):
        cls(v.max_size() + 1)


@needs_real_allocator
@pytest.mark.parametrize("cls", ALL_CLASSES, ids=lambda c: c.__name__)
def test_unallocatable_sizes_raise_memory_error(cls):
    v = cls(SAMPLES[cls][:1])
    before = v.data()
    with pytest.raises(MemoryError):
        v.reserve(v.max_size())
    with pytest.raises(MemoryError):
        v.resize(v.max_size())
    assert v.data() == before
    with pytest.raises(MemoryError):
        cls(v.max_size())


def test_data_returns_new_lists():
    v = mv.VectorInt([1, 2])
    a, b = v.data(), v.data()
    assert a is not b
    a.append(3)
    assert b == [1, 2] and v.data() == [1, 2]


def test_swap():
    a, b = mv.VectorInt([1, 2]), mv.VectorInt([3])
    a.swap(b)
    assert a.data() == [3] and b.data() == [1, 2]
    a.swap(a)
    assert a.data() == [3]
    with pytest.raises(TypeError):
        a.swap(mv.VectorFloat([1.0]))
    with pytest.raises(RuntimeError, match="^$"):
        a.swap(None)
    assert a.data() == [3]


@pytest.mark.parametrize("cls", ALL_CLASSES, ids=lambda c: c.__name__)
def test_iteration(cls):
    values = SAMPLES[cls]
    v = cls(values)
    assert list(v) == values
    assert list(reversed(v)) == values[::-1]
    it = iter(v)
    assert list(it) == values
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


def test_iterator_keeps_vector_alive():
    it = iter(mv.VectorInt([1, 2, 3]))
    gc.collect()
    assert list(it) == [1, 2, 3]
    rit = reversed(mv.VectorString(["a", "b"]))
    gc.collect()
    assert list(rit) == ["b", "a"]


def test_float32_rounding_and_utf8():
    assert mv.VectorFloat([0.1]).at(0) == 0.10000000149011612
    s = mv.VectorString(["é", b"\xc3\xa9", bytearray(b"x")])
    assert s.data() == ["é", "é", "x"]
    bad = mv.VectorString([b"ok", b"\xff"])
    for read in (lambda: bad.at(1), bad.data, lambda: list(bad)):
        with pytest.raises(UnicodeDecodeError):
            read()
    assert bad.find(b"\xff") == 1
    with pytest.raises(TypeError):
        mv.VectorInt([2**31])
    with pytest.raises(TypeError):
        mv.VectorInt([1.0])


def test_generic_holds_references():
    class Thing:
        pass

    t = Thing()
    v = mv.Vector([t])
    assert v.front() is t
    import sys

    before = sys.getrefcount(t)
    v.push_back(t)
    assert sys.getrefcount(t) == before + 1
    v.clear()
    assert sys.getrefcount(t) == before - 1


@pytest.mark.parametrize(
    "change",
    ["push_back(9)", "pop_back()", "insert(0, 9)", "erase(0)", "clear()", "resize(10)", "resize(1)",
     "reserve(1000)", "shrink_to_fit()", "swap(other)"],
)
@pytest.mark.parametrize("direction", ["iter", "reversed"])
def test_changed_vector_stops_its_iterators(isolated, change, direction):
    out = isolated(f"""
        import morvanta as mv
        for cls, vals in ((mv.VectorInt, [1, 2, 3]), (mv.Vector, [object(), 2, 'x']),
                          (mv.VectorString, ['a', 'b', 'c'])):
            v = cls(vals)
            other = cls(vals[:1])
            it = {direction}(v)
            next(it)
            v.{change.replace('9', 'vals[1]')}
            for _ in range(3):
                try:
                    next(it)
                except RuntimeError as e:
                    assert str(e) == 'container changed during iteration', e
                else:
                    raise AssertionError('stale iterator kept going')
        print('ok')
    """)
    assert out.strip() == "ok"


def test_exhausted_iterator_stays_exhausted_after_change():
    v = mv.VectorInt([1])
    it = iter(v)
    assert list(it) == [1]
    v.clear()
    with pytest.raises(StopIteration):
        next(it)


@pytest.mark.parametrize("op", ["pop_back()", "clear()", "erase(0)", "resize(0)"])
def test_finaliser_that_changes_the_vector(isolated, op):
    out = isolated(f"""
        import gc, morvanta as mv
        v = mv.Vector()
        log = []

        class Reentrant:
            def __del__(self):
                # runs while the vector releases this element
                v.push_back(len(log))
                v.insert(0, 'front')
                log.append(v.size())

        v.push_back(Reentrant())
        v.{op}
        gc.collect()
        assert log, 'finaliser did not run'
        data = v.data()
        assert data[0] == 'front' and data[-1] == 0, data
        print('ok', data)
    """)
    assert out.startswith("ok")


def test_finaliser_clearing_during_clear(isolated):
    out = isolated("""
        import morvanta as mv
        v = mv.Vector()

        class Clearer:
            def __del__(self):
                v.clear()
                v.push_back('after')

        for _ in range(50):
            v.push_back(Clearer())
        v.clear()
        print(v.data())
    """)
    assert out.strip() == "['after']"
