"""TensorFloat: construction, printing, the element-wise sum and the product.

A tensor has no accessors, so results are read back through `print`, which
writes six significant digits. The products are checked exactly against a
NumPy model of the order of summation (steps of four products summed
pairwise, then the remainder one by one) on data whose partial sums cancel,
so that another order shows in the printed digits.
"""
import re

import numpy as np
import pytest

import morvanta
from morvanta import TensorFloat

LINE = "Using ARM NEON..!"


def printed(tensor, capfd):
    capfd.readouterr()
    tensor.print()
    return capfd.readouterr().out


def as_text(matrix):
    """What `print` writes for a float32 matrix: each value in %g form and a blank, a line per row."""
    return "".join("".join(f"{float(x):g} " for x in row) + "\n" for row in matrix)


def model_product(a, b):
    """The product in the tensor's order of summation, in float32 throughout."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    inner = a.shape[1]
    acc = np.zeros((a.shape[0], b.shape[1]), np.float32)
    k = 0
    while k + 4 <= inner:
        p = [np.multiply.outer(a[:, k + t], b[k + t, :]) for t in range(4)]
        acc = acc + ((p[0] + p[1]) + (p[2] + p[3]))
        k += 4
    for k in range(k, inner):
        acc = acc + np.multiply.outer(a[:, k], b[k, :])
    return acc


def sequential_product(a, b):
    """The same products summed left to right: another order, for comparison."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    acc = np.zeros((a.shape[0], b.shape[1]), np.float32)
    for k in range(a.shape[1]):
        acc = acc + np.multiply.outer(a[:, k], b[k, :])
    return acc


def cancelling(rng, shape):
    """Values of both signs over 2**-12 .. 2**12, so that partial sums cancel."""
    return (rng.uniform(-1, 1, shape) * 2.0 ** rng.integers(-12, 13, shape)).astype(np.float32)


def tensor(matrix):
    matrix = np.asarray(matrix, np.float32)
    if matrix.size == 0:  # nested lists cannot carry the shape of an empty matrix
        return TensorFloat(*matrix.shape)
    return TensorFloat(matrix.tolist())


# --- construction and printing ---------------------------------------------


@pytest.mark.parametrize(
    "make, expected",
    [
        (lambda: TensorFloat(), ""),
        (lambda: TensorFloat(2, 3), "0 0 0 \n0 0 0 \n"),
        (lambda: TensorFloat(3, 0), "\n\n\n"),
        (lambda: TensorFloat(0, 3), ""),
        (lambda: TensorFloat([]), ""),
        (lambda: TensorFloat([[]]), "\n"),
        (lambda: TensorFloat([[], [1, 2]]), "\n\n"),
        (lambda: TensorFloat([[1, 2.5, 3]]), "1 2.5 3 \n"),
        (lambda: TensorFloat([[1, 2, 3], [4, 5, 6, 7]]), "1 2 3 \n4 5 6 \n"),
        (lambda: TensorFloat(((1, 2), [3, 4])), "1 2 \n3 4 \n"),
        (lambda: TensorFloat(np.array([[1, 2], [3, 4]], np.float32)), "1 2 \n3 4 \n"),
        (lambda: TensorFloat([[1 / 3, 1234567, -0.0, 1e-7, 1e39, -1e39]]), "0.333333 1.23457e+06 -0 1e-07 inf -inf \n"),
    ],
    ids=["empty", "zeros", "no-columns", "no-rows", "empty-list", "one-empty-row", "first-row-empty",
         "row", "longer-row-cut", "tuples", "ndarray", "formats"],
)
def test_print(make, expected, capfd):
    assert printed(make(), capfd) == expected


def test_values_are_stored_in_single_precision(capfd):
    # 16777217 is not a float: it is stored as 16777216, which shows in a sum.
    t = TensorFloat([[16777217.0]])
    assert printed(t + TensorFloat([[-16777216.0]]), capfd) == "0 \n"


@pytest.mark.parametrize(
    "args",
    [(1.5, 2), (2, "3"), ("ab",), (b"ab",), ([["x"]],), ([1, 2],), ([[1], 2],), (None,), (1, 2, 3)],
    ids=["float-count", "str-count", "str", "bytes", "str-element", "flat-list", "mixed-row", "none", "three-args"],
)
def test_constructor_refuses_wrong_kinds(args):
    with pytest.raises(TypeError):
        TensorFloat(*args)


