"""Installs the package ostrel from a checkout, offline: the extension is
built by the project's CMake (scripts/python-build's build, build-python/)
against the interpreter that runs this, with the machine's setuptools.

    /usr/bin/python3 -m pip install --no-build-isolation --no-index ./python
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(os.environ.get("PYTHON_BUILD_DIR", ROOT / "build-python"))
        subprocess.check_call(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DOSTREL_PYTHON=ON",
             "-DOSTREL_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"],
            stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", str(build), "-j", os.environ.get("JOBS", "4"), "--target", "_ostrel"])
        built = next((build / "python" / "ostrel").glob("_ostrel*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="ostrel",
    version="1.0",
    description="Frequent sequential patterns (Ostrel) from Python, as pandas DataFrames",
    packages=["ostrel"],
    package_data={"ostrel": ["py.typed"]},
    ext_modules=[Extension("ostrel._ostrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"dask": ["dask", "distributed"]},
    entry_points={"console_scripts": ["ostrel-dask=ostrel.dask:main"]},
    zip_safe=False,
)
