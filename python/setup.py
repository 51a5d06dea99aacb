"""Builds the compiled part of korvast_har with the repository's own CMake
build (the library and the module only, for the interpreter running this)
and installs the package. Needs cmake, a C++20 compiler, pybind11 and numpy;
no network:

    /usr/bin/python3 -m venv --system-site-packages v
    v/bin/pip install --no-build-isolation ./python

CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs (default: all
processors).
"""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent.parent  # the repository


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DHAR_BUILD_TESTS=OFF",
            "-DHAR_BUILD_PYTHON=ON",
            f"-DHAR_PYTHON={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "har_python", "-j", jobs], check=True)
        built = sorted((build / "python" / "korvast_har").glob("_core*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build made {len(built)} modules _core*.so, not one")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(ext_modules=[Extension("korvast_har._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
