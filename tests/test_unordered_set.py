import math
import random

import pytest

import morvanta
from conftest import needs_real_allocator
from hashed_checks import STALE_ITERATOR_OUTPUT, check_buckets, sample_key, stale_iterator_script

# Sample elements per class, chosen so that they survive the round trip
# unchanged (float elements are exact in single precision).
SAMPLES = {
    "Int": [3, 1, 2, -7, 2**31 - 1, -(2**31), 0],
    "Float": [0.5, -1.25, 3.0, 1024.0, 0.0, -(2.0**100)],
    "Double": [0.1, -2.5, 1e300, 3.0, 0.0, 5e-324],
    "String": ["a", "é", "", "x" * 100, "a\0b", "中文"],
}
ABSENT = {"Int": 12345, "Float": 7.75, "Double": 7.77, "String": "absent"}
SUFFIXES = list(SAMPLES)


def make(suffix, *args):
    return getattr(morvanta, "UnorderedSet" + suffix)(*args)


def bucket_invariants(s):
    check_buckets(s, s.to_list())


def test_bound_names_in_order():
    names = [n for n in vars(morvanta.UnorderedSetInt) if n not in ("__doc__", "__module__", "__class__")]
    assert names == [
        "__init__", "size", "max_size", "empty", "clear", "insert", "erase", "count", "contains",
        "bucket_count", "bucket_size", "bucket", "load_factor", "max_load_factor", "rehash", "reserve",
        "to_list", "find", "__iter__", "__len__",
    ]


@pytest.mark.parametrize("suffix, pytype", [("Int", "int"), ("Float", "float"), ("Double", "float"), ("String", "str")])
def test_signatures(suffix, pytype):
    cls = getattr(morvanta, "UnorderedSet" + suffix)
    name = f"morvanta.UnorderedSet{suffix}"
    doc = cls.__init__.__doc__
    assert f"1. __init__(self: {name}) -> None" in doc
    assert f"2. __init__(self: {name}, arg0: set[{pytype}]) -> None" in doc
    assert cls.bucket.__doc__.startswith(f"bucket(self: {name}, arg0: {pytype}) -> int")
    assert cls.to_list.__doc__.startswith(f"to_list(self: {name}) -> list[{pytype}]")
    assert cls.__iter__.__doc__.startswith(f"__iter__(self: {name}) -> Iterator[{pytype}]")
    assert cls.load_factor.__doc__.startswith(f"load_factor(self: {name}) -> float")


@pytest.mark.parametrize("suffix", SUFFIXES)
def test_empty_set(suffix):
    s = make(suffix)
    x = ABSENT[suffix]
    assert s.size() == 0 and len(s) == 0 and not s
    assert s.empty()
    assert s.count(x) == 0
    assert s.contains(x) is False
    assert s.find(x) == -1
    assert s.to_list() == []
    assert list(s) == []
    assert s.load_factor() == 0.0
    assert s.max_load_factor() == 1.0
    assert s.max_size() > 0
    s.erase(x)
    s.clear()
    assert s.size() == 0
    bucket_invariants(s)


@pytest.mark.parametrize("suffix", SUFFIXES)
def test_insert_erase_find(suffix):
    values = SAMPLES[suffix]
    s = make(suffix)
    for v in values + values:
        s.insert(v)
    assert len(s) == s.size() == len(values)
    assert not s.empty()
    assert sorted(s.to_list()) == sorted(values)
    assert list(s) == s.to_list()
    for v in values:
        assert s.count(v) == 1 and s.contains(v)
        assert s.to_list()[s.find(v)] == v
    assert s.find(ABSENT[suffix]) == -1
    bucket_invariants(s)

    s.erase(values[0])
    s.erase(ABSENT[suffix])
    assert sorted(s.to_list()) == sorted(values[1:])
    assert not s.contains(values[0]) and s.count(values[0]) == 0
    s.clear()
    assert s.size() == 0 and s.load_factor() == 0.0
    s.insert(values[1])
    assert s.to_list() == [values[1]]


