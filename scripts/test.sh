#!/usr/bin/env bash
# Builds zolt and runs every test:
# - Linux x86-64: a release build with warnings as errors, then the same
#   suite under AddressSanitizer with UndefinedBehaviorSanitizer, and under
#   ThreadSanitizer;
# - 32-bit x86 Linux (-m32, SSE2 arithmetic);
# - ZOLT.dll and zolt.exe for 32-bit and 64-bit Windows, cross-built with
#   mingw-w64 and tested under Wine;
# - the libFuzzer targets (clang), each for a bounded time;
# - the library built twice in two folders: the same bytes.
# - the WebAssembly modules, the npm package and the page (Node, headless
#   Chromium).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh \
  googletest libgtest-dev libgmock-dev libbenchmark-dev librsvg2-bin pkg-config python3 \
  g++-multilib \
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  wine wine64 wine32:i386 \
  clang libclang-rt-14-dev \
  python3-numpy python3-pytest python3-venv \
  python3-pip python3-pandas python3-dask python3-distributed python3-cloudpickle python3-pefile \
  build-essential dpkg-dev debhelper dh-python git lintian fpc mono-mcs mono-runtime \
  postgresql-15 postgresql-server-dev-15 libsqlite3-dev sqlite3 \
  clang-14 llvm-14 lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 chromium $(command -v npm >/dev/null || echo nodejs npm)
jobs=$(nproc)
for preset in release asan tsan linux-x86 windows-x86 windows-x64 fuzz; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "=== reproducible"
scripts/check-reproducible.sh

# The WebAssembly build makes only the browser modules, the npm package and
# the page, and tests them in Node and headless Chromium.
echo "=== wasm"
# The page is compared byte for byte with the release build's command.
cmake --preset wasm -DZOLT_COMMAND="$PWD/build/release/bin/zolt" >/dev/null
cmake --build --preset wasm -j "$jobs"
ctest --preset wasm
