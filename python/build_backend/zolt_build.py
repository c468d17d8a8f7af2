"""A PEP 517 build backend for the zolt module, written with the standard
library alone: pip runs it in an empty build environment, so installing the
package needs no package index.

The wheel carries the library. build_wheel builds it from this source tree
with the project's own CMake build (the library target alone, Release, in a
temporary folder) and puts it in the package beside __init__.py; the wheel's
platform tag is read from the built file itself. Config settings, or the
environment variables in brackets:

  m32=1      [ZOLT_WHEEL_M32=1]       build the library with -m32 (linux_i686)
  library=F  [ZOLT_WHEEL_LIBRARY=F]   package the library file F (an absolute
                                      path) instead of building one

CMAKE names the cmake program, CMAKE_BUILD_PARALLEL_LEVEL the build's jobs
(default 4 at most).

Run as a program, it makes the wheel for a given library file:

  python3 zolt_build.py LIBRARY [WHEEL_DIRECTORY]

The sdist carries the library's sources, so that a wheel builds from it too.
"""

import base64
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What a build of the library needs from the source tree; an sdist carries
# these in library/.
_LIBRARY_SOURCES = ["CMakeLists.txt", "README.md", "LICENSE", "cmake", "include", "src", "sql", "packaging"]

# The zip entries' time, so that the same files make the same wheel.
_EPOCH = (1980, 1, 1, 0, 0, 0)


def _project():
    with open(os.path.join(_ROOT, "pyproject.toml"), "rb") as f:
        text = f.read()
    if tomllib is not None:
        return tomllib.loads(text.decode())["project"]
    # Without tomllib: the [project] table's plain strings and string lists.
    table = text.decode().split("[project]", 1)[1].split("\n[", 1)[0]
    project = {key: value for key, value in re.findall(r'^(\S+)\s*=\s*"([^"]*)"', table, re.M)}
    for key, items in re.findall(r"^(\S+)\s*=\s*\[([^\]]*)\]", table, re.M):
        project[key] = re.findall(r'"([^"]*)"', items)
    return project


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project.get('description', '')}",
        f"Requires-Python: {project.get('requires-python', '')}",
    ]
    lines += [f"Requires-Dist: {requirement}" for requirement in project.get("dependencies", [])]
    lines += [f"Provides-Extra: {extra}" for extra in project.get("optional-dependencies", {})]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines += [f'Requires-Dist: {requirement}; extra == "{extra}"' for requirement in requirements]
    readme = project.get("readme")
    body = ""
    if readme:
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(_ROOT, readme), encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _package_files():
    package = os.path.join(_ROOT, "zolt")
    for folder, folders, files in os.walk(package):
        folders[:] = sorted(d for d in folders if d != "__pycache__")
        for name in sorted(files):
            # A library left beside the module by hand is not the one built.
            if name.endswith((".pyc", ".pyo", ".so", ".dll", ".dylib")) or ".so." in name:
                continue
            path = os.path.join(folder, name)
            yield path, os.path.relpath(path, _ROOT).replace(os.sep, "/")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


_ELF_MACHINES = {3: "i686", 62: "x86_64", 183: "aarch64"}
_PE_MACHINES = {0x14C: "win32", 0x8664: "win_amd64", 0xAA64: "win_arm64"}


def library_kind(data):
    """(platform tag, file name in the package) for a library file's bytes,
    read from its ELF or PE header."""
    if data[:4] == b"\x7fELF" and len(data) >= 20:
        bits = {1: 32, 2: 64}.get(data[4])
        order = {1: "<", 2: ">"}.get(data[5])
        machine = struct.unpack(order + "H", data[18:20])[0] if order else None
        arch = _ELF_MACHINES.get(machine)
        if arch and bits == (32 if arch == "i686" else 64):
            return f"linux_{arch}", "libzolt.so.0"
        raise ValueError(f"an ELF library for machine {machine} ({bits}-bit) has no wheel tag here")
    if data[:2] == b"MZ" and len(data) >= 0x40:
        offset = struct.unpack("<I", data[0x3C:0x40])[0]
        if data[offset : offset + 4] == b"PE\0\0":
            machine = struct.unpack("<H", data[offset + 4 : offset + 6])[0]
            if machine in _PE_MACHINES:
                return _PE_MACHINES[machine], "ZOLT.dll"
            raise ValueError(f"a Windows DLL for machine {machine:#x} has no wheel tag here")
    raise ValueError("not an ELF shared library or a Windows DLL")


def _source_tree():
    for tree in (os.path.dirname(_ROOT), os.path.join(_ROOT, "library")):
        if os.path.exists(os.path.join(tree, "include", "zolt.h")) and os.path.exists(
            os.path.join(tree, "CMakeLists.txt")
        ):
            return tree
    raise RuntimeError(f"the zolt library's sources are not beside {_ROOT}: build from the source tree")