def test_int_example():
    s = morvanta.UnorderedSetInt()
    for v in (3, 1, 2, 3):
        s.insert(v)
    assert s.size() == 3 and s.count(3) == 1
    assert sorted(s.to_list()) == [1, 2, 3]
    for x in (1, 2, 3):
        assert s.to_list()[s.find(x)] == x
    assert s.find(4) == -1


@pytest.mark.parametrize("suffix", SUFFIXES)
@pytest.mark.parametrize("kind", [set, frozenset])
def test_constructor_from_set(suffix, kind):
    source = set(SAMPLES[suffix])
    s = make(suffix, kind(source))
    assert sorted(s.to_list()) == sorted(source)
    source.add(ABSENT[suffix])
    assert not s.contains(ABSENT[suffix])  # a copy, not a view
    assert s.max_load_factor() == 1.0


@pytest.mark.parametrize("arg", [[1, 2], (1, 2), {1: 2}, "ab", None])
def test_constructor_refuses_other_types(arg):
    with pytest.raises(TypeError):
        morvanta.UnorderedSetInt(arg)


@pytest.mark.parametrize("suffix", ["Float", "Double"])
def test_float_constructor_accepts_ints(suffix):
    s = make(suffix, {1, 2})
    assert sorted(s.to_list()) == [1.0, 2.0]


def test_float_constructor_collapses_rounded_elements():
    s = morvanta.UnorderedSetFloat({1.0, 1.0 + 1e-12})
    assert s.to_list() == [1.0]


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.insert(2**31),
        lambda s: s.insert(-(2**31) - 1),
        lambda s: s.insert(1.5),
        lambda s: s.insert("1"),
        lambda s: s.contains(1.5),
        lambda s: s.count(2**31),
        lambda s: s.erase(1.5),
        lambda s: s.bucket(1.5),
        lambda s: s.find(2**31),
        lambda s: s.bucket_size(-1),
        lambda s: s.bucket_size(2**64),
        lambda s: s.bucket_size(0.0),
        lambda s: s.rehash(-1),
        lambda s: s.rehash(2**64),
        lambda s: s.reserve(-1),
        lambda s: s.reserve(1.0),
        lambda s: s.insert(),
        lambda s: s.insert(1, 2),
        lambda s: s.size(1),
        lambda s: morvanta.UnorderedSetInt({2**31}),
        lambda s: morvanta.UnorderedSetInt({1.5}),
    ],
)
def test_int_set_refuses_unconvertible_arguments(call):
    s = morvanta.UnorderedSetInt({1, 2})
    with pytest.raises(TypeError):
        call(s)
    assert sorted(s.to_list()) == [1, 2]


@pytest.mark.parametrize("suffix, bad", [("Float", "a"), ("Double", None), ("String", 1), ("String", 1.0)])
def test_other_sets_refuse_unconvertible_elements(suffix, bad):
    s = make(suffix)
    with pytest.raises(TypeError):
        s.insert(bad)
    with pytest.raises(TypeError):
        s.contains(bad)
    assert s.size() == 0


@pytest.mark.parametrize("suffix", SUFFIXES)
def test_bucket_invariants_after_random_changes(suffix):
    rng = random.Random(suffix)
    pool = SAMPLES[suffix] + [sample_key(suffix, i) for i in range(200)]
    s = make(suffix)
    for step in range(1500):
        x = rng.choice(pool)
        if rng.random() < 0.6:
            s.insert(x)
        else:
            s.erase(x)
        if step % 100 == 0:
            bucket_invariants(s)
    bucket_invariants(s)



@pytest.mark.parametrize("suffix", SUFFIXES)
def test_bucket_of_absent_element(suffix):
    s = make(suffix, set(SAMPLES[suffix][1:]))
    x = SAMPLES[suffix][0]
    before = s.bucket_count()
    b = s.bucket(x)
    assert b < before
    s.insert(x)
    if s.bucket_count() == before:
        assert s.bucket(x) == b
    bucket_invariants(s)


