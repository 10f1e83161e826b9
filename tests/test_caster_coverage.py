"""Every source file of the module converts standard types the module's way.

The build includes src/overriding_casters.hpp ahead of each source file. A
file that converts one of the overridden containers without the header that
defines its conversion must fail to compile, not quietly take the binding
layer's conversion; the number and string conversions need no include at all.
The probes below are compiled the way the build compiles the module's own
files, checking syntax only.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sysconfig

import pytest

pybind11 = pytest.importorskip("pybind11")

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
FORCED = SRC / "overriding_casters.hpp"

# (C++ type, header that defines its conversion)
CONTAINERS = [
    ("std::set<int>", "containers/set.hpp"),
    ("std::map<int, double>", "containers/map.hpp"),
    ("std::deque<float>", "containers/deque.hpp"),
    ("std::list<std::string>", "containers/list.hpp"),
    ("std::vector<int>", "containers/vector.hpp"),
    ("std::unordered_set<double>", "containers/unordered_set.hpp"),
    ("std::vector<std::vector<float>>", "algorithms/tensor.hpp"),
]


def test_build_includes_the_overrides_in_every_source():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert re.search(r"-include \$\{CMAKE_CURRENT_SOURCE_DIR\}/src/overriding_casters\.hpp", cmake)


def compile_probe(tmp_path, body, includes=()):
    cxx = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if cxx is None:
        pytest.fail("no C++ compiler found")
    probe = tmp_path / "probe.cpp"
    lines = [f'#include "{h}"' for h in includes]
    lines += ["#include <string>", "#include <pybind11/stl.h>", "void probe(pybind11::handle h) {", body, "}"]
    probe.write_text("\n".join(lines) + "\n")
    flags = [
        "-std=c++17", "-fsyntax-only", "-include", str(FORCED), f"-I{SRC}",
        f"-I{pybind11.get_include()}", f"-I{sysconfig.get_paths()['include']}",
    ]
    return subprocess.run([cxx, *flags, str(probe)], capture_output=True, text=True)


@pytest.mark.parametrize("cpp_type,header", CONTAINERS, ids=[c[0] for c in CONTAINERS])
def test_container_conversion_without_its_header_does_not_compile(tmp_path, cpp_type, header):
    missing = compile_probe(tmp_path, f"(void)pybind11::cast<{cpp_type}>(h);")
    assert missing.returncode != 0
    assert "incomplete" in missing.stderr
    present = compile_probe(tmp_path, f"(void)pybind11::cast<{cpp_type}>(h);", includes=[header])
    assert present.returncode == 0, present.stderr


def test_number_and_string_conversions_are_the_modules_without_any_include(tmp_path):
    checks = "\n".join(
        f"static_assert(std::is_base_of_v<{ours}, pybind11::detail::type_caster<{t}>>);"
        for t, ours in [
            ("int", "morvanta::number_caster<int>"),
            ("unsigned long", "morvanta::number_caster<unsigned long>"),
            ("float", "morvanta::number_caster<float>"),
            ("double", "morvanta::number_caster<double>"),
            ("std::string", "morvanta::utf8_string_caster"),
        ]
    )
    result = compile_probe(tmp_path, checks)
    assert result.returncode == 0, result.stderr
