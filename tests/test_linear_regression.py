import re

import numpy as np
import pytest

import morvanta
from conftest import needs_real_allocator

LINE = re.compile(r"^Iteration (-?\d+) - Cost: (\S+)$")


def progress(capfd):
    """Parses the progress lines written to file descriptor 1 since the last read."""
    out = capfd.readouterr().out
    lines = out.splitlines()
    parsed = [LINE.match(line) for line in lines]
    assert all(parsed), f"unexpected output: {out!r}"
    return [(int(p.group(1)), float(p.group(2))) for p in parsed]


def reference_fit(X, y, learning_rate, iterations):
    """The same batch gradient descent written with NumPy."""
    m = X.shape[0]
    weights = np.zeros(X.shape[1])
    bias = 0.0
    costs = []
    for i in range(iterations):
        errors = (X @ weights + bias) - y
        step = learning_rate / m
        weights = weights - step * (X.T @ errors)
        bias = bias - step * errors.sum()
        if i % 100 == 0:
            costs.append((i, reference_cost(X, y, weights, bias)))
    return weights, bias, costs


def reference_cost(X, y, weights, bias):
    errors = (X @ weights + bias) - y
    return (1.0 / (2 * X.shape[0])) * np.sum(errors**2)


def weights_and_bias(model, n):
    """Reads the model's parameters back through predict: row j of the identity
    gives weight j + bias, a row of zeros gives the bias."""
    return model.predict(np.eye(n)), model.predict(np.zeros((1, n)))[0]


def make_data(rows, cols, seed):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((rows, cols)) * 2.0 + 0.5
    y = X @ rng.standard_normal(cols) + 1.5 + 0.1 * rng.standard_normal(rows)
    return X, y


WORKED_X = [[1.0], [2.0], [3.0]]
WORKED_Y = [2.0, 4.0, 6.0]


# --- progress lines -------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, list(range(0, 1000, 100))),
        ({"iterations": 250}, [0, 100, 200]),
        ({"iterations": 101}, [0, 100]),
        ({"iterations": 1}, [0]),
        ({"iterations": 0}, []),
        ({"iterations": -5}, []),
    ],
)
def test_progress_lines_come_every_hundred_iterations(capfd, kwargs, expected):
    model = morvanta.LinearRegression(**kwargs)
    model.fit(WORKED_X, WORKED_Y)
    assert [i for i, _ in progress(capfd)] == expected


def test_worked_example(capfd):
    model = morvanta.LinearRegression(learning_rate=0.1, iterations=2000)
    model.fit(WORKED_X, WORKED_Y)
    out = capfd.readouterr().out
    assert out.startswith("Iteration 0 - Cost: 1.88148\n")
    costs = [float(LINE.match(line).group(2)) for line in out.splitlines()]
    assert len(costs) == 20
    assert all(later < earlier for earlier, later in zip(costs, costs[1:]))
    assert costs[-1] < 1e-20
    weight_plus_bias, bias = weights_and_bias(model, 1)
    assert bias == pytest.approx(0.0, abs=1e-9)
    assert weight_plus_bias[0] - bias == pytest.approx(2.0, abs=1e-9)
    assert model.predict([[4.0]])[0] == pytest.approx(8.0, abs=1e-9)
    assert model.cost(WORKED_X, WORKED_Y) < 1e-20


def test_progress_bypasses_sys_stdout(isolated):
    out = isolated(
        """
        import contextlib, io
        import morvanta
        captured = io.StringIO()
        with contextlib.redirect_stdout(captured):
            morvanta.LinearRegression(0.1, 1).fit([[1.0], [2.0], [3.0]], [2.0, 4.0, 6.0])
        assert captured.getvalue() == ''
        """
    )
    assert out == "Iteration 0 - Cost: 1.88148\n"


def test_refit_starts_afresh(capfd):
    X, y = make_data(40, 3, seed=7)
    model = morvanta.LinearRegression(0.05, 300)
    model.fit(X, y)
    first_out = capfd.readouterr().out
    first_weights, first_bias = weights_and_bias(model, 3)
    model.fit(X, y)
    assert capfd.readouterr().out == first_out
    second_weights, second_bias = weights_and_bias(model, 3)
    np.testing.assert_array_equal(first_weights, second_weights)
    assert first_bias == second_bias


