"""Typed ordered sets and maps built from a whole Python set or dict, and
converted back out.

The constructors sort the converted source instead of inserting it element
by element; the result must still be exactly what inserting the source one
by one, in its own iteration order, gives (the first of equivalent keys
stays, with its value). The model here is that one-by-one insertion, done
through the classes' own insert.
"""
import math
import random
import struct
import textwrap

import pytest

import morvanta
from conftest import needs_real_allocator
from ordered_cases import TYPE_SUFFIXES, random_value

NAN = float("nan")


def nans(count):
    """Distinct NaN objects: a set or dict keeps each of them."""
    return [float("nan") for _ in range(count)]


# Source keys per key type; each case is a list whose order is the one the
# source (set or dict) is built in.
KEY_CASES = {
    "Int": {
        "extremes": [2**31 - 1, -(2**31), 0, -1, 1],
        "bools_and_ints": [True, 2, False, -7],
        "empty": [],
    },
    "Float": {
        # Pairs of doubles that round to one single-precision value.
        "rounding_duplicates": [0.1, 0.10000000149011612, 1.0, 1.0 + 2.0**-30, 3.0, 3.0000001],
        "signed_zeros": [-1e-50, 0.0, 1e-50, -0.0],
        "signed_zeros_positive_first": [1e-50, -1e-50, 0.0, 2.0],
        "infinities": [1e300, math.inf, -1e300, -math.inf, 3.4028234663852886e38],
        "nan_first": [NAN, 1.0, 2.0],
        "nan_amid": [1.0, 2.0] + nans(2) + [0.5, -0.5],
        "empty": [],
    },
    "Double": {
        "signed_zero_last": [1.0, -0.0, 2.0],
        "negatives": [-3.5, 2.0, -1e-300, 1e-300, -7.0, -0.0],
        "extremes": [5e-324, -5e-324, 1.7976931348623157e308, -1.7976931348623157e308, math.inf, -math.inf],
        "near_ties": [0.1, 0.10000000149011612, 0.1 + 2**-56],
        "nan_amid": [3.0] + nans(3) + [1.0, 2.0],
        "empty": [],
    },
    "String": {
        "shared_prefixes": ["abc", "ab", "a", "", "abd", "b"],
        "non_ascii": ["é", "e\u0301", "z", "\U0001f600", "\x00", "Z"],
        "str_and_bytes": ["a", b"a", "é", "é".encode(), b"b", "c"],
        "empty": [],
    },
}

CASES = [(suffix, name, keys) for suffix, table in KEY_CASES.items() for name, keys in table.items()]
CASE_IDS = [f"{suffix}-{name}" for suffix, name, _ in CASES]

# Larger inputs whose keys collide often, to exercise runs of equivalent keys
# across the whole sort.
RANDOM_CASES = [(suffix, [random_value(suffix, random.Random(f"bulk-{suffix}")) for _ in range(3000)])
                for suffix in TYPE_SUFFIXES]
# Same values with the float classes fed doubles that collide only after
# rounding to single precision.
RANDOM_CASES.append(("Float", [random.Random(7).randrange(-50, 50) / 4 + random.Random(i).random() * 1e-9
                               for i in range(3000)]))


def show(x):
    """A spelling that tells 0.0 from -0.0 and shows NaN as itself."""
    return repr(x)


def one_by_one_set(cls, source):
    s = cls()
    for x in source:
        s.insert(x)
    return s


def survivors(set_cls, pairs):
    """The (key, value) pairs of pairs that one-by-one insertion keeps: a key
    stays exactly when inserting it grows a set of the same key type."""
    s = set_cls()
    kept = []
    for k, v in pairs:
        before = len(s)
        s.insert(k)
        if len(s) > before:
            kept.append((k, v))
    return s, kept


def stored(set_cls, key):
    """The key as the key type stores it."""
    s = set_cls()
    s.insert(key)
    return next(iter(s))


