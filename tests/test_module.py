import importlib
import shutil
import subprocess
import sys
import types

import pytest

import morvanta

SUFFIXES = ["Int", "Float", "Double", "String"]
PAIRS = [k + v for k in SUFFIXES for v in SUFFIXES]

REGISTRATION_ORDER = (
    ["LinearRegression", "Sorting", "Graph"]
    + ["AVL" + p for p in PAIRS]
    + ["TensorFloat"]
    + [prefix + s for prefix in ("Vector", "Deque", "List", "ForwardList", "Set") for s in [""] + SUFFIXES]
    + ["Map"] + ["Map" + p for p in PAIRS]
    + ["UnorderedSet" + s for s in SUFFIXES]
    + ["UnorderedMap" + p for p in PAIRS]
    + [prefix + s for prefix in ("Stack", "Queue") for s in [""] + SUFFIXES]
)

STANDARD_MODULE_ATTRIBUTES = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_ninety_two_classes_in_registration_order():
    assert len(REGISTRATION_ORDER) == 92
    own = [name for name in vars(morvanta) if name not in STANDARD_MODULE_ATTRIBUTES]
    assert own == REGISTRATION_ORDER
    assert all(isinstance(getattr(morvanta, name), type) for name in own)
    assert not [v for v in vars(morvanta).values() if isinstance(v, types.BuiltinFunctionType)]


def test_no_docstrings():
    assert morvanta.__doc__ is None
    assert morvanta.VectorInt.__doc__ in (None, "")
    # a method's docstring is only the generated signature
    assert morvanta.VectorInt.size.__doc__.startswith("size(self: morvanta.VectorInt) -> int")


def test_second_import_returns_the_same_module():
    assert importlib.import_module("morvanta") is morvanta


def test_import_needs_no_numpy(isolated):
    out = isolated("""
        import sys
        sys.modules['numpy'] = None  # any import of numpy now fails
        import morvanta
        assert morvanta.VectorInt([1]).data() == [1]
        print('numpy' in sys.modules and sys.modules['numpy'] is None)
    """)
    assert out.strip() == "True"


def _shared_object():
    return morvanta.__file__


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils not installed")
def test_only_the_init_function_is_exported():
    out = subprocess.run(["nm", "-D", "--defined-only", _shared_object()], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    assert symbols == ["PyInit_morvanta"]


@pytest.mark.skipif(shutil.which("readelf") is None, reason="binutils not installed")
def test_no_link_against_libpython():
    out = subprocess.run(["readelf", "-d", _shared_object()], capture_output=True, text=True, check=True)
    assert "libpython" not in out.stdout


def test_interpreter_is_the_supported_one():
    assert sys.version_info[:2] == (3, 11)


def test_instances_made_without_init_are_refused(isolated):
    """Cls.__new__(Cls) skips the C++ constructor; no method may touch it."""
    out = isolated("""
        import inspect
        import morvanta

        def poke(obj, cls):
            refused = 0
            for name, member in vars(cls).items():
                if name in ('__init__', '__new__') or not callable(member):
                    continue
                for args in ((), (0,), (0, 0), (obj,)):
                    try:
                        getattr(obj, name)(*args)
                    except TypeError:
                        refused += 1
                    else:
                        raise AssertionError(f'{cls.__name__}.{name}{args} ran on an uninitialised instance')
            return refused

        iterator_types = set()
        for name in dir(morvanta):
            cls = getattr(morvanta, name)
            if not isinstance(cls, type):
                continue
            poke(cls.__new__(cls), cls)
            try:
                iterator_types.add(type(iter(cls())))
            except TypeError:
                pass
        assert iterator_types
        for it_type in iterator_types:
            try:
                it = it_type.__new__(it_type)
            except TypeError:
                continue
            for call in (lambda: next(it), lambda: iter(it)):
                try:
                    call()
                except TypeError:
                    pass
                else:
                    raise AssertionError('uninitialised iterator ran')
        print('ok', len(iterator_types))
    """)
    assert out.startswith("ok")


def test_first_import_in_a_sub_interpreter_never_hangs(isolated):
    """A sub-interpreter that imports the module before the main interpreter
    does gets a clear ImportError; the main interpreter can import it later,
    and sub-interpreters then share that module."""
    pytest.importorskip("_testcapi")
    out = isolated(
        """
        import _testcapi
        _testcapi.run_in_subinterp('''
        try:
            import morvanta
            print("imported", morvanta.VectorInt([1, 2]).size())
        except ImportError as e:
            print("ImportError", e)
        ''')
        import morvanta
        print("main", morvanta.VectorInt([1, 2, 3]).size())
        _testcapi.run_in_subinterp('import morvanta; print("later", morvanta.VectorInt([1]).size())')
        """,
        timeout=60,
    )
    first, main, later = out.splitlines()
    if first.startswith("ImportError"):
        assert "sub-interpreter" in first and "main interpreter" in first
    else:
        assert first == "imported 2"
    assert (main, later) == ("main 3", "later 1")