@pytest.mark.parametrize("suffix", SUFFIXES)
def test_bucket_size_beyond_bucket_count_raises(suffix):
    s = make(suffix, set(SAMPLES[suffix]))
    count = s.bucket_count()
    for n in (count, count + 1, 2**63, 2**64 - 1):
        with pytest.raises(IndexError, match="Bucket number out of range"):
            s.bucket_size(n)
    assert sorted(s.to_list()) == sorted(SAMPLES[suffix])


@pytest.mark.parametrize("suffix", SUFFIXES)
def test_rehash_and_reserve(suffix):
    values = SAMPLES[suffix]
    s = make(suffix, set(values))
    s.rehash(100)
    assert s.bucket_count() >= 100
    assert sorted(s.to_list()) == sorted(values)
    s.reserve(1000)
    assert s.bucket_count() >= 1000
    assert s.max_load_factor() == 1.0
    # Asking for fewer buckets never goes below what the elements need.
    s.rehash(0)
    assert s.bucket_count() >= s.size()
    assert sorted(s.to_list()) == sorted(values)
    bucket_invariants(s)


@pytest.mark.parametrize("method", ["rehash", "reserve"])
@pytest.mark.parametrize("n", [2**62, 2**64 - 1])
def test_impossible_bucket_array_raises_memory_error(method, n):
    s = morvanta.UnorderedSetString({"a", "b"})
    count = s.bucket_count()
    with pytest.raises(MemoryError):
        getattr(s, method)(n)
    assert s.bucket_count() == count
    assert sorted(s.to_list()) == ["a", "b"]


@needs_real_allocator
def test_failed_bucket_allocation_leaves_set_unchanged():
    s = morvanta.UnorderedSetInt({1, 2, 3})
    count = s.bucket_count()
    with pytest.raises(MemoryError):
        s.rehash(2**58)
    assert s.bucket_count() == count
    assert sorted(s.to_list()) == [1, 2, 3]
    s.insert(4)
    assert s.contains(4)


def _filled_map():
    m = morvanta.UnorderedMapIntInt()
    for k in (1, 2, 3):
        m[k] = -k
    return m


@pytest.mark.parametrize("make_container", [lambda: morvanta.UnorderedSetInt({1, 2, 3}), _filled_map],
                         ids=["set", "map"])
@pytest.mark.parametrize("method", ["rehash", "reserve"])
@pytest.mark.parametrize("n", [2**40, 2**64 - 1])
def test_failed_bucket_change_keeps_iterators(make_container, method, n):
    c = make_container()
    it = iter(c)
    first = next(it)
    with pytest.raises(MemoryError):
        getattr(c, method)(n)
    assert [first] + list(it) == list(c)


def test_float_elements_are_rounded_to_single_precision():
    s = morvanta.UnorderedSetFloat()
    s.insert(0.1)
    assert s.contains(0.1) and s.count(0.1) == 1 and s.find(0.1) == 0
    assert s.to_list() == [0.10000000149011612]
    assert (0.1 in s) is False  # `in` iterates and compares the widened value
    assert 0.10000000149011612 in s
    s.erase(0.1)
    assert s.size() == 0


@pytest.mark.parametrize("suffix", ["Float", "Double"])
def test_signed_zeros_are_one_element(suffix):
    s = make(suffix)
    s.insert(0.0)
    s.insert(-0.0)
    assert s.size() == 1
    assert s.contains(-0.0) and s.bucket(-0.0) == s.bucket(0.0)
    assert math.copysign(1.0, s.to_list()[0]) == 1.0  # the first stored stays
    s.erase(-0.0)
    assert s.size() == 0


