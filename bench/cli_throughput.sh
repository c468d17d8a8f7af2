#!/usr/bin/env bash
# The zolt command on big generated files, side by side with
# `cut -d, -f2 FILE`, which reads every byte once: the time of each, the
# ratio, zolt's MB/s and peak resident memory (GNU time), and the memory
# bound (16 bytes per row + 64 MiB).
#
#   bench/cli_throughput.sh [BUILD_DIR] [ROWS...]
#
# BUILD_DIR defaults to build/release, ROWS to 10000000 50000000. The files
# go to ${ZOLT_BENCH_DIR:-/tmp}/zolt-bench and are deleted at the end
# (ZOLT_BENCH_KEEP=1 keeps them for later runs). Both commands run pinned
# to core ${ZOLT_BENCH_CORE:-12} (taskset).
# Two layouts per size, of one-minute bars: one series oldest first (run
# twice: plain, and with --svg drawing it), and five tickers interleaved by
# time, newest first. Each command runs three times on a
# warm page cache; the fastest run counts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000000 50000000)
zolt=$build/bin/zolt
[ -x "$zolt" ] || { echo "no $zolt: build it first (cmake --build --preset release)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
work=${ZOLT_BENCH_DIR:-/tmp}/zolt-bench
core=${ZOLT_BENCH_CORE:-12}
pin=()
if command -v taskset > /dev/null; then pin=(taskset -c "$core"); else echo "no taskset: not pinned" >&2; fi
mkdir -p "$work"
if [ -z "${ZOLT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; fi

# generate ROWS LAYOUT FILE: one-minute bars, prices with two decimals.
generate() {
  awk -v rows="$1" -v layout="$2" 'BEGIN {
    srand(42); OFS = ","
    if (layout == "single") print "date,open,high,low,close,volume"
    else print "symbol,date,open,high,low,close,volume"
    tickers = layout == "single" ? 1 : 5
    split("AAPL MSFT AMZN NVDA META", name, " ")
    bars = int(rows / tickers)
    for (t = 1; t <= tickers; t++) price[t] = 100 * t
    for (b = 0; b < bars; b++) {
      i = layout == "single" ? b : bars - 1 - b
      # A calendar of 28-day months is enough for times that sort.
      day = int(i / 1440)
      d = sprintf("%04d-%02d-%02d %02d:%02d", 2000 + int(day / 336), int(day / 28) % 12 + 1, day % 28 + 1,
                  int(i / 60) % 24, i % 60)
      for (t = 1; t <= tickers; t++) {
        price[t] += (rand() - 0.5) * 2; if (price[t] < 1) price[t] = 1
        p = price[t]
        line = sprintf("%s,%.2f,%.2f,%.2f,%.2f,%d", d, p, p + 1, p - 1, p, 1000 + int(rand() * 1e6))
        print (layout == "single" ? line : name[t] "," line)
      }
    }
  }' > "$3"
}

# best COMMAND...: the fastest of three runs, as "seconds peak-KiB".
best() {
  local fastest="" memory=0
  for _ in 1 2 3; do
    "${pin[@]}" /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1
    read -r seconds kib < "$work/time"
    if [ -z "$fastest" ] || awk -v a="$seconds" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$seconds; fi
    [ "$kib" -gt "$memory" ] && memory=$kib
  done
  echo "$fastest $memory"
}

echo "| rows | layout | file | cut | zolt | zolt / cut | zolt MB/s | peak RSS | bound (16 B/row + 64 MiB) |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|"
status=0
for rows in "${sizes[@]}"; do
  for layout in single single-svg interleaved-newest-first; do
    data=${layout%-svg}
    file=$work/$data-$rows.csv
    [ -s "$file" ] || generate "$rows" "${data%%-*}" "$file"
    chart=()
    [ "$data" != "$layout" ] && chart=(--svg "$work/chart.svg")
    bytes=$(stat -c %s "$file")
    cat "$file" > /dev/null  # warm the page cache
    read -r cut_s _ < <(best cut -d, -f2 "$file")
    read -r zolt_s zolt_kib < <(best "$zolt" "$file" "${chart[@]}")
    bound_kib=$(( (16 * rows + (64 << 20)) / 1024 ))
    awk -v rows="$rows" -v layout="${layout/-svg/, --svg}" -v bytes="$bytes" -v c="$cut_s" -v z="$zolt_s" -v m="$zolt_kib" -v bound="$bound_kib" 'BEGIN {
      printf "| %d | %s | %.0f MB | %.2f s | %.2f s | %.2f | %.0f | %.0f MiB | %.0f MiB |\n",
        rows, layout, bytes / 1e6, c, z, z / c, bytes / 1e6 / z, m / 1024, bound / 1024
    }'
    # Drawing adds its own time: the --svg run is held to the memory bound only.
    [ ${#chart[@]} -eq 0 ] && awk -v c="$cut_s" -v z="$zolt_s" 'BEGIN { exit !(z > 1.5 * c) }' &&
      { echo "  zolt took more than 1.5 times as long as cut" >&2; status=1; }
    [ "$zolt_kib" -gt "$bound_kib" ] && { echo "  zolt's peak memory is over the bound" >&2; status=1; }
  done
done
exit $status
