"""The AVL tree map classes AVLIntInt .. AVLStringString, seen from Python."""
import math
import random
import re

import pytest

import morvanta

KINDS = ["Int", "Float", "Double", "String"]
# The Python type each element type shows in generated signatures.
SIGNATURE_TYPE = {"Int": "int", "Float": "float", "Double": "float", "String": "str"}
# Three distinct keys or values per kind, all exact in single precision.
SAMPLES = {
    "Int": [1, -7, 2**31 - 1],
    "Float": [1.5, -0.25, 3.0],
    "Double": [1.5, -0.25, 0.1],
    "String": ["a", "", "é"],
}
CLASSES = [(k, v) for k in KINDS for v in KINDS]
ALL = pytest.mark.parametrize("key_kind, value_kind", CLASSES, ids=[f"AVL{k}{v}" for k, v in CLASSES])
NOT_FOUND = "Key not found in dict!"
BOUND = ["__init__", "insert", "remove", "find", "__setitem__", "__getitem__", "__delitem__"]


def make(key_kind, value_kind):
    return getattr(morvanta, f"AVL{key_kind}{value_kind}")()


def classes_with(kinds, position):
    """The classes whose key (position 0) or value (position 1) kind is in kinds."""
    chosen = [c for c in CLASSES if c[position] in kinds]
    return pytest.mark.parametrize("key_kind, value_kind", chosen, ids=[f"AVL{k}{v}" for k, v in chosen])


def assert_not_found(call, *args):
    with pytest.raises(IndexError, match=re.escape(NOT_FOUND)) as info:
        call(*args)
    assert type(info.value) is IndexError and str(info.value) == NOT_FOUND


def test_classes_registered_in_order():
    names = [n for n in vars(morvanta) if n.startswith("AVL")]
    assert names == [f"AVL{k}{v}" for k, v in CLASSES]


@ALL
def test_bound_names_and_signatures(key_kind, value_kind):
    cls = getattr(morvanta, f"AVL{key_kind}{value_kind}")
    own = [n for n in vars(cls) if n not in ("__doc__", "__module__", "__class__")]
    assert own == BOUND
    name = f"morvanta.AVL{key_kind}{value_kind}"
    kt, vt = SIGNATURE_TYPE[key_kind], SIGNATURE_TYPE[value_kind]
    for method in ("insert", "__setitem__"):
        assert getattr(cls, method).__doc__ == f"{method}(self: {name}, arg0: {kt}, arg1: {vt}) -> None\n"
    for method in ("remove", "__delitem__"):
        assert getattr(cls, method).__doc__ == f"{method}(self: {name}, arg0: {kt}) -> None\n"
    for method in ("find", "__getitem__"):
        assert getattr(cls, method).__doc__ == f"{method}(self: {name}, arg0: {kt}) -> {vt}\n"


