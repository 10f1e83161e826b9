import math
import random

import pytest

import morvanta
from conftest import needs_real_allocator
from hashed_checks import STALE_ITERATOR_OUTPUT, check_buckets, sample_key, stale_iterator_script

# Sample keys and values per type, exact in their native type so that they
# come back unchanged (float samples are exact in single precision).
KEYS = {
    "Int": [3, 1, 2, -5, 2**31 - 1, -(2**31)],
    "Float": [0.5, -1.25, 3.0, 1024.0, 0.0, 2.0**100],
    "Double": [0.1, -2.5, 1e300, 3.0, 0.0, 5e-324],
    "String": ["a", "é", "", "x" * 100, "a\0b", "中文"],
}
VALUES = {
    "Int": [10, -20, 2**31 - 1, -(2**31), 0, 7],
    "Float": [1.5, -0.25, 2.0**-20, 65536.0, 0.0, 3.0],
    "Double": [0.3, -1e-300, 1e100, 2.0, 0.0, 7.5],
    "String": ["v", "", "ü" * 10, "y" * 200, "\0", "z"],
}
DEFAULT = {"Int": 0, "Float": 0.0, "Double": 0.0, "String": ""}
ABSENT = {"Int": 12345, "Float": 7.75, "Double": 7.77, "String": "absent"}
PYTYPE = {"Int": "int", "Float": "float", "Double": "float", "String": "str"}
TYPES = list(KEYS)
PAIRS = [(k, v) for k in TYPES for v in TYPES]
PAIR_IDS = [k + v for k, v in PAIRS]


def make(key, value):
    return getattr(morvanta, "UnorderedMap" + key + value)()


def filled(key, value):
    m = make(key, value)
    for k, v in zip(KEYS[key], VALUES[value]):
        m[k] = v
    return m, dict(zip(KEYS[key], VALUES[value]))


def bucket_invariants(m):
    check_buckets(m, [k for k, _ in m])


def test_all_sixteen_classes_in_registration_order():
    names = [n for n in vars(morvanta) if n.startswith("UnorderedMap")]
    assert names == ["UnorderedMap" + k + v for k, v in PAIRS]


def test_bound_names_in_order():
    names = [n for n in vars(morvanta.UnorderedMapIntInt) if n not in ("__doc__", "__module__", "__class__")]
    assert names == [
        "__init__", "at", "__getitem__", "insert", "erase", "clear", "contains", "find",
        "bucket_count", "bucket_size", "bucket", "load_factor", "max_load_factor", "rehash", "reserve",
        "data", "__len__", "__setitem__", "__delitem__", "__contains__", "__iter__",
    ]


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_signatures(key, value):
    cls = getattr(morvanta, "UnorderedMap" + key + value)
    name = f"morvanta.UnorderedMap{key}{value}"
    k, v = PYTYPE[key], PYTYPE[value]
    assert cls.at.__doc__.startswith(f"at(self: {name}, arg0: {k}) -> {v}")
    assert cls.insert.__doc__.startswith(f"insert(self: {name}, arg0: {k}, arg1: {v}) -> None")
    assert cls.data.__doc__.startswith(f"data(self: {name}) -> dict[{k}, {v}]")
    assert cls.__iter__.__doc__.startswith(f"__iter__(self: {name}) -> Iterator[tuple[{k}, {v}]]")
    assert cls.bucket_size.__doc__.startswith(f"bucket_size(self: {name}, arg0: int) -> int")


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_empty_map(key, value):
    m = make(key, value)
    k = ABSENT[key]
    assert len(m) == 0 and not m
    assert m.data() == {}
    assert m.find(k) == -1
    assert m.contains(k) is False and (k in m) is False
    assert list(m) == []
    m.erase(k)
    m.clear()
    assert m.load_factor() == 0.0 and m.max_load_factor() == 1.0
    with pytest.raises(IndexError, match="^Key not found$"):
        m.at(k)
    with pytest.raises(IndexError, match="^Key not found in map$"):
        del m[k]
    assert len(m) == 0
    bucket_invariants(m)


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_subscript_of_absent_key_adds_default(key, value):
    m = make(key, value)
    k = KEYS[key][0]
    assert m[k] == DEFAULT[value]
    assert type(m[k]) is type(DEFAULT[value])
    assert len(m) == 1 and m.contains(k)
    assert m.at(k) == DEFAULT[value]
    assert m.data() == {k: DEFAULT[value]}


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_writes_replace_the_value(key, value):
    m = make(key, value)
    k = KEYS[key][0]
    v1, v2, v3 = VALUES[value][:3]
    m.insert(k, v1)
    m.insert(k, v2)
    assert len(m) == 1 and m.at(k) == v2
    m[k] = v3
    assert m.at(k) == v3 and m[k] == v3 and len(m) == 1


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_filled_map(key, value):
    m, model = filled(key, value)
    assert len(m) == len(model)
    entries = list(m)
    assert sorted(entries, key=repr) == sorted(model.items(), key=repr)
    assert all(type(e) is tuple and len(e) == 2 for e in entries)
    data = m.data()
    assert data == model
    assert list(data) == [k for k, _ in entries]  # dict built in iteration order
    assert dict(m) == data
    for k in model:
        assert entries[m.find(k)][0] == k
        assert m.contains(k) and k in m
        assert m.at(k) == model[k] == m[k]
    assert m.find(ABSENT[key]) == -1
    assert len(m) == len(model)
    bucket_invariants(m)

    first, second = KEYS[key][:2]
    m.erase(first)
    m.erase(ABSENT[key])
    del m[second]
    with pytest.raises(IndexError, match="^Key not found in map$"):
        del m[second]
    assert not m.contains(first) and not m.contains(second)
    assert m.data() == {k: v for k, v in model.items() if k not in (first, second)}
    m.clear()
    assert len(m) == 0 and m.load_factor() == 0.0
    m[first] = VALUES[value][0]
    assert m.data() == {first: VALUES[value][0]}