@pytest.mark.parametrize("suffix,name,keys", CASES, ids=CASE_IDS)
def test_set_from_python_set_matches_one_by_one(suffix, name, keys):
    cls = getattr(morvanta, "Set" + suffix)
    for source in (set(keys), frozenset(keys)):
        built = cls(source)
        expected = one_by_one_set(cls, source)
        assert [show(x) for x in built] == [show(x) for x in expected]
        assert len(built) == len(expected)


@pytest.mark.parametrize("suffix,keys", RANDOM_CASES, ids=[s for s, _ in RANDOM_CASES])
def test_set_from_random_collisions_matches_one_by_one(suffix, keys):
    cls = getattr(morvanta, "Set" + suffix)
    source = set(keys)
    assert [show(x) for x in cls(source)] == [show(x) for x in one_by_one_set(cls, source)]


VALUE_OF = {
    "Int": lambda i: i * 7 - 100,
    "Float": lambda i: i + 0.5,
    "Double": lambda i: i / 3,
    "String": lambda i: f"v{i}é",
}


def check_map_matches_one_by_one(key_suffix, value_suffix, keys):
    cls = getattr(morvanta, "Map" + key_suffix + value_suffix)
    set_cls = getattr(morvanta, "Set" + key_suffix)
    source = {k: VALUE_OF[value_suffix](i) for i, k in enumerate(keys)}
    built = cls(source)
    model, kept = survivors(set_cls, source.items())
    items = built.items()
    assert [show(k) for k, _ in items] == [show(k) for k in model]
    # Every surviving key carries the value it came with (the values are
    # ones the value type holds exactly).
    expected_values = {show(stored(set_cls, k)): v for k, v in kept}
    assert [v for _, v in items] == [expected_values[show(k)] for k, _ in items]
    assert [tuple(map(show, e)) for e in built] == [tuple(map(show, e)) for e in items]


@pytest.mark.parametrize("value_suffix", TYPE_SUFFIXES)
@pytest.mark.parametrize("key_suffix,name,keys", CASES, ids=CASE_IDS)
def test_map_from_dict_matches_one_by_one(key_suffix, name, keys, value_suffix):
    check_map_matches_one_by_one(key_suffix, value_suffix, keys)


@pytest.mark.parametrize("key_suffix,keys", RANDOM_CASES, ids=[s for s, _ in RANDOM_CASES])
def test_map_from_random_collisions_matches_one_by_one(key_suffix, keys):
    check_map_matches_one_by_one(key_suffix, "Int", keys)


def converted(key):
    """What a str or bytes key compares as once stored: its UTF-8 bytes."""
    return key.encode() if isinstance(key, str) else key