@pytest.mark.parametrize("values", [[[1, 2], [3]], [[1], []], [[1, 2, 3], [4, 5, 6], [7, 8]]])
def test_rows_shorter_than_the_first_are_refused(values):
    with pytest.raises(ValueError, match="^Tensor rows must not be shorter than the first row.$"):
        TensorFloat(values)


@pytest.mark.parametrize("shape", [(-1, 5), (5, -1), (-(2**31), 1)])
def test_one_negative_count_is_refused_like_the_vector(shape):
    with pytest.raises(ValueError, match="^vector$"):
        TensorFloat(*shape)


@pytest.mark.parametrize(
    "shape",
    [(65536, 32768), (46341, 46341), (-65536, -32768), (65536, -65536), (2**31 - 1, 2), (-(2**31), 2)],
)
def test_shapes_beyond_32_bit_counts_are_refused(shape):
    with pytest.raises(ValueError, match="^Tensor is too large"):
        TensorFloat(*shape)


def test_large_counts_with_a_small_product_are_accepted(capfd):
    # The limit is on rows x cols, not on either count.
    assert printed(TensorFloat(0, 2**31 - 1), capfd) == ""
    assert printed(TensorFloat(1, 2**20).dot(TensorFloat(2**20, 0)), capfd) == "\n"


@pytest.mark.parametrize(
    "left, right",
    [(TensorFloat, TensorFloat), (TensorFloat, lambda: TensorFloat([])), (lambda: TensorFloat(0, 0), TensorFloat)],
)
def test_empty_tensors_add_and_multiply(left, right, capfd):
    assert printed(left() + right(), capfd) == ""
    assert printed(left().dot(right()), capfd) == ""


def test_product_with_too_large_a_result_is_refused_before_any_line(capfd):
    a, b = TensorFloat(65536, 1), TensorFloat(1, 65536)
    capfd.readouterr()
    with pytest.raises(ValueError, match="^Tensor is too large"):
        a.dot(b)
    assert capfd.readouterr().out == ""


def test_both_counts_negative_behaves_as_empty(capfd):
    t = TensorFloat(-2, -3)
    assert printed(t, capfd) == ""
    assert printed(t + TensorFloat(-2, -3), capfd) == ""
    assert printed(t.dot(TensorFloat(-3, -4)), capfd) == ""
    assert printed(TensorFloat(-1, 0), capfd) == ""


def test_product_whose_result_has_one_negative_count_is_refused(capfd):
    # 3 x 0 times 0 x -2 would be 3 x -2, whose element count is negative.
    a, b = TensorFloat(3, 0), TensorFloat(0, -2)
    capfd.readouterr()
    with pytest.raises(ValueError, match="^vector$"):
        a.dot(b)
    assert capfd.readouterr().out == ""


# --- the sum ----------------------------------------------------------------


def test_sum_of_the_two_by_two_example(capfd):
    a = TensorFloat([[1, 2], [3, 4]])
    b = TensorFloat([[10, 20], [30, 40]])
    c = a + b
    assert capfd.readouterr().out == ""  # two columns: no four-lane step
    assert printed(c, capfd) == "11 22 \n33 44 \n"
    # The operands are unchanged and the result is a new tensor.
    assert printed(a, capfd) == "1 2 \n3 4 \n"
    assert c is not a and c is not b


