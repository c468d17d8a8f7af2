"""pip builds the wheel from this source tree, with the library inside, and
a fresh virtual environment that installs it runs the module's tests with
no ZOLT_LIBRARY and no library on the system.

No package index is reached: pip's build environment needs nothing, and
NumPy and pandas come from the system (--system-site-packages)."""

import os
import subprocess
import sys
import tarfile

import pytest

from wheel_check import check_wheel, elf_class_and_machine

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.dirname(HERE)


def clean_environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("ZOLT_LIBRARY", "PYTHONPATH") and not k.startswith("ZOLT_WHEEL_")}
    env.update(PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1", **extra)
    return env


def pip_wheel(source, directory, *options, env=None):
    subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-deps", "--quiet", "-w", str(directory), *options, str(source)],
        check=True, env=env or clean_environment(), cwd=str(directory),
    )
    (wheel,) = [name for name in os.listdir(directory) if name.endswith(".whl")]
    return os.path.join(directory, wheel)


@pytest.mark.parametrize(
    "options, env, tag, bits, machine",
    [
        ([], {}, "linux_x86_64", 64, 62),
        (["--config-settings", "m32=1"], {}, "linux_i686", 32, 3),
        ([], {"ZOLT_WHEEL_M32": "1"}, "linux_i686", 32, 3),
    ],
    ids=["native", "m32_setting", "m32_environment"],
)
def test_pip_wheel_builds_the_library_into_the_wheel(tmp_path, options, env, tag, bits, machine):
    wheel = pip_wheel(PACKAGE, tmp_path, *options, env=clean_environment(**env))
    library = check_wheel(wheel, f"py3-none-{tag}", "libzolt.so.0")
    assert elf_class_and_machine(library) == (bits, machine)
    assert b"libzolt.so.0" in library  # its soname
    if not options and not env:  # the same tree makes the same wheel
        again = tmp_path / "again"
        again.mkdir()
        with open(pip_wheel(PACKAGE, again), "rb") as second, open(wheel, "rb") as first:
            assert second.read() == first.read()


def test_the_sdist_carries_the_library_sources(tmp_path):
    script = f"import sys; sys.path.insert(0, {os.path.join(PACKAGE, 'build_backend')!r}); " \
             f"import zolt_build; print(zolt_build.build_sdist({str(tmp_path)!r}))"
    name = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True).stdout.strip()
    with tarfile.open(tmp_path / name) as sdist:
        sdist.extractall(tmp_path / "unpacked")
    source = tmp_path / "unpacked" / "zolt-0.1.0"
    assert (source / "library" / "include" / "zolt.h").exists()
    built = tmp_path / "built"
    built.mkdir()
    library = check_wheel(pip_wheel(source, built), "py3-none-linux_x86_64", "libzolt.so.0")
    assert elf_class_and_machine(library) == (64, 62)


def test_a_fresh_venv_runs_the_tests_on_the_bundled_library(tmp_path):
    venv = tmp_path / "venv"
    env = clean_environment()
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, env=env)
    python = str(venv / "bin" / "python")
    # As docs/python.md says: pip install ./python, from the source tree.
    subprocess.run([python, "-m", "pip", "install", "--quiet", "./python"], check=True, env=env,
                   cwd=os.path.dirname(PACKAGE))
    where = subprocess.run(
        [python, "-c", "import os, zolt; print(os.path.dirname(zolt.__file__)); print(zolt.library_path())"],
        check=True, capture_output=True, text=True, env=env, cwd=str(tmp_path),
    ).stdout.split("\n")
    assert where[0].startswith(str(venv)) and where[1] == os.path.join(where[0], "libzolt.so.0")
    tests = [os.path.join(HERE, name) for name in ("test_zolt.py", "test_pandas.py")]
    result = subprocess.run(
        [python, "-B", "-m", "pytest", "-q", "-p", "no:cacheprovider", *tests],
        env=env, cwd=str(tmp_path), capture_output=True, text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr
