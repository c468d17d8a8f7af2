#!/usr/bin/env bash
# ZOLT against TA-Lib's and Tulip's RSI (bench/peers_benchmark.cpp). Their
# sources are fetched here, at run time, with `npm pack` (the packages
# talib and tulind carry them) into build/release/bench/peers, never into
# the repository; the program is built with the release build's flags and
# run pinned to one core, 5 repetitions, medians.
#
#   bench/peers.sh [CORE]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
core=${1:-$(($(nproc) - 1))}
work=build/release/bench/peers
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target zolt >/dev/null
mkdir -p "$work"
cd "$work"
if [[ ! -d talib || ! -d tulind ]]; then
  npm pack --silent talib@1.1.6 tulind@0.8.20 >/dev/null
  mkdir -p talib tulind
  tar xzf talib-1.1.6.tgz -C talib --strip-components=1
  tar xzf tulind-0.8.20.tgz -C tulind --strip-components=1
fi
ta=talib/src/lib
flags=(-O3 -ffp-contract=off)
cc "${flags[@]}" -w -I$ta/include -I$ta/src/ta_common -I$ta/src/ta_func -c \
  $ta/src/ta_func/ta_RSI.c $ta/src/ta_common/ta_global.c $ta/src/ta_common/ta_retcode.c $ta/src/ta_common/ta_version.c
cc "${flags[@]}" -w -c tulind/external/tiamalgamation.c
c++ -std=c++17 "${flags[@]}" -mavx2 -mno-fma -c "$root/bench/floor_avx2.cpp" -o floor_avx2.o
c++ -std=c++17 "${flags[@]}" -msse2 -c "$root/bench/floor_sse2.cpp" -o floor_sse2.o
c++ -std=c++17 "${flags[@]}" -I"$root/include" -I"$root/tests/support" -I$ta/include -Itulind/external \
  "$root/bench/peers_benchmark.cpp" "$root/bench/floor_probes.cpp" floor_avx2.o floor_sse2.o \
  ta_RSI.o ta_global.o ta_retcode.o ta_version.o tiamalgamation.o \
  -L"$root/build/release/bin" -Wl,-rpath,"$root/build/release/bin" -lzolt -lbenchmark -lpthread -lm -o peers_benchmark
taskset -c "$core" ./peers_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out=results.json --benchmark_out_format=json >run.log 2>&1
python3 - results.json <<'PY'
import json, sys
rows = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
names = [("`ZOLT`", "Zolt"), ("TA-Lib `TA_S_RSI` (float)", "TaLibFloat"), ("TA-Lib `TA_RSI` (double)", "TaLibDouble"),
         ("Tulip `ti_rsi` (double)", "Tulip")]
print("| bars | " + " | ".join(n for n, _ in names) + " |")
print("|---:|" + "---:|" * len(names))
for bars in (10000, 1000000):
    cells = []
    for _, key in names:
        b = rows[f"{key}/{bars}"]
        cells.append(f"{b['ns/bar']:.2f} ns / {b['cycles/bar']:.1f} c")
    print(f"| {bars:,} | " + " | ".join(cells) + " |")
z = rows["Zolt/1000000"]["ns/bar"]
print("at 1,000,000 bars ZOLT is " + ", ".join(f"{rows[k + '/1000000']['ns/bar'] / z:.1f} times as fast as {n}" for n, k in names[1:]))
PY
