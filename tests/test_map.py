import bisect
import math
import types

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

PAIRS = [(k, v) for k in TYPE_SUFFIXES for v in TYPE_SUFFIXES]
TYPED = [(getattr(morvanta, f"Map{k}{v}"), k, v) for k, v in PAIRS]
TYPED_IDS = [f"Map{k}{v}" for k, v in PAIRS]



def entries(k, v):
    """Distinct keys of type k paired with values of type v."""
    return list(zip(SAMPLES[k], reversed(SAMPLES[v])))


# ---------------------------------------------------------------- basics

EMPTY_CASES = [(morvanta.Map, NoOrder())] + [(c, SAMPLES[k][0]) for c, k, _ in TYPED]


@pytest.mark.parametrize("cls,probe", EMPTY_CASES, ids=["Map"] + TYPED_IDS)
def test_empty_map(cls, probe):
    m = cls()
    assert m.size() == 0 and len(m) == 0 and m.empty() and not m
    assert m.items() == [] and m.data() == {} and list(m) == []
    # Nothing is compared in an empty map, so even a key without `<` works.
    assert m.find(probe) == -1
    assert m.contains(probe) is False and (probe in m) is False
    m.erase(probe)
    m.clear()
    with pytest.raises(IndexError, match=r"^Key not found in map$"):
        m[probe]
    with pytest.raises(IndexError, match=r"^Key not found in map$"):
        del m[probe]
    with pytest.raises(IndexError) as info:
        m.at(probe)
    assert str(info.value) == "map::at:  key not found"


@pytest.mark.parametrize("cls,k,v", TYPED, ids=TYPED_IDS)
def test_typed_map_operations(cls, k, v):
    pairs = entries(k, v)
    m = cls()
    for key, value in pairs:
        m.insert(key, value)
    expected = sorted(pairs)
    assert m.items() == expected and list(m) == expected
    assert m.data() == dict(pairs) and list(m.data()) == [key for key, _ in expected]
    assert len(m) == m.size() == len(pairs) and not m.empty()
    assert [m.find(key) for key, _ in expected] == list(range(len(pairs)))
    for key, value in pairs:
        assert m[key] == value and m.at(key) == value
        assert m.contains(key) and key in m

    # A present key keeps its entry and takes the new value, both ways.
    first, last = expected[0][0], expected[-1][0]
    new_a, new_b = SAMPLES[v][0], SAMPLES[v][1]
    m.insert(first, new_a)
    m[last] = new_b
    assert m[first] == new_a and m.at(last) == new_b and len(m) == len(pairs)

    second = expected[1][0]
    m.erase(second)
    m.erase(second)  # absent: nothing happens
    with pytest.raises(IndexError, match="Key not found in map"):
        del m[second]
    with pytest.raises(IndexError, match="Key not found in map"):
        m[second]
    assert m.find(second) == -1 and second not in m
    assert m.find(last) == len(pairs) - 2
    del m[first]
    assert [key for key, _ in m.items()] == [key for key, _ in expected[2:]]
    m.clear()
    assert m.items() == [] and m.empty()


@pytest.mark.parametrize("cls,k,v", TYPED, ids=TYPED_IDS)
def test_typed_map_constructor(cls, k, v):
    pairs = entries(k, v)
    assert cls(dict(pairs)).items() == sorted(pairs)

    class Sub(dict):
        pass

    assert cls(Sub(pairs)).items() == sorted(pairs)
    for bad in (pairs, types.MappingProxyType(dict(pairs)), set(dict(pairs)), pairs[0][0]):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            cls(bad)


@pytest.mark.parametrize("cls,k,v", TYPED, ids=TYPED_IDS)
def test_typed_map_refuses_wrong_types(cls, k, v):
    key, value = entries(k, v)[0]
    m = cls({key: value})
    for bad in BAD[k]:
        for call in (m.erase, m.at, m.contains, m.find, m.__getitem__, m.__delitem__, m.__contains__):
            with pytest.raises(TypeError):
                call(bad)
        for call in (m.insert, m.__setitem__):
            with pytest.raises(TypeError):
                call(bad, value)
        if not isinstance(bad, list):
            with pytest.raises(TypeError):
                cls({bad: value})
    for bad in BAD[v]:
        for call in (m.insert, m.__setitem__):
            with pytest.raises(TypeError):
                call(key, bad)
        if not isinstance(bad, list):
            with pytest.raises(TypeError):
                cls({key: bad})
    with pytest.raises(TypeError):
        m.insert(key)
    with pytest.raises(TypeError):
        m.at(key, key)
    assert m.items() == [(key, value)]


# ------------------------------------------------------------ typed edges


