"""Build script: takes the version from the project's CMakeLists.txt, the one place it is written."""
import pathlib
import re

from setuptools import setup


def project_version():
    cmake = pathlib.Path(__file__).resolve().parent.parent / "CMakeLists.txt"
    match = re.search(r"project\(\s*Velkor\s+VERSION\s+([0-9.]+)", cmake.read_text(encoding="utf-8"))
    if match is None:
        raise RuntimeError(f"no project version in {cmake}")
    return match.group(1)


setup(version=project_version())
