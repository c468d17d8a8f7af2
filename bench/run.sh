#!/usr/bin/env bash
# Builds the release benchmark, runs it pinned to one core (5 repetitions,
# medians) and prints the tables of docs/speed.md; then, when the 32-bit Windows
# build is there and Wine is installed, runs windows_timing.exe the same way.
#
#   bench/run.sh [CORE] [extra Google Benchmark options...]
#
# CORE defaults to the last one. The raw figures are left in
# build/release/bench/results.json.
set -euo pipefail
cd "$(dirname "$0")/.."
core=${1:-$(($(nproc) - 1))}
shift || true

cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target zolt_benchmark >/dev/null
results=build/release/bench/results.json
taskset -c "$core" build/release/bin/zolt_benchmark \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$results" --benchmark_out_format=json "$@" >build/release/bench/run.log 2>&1
python3 bench/tables.py "$results"

timing=build/windows-x86/bin/windows_timing.exe
if [[ -x $timing || -f $timing ]] && command -v wine >/dev/null; then
  echo
  echo "32-bit ZOLT.dll under Wine (windows_timing.exe):"
  export WINEPREFIX=$PWD/build/windows-x86/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY=
  [[ -d $WINEPREFIX ]] || { wineboot --init && wineserver --wait; }
  (cd build/windows-x86/bin && taskset -c "$core" wine windows_timing.exe)
fi
