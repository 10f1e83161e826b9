"""VectorInt against a Python list on 10**6 ints, plus the pybind11 call floor.

Run: python benchmarks/bench_vector.py   (needs the module installed, pybind11
and a C++ compiler for the floor). Prints times and ratios; a ratio below 1
means morvanta is faster.
"""
import os
import pathlib
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from _timing import best_of, report  # noqa: E402

import morvanta as mv  # noqa: E402

N = 10**6


def build_floor():
    """Compile the no-op pybind11 class in a temporary folder and import it.

    The floor must use the same binding layer as morvanta (the 2.13 series):
    later series dispatch calls differently and would not be a fair floor.
    """
    import pybind11

    if pybind11.version_info[:2] != (2, 13):
        print(f"warning: pybind11 {pybind11.__version__} is not the 2.13 series morvanta is built with")

    src = pathlib.Path(__file__).parent / "floor" / "floor.cpp"
    out = pathlib.Path(tempfile.mkdtemp()) / ("bench_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    cmd = ["c++", "-O3", "-shared", "-fPIC", "-std=c++17", "-fvisibility=hidden",
           f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}", str(src), "-o", str(out)]
    subprocess.run(cmd, check=True)
    sys.path.insert(0, str(out.parent))
    import bench_floor

    return bench_floor


def main():
    rows = []
    values = list(range(N))

    def push_mv():
        v = mv.VectorInt()
        push = v.push_back
        for i in range(N):
            push(i)

    def push_py():
        v = []
        push = v.append
        for i in range(N):
            push(i)

    rows.append(("push_back / append", best_of(push_mv, 3), best_of(push_py, 3)))

    v = mv.VectorInt(values)

    def index_mv():
        for i in range(N):
            v[i]

    def index_py():
        for i in range(N):
            values[i]

    rows.append(("v[i] / list[i]", best_of(index_mv, 3), best_of(index_py, 3)))
    rows.append(("iteration", best_of(lambda: [x for x in v], 3), best_of(lambda: [x for x in values], 3)))
    rows.append(("data() / list.copy()", best_of(v.data), best_of(values.copy)))
    rows.append(("VectorInt(list) / list(range(n))", best_of(lambda: mv.VectorInt(values)), best_of(lambda: list(range(N)))))

    # Whole linear searches (the value is absent), ten to a timing.
    for cls, items, absent in ((mv.VectorInt, values, -1), (mv.VectorFloat, [float(i) for i in range(N)], -1.0),
                               (mv.VectorDouble, [i / 3 for i in range(N)], -1.0)):
        seq = cls(items)

        def find_mv():
            for _ in range(10):
                seq.find(absent)

        def find_py():
            for _ in range(10):
                absent in items

        rows.append((f"{cls.__name__}.find x10 / in list", best_of(find_mv, 9), best_of(find_py, 3)))

    floor = build_floor().Nothing()
    small = mv.VectorInt([1])

    def calls(fn):
        def run():
            for _ in range(N):
                fn()
        return run

    rows.append(("size() vs pybind11 no-op (per 10**6)", best_of(calls(small.size), 3), best_of(calls(floor.noop), 3)))
    rows.append(("front() vs pybind11 one() (per 10**6)", best_of(calls(small.front), 3), best_of(calls(floor.one), 3)))
    report(rows, "peer")


if __name__ == "__main__":
    main()