def _run(command):
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except FileNotFoundError:
        raise RuntimeError(f"{command[0]} is not installed: the wheel's library is built with CMake "
                           "and a C++ compiler (or give library=FILE)") from None
    if result.returncode != 0:
        sys.stderr.write(result.stdout)
        raise RuntimeError(f"{command[0]} failed ({result.returncode}): {' '.join(command)}")


def build_library(m32=False):
    """Builds the library with the project's CMake build and returns its bytes."""
    cmake = os.environ.get("CMAKE", "cmake")
    work = tempfile.mkdtemp(prefix="zolt-wheel-")
    try:
        command = [
            cmake, "-S", _source_tree(), "-B", work, "-DCMAKE_BUILD_TYPE=Release",
            "-DZOLT_BUILD_TOOLS=OFF", "-DZOLT_BUILD_TESTS=OFF", "-DZOLT_BUILD_BENCHMARKS=OFF",
        ]
        if m32:
            command += [f"-D{flags}=-m32" for flags in (
                "CMAKE_C_FLAGS", "CMAKE_CXX_FLAGS", "CMAKE_SHARED_LINKER_FLAGS", "CMAKE_EXE_LINKER_FLAGS")]
        _run(command)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        _run([cmake, "--build", work, "--target", "zolt", "--parallel", jobs])
        for name in ("libzolt.so.0", "ZOLT.dll"):
            path = os.path.join(work, "bin", name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    return f.read()
        raise RuntimeError(f"the build made no library in {work}/bin")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_wheel(library, wheel_directory):
    """Writes the wheel of the package with library (a file's bytes) inside;
    returns the wheel's file name."""
    project = _project()
    name, version = project["name"], project["version"]
    platform, library_name = library_kind(library)
    tag = f"py3-none-{platform}"
    dist_info = f"{name}-{version}.dist-info"
    wheel_name = f"{name}-{version}-{tag}.whl"
    entries = []
    for path, archive_name in _package_files():
        with open(path, "rb") as f:
            entries.append((archive_name, f.read()))
    entries.append((f"zolt/{library_name}", library))
    entries.append((f"{dist_info}/METADATA", _metadata(project).encode()))
    wheel = f"Wheel-Version: 1.0\nGenerator: zolt_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
    entries.append((f"{dist_info}/WHEEL", wheel.encode()))
    record = [_record_line(n, d) for n, d in entries] + [f"{dist_info}/RECORD,,"]
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as archive:
        for archive_name, data in entries:
            info = zipfile.ZipInfo(archive_name, date_time=_EPOCH)
            info.external_attr = (0o755 if archive_name == f"zolt/{library_name}" else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    return wheel_name


def _setting(config_settings, key, variable):
    value = (config_settings or {}).get(key)
    return value if value is not None else os.environ.get(variable)


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    given = _setting(config_settings, "library", "ZOLT_WHEEL_LIBRARY")
    if given:
        if not os.path.isabs(given):  # pip runs the backend in python/, not where it was started
            raise ValueError(f"library={given}: give the library's absolute path")
        with open(given, "rb") as f:
            library = f.read()
    else:
        m32 = (_setting(config_settings, "m32", "ZOLT_WHEEL_M32") or "").lower() in ("1", "true", "yes", "on")
        library = build_library(m32)
    return make_wheel(library, wheel_directory)


def _source_files():
    tree = _source_tree()
    for entry in _LIBRARY_SOURCES:
        path = os.path.join(tree, entry)
        if os.path.isfile(path):
            yield path, f"library/{entry}"
            continue
        for folder, folders, files in os.walk(path):
            folders.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                yield full, "library/" + os.path.relpath(full, tree).replace(os.sep, "/")


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    sdist_name = f"{base}.tar.gz"
    files = [(os.path.join(_ROOT, relative), relative)
             for relative in ("pyproject.toml", "README.md", "build_backend/zolt_build.py")]
    files += list(_package_files()) + list(_source_files())

    def normalized(info):
        info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
        return info

    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for path, relative in files:
            sdist.add(path, arcname=f"{base}/{relative}", filter=normalized)
        info = normalized(tarfile.TarInfo(f"{base}/PKG-INFO"))
        data = _metadata(project).encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: python3 zolt_build.py LIBRARY [WHEEL_DIRECTORY]")
    directory = sys.argv[2] if len(sys.argv) == 3 else "."
    with open(sys.argv[1], "rb") as f:
        print(os.path.join(directory, make_wheel(f.read(), directory)))