def test_data_is_a_new_dict_each_time():
    m, _ = filled("Int", "Int")
    a, b = m.data(), m.data()
    assert a == b and a is not b
    a[999] = 1
    assert 999 not in b and not m.contains(999)


def test_int_example():
    m = morvanta.UnorderedMapIntInt()
    for k, v in ((3, 30), (1, 10), (2, 20)):
        m.insert(k, v)
    assert sorted(m) == [(1, 10), (2, 20), (3, 30)]
    assert m.data() == {1: 10, 2: 20, 3: 30}
    for k in (1, 2, 3):
        assert list(m)[m.find(k)][0] == k
    assert m.find(4) == -1


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.insert(2**31, 1),
        lambda m: m.insert(1, 2**31),
        lambda m: m.insert(1.5, 1),
        lambda m: m.insert(1, 1.5),
        lambda m: m.__setitem__(-(2**31) - 1, 1),
        lambda m: m.__setitem__(1, "2"),
        lambda m: m[1.5],
        lambda m: m.at(2**31),
        lambda m: "a" in m,
        lambda m: 1.5 in m,
        lambda m: m.contains(None),
        lambda m: m.erase(1.5),
        lambda m: m.__delitem__("1"),
        lambda m: m.find(1.5),
        lambda m: m.bucket(2**31),
        lambda m: m.max_load_factor(2.0),
        lambda m: m.bucket_size(-1),
        lambda m: m.bucket_size(2**64),
        lambda m: m.rehash(-1),
        lambda m: m.rehash(1.0),
        lambda m: m.reserve(-1),
        lambda m: m.insert(1),
        lambda m: m.clear(1),
        lambda m: morvanta.UnorderedMapIntInt({1: 2}),
        lambda m: morvanta.UnorderedMapIntInt([(1, 2)]),
    ],
)
def test_int_map_refuses_unconvertible_arguments(call):
    m = morvanta.UnorderedMapIntInt()
    m[1] = 2
    with pytest.raises(TypeError):
        call(m)
    assert m.data() == {1: 2}


@pytest.mark.parametrize("key, value, bad_key, bad_value", [
    ("Float", "Int", "a", 1.0),
    ("Double", "String", None, 1),
    ("String", "Float", 1, "a"),
    ("String", "Double", 1.0, None),
])
def test_other_maps_refuse_unconvertible_arguments(key, value, bad_key, bad_value):
    m = make(key, value)
    with pytest.raises(TypeError):
        m[bad_key] = VALUES[value][0]
    with pytest.raises(TypeError):
        m[KEYS[key][0]] = bad_value
    with pytest.raises(TypeError):
        bad_key in m
    assert len(m) == 0


def test_ints_convert_to_float_keys_and_values():
    m = morvanta.UnorderedMapFloatInt()
    m[1.0] = 5
    assert m[1] == 5 and len(m) == 1
    d = morvanta.UnorderedMapDoubleDouble()
    d.insert(1, 2)
    assert d.data() == {1.0: 2.0}