@ALL
def test_empty_tree(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k = SAMPLES[key_kind][0]
    assert_not_found(t.find, k)
    assert_not_found(t.__getitem__, k)
    assert t.remove(k) is None
    del t[k]
    assert_not_found(t.find, k)


@ALL
def test_first_value_wins_and_silent_removal(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k1, k2, k3 = SAMPLES[key_kind]
    v1, v2, v3 = SAMPLES[value_kind]
    t[k1] = v1
    t[k1] = v2
    assert t.insert(k1, v3) is None
    assert t[k1] == v1 and t.find(k1) == v1
    t.insert(k2, v2)
    t[k3] = v3
    assert (t[k1], t[k2], t[k3]) == (v1, v2, v3)

    del t[k1]
    assert_not_found(t.__getitem__, k1)
    del t[k1]  # absent now: silent
    t.remove(k1)
    assert (t[k2], t[k3]) == (v2, v3)
    t[k1] = v2
    assert t[k1] == v2
    t.remove(k2)
    assert_not_found(t.find, k2)
    assert (t[k1], t[k3]) == (v2, v3)


@pytest.mark.parametrize(
    "keys",
    [list(range(1, 101)), list(range(100, 0, -1)), [1, 3, 2, 6, 4, 5, 9, 7, 8]],
    ids=["ascending", "descending", "zigzag"],
)
def test_keys_stay_findable_through_removals(keys):
    t = morvanta.AVLIntInt()
    for k in keys:
        t[k] = k * 10
    assert all(t[k] == k * 10 for k in keys)
    removed = set(keys[::3]) | {keys[0], keys[-1]}
    for k in sorted(removed):
        del t[k]
    for k in keys:
        if k in removed:
            assert_not_found(t.find, k)
        else:
            assert t.find(k) == k * 10


# Python values that each element type refuses at conversion.
REFUSED = {
    "Int": [2**31, -(2**31) - 1, 1.5, "1", None],
    "Float": ["1.0", None, b"1", 2**1024],
    "Double": ["1.0", None, b"1", 2**1024],
    "String": [1, 1.5, None, "\ud800"],
}


def assert_refused(call, *args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(*args)


@ALL
def test_refused_keys_leave_the_tree_unchanged(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k = SAMPLES[key_kind][0]
    v = SAMPLES[value_kind][0]
    t[k] = v
    for bad in REFUSED[key_kind]:
        assert_refused(t.insert, bad, v)
        assert_refused(t.__setitem__, bad, v)
        assert_refused(t.find, bad)
        assert_refused(t.__getitem__, bad)
        assert_refused(t.remove, bad)
        assert_refused(t.__delitem__, bad)
    assert t[k] == v


@ALL
def test_refused_values_leave_the_tree_unchanged(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k1, k2, _ = SAMPLES[key_kind]
    v = SAMPLES[value_kind][0]
    t[k1] = v
    for bad in REFUSED[value_kind]:
        assert_refused(t.insert, k1, bad)
        assert_refused(t.__setitem__, k2, bad)
    assert t[k1] == v
    assert_not_found(t.find, k2)


def test_int_limits_and_bools():
    t = morvanta.AVLIntInt()
    t[2**31 - 1] = -(2**31)
    t[-(2**31)] = 2**31 - 1
    assert t[2**31 - 1] == -(2**31) and t[-(2**31)] == 2**31 - 1
    t[True] = 5
    t[False] = True
    assert t[1] == 5 and t[0] == 1


@classes_with({"Float", "Double"}, 1)
def test_float_values_round_only_in_single_precision(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k1, k2, _ = SAMPLES[key_kind]
    t[k1] = 0.1
    assert t[k1] == (0.10000000149011612 if value_kind == "Float" else 0.1)
    t[k2] = 3  # an int converts
    assert t[k2] == 3.0 and type(t[k2]) is float


@classes_with({"Float"}, 0)
def test_float_keys_round_to_single_precision(key_kind, value_kind):
    t = make(key_kind, value_kind)
    a, b, _ = SAMPLES[value_kind]
    t[0.1] = a
    assert t[0.10000000149011612] == a
    t[2**24 + 1] = b
    assert t[2**24] == b
    t[2**24 + 1] = a
    assert t[2**24] == b
    t[float(2**24 + 1)] = a  # a double that rounds onto the stored key
    assert t[2**24 + 1] == b


def test_double_keys_do_not_round():
    t = morvanta.AVLDoubleInt()
    t[0.1] = 1
    assert_not_found(t.find, 0.10000000149011612)
    t[2**24 + 1] = 2
    assert_not_found(t.find, 2**24)
    assert t[2**24 + 1] == 2


@classes_with({"Float", "Double"}, 0)
def test_signed_zero_and_infinities(key_kind, value_kind):
    t = make(key_kind, value_kind)
    a, b, c = SAMPLES[value_kind]
    t[0.0] = a
    assert t[-0.0] == a
    t[-0.0] = b
    assert t[0.0] == a
    t[math.inf] = b
    t[-math.inf] = c
    assert (t[math.inf], t[-math.inf], t[0.0]) == (b, c, a)
    del t[-0.0]
    assert_not_found(t.find, 0.0)


NAN = float("nan")


@classes_with({"Float", "Double"}, 0)
def test_nan_key_matches_the_root(key_kind, value_kind):
    # Inserting 1, 2, 3 puts 2 at the root; a NaN compares neither smaller
    # nor greater than anything, so every operation stops there.
    t = make(key_kind, value_kind)
    v1, v2, v3 = SAMPLES[value_kind]
    t[1.0] = v1
    t[2.0] = v2
    t[3.0] = v3
    assert t[NAN] == v2 and t.find(NAN) == v2
    t[NAN] = v3
    t.insert(NAN, v1)
    assert (t[1.0], t[2.0], t[3.0], t[NAN]) == (v1, v2, v3, v2)
    del t[NAN]
    assert_not_found(t.find, 2.0)
    assert (t[1.0], t[3.0]) == (v1, v3)


@classes_with({"Float", "Double"}, 0)
def test_nan_key_in_an_empty_tree(key_kind, value_kind):
    t = make(key_kind, value_kind)
    v1, v2, _ = SAMPLES[value_kind]
    assert_not_found(t.find, NAN)
    t.remove(NAN)
    t[NAN] = v1
    # The NaN entry now answers every key and absorbs every insertion.
    assert t[7.0] == v1 and t[NAN] == v1 and t[-1.0] == v1
    t[7.0] = v2
    t.insert(8.0, v2)
    assert t[7.0] == v1 and t[8.0] == v1
    del t[7.0]  # removes the NaN entry
    assert_not_found(t.find, 7.0)
    assert_not_found(t.find, NAN)
    t[7.0] = v2
    assert t[7.0] == v2
    assert_not_found(t.find, 8.0)


@classes_with({"String"}, 0)
def test_string_keys(key_kind, value_kind):
    t = make(key_kind, value_kind)
    v1, v2, v3 = SAMPLES[value_kind]
    t["b"] = v1
    assert t[b"b"] == v1 and t[bytearray(b"b")] == v1
    t[b"b"] = v2  # the same key: first value stays
    assert t["b"] == v1
    for other in ["B", "b\x00", "", "bb"]:
        assert_not_found(t.find, other)
    t["B"] = v2
    t["b\x00"] = v3
    t[""] = v2
    assert (t["b"], t["B"], t["b\x00"], t[""]) == (v1, v2, v3, v2)
    t["é"] = v3
    assert t[b"\xc3\xa9"] == v3
    t[b"\xff"] = v1  # not UTF-8, still a key
    assert t[b"\xff"] == v1
    del t[bytearray(b"b")]
    assert_not_found(t.find, "b")
    assert t["B"] == v2


@classes_with({"String"}, 1)
def test_string_values_round_trip_and_bad_utf8(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k1, k2, _ = SAMPLES[key_kind]
    t[k1] = b"\xff"
    t[k2] = "é"
    assert t[k2] == "é"
    with pytest.raises(UnicodeDecodeError):
        t[k1]
    with pytest.raises(UnicodeDecodeError):
        t.find(k1)
    t[k1] = "other"  # still present: the stored bytes stay
    with pytest.raises(UnicodeDecodeError):
        t[k1]
    del t[k1]
    assert_not_found(t.find, k1)
    t[k1] = bytearray(b"ok")
    assert t[k1] == "ok"


@ALL
def test_wrong_argument_counts(key_kind, value_kind):
    t = make(key_kind, value_kind)
    k = SAMPLES[key_kind][0]
    v = SAMPLES[value_kind][0]
    for call, args in [(t.insert, (k,)), (t.insert, (k, v, v)), (t.find, ()), (t.remove, (k, k))]:
        with pytest.raises(TypeError) as info:
            call(*args)
        message = str(info.value)
        assert "incompatible function arguments" in message
        assert "    1. (self: morvanta.AVL" in message and "    2. " not in message
    with pytest.raises(TypeError):
        t.insert(key=k, value=v)
    with pytest.raises(TypeError):
        getattr(morvanta, f"AVL{key_kind}{value_kind}")(1)


@ALL
def test_no_size_membership_or_iteration(key_kind, value_kind):
    t = make(key_kind, value_kind)
    with pytest.raises(TypeError):
        len(t)
    assert bool(t) is True
    for name in ("__len__", "__contains__", "__iter__", "clear", "size", "keys", "values", "items"):
        assert not hasattr(t, name)


def test_sequence_fallbacks_over_int_keys():
    # Python falls back to __getitem__(0), (1), ... until the IndexError.
    t = morvanta.AVLIntString()
    t[0] = "a"
    t[1] = "b"
    t[3] = "d"
    assert list(t) == ["a", "b"]
    assert "b" in t and "d" not in t
    d = morvanta.AVLDoubleInt()
    d[0.0] = 5
    d[1.0] = 6
    assert list(d) == [5, 6]


def test_sequence_fallback_over_string_keys():
    t = morvanta.AVLStringInt()
    t["0"] = 1
    with pytest.raises(TypeError):
        list(t)
    with pytest.raises(TypeError):
        1 in t


def test_instances_are_independent():
    a, b = morvanta.AVLIntInt(), morvanta.AVLIntInt()
    a[1] = 1
    b[1] = 2
    del a[1]
    assert b[1] == 2
    assert_not_found(a.find, 1)


KEY_DRAW = {
    "Int": lambda rng: rng.randint(-40, 40),
    "Float": lambda rng: rng.randint(-40, 40) / 4,
    "Double": lambda rng: rng.randint(-40, 40) / 3,
    "String": lambda rng: "".join(rng.choice("aBé\x00") for _ in range(rng.randint(0, 2))),
}
VALUE_DRAW = {
    "Int": lambda rng: rng.randint(-(2**31), 2**31 - 1),
    "Float": lambda rng: rng.randint(-1000, 1000) / 8,
    "Double": lambda rng: rng.random(),
    "String": lambda rng: "v" * rng.randint(0, 30),
}


@ALL
def test_random_operations_match_a_dict_model(key_kind, value_kind):
    rng = random.Random(f"{key_kind}{value_kind}")
    t = make(key_kind, value_kind)
    model = {}
    draw_key, draw_value = KEY_DRAW[key_kind], VALUE_DRAW[value_kind]
    for _ in range(6000):
        k = draw_key(rng)
        op = rng.randrange(6)
        if op < 2:
            v = draw_value(rng)
            if op == 0:
                t[k] = v
            else:
                t.insert(k, v)
            model.setdefault(k, v)
        elif op < 4:
            if op == 2:
                del t[k]
            else:
                t.remove(k)
            model.pop(k, None)
        elif k in model:
            assert t[k] == model[k] and t.find(k) == model[k]
        else:
            assert_not_found(t.find, k)
    for k in list(model):
        assert t[k] == model.pop(k)
        del t[k]
        assert_not_found(t.find, k)


def test_large_tree_on_a_small_stack(isolated):
    # Lookups walk a loop and updates recurse to the tree's height, which the
    # balance keeps logarithmic; releasing the tree frees it recursively to
    # the same depth. A thread with a small stack shows that nothing recurses
    # deeper.
    out = isolated(
        """
        import threading
        import morvanta

        def work():
            t = morvanta.AVLIntInt()
            for k in range(300000):
                t[k] = k
            for k in range(0, 300000, 2):
                del t[k]
            assert t[299999] == 299999
            s = morvanta.AVLStringString()
            for k in range(100000):
                s[str(k)] = "x" * 20
            del t, s
            print("done")

        threading.stack_size(512 * 1024)
        th = threading.Thread(target=work)
        th.start()
        th.join()
        """
    )
    assert out == "done\n"
