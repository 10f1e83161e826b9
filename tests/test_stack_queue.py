import random
import weakref

import pytest

import morvanta
from seq_cases import TYPED, bound_names

# (prefix, name of the read method, message when empty, pop order: True for last-in-first-out)
KINDS = [("Stack", "top", "Stack is empty", True), ("Queue", "front", "Queue is empty", False)]

ALL = [
    pytest.param(prefix + suffix, peek, message, lifo, id=prefix + suffix)
    for prefix, peek, message, lifo in KINDS
    for suffix in [""] + [t[0] for t in TYPED]
]

VALUES = {suffix: values for suffix, values, _ in TYPED}
VALUES[""] = [[1], None, "x"]


def values_for(name):
    for prefix in ("Stack", "Queue"):
        if name.startswith(prefix):
            return VALUES[name[len(prefix):]]
    raise AssertionError(name)


def printed(capfd, container):
    capfd.readouterr()
    container.print()
    return capfd.readouterr().out


@pytest.mark.parametrize("name, peek, message, lifo", ALL)
def test_bound_names_in_order(name, peek, message, lifo):
    assert bound_names(getattr(morvanta, name)) == ["__init__", "push", "pop", peek, "empty", "size", "print"]


@pytest.mark.parametrize("name, peek, message, lifo", ALL)
def test_empty(capfd, name, peek, message, lifo):
    c = getattr(morvanta, name)()
    assert c.empty() and c.size() == 0
    for method in ("pop", peek):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            getattr(c, method)()
    assert c.size() == 0
    assert printed(capfd, c) == "\n"


@pytest.mark.parametrize("name, peek, message, lifo", ALL)
def test_push_pop_order(name, peek, message, lifo):
    values = values_for(name)
    c = getattr(morvanta, name)()
    for v in values:
        c.push(v)
    assert c.size() == 3 and not c.empty()
    order = values[::-1] if lifo else values
    for i, expected in enumerate(order):
        assert getattr(c, peek)() == expected
        c.pop()
        assert c.size() == 2 - i
    assert c.empty()
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        c.pop()


@pytest.mark.parametrize("name", ["StackInt", "QueueInt"])
def test_print_in_push_order(capfd, name):
    c = getattr(morvanta, name)()
    for v in (1, 2, 3):
        c.push(v)
    assert printed(capfd, c) == "1 2 3 \n"
    assert printed(capfd, c) == "1 2 3 \n"
    assert c.size() == 3
    c.pop()
    assert printed(capfd, c) == ("1 2 \n" if name == "StackInt" else "2 3 \n")
    assert (c.top() if name == "StackInt" else c.front()) == 2


@pytest.mark.parametrize(
    "name, values, line",
    [
        ("StackFloat", [0.1], "0.1 \n"),
        ("QueueFloat", [3.0, -1.5, 1e-5], "3 -1.5 1e-05 \n"),
        ("QueueDouble", [1234567.0, 1e10], "1.23457e+06 1e+10 \n"),
        ("StackDouble", [-0.0, 0.0001, 123456.0, 0.1234567], "-0 0.0001 123456 0.123457 \n"),
        ("QueueDouble", [float("inf"), float("-inf")], "inf -inf \n"),
        ("StackInt", [-(2**31), 2**31 - 1], "-2147483648 2147483647 \n"),
        ("QueueString", ["a b", "", "\u00e9"], "a b  \u00e9 \n"),
        ("Stack", ["a", None, [1, 2], 0.1234567], "a None [1, 2] 0.1234567 \n"),
        ("Queue", [1, (2, "x"), {"k": 1}], "1 (2, 'x') {'k': 1} \n"),
    ],
)
def test_print_format(capfd, name, values, line):
    c = getattr(morvanta, name)()
    for v in values:
        c.push(v)
    assert printed(capfd, c) == line


def test_float_rounding():
    s = morvanta.StackFloat()
    s.push(0.1)
    assert s.top() == 0.10000000149011612


def test_string_bytes(capfdbinary):
    q = morvanta.QueueString()
    q.push(b"\xff")
    q.push("ok")
    with pytest.raises(UnicodeDecodeError):
        q.front()
    capfdbinary.readouterr()
    q.print()
    assert capfdbinary.readouterr().out == b"\xff ok \n"
    q.pop()
    assert q.front() == "ok"


def test_generic_hands_out_the_objects_themselves():
    x = [1, 2]
    s = morvanta.Stack()
    s.push(x)
    s.push(x)
    assert s.top() is x
    q = morvanta.Queue()
    q.push(x)
    assert q.front() is x


def test_generic_print_uses_str_of_the_type(capfd):
    class Shown(str):
        def __str__(self):
            return "shown"

    s = morvanta.Stack()
    s.push(Shown("raw"))
    assert printed(capfd, s) == "shown \n"


