"""What every class gets from the binding layer: which objects load as
instances, __class__ and __init__ on an instance, errors raised while an
argument is converted, and output after a failed write."""
import pickle
import re

import numpy
import pytest

import morvanta as mv

from conftest import needs_real_allocator
from test_module import REGISTRATION_ORDER

# A default instance of every class.
MAKE = {
    "Graph": lambda: mv.Graph(3),
    "Sorting": lambda: mv.Sorting([3, 1, 2]),
}


def make(name):
    return MAKE.get(name, getattr(mv, name))()


# ---- only genuine instances load ------------------------------------------

# Any object can offer the binding layer's conduit method; the standard
# library's datetime C-API capsule is a capsule of the right kind.
FAKE = """
    import datetime
    import morvanta as mv

    class Fake:
        def _pybind11_conduit_v1_(self, *args):
            return datetime.datetime_CAPI
"""


@pytest.mark.parametrize(
    "call",
    [
        "mv.VectorInt().swap(Fake())",
        "mv.VectorInt.push_back(Fake(), 12345)",
        "mv.MapStringString.__setitem__(Fake(), 'k', 'v')",
        "mv.AVLIntInt.insert(Fake(), 1, 2)",
        "mv.TensorFloat.__add__(mv.TensorFloat(1, 4), Fake())",
        "mv.Graph.addEdge(Fake(), 0, 1)",
        "mv.Sorting.quick(Fake())",
        "mv.LinearRegression.predict(Fake(), [[1.0]])",
        "type(iter(mv.SetInt({1}))).__next__(Fake())",
        # None is no instance either, least of all as the instance itself.
        "mv.VectorInt.size(None)",
        "mv.DequeInt.__len__(None)",
        "mv.Vector.swap(None, mv.Vector())",
        "mv.UnorderedSetInt.rehash(None, 4)",
        "mv.AVLIntInt.insert(None, 1, 2)",
        "mv.TensorFloat.dot(None, mv.TensorFloat(1, 4))",
        "mv.Graph.addEdge(None, 0, 1)",
        "mv.Sorting.quick(None)",
        "type(iter(mv.SetInt({1}))).__next__(None)",
    ],
)
def test_foreign_object_with_conduit_is_not_an_instance(isolated, call):
    out = isolated(FAKE + f"""
    try:
        {call}
    except TypeError as e:
        print("refused:", "incompatible function arguments" in str(e))
    """)
    assert out == "refused: True\n"


def test_no_method_runs_on_none_as_its_instance(isolated):
    # Every method that takes nothing but its instance, called on None.
    out = isolated(f"""
    import morvanta as mv
    for name in {REGISTRATION_ORDER!r}:
        cls = getattr(mv, name)
        for attr, member in vars(cls).items():
            doc = getattr(member, "__doc__", None) or ""
            if f"(self: morvanta.{{name}}) ->" not in doc or "Overloaded" in doc:
                continue
            try:
                getattr(cls, attr)(None)
                print(name, attr, "ran")
            except TypeError:
                pass
    print("done")
    """)
    assert out == "done\n"


def test_no_class_hands_out_raw_pointers():
    iterators = [type(iter(mv.VectorInt())), type(iter(mv.MapIntInt())), type(iter(mv.UnorderedMapIntInt()))]
    offered = [c for c in [getattr(mv, n) for n in REGISTRATION_ORDER] + iterators
               if hasattr(c, "_pybind11_conduit_v1_")]
    assert offered == []


def test_instance_of_a_python_subclass_still_loads():
    class Mine(mv.VectorInt):
        pass

    a, b = Mine([1, 2]), mv.VectorInt([3])
    b.swap(a)
    assert a.data() == [3] and b.data() == [1, 2]


# ---- __class__ cannot be changed -------------------------------------------


