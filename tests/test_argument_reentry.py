"""Arguments whose conversion runs Python code that changes the argument.

Converting an element of a dict, set or sequence may call its __index__ or
__float__ (or, for the generic classes, its comparisons), and that code may
clear, grow or refill the very source being read. The constructor must then
either build from what it read or raise cleanly; it must never read an entry
the source has dropped. Each check runs in a fresh interpreter: reading a
freed entry can kill it.
"""
import pytest

NUMBER_KEYED_MAPS = [f"Map{k}{v}" for k in ("Int", "Float", "Double") for v in ("Int", "Float", "Double", "String")]

PRELUDE = """
import collections, morvanta
cls = getattr(morvanta, {name!r})
src = {{}}
junk = []

class Key:
    def __init__(self, n):
        self.n = n
    def __hash__(self):
        return self.n
    def __eq__(self, other):
        return self is other
    def hook(self):
        pass
    def __index__(self):
        self.hook()
        return self.n
    def __float__(self):
        self.hook()
        return float(self.n)
"""

# The hook drops the dict's only reference to the value, then makes an
# object of the same kind, which takes over the freed memory. A constructor
# that read the value through the dict's reference would store the newcomer.
CLEARED = PRELUDE + """
# A value of the map's value type made at run time, so that the dict holds
# its only reference.
def fresh(text):
    if {name!r}.endswith("String"):
        return text * 20
    if {name!r}.endswith("Int"):
        return int(str(ord(text) * 1000003))
    return float(str(ord(text) * 2.5))

class Clearing(Key):
    def hook(self):
        src.clear()
        junk.append({replacement})

src[Clearing(7)] = {value}
originals = [{value}]  # an equal value, not the same object
try:
    got = cls(src).data()
except RuntimeError as e:
    assert str(e) == "dictionary changed size during iteration", e
except TypeError:
    pass
else:
    assert all(v in originals for v in got.values()), (got, originals)
"""


@pytest.mark.parametrize(
    "value, replacement",
    [
        pytest.param("1 << (8 * 4_000_000)", "None", id="freed-value-unmapped"),
        pytest.param("fresh('a')", "fresh('B')", id="freed-value-reused"),
    ],
)
@pytest.mark.parametrize("name", NUMBER_KEYED_MAPS)
def test_key_hook_clearing_the_dict(isolated, name, value, replacement):
    isolated(CLEARED.format(name=name, value=value, replacement=replacement), timeout=120)


# Python's own iteration refuses a dict that grows under it; so does the
# constructor, whichever kind of key runs the code.
GROWN = PRELUDE + """
class Growing(Key):
    def hook(self):
        src[Key(len(src) + 100)] = {value}
    def __lt__(self, other):
        self.hook()
        return self.n < other.n

src.update({{Growing(i): {value} for i in range(5)}})
try:
    cls(src)
except RuntimeError as e:
    assert str(e) == "dictionary changed size during iteration", e
else:
    raise AssertionError(f"converted a dict that grew to {{len(src)}} entries")
"""


@pytest.mark.parametrize(
    "name, value", [("MapIntInt", "1"), ("MapFloatString", "'v'"), ("MapDoubleFloat", "0.5"), ("Map", "'v'")]
)
def test_hook_growing_the_dict_is_refused(isolated, name, value):
    isolated(GROWN.format(name=name, value=value), timeout=120)


# Two keys that round to one float32: of equivalent keys the first in the
# source's own iteration order stays, as inserting them one by one would.
@pytest.mark.parametrize("name", ["MapFloatInt", "MapFloatFloat", "MapFloatDouble", "MapFloatString"])
def test_ordered_dict_read_in_its_own_order(name):
    import collections

    import morvanta

    cls = getattr(morvanta, name)
    a, b = 1.0, 1.0 + 2**-30
    value = (lambda s: s) if name.endswith("String") else (lambda s: {"a": 1, "b": 2}[s])
    source = collections.OrderedDict([(a, value("a")), (b, value("b"))])
    source.move_to_end(a)
    assert cls(source).data() == {1.0: value("b")}
    assert cls(dict(source)).data() == {1.0: value("b")}


def test_generic_map_reads_an_ordered_dict_in_its_own_order():
    import collections

    import morvanta

    class K:
        def __init__(self, n, tag):
            self.n, self.tag = n, tag

        def __lt__(self, other):
            return self.n < other.n

    first, second = K(1, "first"), K(1, "second")
    source = collections.OrderedDict([(first, "a"), (second, "b")])
    source.move_to_end(first)
    ((key, value),) = list(morvanta.Map(source))
    assert (key, value) == (second, "b")


# Sets, sequences, tensor rows and the sorter's input, with element hooks
# that clear, grow or refill the source. Each element stays held while it
# converts: the result is built from elements the source held, or the
# source's own iteration refuses (a set that changed size, a sequence
# shorter than it was when read began).
OTHERS = """
import morvanta
cls = getattr(morvanta, {name!r})
action = {action!r}
shape = {shape!r}
src = set() if shape == "set" else []
seen = set()

class Item:
    def __init__(self, n):
        self.n = n
        seen.add(n)
    def __hash__(self):
        return self.n
    def __eq__(self, other):
        return self is other
    def __lt__(self, other):
        self.hook()
        return self.n < other.n
    def hook(self):
        target = src[0] if shape == "rows" and src else src
        if action == "clear":
            target.clear()
        elif action == "grow":
            if len(target) < 1000:
                (target.add if shape == "set" else target.append)(make(len(seen) + 100))
        elif target:
            if shape == "set":
                target.pop()
                target.add(make(len(seen) + 100))
            else:
                target[:] = [make(len(seen) + 100 + i) for i in range(len(target))]
    def __index__(self):
        self.hook()
        return self.n
    def __float__(self):
        self.hook()
        return float(self.n)
    def __str__(self):
        return str(self.n)

def make(n):
    return Item(n)

items = [make(i) for i in range(6)]
if shape == "rows":
    src.extend([list(items[:3]), list(items[3:])])
    items = src
elif shape == "set":
    src.update(items)
else:
    src.extend(items)
try:
    built = cls(src)
except (RuntimeError, IndexError, TypeError) as e:
    if isinstance(e, RuntimeError):
        assert "changed size during iteration" in str(e), e
else:
    if hasattr(built, "data"):
        out = built.data() if callable(built.data) else built.data
    elif hasattr(built, "to_list"):
        out = built.to_list()
    else:
        out = []
    flat = [x for row in out for x in row] if shape == "rows" and out and isinstance(out[0], list) else list(out)
    for x in flat:
        n = x.n if isinstance(x, Item) else int(float(x))
        assert n in seen, (n, seen)
"""

OTHER_CASES = (
    [(name, "set") for name in ("SetInt", "SetDouble", "UnorderedSetInt", "UnorderedSetFloat", "Set")]
    + [(name, "list") for name in ("VectorInt", "VectorFloat", "DequeInt", "ListDouble", "ForwardListInt", "Sorting")]
    + [(name, "list") for name in ("Vector", "Deque", "List", "ForwardList")]
    + [("TensorFloat", "rows")]
)


@pytest.mark.parametrize("action", ["clear", "grow", "replace"])
@pytest.mark.parametrize("name, shape", OTHER_CASES)
def test_element_hooks_changing_other_sources(isolated, name, shape, action):
    isolated(OTHERS.format(name=name, shape=shape, action=action), timeout=120)
