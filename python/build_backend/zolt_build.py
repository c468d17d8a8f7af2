"""A PEP 517 build backend for the zolt module, written with the standard
library alone: pip runs it in an empty build environment, so installing the
package needs no package index.

It builds a pure-Python wheel of the zolt/ package and an sdist of this
folder. The project's name, version, summary and dependencies come from
pyproject.toml.
"""

import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python before 3.11
    tomllib = None

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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
            if not name.endswith((".pyc", ".pyo")):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, _ROOT).replace(os.sep, "/")


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    project = _project()
    name, version = project["name"], project["version"]
    dist_info = f"{name}-{version}.dist-info"
    wheel_name = f"{name}-{version}-py3-none-any.whl"
    entries = []
    for path, archive_name in _package_files():
        with open(path, "rb") as f:
            entries.append((archive_name, f.read()))
    entries.append((f"{dist_info}/METADATA", _metadata(project).encode()))
    entries.append(
        (f"{dist_info}/WHEEL", b"Wheel-Version: 1.0\nGenerator: zolt_build\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
    )
    record = [_record_line(n, d) for n, d in entries] + [f"{dist_info}/RECORD,,"]
    entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode()))
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for archive_name, data in entries:
            wheel.writestr(zipfile.ZipInfo(archive_name, date_time=(1980, 1, 1, 0, 0, 0)), data)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = f"{project['name']}-{project['version']}"
    sdist_name = f"{base}.tar.gz"
    files = ["pyproject.toml", "README.md", "build_backend/zolt_build.py"]
    files += [archive_name for _, archive_name in _package_files()]
    with tarfile.open(os.path.join(sdist_directory, sdist_name), "w:gz", format=tarfile.PAX_FORMAT) as sdist:
        for relative in files:
            sdist.add(os.path.join(_ROOT, relative), arcname=f"{base}/{relative}")
        info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = _metadata(project).encode()
        info.size = len(data)
        sdist.addfile(info, io.BytesIO(data))
    return sdist_name
