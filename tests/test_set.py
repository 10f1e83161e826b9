import bisect
import math

import pytest

import morvanta
from ordered_cases import (
    BAD,
    SAMPLES,
    SCENARIOS,
    TYPE_SUFFIXES,
    NoOrder,
    Touchy,
    crash_script,
    random_value,
    rng_for,
)

TYPED = [(getattr(morvanta, "Set" + s), s) for s in TYPE_SUFFIXES]
TYPED_IDS = ["Set" + s for s in TYPE_SUFFIXES]


class Counted:
    """An int-like key that counts the comparisons it takes part in."""

    calls = 0

    def __init__(self, v):
        self.v = v

    def __lt__(self, other):
        Counted.calls += 1
        return self.v < other.v


# ---------------------------------------------------------------- basics


# In the generic Set the probe has no `<`: nothing is compared in an empty set.
EMPTY_CASES = [(morvanta.Set, NoOrder())] + [(c, SAMPLES[s][0]) for c, s in TYPED]


@pytest.mark.parametrize("cls,probe", EMPTY_CASES, ids=["Set"] + TYPED_IDS)
def test_empty_set(cls, probe):
    s = cls()
    assert s.size() == 0 and len(s) == 0 and s.empty() and not s
    assert s.data() == set() and list(s) == []
    assert s.find(probe) == -1
    assert s.contains(probe) is False
    s.erase(probe)
    s.clear()
    assert s.size() == 0


@pytest.mark.parametrize("cls,suffix", TYPED, ids=TYPED_IDS)
def test_typed_set_operations(cls, suffix):
    values = SAMPLES[suffix]
    s = cls()
    for v in values + values[:2]:
        s.insert(v)
    ordered = sorted(values)
    assert list(s) == ordered and s.size() == len(values) and len(s) == len(values)
    assert not s.empty()
    assert s.data() == set(values)
    assert [s.find(v) for v in ordered] == list(range(len(ordered)))
    assert all(s.contains(v) for v in values)
    s.erase(ordered[1])
    s.erase(ordered[1])  # absent now: nothing happens
    assert list(s) == ordered[:1] + ordered[2:]
    assert s.find(ordered[1]) == -1 and not s.contains(ordered[1])
    assert s.find(ordered[-1]) == len(ordered) - 2
    s.clear()
    assert list(s) == [] and s.empty()


@pytest.mark.parametrize("cls,suffix", TYPED, ids=TYPED_IDS)
def test_typed_set_constructor(cls, suffix):
    values = SAMPLES[suffix]
    assert list(cls(set(values))) == sorted(values)
    assert list(cls(frozenset(values))) == sorted(values)
    for bad in (list(values), tuple(values), dict.fromkeys(values), values[0]):
        with pytest.raises(TypeError):
            cls(bad)


@pytest.mark.parametrize("cls,suffix", TYPED, ids=TYPED_IDS)
def test_typed_set_refuses_wrong_types(cls, suffix):
    s = cls({SAMPLES[suffix][0]})
    for bad in BAD[suffix]:
        for method in (s.insert, s.erase, s.contains, s.find):
            with pytest.raises(TypeError):
                method(bad)
        if bad is not None and not isinstance(bad, list):
            with pytest.raises(TypeError):
                cls({bad})
    with pytest.raises(TypeError):
        s.insert()
    with pytest.raises(TypeError):
        s.insert(SAMPLES[suffix][0], SAMPLES[suffix][1])
    assert list(s) == [SAMPLES[suffix][0]]


def test_set_int_example():
    s = morvanta.SetInt()
    for v in (3, 1, 2, 3):
        s.insert(v)
    assert s.size() == 3 and list(s) == [1, 2, 3]
    assert s.find(3) == 2 and s.find(4) == -1


def test_set_float_rounds_before_comparing():
    s = morvanta.SetFloat()
    s.insert(0.1)
    assert s.contains(0.1) and s.find(0.1) == 0
    assert s.data() == {0.10000000149011612}
    # `in` iterates and compares the widened value with ==.
    assert (0.1 in s) is False
    s.insert(0.10000000149011612)
    assert s.size() == 1
    assert list(morvanta.SetFloat({1, 2})) == [1.0, 2.0]


@pytest.mark.parametrize("cls", [morvanta.SetFloat, morvanta.SetDouble])
@pytest.mark.parametrize("first,second", [(0.0, -0.0), (-0.0, 0.0)])
def test_signed_zeros_are_one_element_first_stays(cls, first, second):
    s = cls()
    s.insert(first)
    s.insert(second)
    assert s.size() == 1
    (stored,) = list(s)
    assert math.copysign(1, stored) == math.copysign(1, first)
    assert s.contains(second) and s.find(second) == 0


def test_set_string_order_and_bytes():
    s = morvanta.SetString()
    for v in ["b", "B", "é", "ab", "", "z", "a"]:
        s.insert(v)
    assert list(s) == ["", "B", "a", "ab", "b", "z", "é"]
    assert len(morvanta.SetString({"a", b"a"})) == 1
    t = morvanta.SetString()
    t.insert(bytearray(b"a"))
    assert t.contains("a") and t.contains(b"a")
    t.insert(b"\xff")
    assert t.contains(b"\xff") and t.find(b"\xff") == 1
    with pytest.raises(UnicodeDecodeError):
        t.data()
    with pytest.raises(UnicodeDecodeError):
        list(t)


# ------------------------------------------------------------ generic Set