def test_class_assignment_is_refused_for_every_class(isolated):
    out = isolated(f"""
    import morvanta as mv
    names = {REGISTRATION_ORDER!r}
    make = {{"Graph": lambda: mv.Graph(3), "Sorting": lambda: mv.Sorting([1])}}
    for i, name in enumerate(names):
        obj = make.get(name, getattr(mv, name))()
        other = getattr(mv, names[i - 1])
        for change in (lambda: setattr(obj, "__class__", other),
                       lambda: object.__setattr__(obj, "__class__", other),
                       lambda: object.__dict__["__class__"].__set__(obj, other),
                       lambda: delattr(obj, "__class__")):
            try:
                change()
                print(name, "changed")
            except TypeError:
                pass
        if type(obj) is not getattr(mv, name) or obj.__class__ is not type(obj):
            print(name, "lost its class")
    print("done")
    """)
    assert out == "done\n"


@pytest.mark.parametrize(
    "setup, change",
    [
        # Subclasses with no slots of their own share their base's layout.
        ("class A(mv.VectorInt): __slots__ = ()\nclass B(mv.VectorDouble): __slots__ = ()\nobj = A([1])",
         "obj.__class__ = B"),
        ("class A(mv.VectorInt): pass\nobj = A([1])", "obj.__class__ = mv.VectorInt"),
        ("obj = iter(mv.VectorInt([1]))", "obj.__class__ = mv.VectorInt"),
        ("obj = iter(mv.SetInt({1}))", "obj.__class__ = type(iter(mv.MapIntInt({1: 2})))"),
    ],
    ids=["slotless-subclasses", "subclass-to-base", "iterator-to-class", "iterator-to-iterator"],
)
def test_class_assignment_is_refused_for_subclasses_and_iterators(isolated, setup, change):
    out = isolated("import morvanta as mv\n" + setup + f"""
try:
    {change}
    print("changed")
except TypeError as e:
    print(e)
""")
    assert "__class__ assignment is not supported" in out


@pytest.mark.parametrize("base, other", [("Vector", "Deque"), ("List", "Stack"), ("VectorInt", "VectorDouble"),
                                         ("SetInt", "MapIntInt")])
def test_object_class_setter_cannot_swap_slotless_subclasses(isolated, base, other):
    # object's own setter, called directly, passes the descriptor by; it
    # compares layouts, which slotless subclasses share with their bases.
    out = isolated(f"""
    import morvanta as mv
    class A(mv.{base}): __slots__ = ()
    class B(mv.{other}): __slots__ = ()
    class C(mv.{base}): __slots__ = ()
    obj = A()
    try:
        object.__dict__["__class__"].__set__(obj, B)
    except TypeError:
        pass
    object.__dict__["__class__"].__set__(obj, C)  # the same native value: harmless
    print(type(obj).__name__, obj.size())
    """)
    assert out == "C 0\n"


def test_subclass_attributes_and_setattr_still_work():
    class Tagged(mv.VectorInt):
        def __setattr__(self, name, value):
            super().__setattr__(name, value.upper())

    t = Tagged([1])
    t.tag = "x"
    assert t.tag == "X" and t.__class__ is Tagged and isinstance(t, mv.VectorInt)


# ---- pickling and the binding layer's base class ---------------------------

# One instance of every class, iterators of typed and generic elements
# (forward, reversed, over a tree) and an instance of a Python subclass.
EVERY_KIND = f"""
    import copy
    import copyreg
    import pickle
    import morvanta as mv
    make = {{"Graph": lambda: mv.Graph(3), "Sorting": lambda: mv.Sorting([1])}}
    objects = [make.get(name, getattr(mv, name))() for name in {REGISTRATION_ORDER!r}]
    objects += [iter(mv.VectorInt([1])), reversed(mv.DequeString(["a"])), iter(mv.SetFloat({{1.0}})),
                iter(mv.UnorderedMapStringInt()), iter(mv.Vector([1])), reversed(mv.List([1])),
                iter(mv.Map({{1: 2}}))]
    class Sub(mv.MapIntInt):
        pass
    objects.append(Sub())
"""