def test_float_keys_and_values_are_rounded_to_single_precision():
    m = morvanta.UnorderedMapFloatInt()
    m[0.1] = 1
    assert m.contains(0.1) and 0.1 in m
    assert m.data() == {0.10000000149011612: 1}
    m[0.1 + 1e-12] = 2  # rounds to the same key
    assert m.data() == {0.10000000149011612: 2}
    v = morvanta.UnorderedMapIntFloat()
    v[1] = 0.1
    assert v[1] == 0.10000000149011612
    v[2] = 1e300
    assert v.at(2) == math.inf


@pytest.mark.parametrize("key", ["Float", "Double"])
def test_signed_zero_keys_are_one_key(key):
    m = make(key, "Int")
    m[0.0] = 1
    m[-0.0] = 2
    assert len(m) == 1
    ((stored, value),) = list(m)
    assert stored == 0.0 and math.copysign(1.0, stored) == 1.0 and value == 2
    assert m.bucket(-0.0) == m.bucket(0.0)
    del m[-0.0]
    assert len(m) == 0


@pytest.mark.parametrize("key", ["Float", "Double"])
def test_nan_keys(key):
    m = make(key, "Int")
    m[math.nan] = 1
    m[math.nan] = 1
    assert len(m) == 2
    assert m.contains(math.nan) is False and (math.nan in m) is False
    assert m.find(math.nan) == -1
    with pytest.raises(IndexError, match="^Key not found$"):
        m.at(math.nan)
    with pytest.raises(IndexError, match="^Key not found in map$"):
        del m[math.nan]
    m.erase(math.nan)
    assert m[math.nan] == 0
    assert len(m) == 3
    data = m.data()
    assert len(data) == 3 and all(math.isnan(k) for k in data)
    assert sorted(v for _, v in m) == [0, 1, 1]
    assert m.bucket(math.nan) < m.bucket_count()
    bucket_invariants(m)


def test_string_keys_are_bytes():
    m = morvanta.UnorderedMapStringInt()
    m["é"] = 1
    assert m.contains(b"\xc3\xa9") and m.contains(bytearray(b"\xc3\xa9"))
    m[b"\xc3\xa9"] = 5
    assert m.data() == {"é": 5}
    m[b"\xff"] = 2
    assert m.contains(b"\xff") and len(m) == 2
    with pytest.raises(UnicodeDecodeError):
        m.data()
    with pytest.raises(UnicodeDecodeError):
        list(m)
    del m[b"\xff"]
    assert m.data() == {"é": 5}


def test_invalid_utf8_value_fails_on_read():
    m = morvanta.UnorderedMapIntString()
    m[1] = b"\xfe"
    for read in (lambda: m.at(1), lambda: m[1], m.data, lambda: list(m)):
        with pytest.raises(UnicodeDecodeError):
            read()
    m[1] = bytearray(b"ok")
    assert m.at(1) == "ok"


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_bucket_invariants_after_random_changes(key, value):
    rng = random.Random(key + value)
    pool = KEYS[key] + [sample_key(key, i) for i in range(150)]
    m = make(key, value)
    for step in range(1000):
        k = rng.choice(pool)
        op = rng.random()
        if op < 0.4:
            m[k] = rng.choice(VALUES[value])
        elif op < 0.5:
            m[k]  # a read of an absent key adds it
        elif op < 0.8:
            m.erase(k)
        elif k in m:
            del m[k]
        if step % 100 == 0:
            bucket_invariants(m)
    bucket_invariants(m)



def test_bucket_of_absent_key():
    m, _ = filled("String", "Int")
    before = m.bucket_count()
    b = m.bucket("new key")
    assert b < before
    m["new key"] = 1
    if m.bucket_count() == before:
        assert m.bucket("new key") == b


@pytest.mark.parametrize("key", TYPES)
def test_bucket_size_beyond_bucket_count_raises(key):
    m, model = filled(key, "Int")
    count = m.bucket_count()
    for n in (count, count + 1, 2**63, 2**64 - 1):
        with pytest.raises(IndexError, match="Bucket number out of range"):
            m.bucket_size(n)
    assert m.data() == model


