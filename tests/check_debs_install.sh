#!/bin/sh
# Installs the Debian packages of DEBS with dpkg into a throwaway root of its
# own (never this machine's /), then checks them as their users would:
# - dpkg --verify finds every file as packaged;
# - ldconfig puts libzolt.so.0 in that root's cache;
# - zolt.pc says -I/usr/include and -L/usr/lib/<multiarch>, and a C host
#   built with $(pkg-config --cflags --libs zolt) runs;
# - a CMake project finds the package with find_package(zolt);
# - python3 imports the module and it calls the system's library;
# - the zolt command writes the recorded output for the sample it ships;
# - dpkg --purge leaves no file of theirs behind.
# Every host on the sample must write the bits whose SHA-256 is REFERENCE.
#
#   tests/check_debs_install.sh SOURCE DEBS WORK REFERENCE_SHA256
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

cmake -S "$source/tests/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" \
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
cmp "$work/run/zolt.csv" "$source/tests/golden/sp500-2000-zolt.csv" || fail "the installed zolt command's output differs"

dpkg --root="$root" --purge python3-zolt zolt libzolt-dev libzolt0 >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
left=$(find "$root" ! -type d ! -path "$root/var/lib/dpkg/*" ! -path "$root/etc/ld.so.cache")
[ -z "$left" ] || fail "dpkg --purge left files behind: $left"
echo "installed, used and purged: $(ls "$debs"/*.deb | xargs -n1 basename | tr '\n' ' ')"