def test_generic_set_equivalent_keys_keep_first():
    s = morvanta.Set()
    for v in (1, 1.0, True):
        s.insert(v)
    assert s.size() == 1
    (stored,) = list(s)
    assert type(stored) is int
    assert s.find(1.0) == 0 and s.contains(True)


def test_generic_set_returns_stored_objects():
    a, b = [1], [2]
    s = morvanta.Set()
    s.insert(b)
    s.insert(a)
    first, second = list(s)
    assert first is a and second is b


def test_generic_set_comparison_error_leaves_set_unchanged():
    s = morvanta.Set()
    s.insert(1)
    with pytest.raises(TypeError, match="'<' not supported"):
        s.insert("a")
    assert s.size() == 1 and list(s) == [1]
    for method in (s.contains, s.find, s.erase):
        with pytest.raises(TypeError):
            method("a")
    assert list(s) == [1]
    with pytest.raises(TypeError, match="'<' not supported"):
        morvanta.Set({1, "a"})


def test_generic_set_object_without_order():
    s = morvanta.Set()
    x = NoOrder()
    s.insert(x)  # nothing to compare with
    assert list(s)[0] is x
    for method in (s.insert, s.contains, s.find, s.erase):
        with pytest.raises(TypeError):
            method(x)  # compared with itself: no identity shortcut
    assert s.size() == 1
    s.clear()
    assert s.empty()


def test_generic_set_compares_even_with_itself():
    k = Counted(1)
    s = morvanta.Set()
    s.insert(k)
    Counted.calls = 0
    assert s.contains(k)
    assert Counted.calls >= 2  # k < k both ways round


def test_generic_set_unhashable_data():
    s = morvanta.Set()
    s.insert([2])
    s.insert([1])
    assert list(s) == [[1], [2]]
    with pytest.raises(TypeError, match=r"^Unable to convert function return value to a Python type!") as info:
        s.data()
    assert isinstance(info.value.__cause__, TypeError)
    assert list(s) == [[1], [2]]


def test_generic_set_raising_comparison_midway():
    """A comparison that fails deep in the search changes nothing."""

    s = morvanta.Set()
    for v in range(0, 40, 2):
        s.insert(Touchy(v))
    before = [t.v for t in s]
    for method in (s.insert, s.erase, s.contains, s.find):
        with pytest.raises(ValueError, match="no"):
            method(Touchy(13))
    assert [t.v for t in s] == before
    with pytest.raises(ValueError):
        morvanta.Set({Touchy(1), Touchy(13), Touchy(5)})


def test_no_contains_protocol():
    # `in` falls back to iteration and ==.
    s = morvanta.SetInt({1, 2})
    assert 2 in s and 3 not in s
    assert not hasattr(morvanta.SetInt, "__contains__")


# -------------------------------------------------------------- iterators


@pytest.mark.parametrize("cls", [morvanta.Set, morvanta.SetInt])
def test_iterator_keeps_set_alive_and_stays_exhausted(cls):
    s = cls({1, 2})
    it = iter(s)
    del s
    assert list(it) == [1, 2]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


@pytest.mark.parametrize("cls", [morvanta.Set, morvanta.SetInt])
def test_iterator_refuses_after_change(cls):
    s = cls({1, 2, 3})
    it = iter(s)
    assert next(it) == 1
    s.erase(2)
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(it)
    # Calls that change nothing leave the iterators valid.
    it = iter(s)
    next(it)
    s.insert(1)
    s.erase(7)
    assert s.contains(3) and s.find(3) == 1
    assert list(it) == [3]


# -------------------------------------------------------- random vs model


@pytest.mark.parametrize("name", ["Set", "SetInt", "SetFloat", "SetDouble", "SetString"])
def test_random_operations_match_model(name):
    suffix = name[3:] or "Object"
    rng = rng_for(name)
    s = getattr(morvanta, name)()
    model = []  # sorted list of the distinct elements
    for _ in range(1500):
        v = random_value(suffix, rng)
        op = rng.random()
        i = bisect.bisect_left(model, v)
        present = i < len(model) and model[i] == v
        if op < 0.45:
            s.insert(v)
            if not present:
                model.insert(i, v)
        elif op < 0.8:
            s.erase(v)
            if present:
                del model[i]
        elif op < 0.82:
            s.clear()
            model.clear()
        else:
            assert s.contains(v) == present
        assert s.find(v) == (model.index(v) if v in model else -1)
        assert len(s) == len(model)
        assert list(s) == model
    assert s.data() == set(model)


# ------------------------------------------------------------- crash risk


@pytest.mark.parametrize("scenario", sorted(SCENARIOS))
def test_survives(isolated, scenario):
    assert isolated(crash_script("Set", scenario)).split() == ["ok"]


def test_lookups_during_another_insertion_see_true_answers():
    """Answers remembered while one tree inserts a key never leak into others."""

    class K:
        hook = None

        def __init__(self, v):
            self.v = v

        def __lt__(self, other):
            if K.hook:
                K.hook()
            return self.v < other.v

    k = K(10)
    b = morvanta.Set()
    b.insert(k)
    a = morvanta.Set()
    a.insert(K(0))
    seen = []
    busy = []

    def hook():
        if busy:
            return
        busy.append(1)
        try:
            for v in (5, 10, 10, 15, 10):
                probe = K(v)  # short-lived: its address is soon reused
                seen.append((v, b.contains(probe)))
                del probe
        finally:
            busy.clear()

    K.hook = hook
    try:
        a.insert(k)
    finally:
        K.hook = None
    assert seen and all(found == (v == 10) for v, found in seen), seen
    assert [x.v for x in a] == [0, 10]
