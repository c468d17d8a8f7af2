"""Prints the benchmark's medians (Google Benchmark JSON) as the tables of docs/speed.md."""
import json
import sys

results = json.load(open(sys.argv[1]))
median = {}
for b in results["benchmarks"]:
    if b.get("aggregate_name") == "median":
        median[b["run_name"]] = b


def get(name, counter):
    b = median.get(name)
    return None if b is None or counter not in b else b[counter]


def cell(name, bars):
    ns, cycles = get(name, "ns/bar"), get(name, "cycles/bar")
    if ns is None:
        return ""
    return f"{ns:.3g} ns / {cycles:.3g} c" if ns < 10 else f"{ns:.0f} ns / {cycles:.0f} c"


clocks = sorted(b["GHz"] for b in median.values() if "GHz" in b)
print(f"clock {clocks[len(clocks) // 2]:.2f} GHz (median over all benchmarks; "
      f"{clocks[0]:.2f} to {clocks[-1]:.2f})")
for probe in ("avx2", "sse2"):
    name = f"FloorProbe/{probe}"
    if name in median:
        print(f"floor probe {probe.upper()}: {get(name, 'cycles/bar'):.2f} cycles/bar, {get(name, 'ns/bar'):.3f} ns/bar")
print()

columns = [("memcpy warm", "MemcpyWarm"), ("memcpy cold", "MemcpyCold"), ("`ZOLT`", "Zolt"),
           ("AVX2", "Kernels/avx2"), ("SSE2", "Kernels/sse2"), ("scalar", "Kernels/scalar"),
           ("reference", "Kernels/reference"),
           ("straightforward", "Straightforward")]
print("| bars | " + " | ".join(c for c, _ in columns) + " |")
print("|---:|" + "---:|" * len(columns))
for bars in (100, 1000, 10000, 1000000, 100000000):
    print(f"| {bars:,} | " + " | ".join(cell(f"{n}/{bars}", bars) for _, n in columns) + " |")
print()

print("ratio to the floor probe (AVX2 for AVX2 and `ZOLT`, SSE2 for SSE2):")
print("| bars | `ZOLT` | AVX2 | SSE2 |")
print("|---:|---:|---:|---:|")
for bars in (100, 1000, 10000, 1000000, 100000000):
    values = [get(f"{n}/{bars}", "x_floor") for n in ("Zolt", "Kernels/avx2", "Kernels/sse2")]
    print(f"| {bars:,} | " + " | ".join("" if v is None else f"{v:.2f}x" for v in values) + " |")
print()

short = [("`ZOLT`", "ShortZolt"), ("AVX2", "ShortKernel/avx2"), ("SSE2", "ShortKernel/sse2"),
         ("scalar", "ShortKernel/scalar"), ("reference", "ShortKernel/reference")]
counts = sorted({int(n.split("/")[-1]) for n in median if n.startswith("ShortZolt/")})
print("one call on a short series, ns (cycles):")
print("| bars | " + " | ".join(c for c, _ in short) + " |")
print("|---:|" + "---:|" * len(short))
for n in counts:
    row = []
    for _, name in short:
        ns, cycles = get(f"{name}/{n}", "ns/call"), get(f"{name}/{n}", "cycles/call")
        row.append("" if ns is None else f"{ns:.0f} ({cycles:.0f})")
    print(f"| {n} | " + " | ".join(row) + " |")

vector = "ShortKernel/avx2" if f"ShortKernel/avx2/{counts[0]}" in median else "ShortKernel/sse2"
faster = [n for n in counts if get(f"{vector}/{n}", "ns/call") <= get(f"ShortKernel/scalar/{n}", "ns/call")]
breakEven = next((n for n in counts if all(m in faster for m in counts if m >= n)), None)
print(f"\nbreak-even: the {vector.split('/')[-1].upper()} kernel is no slower than the scalar "
      f"from {breakEven} bars on")
z100, z1m = get("Zolt/100", "ns/bar"), get("Zolt/1000000", "ns/bar")
if z100 and z1m:
    print(f"`ZOLT` per bar at 100 bars over 1,000,000 bars: {z100 / z1m:.2f}")