class Broken:
    def __str__(self):
        raise ValueError("no text")


@pytest.mark.parametrize(
    "name, items, error, written",
    [
        ("Queue", ["a", 1, Broken(), "c"], ValueError, "a 1 "),
        ("Stack", ["a", Broken(), "c"], ValueError, "a "),
        ("Queue", [Broken()], ValueError, ""),
        ("Stack", ["a", "\ud800"], UnicodeEncodeError, "a "),
    ],
)
def test_print_stops_mid_line(capfd, name, items, error, written):
    c = getattr(morvanta, name)()
    for item in items:
        c.push(item)
    capfd.readouterr()
    with pytest.raises(error):
        c.print()
    assert c.size() == len(items)
    # What was written stays in the stream without an end of line; the next
    # line written follows it directly.
    getattr(morvanta, name)().print()
    assert capfd.readouterr().out == written + "\n"


def test_generic_pop_releases_reference():
    class Item:
        pass

    s, q = morvanta.Stack(), morvanta.Queue()
    a, b = Item(), Item()
    ra, rb = weakref.ref(a), weakref.ref(b)
    s.push(a)
    q.push(b)
    del a, b
    s.pop()
    q.pop()
    assert ra() is None and rb() is None


@pytest.mark.parametrize("name", ["StackInt", "QueueInt"])
@pytest.mark.parametrize("bad", [2**31, -(2**31) - 1, 1.5, "1", None])
def test_push_refuses(name, bad):
    c = getattr(morvanta, name)()
    c.push(1)
    with pytest.raises(TypeError):
        c.push(bad)
    assert c.size() == 1


@pytest.mark.parametrize("name, peek, message, lifo", ALL)
def test_no_container_protocol(name, peek, message, lifo):
    c = getattr(morvanta, name)()
    with pytest.raises(TypeError):
        len(c)
    with pytest.raises(TypeError):
        iter(c)
    assert bool(c) is True
    with pytest.raises(TypeError):
        getattr(morvanta, name)([1])


def test_print_from_a_str_that_changes_the_container(isolated):
    # str() of an element empties and refills the container being printed;
    # the line still shows the elements as they were when print began.
    out = isolated(
        """
        import morvanta
        for kind in (morvanta.Stack, morvanta.Queue):
            c = kind()

            class Meddler:
                def __init__(self, text):
                    self.text = text
                def __str__(self):
                    while not c.empty():
                        c.pop()
                    for i in range(100):
                        c.push(i)
                    return self.text

            for i in range(5):
                c.push(Meddler(f"m{i}"))
            c.print()
            print(c.size(), flush=True)
        """
    )
    assert out.splitlines() == ["m0 m1 m2 m3 m4 ", "100"] * 2


@pytest.mark.parametrize(
    "kind, lines",
    [
        # 1 goes, then the top Meddler, whose finaliser sees [m] and leaves
        # [m, fin]; popping "fin" leaves the bottom Meddler.
        ("Stack", ["m fin ", "m "]),
        # The first Meddler's finaliser pops the second one, whose finaliser
        # runs inside it.
        ("Queue", ["fin fin fin ", "fin fin fin fin ", "fin "]),
    ],
)
def test_changes_from_finalisers(isolated, kind, lines):
    out = isolated(
        f"""
        import morvanta
        c = morvanta.{kind}()

        class Meddler:
            def __str__(self):
                return "m"
            def __del__(self):
                c.push("fin")
                c.pop()
                c.push("fin")
                c.print()

        c.push(Meddler()); c.push(Meddler()); c.push(1)
        while c.size() > 1:
            c.pop()
        c.print()
        del Meddler.__del__
        """
    )
    assert out.splitlines() == lines


@pytest.mark.parametrize("kind", ["Stack", "Queue"])
@pytest.mark.parametrize("seed", [1, 2])
def test_random_operations_against_python_list(capfd, kind, seed):
    rng = random.Random(seed)
    c = getattr(morvanta, kind + "Int")()
    model = []  # push order, oldest first
    peek = c.top if kind == "Stack" else c.front
    for step in range(2000):
        op = rng.randrange(4)
        if op < 2:
            v = rng.randrange(-(2**31), 2**31)
            c.push(v)
            model.append(v)
        elif op == 2 and model:
            c.pop()
            model.pop() if kind == "Stack" else model.pop(0)
        elif op == 3:
            if model:
                assert peek() == (model[-1] if kind == "Stack" else model[0])
            else:
                with pytest.raises(RuntimeError):
                    peek()
        assert c.size() == len(model) and c.empty() == (not model)
        if step % 10 == 0:
            assert printed(capfd, c) == "".join(f"{v} " for v in model) + "\n"
