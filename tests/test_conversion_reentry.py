"""Converting a whole container into a Python list while Python code runs.

Allocating the list that "data" returns can start a garbage collection; a
finaliser run there, or another thread it lets in, may try to change the
very container being converted, or look at the list before it is filled. The conversion must hand back the elements
it started from (the change is refused with RuntimeError), never a list that
is short, overlong, or holds empty items. Each check runs in a fresh
interpreter: the fault they guard against kills it.
"""
import pytest

from seq_cases import TYPED

REFUSED = "container changed by Python code while one of its operations was running"

SEQUENCE_CLASSES = [
    prefix + suffix
    for prefix in ("Vector", "Deque", "List", "ForwardList")
    for suffix in [""] + [suffix for suffix, _, _ in TYPED]
]

# Shared by both scripts: the class under test, a maker of its elements from
# small ints (str for the String classes), and the way to add one element.
PRELUDE = """
import gc, sys, threading, time
import morvanta
name = {name!r}
cls = getattr(morvanta, name)
item = str if name.endswith("String") else int
def adder(seq):
    return getattr(seq, "push_back", None) or seq.push_front

def with_collection(convert, garbage_class):
    # convert(), with garbage of garbage_class waiting and the collector set
    # to start on the first object that convert allocates.
    # Use up the free list of list objects, so that the result list is a
    # fresh allocation, which counts towards (and so starts) a collection.
    hold = [[] for _ in range(100)]
    gc.disable()
    g = garbage_class()
    g.cycle = g
    del g
    gc.set_threshold(1)
    gc.enable()
    try:
        return convert()
    finally:
        gc.disable()
"""

COLLECTION_DURING_DATA = PRELUDE + """
original = [item(i) for i in range(3)]
v = cls(original)
add = adder(v)
outcomes = []

def change():
    if {action!r} == "clear":
        v.clear()
    else:
        for i in range(3000):
            add(item(i))

class Garbage:
    def __del__(self):
        try:
            change()
            outcomes.append("changed")
        except RuntimeError as e:
            outcomes.append(str(e))

result = with_collection(v.data, Garbage)
assert outcomes == [{refused!r}], outcomes
assert result == original, result
assert list(v) == original
"""


@pytest.mark.parametrize("action", ["clear", "grow"])
@pytest.mark.parametrize("name", SEQUENCE_CLASSES)
def test_finaliser_changing_the_container_during_data(isolated, name, action):
    isolated(COLLECTION_DURING_DATA.format(name=name, action=action, refused=REFUSED), timeout=120)


# One thread refills the container without pause; the other converts it with
# a collection started in every conversion, whose finaliser sleeps and so
# lets the refilling thread in while the conversion is under way. Every list
# must be some prefix of the refill (in the forward list, pushed at the
# front, in reverse), whatever the timing.
THREADS_DURING_DATA = PRELUDE + """
sys.setswitchinterval(1e-6)
v = cls()
add = adder(v)
size = 300
deadline = time.monotonic() + 0.5
failures = []
conversions = 0
refused = 0

def refill():
    global refused
    while time.monotonic() < deadline:
        try:
            v.clear()
            for i in range(size):
                add(item(i))
        except RuntimeError as e:
            if str(e) != {refused!r}:
                failures.append(repr(e))
            refused += 1

class Sleeper:
    def __del__(self):
        time.sleep(0)

writer = threading.Thread(target=refill)
writer.start()
try:
    while time.monotonic() < deadline:
        result = with_collection(v.data, Sleeper)
        values = sorted(int(x) for x in result)
        if values != list(range(len(values))) or len(values) > size:
            failures.append(result)
        conversions += 1
finally:
    writer.join()
gc.enable()
assert not failures, failures[:3]
assert conversions > 0
print(conversions, refused)
"""


@pytest.mark.parametrize("name", SEQUENCE_CLASSES)
def test_other_thread_changing_the_container_during_data(isolated, name):
    isolated(THREADS_DURING_DATA.format(name=name, refused=REFUSED), timeout=120)


# Converting a string that is not UTF-8 raises, and making that error can
# start a collection while the list is being filled; a finaliser that looks
# through the collector's objects then must find no list with empty slots.
HALF_BUILT_LIST = PRELUDE + """
size = 150
elements = [b"\\xff" + str(i).encode() for i in range(size)]
v = cls(set(elements) if name.startswith("Unordered") else elements)
found = []
spied = []

class Spy:
    def __del__(self):
        spied.append(True)
        found.extend(o for o in gc.get_objects() if type(o) is list and len(o) == size)

# Fill the free list of list objects, so that the result list comes from it
# without counting towards a collection: the error is then the first
# object made that does.
spare = [[] for _ in range(100)]
del spare
gc.disable()
g = Spy()
g.cycle = g
del g
gc.set_threshold(1)
convert = getattr(v, {method!r})
gc.enable()
try:
    convert()
except UnicodeDecodeError:
    pass
else:
    raise AssertionError("converted bytes that are not UTF-8")
gc.disable()
assert spied
for lst in found:
    [repr(x) for x in lst]
"""


@pytest.mark.parametrize(
    "name, method",
    [(name, "data") for name in SEQUENCE_CLASSES if name.endswith("String")] + [("UnorderedSetString", "to_list")],
)
def test_failed_conversion_leaves_no_half_built_list(isolated, name, method):
    isolated(HALF_BUILT_LIST.format(name=name, method=method), timeout=120)
