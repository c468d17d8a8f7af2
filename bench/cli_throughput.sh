#!/usr/bin/env bash
# The zolt command on big generated files, side by side with
# `cut -d, -f2 FILE`, which reads every byte once: the time of each, the
# ratio, zolt's MB/s and peak resident memory (GNU time), and the memory
# bound (16 bytes per row + 64 MiB). zolt runs twice: on one core, where
# it uses one thread, and on three, where it reads the rows and formats
# the cells on threads of their own.
#
#   bench/cli_throughput.sh [BUILD_DIR] [ROWS...]
#
# BUILD_DIR defaults to build/release, ROWS to 10000000 50000000. The files
# go to ${ZOLT_BENCH_DIR:-/tmp}/zolt-bench and are deleted at the end
# (ZOLT_BENCH_KEEP=1 keeps them for later runs). cut and the one-core zolt
# run pinned to core ${ZOLT_BENCH_CORE:-12}, the other zolt to cores
# ${ZOLT_BENCH_CORES:-12-14} (taskset).
# Five layouts per size. Yahoo-style one-minute bars: one series oldest
# first (run twice: plain, and with --svg drawing it), and five tickers
# interleaved by time, newest first. Then three layouts as other sources
# write them: Investing.com (every field quoted, thousands grouped as in
# "4,012.34", dates as 01/31/2023, newest first), a German export (';'
# between fields, decimal commas and '.' grouping thousands, dates as
# 31.01.2023, the prices under Schlusskurs, chosen with --column) and a
# narrow tick file (time,price, times to the millisecond with an equal
# time now and then). Their bars are minutes too (01/31/2023 09:30), as
# millions of days would run past the year 9999. Each command runs three times on a
# warm page cache; the fastest run counts. zolt on three cores, as it runs
# on a user's machine, may take 1.5 times as long as cut on the Yahoo-style
# layouts and 1.6 times on the other three.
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
cores=${ZOLT_BENCH_CORES:-12-14}
pin=() pins=()
if command -v taskset > /dev/null; then pin=(taskset -c "$core") pins=(taskset -c "$cores"); else echo "no taskset: not pinned" >&2; fi
mkdir -p "$work"
if [ -z "${ZOLT_BENCH_KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; fi

# generate ROWS LAYOUT FILE: one-minute bars (ticks for "ticks"), prices
# with two decimals.
generate() {
  awk -v rows="$1" -v layout="$2" '
  # A calendar of 28-day months is enough for times that sort; the
  # newest day is a 28th, so that month-first dates show it near the top.
  function minute(i, order,   day, y, m, d, clock) {
    day = int(i / 1440) + shift
    y = 2000 + int(day / 336); m = int(day / 28) % 12 + 1; d = day % 28 + 1
    clock = sprintf("%02d:%02d", int(i / 60) % 24, i % 60)
    if (order == "us") return sprintf("%02d/%02d/%04d %s", m, d, y, clock)
    if (order == "de") return sprintf("%02d.%02d.%04d %s", d, m, y, clock)
    return sprintf("%04d-%02d-%02d %s", y, m, d, clock)
  }
  # 4012.34 as "4,012.34" (us) or 4.012,34 (de).
  function grouped(p, order,   text, whole, fraction) {
    text = sprintf("%.2f", p); whole = substr(text, 1, length(text) - 3); fraction = substr(text, length(text) - 1)
    if (length(whole) > 3) whole = substr(whole, 1, length(whole) - 3) (order == "us" ? "," : ".") substr(whole, length(whole) - 2)
    return order == "us" ? whole "." fraction : whole "," fraction
  }
  # A walk that stays between 1000 and 9999, for four-digit prices.
  function step(p) { p += (rand() - 0.5) * 2; return p < 1000 ? 2000 - p : p > 9999 ? 19998 - p : p }
  BEGIN {
    srand(42); OFS = ","
    if (layout == "ticks") {
      print "time,price"
      p = 4000; t = 0
      for (b = 0; b < rows; b++) {
        # 0 to 999 ms between ticks, and the same time once in fifty.
        if (rand() >= 0.02) t += 1 + int(rand() * 999)
        s = int(t / 1000); day = int(s / 86400)
        p += int((rand() - 0.5) * 3) * 0.25; if (p < 1) p = 1
        printf "%04d-%02d-%02d %02d:%02d:%02d.%03d,%.2f\n", 2000 + int(day / 336), int(day / 28) % 12 + 1, day % 28 + 1,
               int(s / 3600) % 24, int(s / 60) % 60, s % 60, t % 1000, p
      }
      exit
    }
    if (layout == "investing") {
      print "\"Date\",\"Price\",\"Open\",\"High\",\"Low\",\"Vol.\",\"Change %\""
      shift = (27 - int((rows - 1) / 1440) % 28 + 28) % 28
      p = 4000; previous = p
      for (b = 0; b < rows; b++) {
        p = step(p)
        printf "%s\n", sprintf("\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%.2fM\",\"%.2f%%\"", minute(rows - 1 - b, "us"),
                              grouped(p, "us"), grouped(previous, "us"), grouped(p + 1, "us"), grouped(p - 1, "us"),
                              rand() * 100, (p - previous) / previous * 100)
        previous = p
      }
      exit
    }
    if (layout == "german") {
      print "Datum;Erster;Hoch;Tief;Schlusskurs;Volumen"
      p = 4000
      for (b = 0; b < rows; b++) {
        p = step(p); v = 1000 + int(rand() * 1e6)
        printf "%s;%s;%s;%s;%s;%d.%03d\n", minute(b, "de"), grouped(p, "de"), grouped(p + 1, "de"),
               grouped(p - 1, "de"), grouped(p, "de"), int(v / 1000), v % 1000
      }
      exit
    }
    if (layout == "single") print "date,open,high,low,close,volume"
    else print "symbol,date,open,high,low,close,volume"
    tickers = layout == "single" ? 1 : 5
    split("AAPL MSFT AMZN NVDA META", name, " ")
    bars = int(rows / tickers)
    for (t = 1; t <= tickers; t++) price[t] = 100 * t
    for (b = 0; b < bars; b++) {
      d = minute(layout == "single" ? b : bars - 1 - b, "iso")
      for (t = 1; t <= tickers; t++) {
        price[t] += (rand() - 0.5) * 2; if (price[t] < 1) price[t] = 1
        p = price[t]
        line = sprintf("%s,%.2f,%.2f,%.2f,%.2f,%d", d, p, p + 1, p - 1, p, 1000 + int(rand() * 1e6))
        print (layout == "single" ? line : name[t] "," line)
      }
    }
  }' > "$3"
}

# best COMMAND...: the fastest of three runs, as "seconds peak-KiB" (the
# command with its taskset, if any, in front).
best() {
  local fastest="" memory=0
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1
    read -r seconds kib < "$work/time"
    if [ -z "$fastest" ] || awk -v a="$seconds" -v b="$fastest" 'BEGIN { exit !(a < b) }'; then fastest=$seconds; fi
    [ "$kib" -gt "$memory" ] && memory=$kib
  done
  echo "$fastest $memory"
}

echo "| rows | layout | file | cut | zolt, 1 core | / cut | zolt, 3 cores | / cut | zolt MB/s | peak RSS | bound (16 B/row + 64 MiB) |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
status=0
for rows in "${sizes[@]}"; do
  for layout in single single-svg interleaved-newest-first investing german ticks; do
    data=${layout%-svg}
    file=$work/$data-$rows.csv
    [ -s "$file" ] || generate "$rows" "${data%%-*}" "$file"
    options=()
    [ "$data" != "$layout" ] && options=(--svg "$work/chart.svg")
    [ "$data" = german ] && options=(--column Schlusskurs)
    limit=1.5
    case $data in investing | german | ticks) limit=1.6 ;; esac
    bytes=$(stat -c %s "$file")
    cat "$file" > /dev/null  # warm the page cache
    read -r cut_s _ < <(best "${pin[@]}" cut -d, -f2 "$file")
    read -r one_s one_kib < <(best "${pin[@]}" "$zolt" "$file" "${options[@]}")
    read -r zolt_s zolt_kib < <(best "${pins[@]}" "$zolt" "$file" "${options[@]}")
    [ "$one_kib" -gt "$zolt_kib" ] && zolt_kib=$one_kib
    bound_kib=$(( (16 * rows + (64 << 20)) / 1024 ))
    awk -v rows="$rows" -v layout="${layout/-svg/, --svg}" -v bytes="$bytes" -v c="$cut_s" -v o="$one_s" -v z="$zolt_s" -v m="$zolt_kib" -v bound="$bound_kib" 'BEGIN {
      printf "| %d | %s | %.0f MB | %.2f s | %.2f s | %.2f | %.2f s | %.2f | %.0f | %.0f MiB | %.0f MiB |\n",
        rows, layout, bytes / 1e6, c, o, o / c, z, z / c, bytes / 1e6 / z, m / 1024, bound / 1024
    }'
    # Drawing adds its own time: the --svg run is held to the memory bound only.
    [ "$data" = "$layout" ] && awk -v c="$cut_s" -v z="$zolt_s" -v limit="$limit" 'BEGIN { exit !(z > limit * c) }' &&
      { echo "  zolt took more than $limit times as long as cut" >&2; status=1; }
    [ "$zolt_kib" -gt "$bound_kib" ] && { echo "  zolt's peak memory is over the bound" >&2; status=1; }
  done
done
exit $status
