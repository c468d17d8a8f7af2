"""What every zolt wheel must hold: the package, the library, and metadata
whose RECORD hashes and tag match the files."""

import base64
import csv
import email.parser
import glob
import hashlib
import io
import os
import struct
import zipfile

DIST_INFO = "zolt-0.1.0.dist-info"

# The package's modules, as the source tree has them: a wheel must carry
# every one.
_PACKAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "zolt")


def package_modules():
    """The archive names of the package's modules, zolt/__init__.py and the rest."""
    modules = sorted(f"zolt/{os.path.basename(path)}" for path in glob.glob(os.path.join(_PACKAGE, "*.py")))
    assert "zolt/__init__.py" in modules and len(modules) > 1, modules
    return modules


def check_wheel(path, tag, library_name):
    """Checks the wheel at path and returns its library's bytes."""
    assert os.path.basename(path) == f"zolt-0.1.0-{tag}.whl"
    with zipfile.ZipFile(path) as wheel:
        assert wheel.testzip() is None
        names = wheel.namelist()
        files = {name: wheel.read(name) for name in names}
    expected = package_modules() + [f"zolt/{library_name}"]
    expected += [f"{DIST_INFO}/{name}" for name in ("METADATA", "WHEEL", "RECORD")]
    assert sorted(names) == sorted(expected)
    fields = email.parser.Parser().parsestr(files[f"{DIST_INFO}/WHEEL"].decode())
    assert fields.get_all("Tag") == [tag]
    assert fields["Root-Is-Purelib"] == "false" and fields["Wheel-Version"] == "1.0"
    metadata = email.parser.Parser().parsestr(files[f"{DIST_INFO}/METADATA"].decode())
    assert metadata["Name"] == "zolt" and metadata["Version"] == "0.1.0"
    assert "numpy" in metadata.get_all("Requires-Dist")
    rows = list(csv.reader(io.StringIO(files[f"{DIST_INFO}/RECORD"].decode())))
    assert sorted(row[0] for row in rows) == sorted(names)
    for name, digest, size in rows:
        if name == f"{DIST_INFO}/RECORD":
            assert digest == size == ""
            continue
        data = files[name]
        assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert int(size) == len(data)
    return files[f"zolt/{library_name}"]


def elf_class_and_machine(data):
    """(32 or 64, e_machine) of a little-endian ELF file."""
    assert data[:4] == b"\x7fELF" and data[5] == 1
    return {1: 32, 2: 64}[data[4]], struct.unpack("<H", data[18:20])[0]