def test_refit_with_another_column_count(capfd):
    model = morvanta.LinearRegression(0.05, 150)
    model.fit(*make_data(30, 4, seed=1))
    X2, y2 = make_data(20, 2, seed=2)
    model.fit(X2, y2)
    fresh = morvanta.LinearRegression(0.05, 150)
    fresh.fit(X2, y2)
    np.testing.assert_array_equal(model.predict(X2), fresh.predict(X2))
    with pytest.raises(ValueError):
        model.predict(np.zeros((1, 4)))


def test_fit_without_iterations_leaves_zero_weights_of_the_new_width(capfd):
    model = morvanta.LinearRegression(iterations=0)
    model.fit(np.ones((5, 3)), np.ones(5))
    assert capfd.readouterr().out == ""
    np.testing.assert_array_equal(model.predict(np.full((2, 3), 7.0)), [0.0, 0.0])
    with pytest.raises(ValueError):
        model.predict(np.zeros((2, 0)))


# --- agreement with the NumPy model of the same formulas -------------------


@pytest.mark.parametrize(
    "rows, cols, learning_rate, iterations",
    [
        (50, 3, 0.05, 250),
        (2000, 20, 0.02, 400),
        (7, 12, 0.01, 300),  # more features than samples
        (1000, 1, 0.05, 150),
        (3000, 150, 0.01, 120),  # wide rows: several blocks of few rows
        (1, 5, 0.1, 101),
    ],
)
def test_matches_numpy_gradient_descent(capfd, rows, cols, learning_rate, iterations):
    X, y = make_data(rows, cols, seed=rows * 1000 + cols)
    weights, bias, costs = reference_fit(X, y, learning_rate, iterations)

    model = morvanta.LinearRegression(learning_rate, iterations)
    assert model.fit(X, y) is None
    lines = progress(capfd)

    assert [i for i, _ in lines] == [i for i, _ in costs]
    for (_, written), (_, expected) in zip(lines, costs):
        assert written == pytest.approx(expected, rel=1e-5)  # six significant digits

    scale = np.max(np.abs(weights)) + abs(bias)
    got_weights_plus_bias, got_bias = weights_and_bias(model, cols)
    np.testing.assert_allclose(got_weights_plus_bias, weights + bias, rtol=1e-12, atol=1e-12 * scale)
    assert got_bias == pytest.approx(bias, rel=1e-12, abs=1e-12 * scale)

    expected_predictions = X @ weights + bias
    predictions = model.predict(X)
    np.testing.assert_allclose(predictions, expected_predictions, rtol=1e-11, atol=1e-11 * np.max(np.abs(y)))

    cost = model.cost(X, y)
    assert isinstance(cost, float)
    assert cost == pytest.approx(reference_cost(X, y, weights, bias), rel=1e-9)
    # cost and predict leave the model as it was
    np.testing.assert_array_equal(model.predict(X), predictions)


def test_predict_returns_a_new_float64_vector():
    model = morvanta.LinearRegression(0.05, 20)
    X, y = make_data(10, 2, seed=5)
    model.fit(X, y)
    first = model.predict(X)
    assert isinstance(first, np.ndarray)
    assert first.dtype == np.float64 and first.shape == (10,)
    first[:] = 0.0
    assert np.all(model.predict(X) != 0.0)


