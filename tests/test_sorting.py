"""Sorting: the five sorts, their counters and the timer report of every run."""
import random
import re

import pytest

import morvanta
from conftest import needs_real_allocator

SORTS = ["selection", "insertion", "bubble", "merge", "quick"]

# The report: an empty line, then the label and the milliseconds in the
# stream's default format (e.g. 0.000206, 12.5, 1.2e-05).
NUMBER = r"\d+(?:\.\d+)?(?:e[+-]\d+)?"


def report(label):
    return re.compile(rf"\nElapsed time of {re.escape(label)}: {NUMBER} ms\n")


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= (1 << 31) else x


# --- A direct model of the counting rules: the algorithms step by step, with
# --- plain recursion for merge and quick sort.

def model(name, data, recursive_calls_before=0):
    v = list(data)
    n = len(v)
    c = {"t": 0, "s": 0, "r": recursive_calls_before if name == "selection" else 0}

    if name == "selection":
        for i in range(n - 1):
            m = i
            for j in range(i + 1, n):
                if v[j] < v[m]:
                    m = j
                c["t"] += 1
            v[m], v[i] = v[i], v[m]
            c["s"] += 1
    elif name == "insertion":
        for i in range(1, n):
            key = v[i]
            j = i - 1
            c["t"] += 1
            moved = False
            while j >= 0 and v[j] > key:
                moved = True
                c["t"] += 1
                v[j + 1] = v[j]
                j -= 1
            if moved:
                c["t"] -= 1
            v[j + 1] = key
    elif name == "bubble":
        for i in range(n - 1):
            swapped = False
            for j in range(n - i - 1):
                c["t"] += 1
                if v[j] > v[j + 1]:
                    v[j], v[j + 1] = v[j + 1], v[j]
                    swapped = True
                    c["s"] += 1
            if not swapped:
                break
    elif name == "merge":
        def merge_sort(left, right):
            c["r"] += 1
            if left >= right:
                return
            mid = left + (right - left) // 2
            merge_sort(left, mid)
            merge_sort(mid + 1, right)
            a = v[left:mid + 1]
            b = v[mid + 1:right + 1]
            c["t"] += len(a) + len(b)
            k, x, y = left, 0, 0
            while x < len(a) and y < len(b):
                if a[x] <= b[y]:
                    v[k] = a[x]
                    x += 1
                else:
                    v[k] = b[y]
                    y += 1
                k += 1
                c["t"] += 1
            for rest in (a[x:], b[y:]):
                for value in rest:
                    v[k] = value
                    k += 1
                    c["t"] += 1

        merge_sort(0, n - 1)
    elif name == "quick":
        def quick_sort(low, high):
            c["r"] += 1
            if low >= high:
                return
            pivot = v[high]
            i = low - 1
            for j in range(low, high):
                c["t"] += 1
                if v[j] <= pivot:
                    i += 1
                    v[i], v[j] = v[j], v[i]
                    c["s"] += 1
            v[i + 1], v[high] = v[high], v[i + 1]
            c["s"] += 1
            quick_sort(low, i)
            quick_sort(i + 2, high)

        quick_sort(0, n - 1)
    return v, wrap32(c["t"]), wrap32(c["s"]), wrap32(c["r"])


def run(name, data):
    s = morvanta.Sorting(data)
    getattr(s, name)()
    return s


def counters(s):
    return s.no_timesteps, s.no_swaps, s.no_recursive_calls


# --- Known counts -------------------------------------------------------------

