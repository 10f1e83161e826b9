"""TensorFloat.dot of 256 x 256 tensors against its peers.

Every four-lane step of the product writes one line, so a 256 x 256 product
writes 256 * 256 * 64 = 4,194,304 lines; standard output goes to /dev/null
while timing. Figures:
  (a) NumPy's float32 matmul of the same matrices;
  (b) writing the same number of lines alone: the same text and flushing
      end-of-line through std::cout, from an OpenMP team of the same default
      size over the same 256 rows with the same static schedule, in a small
      native helper compiled here and loaded into this process (so it shares
      the module's C++ runtime, standard output and OpenMP runtime).
Ratios are morvanta time / peer time (below 1: morvanta faster).
The goal: dot costs at most 1.3 times (b).

Run: python benchmarks/bench_tensor.py   (needs a C++ compiler with OpenMP)
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import morvanta  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import stdout_to_devnull  # noqa: E402

N = 256
REPEATS = 5

LINES_ALONE = r"""
#include <iostream>
extern "C" void write_lines(int rows, long per_row) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < rows; ++i) {
        for (long s = 0; s < per_row; ++s) {
            std::cout << "Using ARM NEON..!" << std::endl;
        }
    }
}
extern "C" int team_size() {
    int size = 0;
#pragma omp parallel
    {
#pragma omp single
        size = omp_get_num_threads();
    }
    return size;
}
"""


def build_helper(directory):
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    source = os.path.join(directory, "lines_alone.cpp")
    library = os.path.join(directory, "lines_alone.so")
    with open(source, "w") as f:
        f.write("#include <omp.h>\n" + LINES_ALONE)
    subprocess.run([cxx, "-O2", "-fopenmp", "-shared", "-fPIC", source, "-o", library], check=True)
    helper = ctypes.CDLL(library)
    helper.write_lines.argtypes = [ctypes.c_int, ctypes.c_long]
    return helper


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    rng = np.random.default_rng(0)
    x = rng.uniform(-1, 1, (N, N)).astype(np.float32)
    y = rng.uniform(-1, 1, (N, N)).astype(np.float32)
    a, b = morvanta.TensorFloat(x.tolist()), morvanta.TensorFloat(y.tolist())
    lines = N * N * (N // 4)

    with tempfile.TemporaryDirectory() as tmp:
        helper = build_helper(tmp)
        with stdout_to_devnull():
            a.dot(b)  # warm-up: starts the thread team
            helper.write_lines(N, N * (N // 4))
            dot_times, line_times = [], []
            for _ in range(REPEATS):  # interleaved, so that load from elsewhere hits both alike
                dot_times.append(timed(lambda: a.dot(b)))
                line_times.append(timed(lambda: helper.write_lines(N, N * (N // 4))))
            team = helper.team_size()

    t_dot = statistics.median(dot_times)
    t_lines = statistics.median(line_times)
    numpy_times = [timed(lambda: np.matmul(x, y)) for _ in range(200)]
    t_numpy = statistics.median(numpy_times)

    print(f"TensorFloat.dot {N}x{N} . {N}x{N}: {lines:,} step lines, OpenMP team of {team}")
    print(f"  dot (stdout to /dev/null)     median {t_dot * 1e3:10.2f} ms over {REPEATS} runs")
    print(f"  (b) the same lines alone      median {t_lines * 1e3:10.2f} ms over {REPEATS} runs")
    print(f"  (a) NumPy float32 matmul      median {t_numpy * 1e3:10.4f} ms over 200 runs"
          f" (best {min(numpy_times) * 1e3:.4f} ms)")
    print(f"  dot / lines alone  = {t_dot / t_lines:6.3f}   (goal: at most 1.3)")
    print(f"  dot / NumPy matmul = {t_dot / t_numpy:8.0f}")
    print(f"  per line: dot {t_dot / lines * 1e9:.1f} ns, lines alone {t_lines / lines * 1e9:.1f} ns")


if __name__ == "__main__":
    main()
