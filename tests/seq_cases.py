"""Element tables shared by the sequence-container tests.

Each typed suffix comes with three distinct sample values (chosen to survive
the round trip through the element type exactly) and the value-initialised
element. The generic classes get objects that only identity can match.
"""
import pytest

import morvanta

TYPED = [
    ("Int", [7, -3, 2**31 - 1], 0),
    ("Float", [0.5, -1.25, 3.0], 0.0),
    ("Double", [0.1, -2.5, 1e300], 0.0),
    ("String", ["a", "", "h\u00e9llo"], ""),
]

GENERIC_VALUES = [[1], None, "x"]


def typed_classes(prefix):
    """pytest params (cls, values, default) for the four typed classes of a family."""
    return [
        pytest.param(getattr(morvanta, prefix + suffix), values, default, id=prefix + suffix)
        for suffix, values, default in TYPED
    ]


def all_classes(prefix):
    """pytest params (cls, values) for the generic class and the typed classes."""
    generic = pytest.param(getattr(morvanta, prefix), GENERIC_VALUES, id=prefix)
    return [generic] + [
        pytest.param(getattr(morvanta, prefix + suffix), values, id=prefix + suffix)
        for suffix, values, _ in TYPED
    ]


# Names a pybind11 class gets besides the ones it binds.
_BOILERPLATE = {"__doc__", "__module__", "__class__"}


def bound_names(cls):
    """The names bound on a class, in registration order."""
    return [name for name in vars(cls) if name not in _BOILERPLATE]


EMPTY_SLOT_MESSAGE = "Unable to convert function return value to a Python type!"