@pytest.mark.parametrize(
    "call",
    ["pickle.dumps(obj, protocol=0)", "pickle.dumps(obj, protocol=1)", "obj.__reduce__()", "obj.__reduce_ex__(0)",
     "obj.__reduce_ex__(1)", "copyreg._reduce_ex(obj, 1)"],
)
def test_old_pickle_protocols_refuse_as_the_new_ones_do(isolated, call):
    out = isolated(EVERY_KIND + f"""
    for obj in objects:
        try:
            pickle.dumps(obj, protocol=2)
        except TypeError as e:
            expected = str(e)
        try:
            {call}
            print(type(obj).__name__, "pickled")
        except TypeError as e:
            if str(e) != expected:
                print(type(obj).__name__, e)
    print("done")
    """)
    assert out == "done\n"


class Restorable(mv.VectorInt):
    def __getstate__(self):
        return self.data()

    def __setstate__(self, state):
        mv.VectorInt.__init__(self, state)


def test_subclass_with_state_of_its_own_still_pickles():
    for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
        copy = pickle.loads(pickle.dumps(Restorable([1, 2]), protocol=protocol))
        assert type(copy) is Restorable and copy.data() == [1, 2]


@pytest.mark.parametrize(
    "call",
    ["base()", "base(1, k=2)", "base.__new__(base)", "type.__call__(base)", "type(base).__call__(base)",
     "type('Mine', (base,), {})()", "copyreg._reconstructor(mv.VectorInt, base, [1])"],
)
def test_binding_layer_base_class_makes_no_instance(isolated, call):
    out = isolated(f"""
    import copyreg
    import morvanta as mv
    base = type(mv.VectorInt()).__base__
    try:
        {call}
        print("made")
    except TypeError as e:
        print("TypeError")
    print(mv.VectorInt.__new__(mv.VectorInt).__class__.__name__)
    """)
    assert out == "TypeError\nVectorInt\n"


def test_failed_allocation_of_an_instance_raises_memory_error(isolated):
    # Every allocation in turn fails once, the instance's own among them;
    # two registered bases take a second allocation for their layout.
    pytest.importorskip("_testcapi")
    out = isolated("""
    import _testcapi
    import morvanta as mv

    class Both(mv.VectorInt, mv.DequeInt):
        pass

    for cls in (mv.VectorInt, mv.Vector, Both, type(iter(mv.SetInt()))):
        for make in (lambda: cls.__new__(cls), lambda: cls()):
            cls.__new__(cls)
            for start in range(40):
                _testcapi.set_nomemory(start, start + 1)
                try:
                    make()
                except (MemoryError, TypeError):
                    pass
                finally:
                    _testcapi.remove_mem_hooks()
    print("done")
    """)
    assert out == "done\n"


# ---- __init__ re-entered while its arguments convert ---------------------

# Hook converts to `value` and, on the way, calls `again` (which re-enters
# __init__ of the instance under construction) and records what that raised.
HOOK = """
    import gc
    import morvanta as mv

    class Hook:
        def __init__(self, value, again):
            self.value, self.again, self.inner = value, again, None
        def _reenter(self):
            try:
                self.again()
                self.inner = "ran"
            except Exception as e:
                self.inner = type(e).__name__
        def __index__(self):
            self._reenter()
            return int(self.value)
        __int__ = __index__
        def __float__(self):
            self._reenter()
            return float(self.value)

    class Sub(mv.VectorInt):
        def __init__(self, *args):
            super().__init__(*args)
"""