@pytest.mark.parametrize("rows, cols", [(3, c) for c in range(10)] + [(0, 8), (1, 33), (7, 12)])
def test_sum_values_and_step_lines(rows, cols, capfd):
    rng = np.random.default_rng(rows * 100 + cols)
    x, y = cancelling(rng, (rows, cols)), cancelling(rng, (rows, cols))
    a, b = tensor(x), tensor(y)
    capfd.readouterr()
    c = a + b
    out = capfd.readouterr().out
    assert out.count(LINE) == rows * (cols // 4)
    assert out.count("\n") == rows * (cols // 4)
    assert printed(c, capfd) == as_text(x + y)


@pytest.mark.parametrize(
    "left, right",
    [((2, 3), (3, 2)), ((2, 3), (2, 4)), ((0, 3), (0, 2)), ((2, 0), (3, 0)), ((0, 0), (1, 0))],
)
def test_sum_of_different_shapes_is_refused_without_output(left, right, capfd):
    a, b = TensorFloat(*left), TensorFloat(*right)
    capfd.readouterr()
    with pytest.raises(ValueError, match=re.escape("Tensor dimensions must match for addition.")):
        a + b
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("operand", [1, 2.0, [[1, 2]], None, "x"])
def test_operators_take_only_tensors(operand):
    a = TensorFloat([[1, 2]])
    with pytest.raises(TypeError):
        a + operand
    with pytest.raises(TypeError):
        a.dot(operand)


# --- the product -------------------------------------------------------------


@pytest.mark.parametrize(
    "left, right, expected, lines",
    [
        ([[1, 2, 3, 4]], [[1], [2], [3], [4]], "30 \n", 1),
        ([[1, 2, 3, 4], [5, 6, 7, 8]], [[1, 2, 3], [4, 5, 6], [7, 8, 9], [10, 11, 12]],
         "70 80 90 \n158 184 210 \n", 6),
        ([[1, 2, 3], [4, 5, 6]], [[1, 2], [3, 4], [5, 6]], "22 28 \n49 64 \n", 0),
    ],
    ids=["1x4.4x1", "2x4.4x3", "2x3.3x2"],
)
def test_product_examples(left, right, expected, lines, capfd):
    a, b = TensorFloat(left), TensorFloat(right)
    capfd.readouterr()
    c = a.dot(b)
    assert capfd.readouterr().out.count(LINE) == lines
    assert printed(c, capfd) == expected
    assert printed(a, capfd) == as_text(np.array(left, np.float32))


@pytest.mark.parametrize(
    "rows, inner, cols",
    [(2, 0, 3), (0, 4, 3), (3, 4, 0), (1, 1, 1), (3, 4, 5), (5, 7, 3), (6, 13, 9), (4, 8, 4),
     (17, 32, 11), (9, 30, 16), (2, 65, 7), (11, 3, 6)],
)
def test_product_follows_the_order_of_summation(rows, inner, cols, capfd):
    rng = np.random.default_rng(rows * 10000 + inner * 100 + cols)
    x, y = cancelling(rng, (rows, inner)), cancelling(rng, (inner, cols))
    a, b = tensor(x), tensor(y)
    capfd.readouterr()
    c = a.dot(b)
    out = capfd.readouterr().out
    assert out.count(LINE) == rows * cols * (inner // 4)
    assert out.count("\n") == rows * cols * (inner // 4)
    assert printed(c, capfd) == as_text(model_product(x, y))


def test_data_tells_the_orders_of_summation_apart():
    # Without this the exact comparisons above could not see a changed order.
    rng = np.random.default_rng(17 * 10000 + 32 * 100 + 11)
    x, y = cancelling(rng, (17, 32)), cancelling(rng, (32, 11))
    assert as_text(model_product(x, y)) != as_text(sequential_product(x, y))


@pytest.mark.parametrize("rows, inner, cols", [(3, 5, 7), (8, 16, 9), (1, 4, 13), (12, 27, 4)])
def test_product_of_small_integers_equals_numpy(rows, inner, cols, capfd):
    # Integer data sums exactly in any order, so NumPy's float32 product is
    # the exact reference.
    rng = np.random.default_rng(inner)
    x = rng.integers(-50, 50, (rows, inner)).astype(np.float32)
    y = rng.integers(-50, 50, (inner, cols)).astype(np.float32)
    assert printed(tensor(x).dot(tensor(y)), capfd) == as_text(np.matmul(x, y))


def test_product_is_close_to_numpy_on_random_data(capfd):
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, (13, 37)).astype(np.float32)
    y = rng.uniform(-1, 1, (37, 22)).astype(np.float32)
    text = printed(tensor(x).dot(tensor(y)), capfd)
    values = np.array([line.split() for line in text.splitlines()], np.float64)
    np.testing.assert_allclose(values, np.matmul(x, y), rtol=1e-4, atol=1e-5)


@pytest.mark.parametrize("left, right", [((2, 3), (2, 3)), ((2, 4), (3, 4)), ((1, 0), (1, 0)), ((0, 2), (3, 0))])
def test_product_of_disagreeing_shapes_is_refused_without_output(left, right, capfd):
    a, b = TensorFloat(*left), TensorFloat(*right)
    capfd.readouterr()
    with pytest.raises(ValueError, match=re.escape("Tensor dimensions must match for dot product.")):
        a.dot(b)
    assert capfd.readouterr().out == ""


# --- threads -------------------------------------------------------------------

THREADED = """
import os, random
from morvanta import TensorFloat
rng = random.Random(11)
def matrix(r, c):
    return [[rng.uniform(-1, 1) * 2.0 ** rng.randint(-12, 12) for _ in range(c)] for _ in range(r)]
a, b, s = TensorFloat(matrix(29, 23)), TensorFloat(matrix(23, 18)), TensorFloat(matrix(29, 23))
p = a.dot(b)
q = a + s
os.write(1, b"@@\\n")
p.print()
q.print()
os.write(1, b"threads %d\\n" % len(os.listdir("/proc/self/task")))
"""


def test_results_do_not_depend_on_the_number_of_threads(isolated):
    results = {}
    for threads in (1, 3, 8):
        out = isolated(THREADED, env={"OMP_NUM_THREADS": str(threads)})
        lines, rest = out.split("@@\n")
        assert lines.count(LINE) == 29 * 18 * (23 // 4) + 29 * (23 // 4)
        assert lines.count("\n") == 29 * 18 * (23 // 4) + 29 * (23 // 4)
        body, count = rest.rsplit("threads ", 1)
        assert int(count) >= threads  # the team really had that many threads
        results[threads] = body
    assert results[1] == results[3] == results[8]
    assert results[1].count("\n") == 29 + 29


def test_tensor_in_forked_child_after_parent_used_threads(isolated):
    """A fork after the parent ran a parallel loop must not hang the child."""
    out = isolated("""
        import multiprocessing as mp
        import os
        import morvanta as mv

        def work(_):
            a = mv.TensorFloat([[1.0, 2.0, 3.0, 4.0]] * 3)
            fd = os.open(os.devnull, os.O_WRONLY)
            saved = os.dup(1)
            os.dup2(fd, 1)
            try:
                (a + a).dot(mv.TensorFloat([[1.0]] * 4))
            finally:
                os.dup2(saved, 1)
            return 1

        if __name__ == '__main__':
            a = mv.TensorFloat([[1.0, 2.0, 3.0, 4.0]] * 8)
            fd = os.open(os.devnull, os.O_WRONLY)
            saved = os.dup(1)
            os.dup2(fd, 1)
            a + a
            os.dup2(saved, 1)
            with mp.get_context('fork').Pool(2) as pool:
                print(pool.map(work, range(4)))
    """, timeout=120)
    assert out.strip() == "[1, 1, 1, 1]"


def test_tensor_in_forked_child_after_another_library_ran_a_team(isolated):
    """Another OpenMP user of the process starts a team before the first
    tensor operation; a child forked then must still finish its tensor work."""
    out = isolated(
        """
        import ctypes, os, sys
        import morvanta as mv

        runtime = [line.split()[-1] for line in open("/proc/self/maps") if "libgomp" in line]
        if not runtime:
            print("no libgomp")
            sys.exit(0)
        gomp = ctypes.CDLL(runtime[0])
        body = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(lambda arg: None)
        gomp.GOMP_parallel.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_uint]
        gomp.GOMP_parallel(ctypes.cast(body, ctypes.c_void_p), None, 4, 0)

        pid = os.fork()
        if pid == 0:
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            a = mv.TensorFloat([[1.0, 2.0, 3.0, 4.0]] * 8)
            (a + a).dot(mv.TensorFloat([[1.0]] * 4))
            os._exit(0)
        for _ in range(600):
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                print("child", os.waitstatus_to_exitcode(status))
                break
            __import__("time").sleep(0.05)
        else:
            os.kill(pid, 9)
            print("child hangs")
        """,
        timeout=120,
    )
    if out.strip() == "no libgomp":
        pytest.skip("the module uses another OpenMP runtime")
    assert out.strip() == "child 0"