# (data, sort, time steps, swaps, recursive calls)
KNOWN = [
    ([], "selection", 0, 0, 0),
    ([], "insertion", 0, 0, 0),
    ([], "bubble", 0, 0, 0),
    ([], "merge", 0, 0, 1),
    ([], "quick", 0, 0, 1),
    ([7], "selection", 0, 0, 0),
    ([7], "insertion", 0, 0, 0),
    ([7], "bubble", 0, 0, 0),
    ([7], "merge", 0, 0, 1),
    ([7], "quick", 0, 0, 1),
    ([3, 1, 2], "selection", 3, 2, 0),
    ([3, 1, 2], "insertion", 2, 0, 0),
    ([3, 1, 2], "bubble", 3, 2, 0),
    ([3, 1, 2], "merge", 10, 0, 5),
    ([3, 1, 2], "quick", 2, 2, 3),
    ([5, 4, 3, 2, 1], "bubble", 10, 10, 0),
    ([5, 4, 3, 2, 1], "insertion", 10, 0, 0),
    ([5, 4, 3, 2, 1], "merge", 24, 0, 9),
    ([5, 4, 3, 2, 1], "quick", 10, 8, 9),
    ([1, 2, 3, 4, 5], "insertion", 4, 0, 0),
    ([1, 2, 3, 4, 5], "bubble", 4, 0, 0),
    ([1, 2, 3, 4, 5], "selection", 10, 4, 0),
    ([1, 2, 3, 4, 5], "quick", 10, 14, 9),
]


@pytest.mark.parametrize("data, name, steps, swaps, calls", KNOWN)
def test_known_counts(data, name, steps, swaps, calls):
    s = run(name, data)
    assert s.data == sorted(data)
    assert counters(s) == (steps, swaps, calls)


# --- Against the model ---------------------------------------------------------

def inputs():
    rng = random.Random(20240607)
    cases = [list(range(12)), list(range(12, 0, -1)), [4] * 9, [2, 1] * 6,
             [-2**31, 2**31 - 1, 0, -1, 2**31 - 1, -2**31]]
    for size in list(range(2, 9)) + [17, 33, 64, 100, 300]:
        cases.append([rng.randint(-2**31, 2**31 - 1) for _ in range(size)])
        cases.append([rng.randint(0, 3) for _ in range(size)])  # many ties
    # Long runs: elements pass whole blocks of greater or equal neighbours.
    cases += [list(range(130)), list(range(130, 0, -1)), [5] * 40 + [3] * 40 + [5] * 40 + [3] * 7,
              [0] * 70 + [-1] + [0] * 70]
    return cases


@pytest.mark.parametrize("name", SORTS)
def test_matches_model(name):
    for data in inputs():
        s = morvanta.Sorting(data)
        s.merge()  # leaves a recursive-call count that only selection keeps
        before = s.no_recursive_calls
        s.data = data
        getattr(s, name)()
        expected = model(name, data, before)
        assert (s.data, *counters(s)) == expected, data


def test_selection_keeps_recursive_calls_of_earlier_sort():
    s = morvanta.Sorting([5, 4, 3, 2, 1])
    s.quick()
    assert s.no_recursive_calls == 9
    s.selection()
    assert counters(s) == (10, 4, 9)
    s.insertion()
    assert s.no_recursive_calls == 0


@pytest.mark.parametrize("name", ["merge", "quick", "insertion"])
def test_every_run_resets_the_counters(name):
    s = morvanta.Sorting([3, 1, 2])
    s.quick()
    getattr(s, name)()  # already sorted now: the counts are those of sorted data
    assert (s.data, *counters(s)) == model(name, [1, 2, 3])