# (class, outer arguments with the hook `h`, arguments of the nested call,
#  check of the outer result)
REENTRY = [
    ("VectorInt", "(h,)", "([7, 7, 7],)", "u.data() == [0, 0]"),
    ("VectorInt", "(2, h)", "()", "u.data() == [2, 2]"),
    ("Sub", "(h,)", "([7],)", "u.data() == [0, 0]"),
    ("DequeDouble", "(2, h)", "([1.0],)", "u.data() == [2.0, 2.0]"),
    ("ListInt", "([1, h],)", "()", "u.data() == [1, 2]"),
    ("ForwardListFloat", "(1, h)", "()", "u.data() == [2.0]"),
    ("SetInt", "({h},)", "()", "u.data() == {2}"),
    ("MapIntInt", "({1: h},)", "()", "u.data() == {1: 2}"),
    ("UnorderedSetInt", "({h},)", "()", "u.to_list() == [2]"),
    ("TensorFloat", "(h, 1)", "(3, 3)", "True"),
    ("Graph", "(h,)", "(5,)", "True"),
    ("Sorting", "([3, h, 1],)", "([9],)", "u.data == [3, 2, 1]"),
    ("LinearRegression", "(h, 5)", "()", "True"),
    ("LinearRegression", "(0.5, h)", "(0.1, 3)", "True"),
]


@pytest.mark.parametrize("cls, outer, nested, check", REENTRY, ids=[f"{r[0]}{r[1]}" for r in REENTRY])
def test_nested_init_is_refused_and_outer_completes(isolated, cls, outer, nested, check):
    cls_expr = cls if cls == "Sub" else f"mv.{cls}"
    out = isolated(HOOK + f"""
    u = {cls_expr}.__new__({cls_expr})
    h = Hook(2, lambda: u.__init__(*{nested}))
    u.__init__(*{outer})
    print(h.inner, {check})
    del u, h
    gc.collect()
    print("freed")
    """)
    assert out == "RuntimeError True\nfreed\n"


def test_init_can_run_again_after_a_failed_one():
    u = mv.VectorInt.__new__(mv.VectorInt)
    with pytest.raises(TypeError):
        u.__init__("not a size")
    u.__init__(3)
    assert u.data() == [0, 0, 0]


def test_hook_may_build_another_instance_of_the_same_class():
    other = mv.VectorInt.__new__(mv.VectorInt)

    class Size:
        def __index__(self):
            other.__init__([5])
            return 1

    v = mv.VectorInt(Size())
    assert v.data() == [0] and other.data() == [5]


# Arguments of a second, valid call of __init__ per class (the first call
# being the default construction of `make`).
AGAIN = {"Graph": "(2,)", "Sorting": "([5],)", "TensorFloat": "(2, 2)", "LinearRegression": "(0.5, 3)"}


@pytest.mark.parametrize("name", REGISTRATION_ORDER)
def test_init_of_an_initialised_instance_is_refused(name):
    obj = make(name)
    args = eval(AGAIN.get(name, "()"), {"mv": mv})
    with pytest.raises(TypeError, match=f"^this 'morvanta.{name}' object is already initialised$"):
        obj.__init__(*args)


def test_subclass_reset_through_init_is_refused():
    class Resettable(mv.VectorInt):
        def reset(self, items):
            super().__init__(items)

    v = Resettable([1, 2])
    with pytest.raises(TypeError, match="already initialised"):
        v.reset([5, 6, 7])
    assert v.data() == [1, 2]


def test_init_keeps_its_signature_text():
    doc = mv.VectorInt.__init__.__doc__
    assert doc.startswith("__init__(*args, **kwargs)\nOverloaded function.")
    assert "2. __init__(self: morvanta.VectorInt, arg0: int) -> None" in doc


# ---- errors raised while an argument converts ------------------------------