def test_map_int_int_examples():
    m = morvanta.MapIntInt()
    m.insert(1, 10)
    m.insert(1, 20)
    assert m.items() == [(1, 20)]
    m[1] = 30
    assert m[1] == 30 and len(m) == 1

    m = morvanta.MapIntInt({3: 30, 1: 10, 2: 20})
    assert m.items() == [(1, 10), (2, 20), (3, 30)] == list(m)
    assert list(m.data()) == [1, 2, 3] and dict(m) == m.data() == {1: 10, 2: 20, 3: 30}
    assert (m.find(1), m.find(3), m.find(4)) == (0, 2, -1)
    del m[2]
    assert m.find(3) == 1

    # Results are new objects every time, never views of the map.
    d1, d2 = m.data(), m.data()
    assert d1 is not d2
    d1[9] = 9
    assert 9 not in d2 and 9 not in m
    i1, i2 = m.items(), m.items()
    assert i1 is not i2
    i1.append((9, 9))
    assert len(i2) == 2 and len(m) == 2


def test_map_int_range():
    m = morvanta.MapIntInt()
    m[2**31 - 1] = -(2**31)
    assert m.items() == [(2**31 - 1, -(2**31))]
    with pytest.raises(TypeError):
        morvanta.MapIntInt({1: "x"})


def test_map_float_rounds_keys_and_keeps_first():
    m = morvanta.MapFloatInt({0.1: 1, 0.10000000149011612: 2})
    assert m.items() == [(0.10000000149011612, 1)]
    m[0.1] = 5
    assert m.items() == [(0.10000000149011612, 5)]
    assert morvanta.MapFloatFloat({1: 2}).items() == [(1.0, 2.0)]
    d = morvanta.MapDoubleDouble()
    d.insert(1, 2)
    assert d.items() == [(1.0, 2.0)]
    # Values round too.
    v = morvanta.MapIntFloat({1: 0.1})
    assert v[1] == 0.10000000149011612


@pytest.mark.parametrize("cls", [morvanta.MapDoubleInt, morvanta.MapFloatInt])
def test_signed_zero_keys_are_one_key(cls):
    m = cls()
    m[0.0] = 1
    assert m[-0.0] == 1
    m[-0.0] = 2
    ((key, value),) = m.items()
    assert value == 2 and math.copysign(1, key) == 1.0
    n = cls({-0.0: 1})
    n[0.0] = 3
    ((key, value),) = n.items()
    assert value == 3 and math.copysign(1, key) == -1.0


def test_map_string_bytes_and_order():
    m = morvanta.MapStringInt({"a": 1, b"a": 2})
    assert m.items() == [("a", 1)]
    s = morvanta.MapStringInt()
    for i, key in enumerate(["b", "B", "é", "ab", ""]):
        s[key] = i
    assert [key for key, _ in s.items()] == ["", "B", "ab", "b", "é"] == [key for key, _ in s]
    s[bytearray(b"ab")] = 9
    assert s["ab"] == 9 and s[b"ab"] == 9


def test_invalid_utf8_reads_raise():
    m = morvanta.MapStringString()
    m[b"\xff"] = "v"
    assert m.contains(b"\xff") and m.find(b"\xff") == 0
    for read in (m.items, m.data, lambda: list(m)):
        with pytest.raises(UnicodeDecodeError):
            read()
    n = morvanta.MapIntString({1: b"\xfe"})
    for read in (lambda: n[1], lambda: n.at(1), n.items, n.data, lambda: list(n)):
        with pytest.raises(UnicodeDecodeError):
            read()
    assert len(n) == 1


# ------------------------------------------------------------ generic Map


def test_generic_map_equivalent_keys():
    m = morvanta.Map()
    m[1] = "a"
    m[1.0] = "b"
    ((key, value),) = m.items()
    assert type(key) is int and value == "b"
    assert m[True] == "b"


def test_generic_map_constructor_keeps_first_equivalent_key():
    class Key:
        def __init__(self, v):
            self.v = v

        def __lt__(self, other):
            return self.v < other.v

    a, b, z = Key(1), Key(1), Key(0)  # a and b: distinct dict keys, one map key
    m = morvanta.Map({a: "x", b: "y", z: "z"})
    ((k0, v0), (k1, v1)) = m.items()
    assert (k0, v0) == (z, "z") and k1 is a and v1 == "x"
    m = morvanta.Map({b: "y", a: "x"})
    ((k, v),) = m.items()
    assert k is b and v == "y"


def test_generic_map_returns_stored_objects():
    k, v = (1, 2), ["value"]
    m = morvanta.Map({k: v})
    assert m.at((1, 2)) is v and m[(1, 2)] is v
    ((key, value),) = m.items()
    assert key is k and value is v
    ((key, value),) = list(m)
    assert key is k and value is v


def test_generic_map_comparison_error_changes_nothing():
    m = morvanta.Map()
    m[1] = "a"
    with pytest.raises(TypeError, match="'<' not supported"):
        m["x"] = "b"
    assert m.items() == [(1, "a")]
    for call in (m.__getitem__, m.__delitem__, m.erase, m.at, m.contains, m.find, m.__contains__):
        with pytest.raises(TypeError, match="'<' not supported"):
            call("x")
    assert m.items() == [(1, "a")]
    with pytest.raises(TypeError, match="'<' not supported"):
        morvanta.Map({1: "a", "x": "b"})