@pytest.mark.parametrize("suffix", ["Float", "Double"])
def test_nan_is_never_found(suffix):
    s = make(suffix)
    s.insert(math.nan)
    s.insert(math.nan)
    s.insert(1.0)
    assert s.size() == 3
    assert s.contains(math.nan) is False
    assert s.count(math.nan) == 0
    assert s.find(math.nan) == -1
    s.erase(math.nan)
    assert s.size() == 3
    assert sum(math.isnan(x) for x in s.to_list()) == 2
    assert sum(math.isnan(x) for x in s) == 2
    b = s.bucket(math.nan)
    assert b < s.bucket_count()
    bucket_invariants(s)


def test_float_overflow_becomes_infinity():
    s = morvanta.UnorderedSetFloat({1e300})
    assert s.to_list() == [math.inf]
    assert s.contains(math.inf)


def test_string_elements_are_bytes():
    s = morvanta.UnorderedSetString()
    s.insert("é")
    assert s.contains(b"\xc3\xa9") and s.contains(bytearray(b"\xc3\xa9"))
    s.insert(b"\xc3\xa9")
    assert s.size() == 1
    s.insert(b"\xff")
    assert s.contains(b"\xff") and s.size() == 2
    with pytest.raises(UnicodeDecodeError):
        s.to_list()
    with pytest.raises(UnicodeDecodeError):
        list(s)
    s.erase(b"\xff")
    assert s.to_list() == ["é"]


def test_exhausted_iterator_keeps_raising_stop_iteration():
    s = morvanta.UnorderedSetInt({1})
    it = iter(s)
    assert next(it) == 1
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(it)
    s.insert(2)  # a change after exhaustion does not revive it
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_keeps_set_alive(isolated):
    out = isolated(
        """
        import gc, morvanta
        s = morvanta.UnorderedSetString({"a" * 50, "b" * 50})
        it = iter(s)
        del s
        gc.collect()
        print(sorted(it) == ["a" * 50, "b" * 50])
        """
    )
    assert out.split() == ["True"]


CHANGES = {
    "insert new": "s.insert(100)",
    "insert until rehash": "for i in range(1000, 1100): s.insert(i)",
    "erase present": "s.erase(5)",
    "erase the current element": "s.erase(first)",
    "clear": "s.clear()",
    "rehash": "s.rehash(1000)",
    "reserve": "s.reserve(1000)",
    "rehash to the same size": "s.rehash(0)",
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_iterator_refuses_after_change(isolated, change):
    setup = """
        import morvanta
        c = s = morvanta.UnorderedSetInt(set(range(20)))
        """
    assert isolated(stale_iterator_script(setup, change)).splitlines() == STALE_ITERATOR_OUTPUT


def test_iterator_survives_calls_that_change_nothing(isolated):
    out = isolated(
        """
        import morvanta
        s = morvanta.UnorderedSetInt(set(range(20)))
        seen = []
        for x in s:
            s.insert(x)
            s.erase(1000)
            s.contains(x)
            s.bucket_size(s.bucket(x))
            seen.append(x)
        print(sorted(seen) == list(range(20)))
        """
    )
    assert out.split() == ["True"]


def test_matches_python_set_model():
    rng = random.Random(1103)
    s = morvanta.UnorderedSetInt()
    model = set()
    for _ in range(5000):
        op = rng.random()
        x = rng.randrange(-60, 60)
        if op < 0.45:
            s.insert(x)
            model.add(x)
        elif op < 0.8:
            s.erase(x)
            model.discard(x)
        elif op < 0.95:
            assert s.contains(x) == (x in model)
            assert s.count(x) == (x in model)
            pos = s.find(x)
            assert (pos >= 0) == (x in model)
            if pos >= 0:
                assert s.to_list()[pos] == x
        elif op < 0.99:
            s.rehash(rng.randrange(0, 200))
        else:
            s.clear()
            model.clear()
        assert len(s) == len(model)
    assert sorted(s.to_list()) == sorted(model)
    assert set(s) == model
    bucket_invariants(s)