@pytest.mark.parametrize(
    "convert",
    [
        pytest.param(lambda a: a.tolist(), id="lists"),
        pytest.param(lambda a: np.asfortranarray(a), id="fortran-order"),
        pytest.param(lambda a: np.repeat(a, 2, axis=0)[::2], id="strided"),
        pytest.param(lambda a: a.astype(np.float32), id="float32"),
        pytest.param(lambda a: a.astype(np.int64), id="int64"),
    ],
)
def test_array_likes_convert_like_float64_arrays(capfd, convert):
    X, y = make_data(30, 3, seed=11)
    X = np.round(X)  # exactly representable in every dtype above
    y = np.round(y)
    plain = morvanta.LinearRegression(0.01, 150)
    plain.fit(X, y)
    other = morvanta.LinearRegression(0.01, 150)
    other.fit(convert(X), convert(y))
    lines = capfd.readouterr().out.splitlines()
    assert lines[: len(lines) // 2] == lines[len(lines) // 2 :]
    np.testing.assert_array_equal(other.predict(convert(X)), plain.predict(X))
    assert other.cost(convert(X), convert(y)) == plain.cost(X, y)


def test_one_dimensional_x_is_a_single_column(capfd):
    model = morvanta.LinearRegression(learning_rate=0.1, iterations=2000)
    model.fit(X=np.array([1.0, 2.0, 3.0]), y=np.array(WORKED_Y))
    assert capfd.readouterr().out.startswith("Iteration 0 - Cost: 1.88148\n")
    assert model.predict(X=[4.0])[0] == pytest.approx(8.0, abs=1e-9)
    assert model.cost(X=[1.0, 2.0, 3.0], y=WORKED_Y) < 1e-20


# --- empty data and unfitted models ----------------------------------------


def test_unfitted_model_takes_only_x_without_columns():
    model = morvanta.LinearRegression()
    np.testing.assert_array_equal(model.predict(np.zeros((3, 0))), [0.0, 0.0, 0.0])
    assert model.cost(np.zeros((2, 0)), [1.0, 3.0]) == pytest.approx(2.5)
    with pytest.raises(ValueError, match="X has 1 columns but the model has 0 weights"):
        model.predict([[1.0]])


def test_zero_row_fit_gives_nan_costs(capfd):
    model = morvanta.LinearRegression(0.01, 250)
    model.fit(np.empty((0, 2)), np.empty(0))
    lines = progress(capfd)
    assert [i for i, _ in lines] == [0, 100, 200]
    assert all(np.isnan(cost) for _, cost in lines)
    assert np.isnan(model.cost(np.empty((0, 2)), np.empty(0)))
    assert np.all(np.isnan(model.predict(np.ones((2, 2)))))
    empty = model.predict(np.empty((0, 2)))
    assert empty.shape == (0,) and empty.dtype == np.float64


def test_predict_on_zero_rows_returns_an_empty_array(capfd):
    model = morvanta.LinearRegression(0.05, 10)
    model.fit(*make_data(10, 3, seed=4))
    result = model.predict(np.empty((0, 3)))
    assert result.shape == (0,) and result.dtype == np.float64


# --- refused arguments -----------------------------------------------------


@pytest.fixture
def fitted(capfd):
    """A model fitted on three columns, with its predictions for a probe."""
    model = morvanta.LinearRegression(0.05, 120)
    model.fit(*make_data(25, 3, seed=9))
    probe = np.arange(6.0).reshape(2, 3)
    capfd.readouterr()
    return model, probe, model.predict(probe)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda m: m.fit(np.ones((4, 3)), np.ones(5)), "y has 5 elements but X has 4 rows"),
        (lambda m: m.fit(np.ones((4, 2)), np.ones(3)), "y has 3 elements but X has 4 rows"),
        (lambda m: m.fit(np.ones((0, 3)), np.ones(1)), "y has 1 elements but X has 0 rows"),
        (lambda m: m.cost(np.ones((4, 3)), np.ones(2)), "y has 2 elements but X has 4 rows"),
        (lambda m: m.cost(np.ones((4, 2)), np.ones(4)), "X has 2 columns but the model has 3 weights"),
        (lambda m: m.predict(np.ones((4, 4))), "X has 4 columns but the model has 3 weights"),
        (lambda m: m.predict(np.ones(4)), "X has 1 columns but the model has 3 weights"),
    ],
)
def test_shape_disagreement_changes_nothing(capfd, fitted, call, message):
    model, probe, before = fitted
    with pytest.raises(ValueError, match=f"^{message}$"):
        call(model)
    assert capfd.readouterr().out == ""
    np.testing.assert_array_equal(model.predict(probe), before)


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.fit("abc", [1.0]),
        lambda m: m.fit(np.ones((2, 3, 1)), np.ones(2)),
        lambda m: m.fit(np.ones((2, 3)), np.ones((2, 2))),
        lambda m: m.predict(None),
        lambda m: m.cost(np.ones((2, 3)), "ab"),
        lambda m: m.fit(np.ones((2, 3))),
    ],
)
def test_unconvertible_arguments_raise_type_error(capfd, fitted, call):
    model, probe, before = fitted
    with pytest.raises(TypeError):
        call(model)
    assert capfd.readouterr().out == ""
    np.testing.assert_array_equal(model.predict(probe), before)


