#!/usr/bin/env bash
# Builds the library twice from the same sources, copied into two folders
# of different names and depths, for 64-bit and 32-bit Linux and for 32-bit
# and 64-bit Windows, and fails unless both builds give the same bytes:
# the library and its import library as linked, and every file a stripped
# installation holds (what the packages ship).
#
#   scripts/check-reproducible.sh [PRESET...]   (default: all four)
#
# Works in build/reproducible; only the library targets are built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/reproducible
jobs=${ZOLT_JOBS:-$(nproc)}
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(release linux-x86 windows-x86 windows-x64)
fi

# The two copies: the working tree's files, tracked or new, without the
# build folders.
first=$work/a/zolt
second=$work/second-checkout/of/the/zolt-sources
rm -rf "$work"
for copy in "$first" "$second"; do
  mkdir -p "$copy"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
      tar -C "$root" --null --no-recursion --ignore-failed-read -cf - -T - | tar -xf - -C "$copy"
  else
    tar -cf - -C "$root" --exclude=./build --exclude='./build-*' . | tar -xf - -C "$copy"
  fi
done

build() {  # build COPY PRESET: the library, then a stripped installation of it
  local copy=$1 preset=$2 log=$1/build-$2.log
  if ! (
    cd "$copy" &&
      cmake --preset "$preset" -DZOLT_BUILD_TESTS=OFF -DZOLT_BUILD_TOOLS=OFF -DZOLT_BUILD_BENCHMARKS=OFF &&
      cmake --build "build/$preset" -j "$jobs" --target zolt &&
      cmake --install "build/$preset" --prefix "installed/$preset" --strip
  ) >"$log" 2>&1; then
    cat "$log" >&2
    echo "$preset: the build in $copy failed" >&2
    exit 1
  fi
}

# sums COPY PRESET: "sha256  name" for the linked library files and the
# installed tree, with names relative to the copy.
sums() {
  local copy=$1 preset=$2
  (
    cd "$copy"
    for folder in "build/$preset/bin" "build/$preset/lib"; do
      if [ -d "$folder" ]; then
        find "$folder" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.dll.a' -o -name 'libzolt.so.*' \) -print0
      fi
    done
    find "installed/$preset" -type f -print0
  ) | (cd "$copy" && xargs -0 sha256sum) | LC_ALL=C sort -k 2
}

status=0
for preset in "${presets[@]}"; do
  echo "=== $preset"
  build "$first" "$preset"
  build "$second" "$preset"
  sums "$first" "$preset" >"$work/$preset-first.sha256"
  sums "$second" "$preset" >"$work/$preset-second.sha256"
  if ! grep -q . "$work/$preset-first.sha256"; then
    echo "no library files were built for $preset" >&2
    status=1
  elif diff -u "$work/$preset-first.sha256" "$work/$preset-second.sha256"; then
    cat "$work/$preset-first.sha256"
  else
    echo "$preset: the two builds differ (above: first, second)" >&2
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "both builds gave the same bytes for: ${presets[*]}"
fi
exit $status
