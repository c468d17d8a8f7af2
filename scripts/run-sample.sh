#!/usr/bin/env bash
# The main job: builds the zolt command and library alone (no tests or
# benchmarks, from the base packages) in build/sample, and runs it on the
# bundled S&P 500 sample, writing build/sp500-2000-zolt.csv and its chart,
# build/sp500-2000-zolt.svg.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset sample >/dev/null
cmake --build --preset sample --target zolt_cli -j "$(nproc)"

output=build/sp500-2000-zolt.csv
chart=build/sp500-2000-zolt.svg
build/sample/bin/zolt data/sp500-2000.csv -o "$output" --svg "$chart"
echo "wrote $chart and $output ($(($(wc -l <"$output") - 1)) bars); its first computed rows and its last:"
sed -n '1p;16,20p' "$output"
echo "..."
tail -n 3 "$output"