def test_generic_map_none_key():
    m = morvanta.Map()
    with pytest.raises(IndexError, match="Key not found in map"):
        m["anything"]
    m[None] = 1
    assert len(m) == 1 and m.items() == [(None, 1)]
    # Every search now compares None with the stored None.
    for call in (m.__getitem__, m.__contains__, m.__delitem__, lambda k: m.__setitem__(k, 2)):
        with pytest.raises(TypeError):
            call(None)
    assert m.items() == [(None, 1)]
    m.clear()
    assert len(m) == 0


def test_generic_map_list_keys():
    m = morvanta.Map()
    m[[2]] = "b"
    m[[1]] = "a"
    assert m.items() == [([1], "a"), ([2], "b")]
    with pytest.raises(TypeError, match="unhashable"):
        m.data()
    assert len(m) == 2


def test_generic_map_raising_comparison_midway():
    m = morvanta.Map({Touchy(v): v for v in range(0, 40, 2)})
    before = [(k.v, v) for k, v in m.items()]
    for call in (lambda k: m.insert(k, 1), m.erase, m.at, m.contains, m.find, m.__getitem__, m.__delitem__):
        with pytest.raises(ValueError, match="no"):
            call(Touchy(13))
    assert [(k.v, v) for k, v in m.items()] == before
    with pytest.raises(ValueError):
        morvanta.Map({Touchy(1): 1, Touchy(13): 2, Touchy(5): 3})


# -------------------------------------------------------------- iterators


@pytest.mark.parametrize("cls", [morvanta.Map, morvanta.MapIntInt])
def test_iterator_keeps_map_alive_and_stays_exhausted(cls):
    m = cls({1: 2, 3: 4})
    it = iter(m)
    del m
    assert list(it) == [(1, 2), (3, 4)]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)


@pytest.mark.parametrize("cls", [morvanta.Map, morvanta.MapIntInt])
def test_iterator_and_changes(cls):
    m = cls({1: 10, 2: 20, 3: 30})
    # Replacing values moves no entry: iteration goes on and sees them.
    seen = []
    for key, value in m:
        m[key] = value + 1
        seen.append((key, value))
    assert seen == [(1, 10), (2, 20), (3, 30)] and m.items() == [(1, 11), (2, 21), (3, 31)]
    # Adding or removing an entry stops every iterator in use.
    for change in (lambda: m.insert(4, 40), lambda: m.erase(4), lambda: m.__delitem__(1), m.clear):
        it = iter(m)
        next(it)
        change()
        with pytest.raises(RuntimeError, match="changed during iteration"):
            next(it)


# -------------------------------------------------------- random vs model


@pytest.mark.parametrize("name", ["Map", "MapIntInt", "MapFloatDouble", "MapStringString", "MapDoubleString"])
def test_random_operations_match_model(name):
    key_type, value_type = _split(name)
    rng = rng_for(name)
    m = getattr(morvanta, name)()
    model = {}
    for step in range(1500):
        key = random_value(key_type, rng)
        value = random_value(value_type, rng)
        op = rng.random()
        if op < 0.25:
            m.insert(key, value)
            model[key] = value
        elif op < 0.45:
            m[key] = value
            model[key] = value
        elif op < 0.6:
            m.erase(key)
            model.pop(key, None)
        elif op < 0.75:
            if key in model:
                del m[key]
                del model[key]
            else:
                with pytest.raises(IndexError):
                    del m[key]
        elif op < 0.77:
            m.clear()
            model.clear()
        else:
            if key in model:
                assert m[key] == model[key] and m.at(key) == model[key]
            else:
                with pytest.raises(IndexError):
                    m.at(key)
            assert m.contains(key) == (key in model) == (key in m)
        ordered = sorted(model)
        i = bisect.bisect_left(ordered, key)
        assert m.find(key) == (i if key in model else -1)
        assert len(m) == len(model)
        assert m.items() == [(k, model[k]) for k in ordered]
        if step % 50 == 0:
            assert list(m) == m.items() and m.data() == model


def _split(name):
    rest = name[3:]
    if not rest:
        return "Object", "Object"
    for suffix in TYPE_SUFFIXES:
        if rest.startswith(suffix):
            return suffix, rest[len(suffix):]
    raise ValueError(name)


# ------------------------------------------------------------- crash risk


@pytest.mark.parametrize("scenario", sorted(SCENARIOS))
def test_survives(isolated, scenario):
    assert isolated(crash_script("Map", scenario)).split() == ["ok"]


def test_items_never_shows_a_half_filled_list_to_the_collector(isolated):
    """A gc callback that copies every list must not meet empty slots."""
    out = isolated("""
        import gc
        import morvanta as mv

        def inspect(phase, info):
            for o in gc.get_objects():
                if type(o) is list:
                    o.copy()

        m = mv.MapIntString({i: str(i) for i in range(3000)})
        g = mv.Map({i: [i] for i in range(3000)})
        gc.set_threshold(50, 1, 1)
        gc.callbacks.append(inspect)
        for _ in range(3):
            assert len(m.items()) == 3000 and len(g.items()) == 3000
        gc.callbacks.remove(inspect)
        print('ok')
    """)
    assert out.strip() == "ok"
