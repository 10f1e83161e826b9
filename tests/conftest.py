import os
import signal
import subprocess
import sys
import textwrap

import pytest


def run_python(code, timeout=300, env=None):
    """Run code in a fresh interpreter; fail if the process died by a signal.

    Checks that could crash the interpreter run here, so that a crash fails
    one test instead of the whole session. The child inherits the
    environment, so under the sanitizer build it runs instrumented too.
    """
    full_env = dict(os.environ)
    if env:
        full_env.update(env)
    proc = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=full_env,
    )
    if proc.returncode < 0:
        name = signal.Signals(-proc.returncode).name
        pytest.fail(f"interpreter killed by {name}\nstdout:\n{proc.stdout}\nstderr:\n{proc.stderr}")
    return proc


@pytest.fixture
def isolated():
    """Runs code in a subprocess; asserts a normal exit with status 0 and returns stdout."""

    def run(code, timeout=300, env=None):
        proc = run_python(code, timeout=timeout, env=env)
        assert proc.returncode == 0, f"exit {proc.returncode}\nstdout:\n{proc.stdout}\nstderr:\n{proc.stderr}"
        return proc.stdout

    return run


# Under AddressSanitizer a failed `operator new` aborts the process instead of
# throwing std::bad_alloc, so checks that an impossible allocation raises
# MemoryError only run in the normal build. CI sets MORVANTA_SANITIZED=1 for
# its instrumented pass.
SANITIZED = os.environ.get("MORVANTA_SANITIZED") == "1"
needs_real_allocator = pytest.mark.skipif(
    SANITIZED, reason="the sanitizer's allocator aborts instead of raising MemoryError"
)