def as_single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def colliding_keys(suffix, n, rng):
    """n distinct dict keys of the type, many of which become one key once
    converted: doubles that round to one float, the two signed zeros and
    tiny values that round to them, a str and its bytes."""
    base = rng.sample(range(-4 * n, 4 * n), n)
    if suffix == "Int":
        return base
    if suffix == "Float":
        pool = [k / 4 for k in base[: n // 2]] + [k / 4 + 1e-9 for k in base[: n - n // 2]]
        pool[-3:] = [-1e-50, 1e-50, -0.0][: len(pool[-3:])]
        return list(dict.fromkeys(pool))
    if suffix == "Double":
        return [k / 4 for k in base[:-1]] + [-0.0] if n else []
    texts = [f"{k}é" for k in base]
    return texts[: n // 2] + [t.encode() for t in texts[: n - n // 2]]


def arranged(keys, suffix, arrangement, rng):
    """keys in random order, or in ascending or descending order of their
    converted values with equivalent ones in random order."""
    keys = list(keys)
    rng.shuffle(keys)
    key = (lambda k: as_single(k)) if suffix == "Float" else converted
    if arrangement != "shuffled":
        keys.sort(key=key, reverse=arrangement == "descending")
    return keys


# Sizes on both sides of where construction changes method (inserting,
# comparing, radix sorting with byte then wider digits), each arranged
# randomly and in either order, which construction links without sorting.
ARRANGED_SIZES = [15, 16, 17, 255, 256, 257, 1023, 1024, 1025, 70_000]
ARRANGED = [(suffix, n, arrangement) for suffix in TYPE_SUFFIXES for n in ARRANGED_SIZES
            for arrangement in ("shuffled", "ascending", "descending")]


@pytest.mark.parametrize("suffix,n,arrangement", ARRANGED, ids=[f"{s}-{n}-{a}" for s, n, a in ARRANGED])
def test_arranged_sources_at_every_size_match_one_by_one(suffix, n, arrangement):
    rng = random.Random(f"{suffix}-{n}-{arrangement}")
    keys = arranged(colliding_keys(suffix, n, rng), suffix, arrangement, rng)
    check_map_matches_one_by_one(suffix, "Int", keys)
    cls = getattr(morvanta, "Set" + suffix)
    source = set(keys)
    assert [show(x) for x in cls(source)] == [show(x) for x in one_by_one_set(cls, source)]


def test_first_key_and_value_stay_among_equivalent_keys():
    # Readable instances of the rule the tables above check wholesale.
    m = morvanta.MapFloatInt({-1e-50: 1, 0.0: 2, 0.1: 3, 0.10000000149011612: 4})
    assert [(show(k), v) for k, v in m.items()] == [("-0.0", 1), (show(0.10000000149011612), 3)]
    s = morvanta.MapStringInt({b"a": 1, "a": 2, "": 3})
    assert s.items() == [("", 3), ("a", 1)]


@pytest.mark.parametrize("suffix", TYPE_SUFFIXES)
def test_conversion_failure_midway_creates_nothing(suffix):
    good = {"Int": 1, "Float": 1.5, "Double": 2.5, "String": "x"}[suffix]
    bad = {"Int": 2**31, "Float": "1", "Double": "1", "String": 3}[suffix]
    with pytest.raises(TypeError):
        getattr(morvanta, "Set" + suffix)({good, bad})
    with pytest.raises(TypeError):
        getattr(morvanta, "Map" + suffix + "Int")({good: 1, bad: 2})
    with pytest.raises(TypeError):
        getattr(morvanta, "MapInt" + suffix)({1: good, 2: bad})


@pytest.mark.parametrize("suffix,keys", RANDOM_CASES, ids=[s for s, _ in RANDOM_CASES])
def test_data_holds_every_element_and_map_data_is_ascending(suffix, keys):
    s = getattr(morvanta, "Set" + suffix)(set(keys))
    elements = list(s)
    assert s.data() == set(elements) and len(s.data()) == len(elements)
    m = getattr(morvanta, "Map" + suffix + "String")({k: str(i) for i, k in enumerate(keys)})
    d = m.data()
    assert list(d.items()) == m.items() == list(m)
    assert d is not m.data()


# Number sets whose keys' hashes rise with the keys (made in key order as
# they are) next to ones whose hashes scatter (made in slot order).
@pytest.mark.parametrize("suffix,keys", [
    ("Int", list(range(-3000, 3000))),
    ("Float", [k / 4 for k in range(-3000, 3000)]),
    ("Double", [k / 1024 for k in range(-3000, 3000)]),
    ("Double", [random.Random(3).random() for _ in range(5000)] + nans(3) + [-0.0, math.inf]),
    ("Int", [random.Random(4).randrange(-(2**31), 2**31) for _ in range(5000)] + [-1, -2]),
], ids=["int-rising", "float-rising", "double-rising", "double-scattered", "int-scattered"])
def test_number_set_data_holds_every_element(suffix, keys):
    s = getattr(morvanta, "Set" + suffix)(set(keys))
    out = s.data()
    elements = list(s)
    assert len(out) == len(elements)
    assert sorted(map(repr, out)) == sorted(map(repr, elements))


def test_data_of_undecodable_strings_fails_and_leaves_container_usable():
    s = morvanta.SetString({"a", b"\xff", "z"})
    m = morvanta.MapStringString({"a": "b", "c": b"\xfe"})
    for call in (s.data, m.data, m.items):
        with pytest.raises(UnicodeDecodeError):
            call()
    # The failed walk left the containers accepting changes.
    s.insert("b")
    m["d"] = "e"
    assert len(s) == 4 and len(m) == 3


def test_collection_during_conversion_out_cannot_change_the_container(isolated):
    """A collection that the new set or dict's allocation starts runs Python
    code (gc callbacks stand in for finalisers); its attempt to empty the
    container is refused, and the result is whole."""
    out = isolated("""
        import gc
        import morvanta as mv

        refused = []
        target = None
        def callback(phase, info):
            if target is not None:
                try:
                    containers[target].clear()
                except RuntimeError:
                    refused.append(target)

        containers = [mv.SetString({str(i) for i in range(500)}),
                      mv.MapIntString({i: str(i) for i in range(500)}),
                      mv.MapStringDouble({str(i): i / 2 for i in range(500)})]
        # Bound beforehand: making a bound method could start a collection
        # of its own, outside the conversion.
        d0, d1, d2 = (c.data for c in containers)
        gc.collect()
        gc.set_threshold(1)
        gc.callbacks.append(callback)
        try:
            target = 0
            r0 = d0()
            target = 1
            r1 = d1()
            target = 2
            r2 = d2()
            target = None
        finally:
            gc.callbacks.remove(callback)
            gc.set_threshold(700)
        results = [r0, r1, r2]
        # A new set always comes from the collector's allocator; a dict may
        # come from a free list without a collection.
        assert 0 in refused, refused
        assert [len(r) for r in results] == [500, 500, 500]
        assert [len(c) for c in containers] == [500, 500, 500]
        print('ok')
    """)
    assert out.strip() == "ok"


# Code a subprocess runs ahead of checks under a cap on its address space:
# capped(call, margin) runs call with margin bytes of room above what the
# process uses at that moment.
CAPPED_CALL = textwrap.dedent("""
    import resource
    import morvanta as mv

    # The C++ runtime sets up its exception handling on the first throw;
    # let that happen before any cap.
    try:
        mv.MapIntInt()[5]
    except IndexError:
        pass


    def capped(call, margin):
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + margin, hard))
        try:
            return call()
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
""")


@needs_real_allocator
def test_running_out_of_memory_midway_leaves_nothing_half_done(isolated):
    """With the address space capped at several margins above what the
    process uses, a bulk constructor or conversion out fails at a different
    step each time (the source copy, the sort, the tree, the Python result)
    and raises MemoryError; afterwards everything still works."""
    out = isolated(CAPPED_CALL + textwrap.dedent("""
        n = 300_000
        keys = {i * 7919 % 1_000_003 for i in range(n)}
        sources = [(mv.SetInt, keys), (mv.SetString, {str(k) for k in keys}),
                   (mv.MapIntString, {k: str(k) for k in keys}), (mv.MapDoubleInt, {k / 3: k for k in keys})]
        built = [cls(src) for cls, src in sources]
        failures = 0
        for margin_mb in (2, 4, 8, 16, 32, 64):
            for (cls, src), c in zip(sources, built):
                for call in (lambda: cls(src), c.data, getattr(c, "items", c.data)):
                    try:
                        capped(call, margin_mb * 2**20)
                    except MemoryError:
                        failures += 1
        for (cls, src), c in zip(sources, built):
            assert len(cls(src)) == len(c) == len(src)
            c.clear()
            assert len(c) == 0
        assert failures
        print("ok")
    """))
    assert out.strip() == "ok"


# Texts whose str the conversion out may make straight from the stored bytes
# (every character below 256) next to ones it must decode the usual way, and
# bytes that are not UTF-8 at all. Lengths straddle the 8-byte steps of the
# ASCII scan and the 16 characters a short text is carried along with.
LATIN1_AND_WIDER = [
    "", "a", "é", "ab", "\x7f\x80", "ÿÿ", "naïve", "\x00\x00", "plain ascii text",
    "€uro", "\u0100x", "\U0001f600!", "e\u0301", "Ünïcödé ÿ", "a" * 300, "é" * 300,
    "sixteen chars ok", "seventeen chars!!", "éeeeeeeeeeeeeeee", "eeeeeeeeeeeeeeeé", "nul\x00inside\x00é" * 3,
    "1234567", "12345678", "123456789", "abcdefgh\x80",
]


def _converted_strings(container, call):
    texts = LATIN1_AND_WIDER + [f"k{i}é" for i in range(2000)] + [f"key number {i:08}" for i in range(2000)]
    cls = getattr(morvanta, container)
    if container == "SetString":
        return texts, set(texts), cls(set(texts)).data()
    source = {t: t[::-1] for t in texts}
    out = getattr(cls(source), call)()
    return texts, set(texts) | set(source.values()), out


@pytest.mark.parametrize("container,call", [("SetString", "data"), ("MapStringString", "data"),
                                            ("MapStringString", "items")])
def test_strings_converted_out_are_the_interpreters_own(container, call):
    texts, expected, out = _converted_strings(container, call)
    if isinstance(out, set):
        got = list(out)
    elif isinstance(out, dict):
        got = list(out) + list(out.values())
    else:
        got = [k for k, _ in out] + [v for _, v in out]
    assert set(got) == expected and len(out) == len(texts)
    for text in got:
        # Equal, hashed alike and flagged as ASCII exactly when the str the
        # interpreter makes from the same UTF-8 is (isascii reads the flag).
        twin = text.encode().decode()
        assert text == twin and hash(text) == hash(twin) and text in expected
        assert text.isascii() == twin.isascii()
    # The result's own lookups find every text made afresh, including a set
    # whose strings were hashed before they existed.
    if isinstance(out, (set, dict)):
        assert all(t.encode().decode() in out for t in texts)


@pytest.mark.parametrize("raw", [b"\xc0\x80", b"\xc3", b"ab\xc3", b"\xc3(", b"\xe9t\xe9", b"12345678\xc3"])
def test_malformed_utf8_is_refused_on_the_way_out(raw):
    s = morvanta.SetString({"ok", "é" * 3, raw})
    with pytest.raises(UnicodeDecodeError):
        s.data()
    m = morvanta.MapStringString({"ok": raw, "é" * 3: "x"})
    for call in (m.data, m.items):
        with pytest.raises(UnicodeDecodeError):
            call()


@needs_real_allocator
def test_items_under_a_tight_memory_cap_raises_memory_error_only(isolated):
    """items() allocates its pairs, then the list that holds them: with the
    address space capped in fine steps, every step in turn is the one that
    fails, the list last among them, and each failure is a MemoryError."""
    out = isolated(CAPPED_CALL + textwrap.dedent("""
        import gc

        m = mv.MapIntInt({i: i for i in range(1000, 101_000)})
        expected = m.items()
        failed = succeeded = 0
        for margin_kb in range(0, 40_000, 200):
            gc.collect()
            try:
                got = capped(m.items, margin_kb * 1024)
            except MemoryError:
                failed += 1
                continue
            assert got == expected
            succeeded += 1
            if succeeded == 3:
                break
        assert failed and succeeded and m.items() == expected
        print("ok")
    """))
    assert out.strip() == "ok"


def test_bulk_conversions_fit_a_small_thread_stack(isolated):
    """Building from and converting out whole collections on a thread with
    the smallest stack the interpreter allows: what the sorts take of it
    must not grow with the input."""
    out = isolated("""
        import random
        import threading
        import morvanta as mv

        rng = random.Random(5)
        n = 100_000
        texts = [format(rng.getrandbits(64), "x") for _ in range(n)]
        numbers = rng.sample(range(-(2**31), 2**31 - 1), n)
        results = []

        def work():
            built = [mv.SetString(set(texts)), mv.MapStringString(dict(zip(texts, texts))),
                     mv.SetDouble({k / 7 for k in numbers}), mv.MapIntInt(dict(zip(numbers, numbers)))]
            results.append([len(c.data()) for c in built])

        threading.stack_size(32 * 1024)
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        assert results == [[n, n, n, n]], results
        print("ok")
    """)
    assert out.strip() == "ok"