class Raising:
    """Raises `error` from every number conversion hook."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    __int__ = __float__ = __index__

    def __hash__(self):
        return 0


# Calls whose argument conversion runs the hooks of `r`: int, unsigned long
# (positions and counts), float and double arguments, and elements, keys and
# values inside list, set and dict arguments.
CONVERSIONS = [
    "mv.VectorInt().push_back(r)",
    "mv.VectorInt([1]).at(r)",
    "mv.VectorInt(r, 1)",
    "mv.DequeDouble().push_back(r)",
    "mv.ListFloat().push_front(r)",
    "mv.ForwardListInt([1, 2]).insert_after(r, 3)",
    "mv.StackInt().push(r)",
    "mv.QueueDouble().push(r)",
    "mv.VectorInt(list(range(1000)) + [r])",
    "mv.SetInt({1, r})",
    "mv.MapIntString({r: 'a'})",
    "mv.MapStringDouble({'a': r})",
    "mv.UnorderedMapIntInt().reserve(r)",
    "mv.UnorderedSetFloat({r})",
    "mv.AVLIntDouble().insert(1, r)",
    "mv.TensorFloat(r, 2)",
    "mv.TensorFloat([[1.0, r]])",
    "mv.Graph(3).addEdge(0, r)",
    "mv.Sorting([1, r])",
    "mv.LinearRegression(r, 3)",
    # Array arguments, which NumPy builds from the elements.
    "mv.LinearRegression().fit([[1.0], [r]], [1.0, 2.0])",
    "mv.LinearRegression().predict(numpy.array([[r]], dtype=object))",
]

SERIOUS = [KeyboardInterrupt, SystemExit, MemoryError, RecursionError]


@pytest.mark.parametrize("error", SERIOUS, ids=lambda e: e.__name__)
@pytest.mark.parametrize("call", CONVERSIONS)
def test_serious_error_in_conversion_propagates_as_itself(call, error):
    r = Raising(error("from the hook"))
    with pytest.raises(error, match="from the hook"):
        eval(call, {"mv": mv, "r": r, "numpy": numpy})


@pytest.mark.parametrize("error", [TypeError, ValueError, OverflowError], ids=lambda e: e.__name__)
@pytest.mark.parametrize("call", CONVERSIONS[:4] + CONVERSIONS[8:11] + CONVERSIONS[-2:])
def test_ordinary_error_in_conversion_means_no_match(call, error):
    r = Raising(error("from the hook"))
    with pytest.raises(TypeError, match="incompatible"):
        eval(call, {"mv": mv, "r": r, "numpy": numpy})


@needs_real_allocator
def test_out_of_memory_while_a_str_encodes(isolated):
    out = isolated("""
    import resource
    import morvanta as mv

    text = "\\xe9" * (64 << 20)  # its UTF-8 form needs 128 MiB more
    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (32 << 20), resource.RLIM_INFINITY))
    try:
        mv.VectorString().push_back(text)
        print("stored")
    except MemoryError:
        print("MemoryError")
    except TypeError:
        print("TypeError")
    """, timeout=120)
    assert out == "MemoryError\n"


def test_ctrl_c_while_a_long_list_converts(isolated):
    out = isolated("""
    import os, signal
    import morvanta as mv

    # A process started in the background inherits SIGINT ignored, and the
    # interpreter then installs no handler of its own for it.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    class Late:
        def __index__(self):
            os.kill(os.getpid(), signal.SIGINT)
            return 1

    items = list(range(10**5)) + [Late()] + list(range(10**5))
    try:
        mv.VectorInt(items)
        print("converted")
    except KeyboardInterrupt:
        print("interrupted")
    """, timeout=60)
    assert out == "interrupted\n"


# ---- errors raised while a result converts ---------------------------------


class HashRaising:
    """Orders like the int it holds; hashing it raises `error` once armed."""

    armed = None

    def __init__(self, n):
        self.n = n

    def __lt__(self, other):
        return self.n < other.n

    def __hash__(self):
        if HashRaising.armed is not None:
            raise HashRaising.armed
        return self.n


@pytest.mark.parametrize("error", SERIOUS, ids=lambda e: e.__name__)
@pytest.mark.parametrize("container", ["Set", "Map"])
def test_serious_error_while_hashing_a_result_propagates_as_itself(container, error):
    items = [HashRaising(i) for i in range(3)]
    c = mv.Set(set(items)) if container == "Set" else mv.Map({x: x.n for x in items})
    HashRaising.armed = error("from the hash")
    try:
        with pytest.raises(error, match="from the hash"):
            c.data()
    finally:
        HashRaising.armed = None
    assert len(c.data()) == 3


# Results of many number objects, each allocated on its own: the address space
# left holds the result's list (or set, or dict) but not all of its numbers.
RESULT_MEMORY = """
    import resource
    import morvanta as mv

    N = 2_000_000
    values = list(range(1000, 1000 + N))
    c = {make}
    del values
    # The first C++ exception of the process sets up the runtime's per-thread
    # state, which the capped process could not allocate.
    try:
        mv.VectorInt().at(0)
    except IndexError:
        pass
    with open("/proc/self/statm") as f:
        in_use = int(f.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (N * 8 + (24 << 20)) * {room}, resource.RLIM_INFINITY))
    try:
        result = {read}
        print("converted")
    except MemoryError:
        print("MemoryError")
    except TypeError as e:
        print("TypeError", e)
