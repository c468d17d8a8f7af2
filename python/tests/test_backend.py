"""The build backend: wheel tags read from the library, and the wheel it
makes around a given library (the built one, or a cross-built ZOLT.dll)."""

import os
import subprocess
import sys

import pytest

from wheel_check import check_wheel, elf_class_and_machine

HERE = os.path.dirname(os.path.abspath(__file__))
BACKEND = os.path.join(os.path.dirname(HERE), "build_backend")
sys.path.insert(0, BACKEND)
import zolt_build  # noqa: E402


def elf(bits, machine):
    header = bytearray(64)
    header[:4] = b"\x7fELF"
    header[4], header[5] = {32: 1, 64: 2}[bits], 1
    header[18:20] = machine.to_bytes(2, "little")
    return bytes(header)


def pe(machine):
    data = bytearray(0x100)
    data[:2] = b"MZ"
    data[0x3C:0x40] = (0x80).to_bytes(4, "little")
    data[0x80:0x84] = b"PE\0\0"
    data[0x84:0x86] = machine.to_bytes(2, "little")
    return bytes(data)


@pytest.mark.parametrize(
    "data, kind",
    [
        (elf(64, 62), ("linux_x86_64", "libzolt.so.0")),
        (elf(32, 3), ("linux_i686", "libzolt.so.0")),
        (elf(64, 183), ("linux_aarch64", "libzolt.so.0")),
        (pe(0x14C), ("win32", "ZOLT.dll")),
        (pe(0x8664), ("win_amd64", "ZOLT.dll")),
        (elf(32, 62), ValueError),  # x32 has no wheel tag
        (elf(64, 3), ValueError),
        (elf(64, 40), ValueError),  # 32-bit ARM, not built here
        (pe(0x1C0), ValueError),
        (b"MZ" + bytes(100), ValueError),
        (b"#!/bin/sh\n", ValueError),
        (b"", ValueError),
    ],
    ids=["x86_64", "i686", "aarch64", "win32", "win_amd64", "x32", "64-bit_i386", "arm", "pe_arm",
         "mz_without_pe", "script", "empty"],
)
def test_the_tag_comes_from_the_library_header(data, kind):
    if kind is ValueError:
        with pytest.raises(ValueError):
            zolt_build.library_kind(data)
    else:
        assert zolt_build.library_kind(data) == kind


def test_a_wheel_around_the_built_library(tmp_path):
    library = os.environ.get("ZOLT_LIBRARY")
    if not library:
        pytest.skip("needs ZOLT_LIBRARY, the library built here")
    with open(library, "rb") as f:
        data = f.read()
    bits = elf_class_and_machine(data)[0]
    tag = "linux_x86_64" if bits == 64 else "linux_i686"
    name = zolt_build.make_wheel(data, str(tmp_path))
    assert check_wheel(str(tmp_path / name), f"py3-none-{tag}", "libzolt.so.0") == data
    # The same files make the same wheel.
    again = tmp_path / "again"
    again.mkdir()
    zolt_build.make_wheel(data, str(again))
    assert (again / name).read_bytes() == (tmp_path / name).read_bytes()


def test_a_windows_wheel_from_a_cross_built_dll(tmp_path):
    dll, tag = os.environ.get("ZOLT_WINDOWS_DLL"), os.environ.get("ZOLT_WINDOWS_TAG")
    if not dll:
        pytest.skip("needs ZOLT_WINDOWS_DLL, a ZOLT.dll cross-built here, and ZOLT_WINDOWS_TAG")
    made = subprocess.run(
        [sys.executable, os.path.join(BACKEND, "zolt_build.py"), dll, str(tmp_path)],
        capture_output=True, text=True, check=True,
    ).stdout.strip()
    data = check_wheel(made, f"py3-none-{tag}", "ZOLT.dll")
    with open(dll, "rb") as f:
        assert data == f.read()
    import pefile

    image = pefile.PE(data=data)
    machine = {"win32": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
               "win_amd64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}[tag]
    assert image.FILE_HEADER.Machine == machine
    assert [symbol.name for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols] == [b"ZOLT"]
    # pip's way to the same wheel: --config-settings library=ZOLT.dll
    through_pip = tmp_path / "pip"
    through_pip.mkdir()
    name = zolt_build.build_wheel(str(through_pip), {"library": dll})
    with open(made, "rb") as f:
        assert (through_pip / name).read_bytes() == f.read()
