"""Sizes the process cannot hold are refused before the bulk is allocated.

Each case runs in a subprocess whose address space is limited to 1 GiB above
what it already uses. A refusal must come as MemoryError, and the process's
peak resident memory must not have grown by more than a small fraction of the
request: a container that starts building and fails only at the limit would
have touched up to the whole gigabyte first.
"""
import pytest

from conftest import needs_real_allocator

LIMITED = """
import resource
import morvanta as mv

def vm_bytes():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024

limit = vm_bytes() + (1 << 30)
resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
try:
    result = {expr}
    outcome = "built"
except MemoryError:
    outcome = "MemoryError"
grown_mib = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
print(outcome, grown_mib)
"""

# Each needs about 1.5 GiB or more, from two inputs whose product is the size.
TOO_LARGE = [
    "mv.VectorString(1500, 'x' * 10**6)",
    "mv.DequeString(1500, 'x' * 10**6)",
    "mv.ListString(1500, 'x' * 10**6)",
    "mv.ForwardListString(1500, 'x' * 10**6)",
    "mv.Graph(20000)",
    "mv.TensorFloat(20000, 20000)",
    "mv.TensorFloat(-20000, -20000)",
    "mv.TensorFloat(20000, 1).dot(mv.TensorFloat(1, 20000))",
    # Every row is the same list: a few bytes of Python, gigabytes of floats.
    "mv.TensorFloat([[0.0] * 20000] * 20000)",
]

# Well within the limit: the guards must not refuse these.
FITTING = [
    "mv.VectorString(200, 'x' * 10**6)",
    "mv.DequeString(200, 'x' * 10**6)",
    "mv.Graph(4000)",
    "mv.TensorFloat(4000, 4000)",
    "mv.TensorFloat([[0.0] * 2000] * 2000)",
]


@needs_real_allocator
@pytest.mark.parametrize("expr", TOO_LARGE)
def test_refused_up_front(isolated, expr):
    outcome, grown_mib = isolated(LIMITED.format(expr=expr), timeout=120).split()
    assert outcome == "MemoryError"
    assert int(grown_mib) < 100


@needs_real_allocator
@pytest.mark.parametrize("expr", FITTING)
def test_built_within_the_limit(isolated, expr):
    outcome, _ = isolated(LIMITED.format(expr=expr), timeout=120).split()
    assert outcome == "built"
