"""Builds and runs the C++ unit tests in tests/native/.

They cover what Python cannot see (tree shapes, the lane layer, the version
predicate). Each file is a self-contained program that exits 0 on success.
"""
import os
import pathlib
import shlex
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE = ROOT / "tests" / "native"
SOURCES = sorted(NATIVE.glob("*_test.cpp"))


@pytest.mark.parametrize("source", SOURCES, ids=[s.stem for s in SOURCES])
def test_native(source, tmp_path):
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.fail("no C++ compiler found for the native unit tests")
    flags = ["-std=c++17", "-O1", "-g", "-Wall", "-Wextra", f"-I{ROOT / 'src'}"]
    # Extra flags, e.g. sanitizers when CI runs the instrumented pass.
    flags += shlex.split(os.environ.get("MORVANTA_NATIVE_CXXFLAGS", ""))
    exe = tmp_path / source.stem
    build = subprocess.run([cxx, *flags, str(source), "-o", str(exe)], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, f"exit {run.returncode}\n{run.stdout}\n{run.stderr}"