@pytest.mark.parametrize("key, value", PAIRS, ids=PAIR_IDS)
def test_rehash_and_reserve_keep_entries(key, value):
    m, model = filled(key, value)
    m.rehash(100)
    assert m.bucket_count() >= 100
    assert m.data() == model
    m.reserve(1000)
    assert m.bucket_count() >= 1000
    assert m.max_load_factor() == 1.0
    m.rehash(0)
    assert m.bucket_count() >= len(m)
    assert m.data() == model
    bucket_invariants(m)


@pytest.mark.parametrize("method", ["rehash", "reserve"])
@pytest.mark.parametrize("n", [2**62, 2**64 - 1])
def test_impossible_bucket_array_raises_memory_error(method, n):
    m, model = filled("String", "String")
    count = m.bucket_count()
    with pytest.raises(MemoryError):
        getattr(m, method)(n)
    assert m.bucket_count() == count and m.data() == model


@needs_real_allocator
def test_failed_bucket_allocation_leaves_map_unchanged():
    m, model = filled("Int", "Int")
    count = m.bucket_count()
    with pytest.raises(MemoryError):
        m.reserve(2**58)
    assert m.bucket_count() == count and m.data() == model


def test_exhausted_iterator_keeps_raising_stop_iteration():
    m = morvanta.UnorderedMapIntInt()
    m[1] = 2
    it = iter(m)
    assert next(it) == (1, 2)
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)
    m[3] = 4
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_keeps_map_alive(isolated):
    out = isolated(
        """
        import gc, morvanta
        m = morvanta.UnorderedMapStringString()
        m["k" * 40] = "v" * 40
        it = iter(m)
        del m
        gc.collect()
        print(list(it) == [("k" * 40, "v" * 40)])
        """
    )
    assert out.split() == ["True"]


CHANGES = {
    "setitem new": "m[100] = 'new'",
    "insert new": "m.insert(100, 'new')",
    "read of an absent key": "m[100]",
    "writes until rehash": "for i in range(1000, 1100): m[i] = str(i)",
    "erase present": "m.erase(5)",
    "delete the current entry": "del m[first[0]]",
    "clear": "m.clear()",
    "rehash": "m.rehash(1000)",
    "reserve": "m.reserve(1000)",
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_iterator_refuses_after_change(isolated, change):
    setup = """
        import morvanta
        c = m = morvanta.UnorderedMapIntString()
        for i in range(20):
            m[i] = str(i) * 30
        """
    assert isolated(stale_iterator_script(setup, change)).splitlines() == STALE_ITERATOR_OUTPUT


def test_loop_may_update_values_in_place(isolated):
    # Like a dict, replacing the value of a present key does not disturb a
    # loop over the map; reads and misses of present or absent keys through
    # the non-adding calls do not either.
    out = isolated(
        """
        import morvanta
        m = morvanta.UnorderedMapIntString()
        for i in range(20):
            m[i] = "x"
        for k, v in m:
            m[k] = str(k) * 50
            m.insert(k, m[k] + "!")
            m.erase(1000)
            m.contains(1000)
            try:
                del m[1000]
            except IndexError:
                pass
        print(m.data() == {i: str(i) * 50 + "!" for i in range(20)})
        """
    )
    assert out.split() == ["True"]


@pytest.mark.parametrize("key, value", [("Int", "Int"), ("String", "Double")])
def test_matches_python_dict_model(key, value):
    rng = random.Random(1104)
    m = make(key, value)
    model = {}
    keys = [sample_key(key, i) for i in range(-40, 40)]
    for _ in range(5000):
        op = rng.random()
        k = rng.choice(keys)
        v = rng.choice(VALUES[value])
        if op < 0.25:
            m[k] = v
            model[k] = v
        elif op < 0.35:
            m.insert(k, v)
            model[k] = v
        elif op < 0.45:
            assert m[k] == model.setdefault(k, DEFAULT[value])
        elif op < 0.6:
            m.erase(k)
            model.pop(k, None)
        elif op < 0.7:
            if k in model:
                del m[k]
                del model[k]
            else:
                with pytest.raises(IndexError):
                    del m[k]
        elif op < 0.9:
            assert (k in m) == (k in model)
            if k in model:
                assert m.at(k) == model[k]
                assert list(m)[m.find(k)][0] == k
            else:
                assert m.find(k) == -1
                with pytest.raises(IndexError):
                    m.at(k)
        elif op < 0.99:
            m.rehash(rng.randrange(0, 300))
        else:
            m.clear()
            model.clear()
        assert len(m) == len(model)
    assert m.data() == model
    bucket_invariants(m)
