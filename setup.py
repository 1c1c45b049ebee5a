# SPDX-License-Identifier: MIT
"""Builds the extension of the Python package `morlen` (python/) with the library compiled in.

The library's C++ sources are compiled as a static library (build_clib) with the flags that the
CMake build gives them, then linked into the extension, so the package needs no installed
libmorlen.
"""

import pathlib
import re

from setuptools import Extension, setup

ROOT = pathlib.Path(__file__).parent
HEADER = (ROOT / "include" / "morlen.h").read_text()
VERSION = re.search(r'#define MORLEN_VERSION_STRING "([^"]+)"', HEADER).group(1)
LIBRARY_SOURCES = sorted(path.relative_to(ROOT).as_posix() for path in (ROOT / "src" / "lib").glob("*.cpp"))

setup(
    version=VERSION,
    # Not build/, which is the CMake build's.
    options={"build": {"build_base": "build-pip"}},
    package_dir={"": "python"},
    packages=["morlen"],
    package_data={"morlen": ["py.typed", "*.pyi"]},
    libraries=[
        (
            "morlen_library",
            {
                "sources": LIBRARY_SOURCES,
                "include_dirs": ["include", "src/lib"],
                "cflags": ["-std=c++20", "-O3", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden"],
            },
        )
    ],
    ext_modules=[
        Extension(
            "morlen._morlen",
            sources=["python/_morlen.c"],
            include_dirs=["include"],
            extra_compile_args=["-std=c11", "-fvisibility=hidden"],
            # Only the module's entry point leaves the extension, not the library's symbols.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
        )
    ],
)
