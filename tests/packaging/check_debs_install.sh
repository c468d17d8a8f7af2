#!/bin/sh
# Installs the Debian packages of DEBS with dpkg into a throwaway root of its
# own (never this machine's /), then checks them as their users would:
# - their maintainer scripts run, chrooted into the root, and succeed;
# - dpkg --verify finds every file as packaged;
# - ldconfig puts libzolt.so.0 in that root's cache;
# - zolt.pc says -I/usr/include and -L/usr/lib/<multiarch>, and a C host
#   built with $(pkg-config --cflags --libs zolt) runs;
# - a CMake project finds the package with find_package(zolt);
# - python3 imports the module and it calls the system's library;
# - the zolt command writes the recorded output for the sample it ships;
# - dpkg --purge leaves no file of theirs behind, nor the module's byte code.
# Every host on the sample must write the bits whose SHA-256 is REFERENCE.
#
#   tests/packaging/check_debs_install.sh SOURCE DEBS WORK REFERENCE_SHA256
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "dpkg installs packages, even into a root of its own, only as root: run the tests as root" >&2
  exit 1
fi
source=$1
debs=$2
work=$3
reference=$4
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
root=$work/root
libdir=$root/usr/lib/$multiarch
sample=$root/usr/share/doc/zolt/examples/sp500-2000.csv
rm -rf "$work"
mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$work/run"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
fail() { echo "$*" >&2; exit 1; }

# dpkg runs the maintainer scripts chrooted into the root, so the root gets
# this machine's shell and the tools that python3-zolt's scripts call when
# no Python is installed (the byte-code clean-up in prerm), with their
# libraries, and a /dev/null. They go to /bin and /lib as on a system
# without a merged /usr, apart from the packages' own /usr/lib.
mkdir -p "$root/bin" "$root/lib/$multiarch" "$root/dev"
mknod -m 666 "$root/dev/null" c 1 3
for tool in sh dpkg dpkg-query sed find xargs rmdir rm; do
  program=$(command -v "$tool") || fail "$tool is not installed"
  cp -L "$program" "$root/bin/$tool"
  ldd "$program" | while read -r name arrow path rest; do
    if [ "$arrow" = "=>" ] && [ -f "$path" ]; then
      cp -L "$path" "$root/lib/$multiarch/$name"
    elif [ "${name#/}" != "$name" ]; then # the dynamic loader, at the path the program names
      mkdir -p "$root$(dirname "$name")"
      cp -L "$name" "$root$name"
    fi
  done
done
find "$root" ! -type d | sort >"$work/base.txt"
same_bits() { # FILE WHAT
  sum=$(sha256sum "$1" | cut -d' ' -f1)
  [ "$sum" = "$reference" ] || fail "$2 wrote other bits than the C host (SHA-256 $sum)"
}

# The root holds only our packages; what they depend on is this machine's.
dpkg --root="$root" --force-depends -i "$debs"/*.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for package in libzolt0 libzolt-dev zolt python3-zolt; do
  dpkg --root="$root" -s "$package" | grep -qx 'Status: install ok installed' || fail "$package is not installed"
done
dpkg --root="$root" --verify || fail "dpkg --verify: files differ from their packages"

ldconfig -r "$root"
ldconfig -r "$root" -p | tee "$work/ldconfig.txt"
grep -Eq "^[[:space:]]libzolt\.so\.0 \(.*\) => /usr/lib/$multiarch/libzolt\.so\.0$" "$work/ldconfig.txt" \
  || fail "ldconfig does not list libzolt.so.0 in /usr/lib/$multiarch"

# The file as installed names /usr; pkg-config leaves the system's own
# folders out, and in a sysroot prefixes them.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
flags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs zolt | sed "s/ *$//")
[ "$flags" = "-I/usr/include -L/usr/lib/$multiarch -lzolt" ] || fail "pkg-config zolt: '$flags'"
flags=$(pkg-config --cflags --libs zolt | sed "s/ *$//")
[ "$flags" = "-lzolt" ] || fail "pkg-config zolt, system folders left out: '$flags'"
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" pkg-config --cflags --libs zolt | sed "s/ *$//")
[ "$flags" = "-I$root/usr/include -L$libdir -lzolt" ] || fail "pkg-config zolt in the root: '$flags'"
echo "pkg-config --cflags --libs zolt: $flags"
# shellcheck disable=SC2086
cc "$source/tests/hosts/linked.c" $flags -o "$work/linked"
(cd "$work/run" && LD_LIBRARY_PATH="$libdir" "$work/linked" "$sample" linked.f32)
same_bits "$work/run/linked.f32" "the C host built with pkg-config"

cmake -S "$source/tests/abi/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" \
  || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cmake" >>"$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
grep -q "$libdir/libzolt.so" "$work/cmake/CMakeFiles/consumer.dir/link.txt" || fail "find_package(zolt) did not find the root's library"
(cd "$work/run" && LD_LIBRARY_PATH="$libdir" "$work/cmake/consumer")

# The module from the root; the library by its SONAME, found on the library path.
(cd "$work/run" && env -u ZOLT_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" \
  /usr/bin/python3 -B -c '
import sys, numpy, zolt
assert zolt.__file__.startswith(sys.argv[1]), zolt.__file__
lines = open(sys.argv[2]).read().split("\n")[1:]
closes = [float(line.split(",")[4]) for line in lines if line]
out = numpy.zeros(len(closes), numpy.float32)
zolt.oscillator(closes, out=out)
open("python.f32", "wb").write(out.tobytes())
print("import zolt:", zolt.__file__, "with", zolt.library_path())
' "$root/usr/lib/python3/dist-packages/zolt/" "$sample")
same_bits "$work/run/python.f32" "the Python module"

(cd "$work/run" && LD_LIBRARY_PATH="$libdir" "$root/usr/bin/zolt" "$sample" -o zolt.csv)
cmp "$work/run/zolt.csv" "$source/tests/data/golden/sp500-2000-zolt.csv" || fail "the installed zolt command's output differs"

# Byte code beside the module, as py3compile writes it where Python is
# installed, goes with the package.
/usr/bin/python3 -m compileall -q "$root/usr/lib/python3/dist-packages/zolt"
[ -n "$(find "$root/usr/lib/python3/dist-packages/zolt/__pycache__" -name '*.pyc')" ] || fail "python3 wrote no byte code"
dpkg --root="$root" --purge postgresql-15-zolt libsqlite3-zolt python3-zolt zolt libzolt-dev libzolt0 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
left=$(find "$root" ! -type d ! -path "$root/var/lib/dpkg/*" ! -path "$root/etc/ld.so.cache" | sort | comm -13 "$work/base.txt" -)
[ -z "$left" ] || fail "dpkg --purge left files behind: $left"
echo "installed, used and purged: $(ls "$debs"/*.deb | xargs -n1 basename | tr '\n' ' ')"
