"""Small timing helpers shared by the benchmark scripts (not tests)."""
import contextlib
import os
import sys
import time


def best_of(fn, repeat=5):
    """Best wall time of several runs of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


@contextlib.contextmanager
def stdout_to_devnull():
    """Send file descriptor 1 (where the module's C++ stream writes) and
    Python's own sys.stdout to /dev/null for the duration."""
    sys.stdout.flush()
    saved = os.dup(1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, 1)
        with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
            yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(devnull)
        os.close(saved)


def report(rows, peer_name):
    """Print one line per operation: our time, the peer's, and the ratio."""
    print(f"{'operation':<40} {'morvanta s':>11} {peer_name + ' s':>14} {'ratio':>7}")
    for name, ours, theirs in rows:
        print(f"{name:<40} {ours:>11.4f} {theirs:>14.4f} {ours / theirs:>7.2f}")