def test_counters_wrap_around_at_32_bits():
    # 65537 elements: n(n-1)/2 time steps pass the largest int.
    n = 65537
    s = morvanta.Sorting(list(range(n)))
    s.selection()
    assert s.no_timesteps == wrap32(n * (n - 1) // 2) < 0
    assert s.no_swaps == n - 1


# --- Data ------------------------------------------------------------------------

def test_data_is_a_fresh_copy_each_read():
    s = morvanta.Sorting([2, 1])
    first = s.data
    first.append(99)
    assert s.data == [2, 1]
    assert s.data is not s.data


@pytest.mark.parametrize("new", [[9, 8, 7, 6, 5, 4, 3], [1], []], ids=["longer", "shorter", "empty"])
@pytest.mark.parametrize("name", SORTS)
def test_assigned_data_is_sorted_whole(name, new):
    s = morvanta.Sorting([3, 1, 2])
    s.quick()
    before = counters(s)
    s.data = new
    assert counters(s) == before  # assigning touches only the data
    getattr(s, name)()
    assert s.data == sorted(new)


def test_constructor_takes_any_int_sequence():
    assert morvanta.Sorting((3, 1)).data == [3, 1]
    assert morvanta.Sorting(range(3)).data == [0, 1, 2]


@pytest.mark.parametrize("bad", ["312", b"\x03\x01", [1, 2**31], [-2**31 - 1], [1.5], [None], 5, None])
def test_non_int_sequences_are_refused(bad):
    with pytest.raises(TypeError):
        morvanta.Sorting(bad)
    s = morvanta.Sorting([2, 1])
    with pytest.raises(TypeError):
        s.data = bad
    assert s.data == [2, 1]


def test_there_is_no_default_constructor():
    with pytest.raises(TypeError):
        morvanta.Sorting()


# --- Timer report ----------------------------------------------------------------

@pytest.mark.parametrize("data", [[], [3, 1, 2]], ids=["empty", "three"])
@pytest.mark.parametrize("name", SORTS)
def test_each_run_writes_exactly_its_report(capfd, name, data):
    s = morvanta.Sorting(data)
    capfd.readouterr()
    getattr(s, name)()
    out = capfd.readouterr().out
    assert report(f"Sorting::{name}").fullmatch(out), repr(out)


def test_report_bypasses_python_stdout(isolated):
    out = isolated(
        """
        import io, sys, morvanta
        saved, sys.stdout = sys.stdout, io.StringIO()
        morvanta.Sorting([2, 1]).quick()
        seen, sys.stdout = sys.stdout.getvalue(), saved
        print("python saw:", repr(seen))
        """
    )
    assert out.startswith("\nElapsed time of Sorting::quick: ")
    assert out.endswith("python saw: ''\n")


@needs_real_allocator
def test_merge_out_of_memory_still_reports(isolated):
    # Cap the address space just above what the process uses, so that the
    # top-level merge cannot get its temporary parts (16 MB) while smaller
    # merges can.
    out = isolated(
        """
        import resource, morvanta
        n = 4_000_000
        half = n // 2
        s = morvanta.Sorting(list(range(n, 0, -1)))
        page = resource.getpagesize()
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * page
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (used + 12 * 2**20, hard))
        try:
            s.merge()
        except MemoryError:
            failed = True
        else:
            failed = False
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        d = s.data
        print("RESULT", failed, sorted(d) == list(range(1, n + 1)),
              d[:half] == sorted(d[:half]), d[half:] == sorted(d[half:]))
        """
    )
    assert report("Sorting::merge").search(out), out
    assert out.rstrip().endswith("RESULT True True True True"), out


# --- Depth of recursion ------------------------------------------------------

def test_deep_inputs_sort_on_a_small_thread_stack(isolated):
    # Plain recursion would go 20000 calls deep in quick sort on sorted or
    # all-equal data; a 256 KiB thread stack does not hold that.
    out = isolated(
        """
        import threading, morvanta
        threading.stack_size(256 * 1024)
        results = {}

        def work():
            n = 20000
            for label, data in (("sorted", list(range(n))), ("equal", [7] * n)):
                s = morvanta.Sorting(data)
                s.quick()
                results[label] = (s.data == sorted(data), s.no_timesteps, s.no_swaps, s.no_recursive_calls)
            s = morvanta.Sorting(list(range(10**6, 0, -1)))
            s.merge()
            results["merge"] = (s.data == list(range(1, 10**6 + 1)), s.no_recursive_calls)

        t = threading.Thread(target=work)
        t.start()
        t.join()
        print("RESULT", results)
        """
    )
    n = 20000
    # Each range k..n-1 partitions into k..n-2 and an empty range.
    quick = (True, n * (n - 1) // 2, n * (n + 1) // 2 - 1, 2 * n - 1)
    expected = {"sorted": quick, "equal": quick, "merge": (True, 2 * 10**6 - 1)}
    assert out.splitlines()[-1] == f"RESULT {expected}"