def test_constructor_arguments():
    with pytest.raises(TypeError):
        morvanta.LinearRegression(0.01, 2**31)
    with pytest.raises(TypeError):
        morvanta.LinearRegression(rate=0.01)


@needs_real_allocator
def test_impossible_weight_vector_raises_memory_error(capfd, fitted):
    model, probe, before = fitted
    # Zero rows take no memory, but the weights would need 8 TiB.
    with pytest.raises(MemoryError):
        model.fit(np.empty((0, 2**40)), np.empty(0))
    assert capfd.readouterr().out == ""
    np.testing.assert_array_equal(model.predict(probe), before)


# --- NumPy is needed by the calls, not by the import -----------------------


def test_import_does_not_import_numpy(isolated):
    out = isolated(
        """
        import sys
        import morvanta
        print('numpy' in sys.modules)
        """
    )
    assert out == "False\n"


def test_calls_without_numpy_raise_its_import_error(isolated):
    out = isolated(
        """
        import sys
        sys.modules['numpy'] = None
        import morvanta

        try:
            import numpy
        except ImportError as e:
            expected = (type(e), str(e))

        model = morvanta.LinearRegression(0.1, 150)
        calls = [
            lambda: model.fit([[1.0], [2.0]], [2.0, 4.0]),
            lambda: model.predict([[1.0]]),
            lambda: model.cost([[1.0]], [2.0]),
        ]
        for call in calls:
            try:
                call()
            except ImportError as e:
                assert (type(e), str(e)) == expected, (type(e), str(e), expected)
            else:
                raise AssertionError('no ImportError')

        # Once NumPy can be imported the calls work, and the failed fit left
        # the model untouched: no weights, bias 0.
        del sys.modules['numpy']
        import numpy as np
        print(model.predict(np.zeros((2, 0))).tolist())
        model.fit([[1.0], [2.0]], [2.0, 4.0])
        """
    )
    lines = out.splitlines()
    assert lines[0] == "[0.0, 0.0]"
    assert [line.split(" - ")[0] for line in lines[1:]] == ["Iteration 0", "Iteration 100"]


def test_broken_numpy_error_passes_unchanged(isolated, tmp_path):
    fake = tmp_path / "numpy"
    fake.mkdir()
    (fake / "__init__.py").write_text("raise RuntimeError('numpy is broken here')\n")
    out = isolated(
        f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import morvanta
        try:
            morvanta.LinearRegression().cost([[1.0]], [1.0])
        except RuntimeError as e:
            print(type(e).__name__, e)
        """
    )
    assert out == "RuntimeError numpy is broken here\n"


def test_defaults_are_a_rate_of_one_hundredth_and_a_thousand_iterations(capfd):
    X, y = make_data(50, 3, seed=7)
    default = morvanta.LinearRegression()
    default.fit(X, y)
    explicit = morvanta.LinearRegression(learning_rate=0.01, iterations=1000)
    explicit.fit(X, y)
    np.testing.assert_array_equal(default.predict(X), explicit.predict(X))
    other = morvanta.LinearRegression(0.02, 1000)
    other.fit(X, y)
    assert not np.array_equal(default.predict(X), other.predict(X))
    capfd.readouterr()
    assert morvanta.LinearRegression.__init__.__doc__.startswith(
        "__init__(self: morvanta.LinearRegression, learning_rate: float = 0.01, iterations: int = 1000) -> None"
    )


def test_model_made_without_constructor_is_refused(isolated):
    out = isolated("""
        import numpy as np
        import morvanta
        L = morvanta.LinearRegression
        for call in (lambda m: m.predict(np.zeros((1, 0))),
                     lambda m: m.fit(np.ones((2, 1)), np.ones(2)),
                     lambda m: m.cost(np.zeros((1, 0)), np.zeros(1))):
            try:
                call(L.__new__(L))
            except TypeError:
                pass
            else:
                raise AssertionError('ran on an uninitialised model')
        print('ok')
    """)
    assert out.strip() == "ok"