"""


@needs_real_allocator
@pytest.mark.parametrize(
    "make, read, room",
    [
        ("mv.VectorInt(values)", "c.data()", 1),
        ("mv.DequeDouble(values)", "c.data()", 1),
        ("mv.ListFloat(values)", "c.data()", 1),
        ("mv.ForwardListInt(values)", "c.data()", 1),
        ("mv.Sorting(values)", "c.data", 1),
        ("mv.SetInt(set(values))", "c.data()", 2),
        ("mv.MapIntDouble(dict.fromkeys(values, 7.5))", "c.data()", 2),
    ],
)
def test_out_of_memory_while_a_result_converts(isolated, make, read, room):
    out = isolated(RESULT_MEMORY.format(make=make, read=read, room=room), timeout=120)
    assert out == "MemoryError\n"


# ---- output after a failed write -------------------------------------------

# Each writes through the module's output stream.
WRITERS = {
    "stack": "s = mv.StackInt(); s.push(1); s.push(2); s.print()",
    "queue": "q = mv.QueueString(); q.push('a'); q.print()",
    "graph": "g = mv.Graph(2); g.addEdge(0, 1); g.displayGraph()",
    "sorting": "mv.Sorting([2, 1]).quick()",
    "tensor-print": "mv.TensorFloat([[1.0, 2.5]]).print()",
    "tensor-add": "mv.TensorFloat([[1.0] * 4]) + mv.TensorFloat([[2.0] * 4])",
    "training": "import numpy as np; mv.LinearRegression(0.1, 101).fit(np.ones((2, 1)), np.ones(2))",
}


def _mask_times(text):
    return re.sub(r": [0-9.e+-]+ ms", ": T ms", text)


@pytest.mark.parametrize("writer", list(WRITERS), ids=list(WRITERS))
def test_output_resumes_after_a_failed_write(isolated, writer):
    if writer == "training":
        pytest.importorskip("numpy")
    code = WRITERS[writer]
    clean = isolated("import morvanta as mv\n" + code)
    # The first run writes to a full device, so its writes fail; the second,
    # with fd 1 restored, must write in full.
    out = isolated(f"""
import os
import morvanta as mv
saved = os.dup(1)
full = os.open("/dev/full", os.O_WRONLY)
os.dup2(full, 1)
{code}
os.dup2(saved, 1)
os.write(1, b"--\\n")
{code}
""")
    assert clean.strip()
    assert _mask_times(out) == "--\n" + _mask_times(clean)


def test_output_resumes_after_fd_1_was_closed(capfd):
    import os

    saved = os.dup(1)
    try:
        os.close(1)
        mv.StackInt().print()
    finally:
        os.dup2(saved, 1)
        os.close(saved)
    s = mv.StackInt()
    s.push(3)
    s.print()
    assert capfd.readouterr().out == "3 \n"
