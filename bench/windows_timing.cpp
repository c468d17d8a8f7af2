// Timing of ZOLT.dll under Windows (or Wine), where Google Benchmark is not
// built: ZOLT through LoadLibrary and GetProcAddress, each kernel called
// directly, the straightforward scalar kernel and memcpy (warm, and cold:
// a different pair of arrays from 256 MiB each time), side by side with the
// floor probes and the clock (a dependent integer chain), all measured in
// the same rounds. Prints the median of the rounds in ns and cycles per bar
// and as ratios to the AVX2 and SSE2 floor probes, then the cost of a
// 15-bar call.
//
// The export takes AVX2 only when IsProcessorFeaturePresent says the system
// has it. To time its SSE2 path on an AVX2 machine, the program answers
// "no" there: it points the DLL's import of IsProcessorFeaturePresent at a
// function of its own, which says no to AVX2 while the SSE2 rows run. The
// DLL's own code runs unchanged, so these are the figures of a CPU without
// AVX2 (or a Windows older than 10).
#include <windows.h>
#include <zolt.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "floor_probes.h"
#include "oracle.h"
#include "random_series.h"
#include "dispatch.h"

namespace {

using zolt::bench::Floor;
using zolt::detail::Kernel;
using ZoltFunction = void(ZOLT_CALL*)(const float*, std::int32_t, std::int32_t, float*);
using Clock = std::chrono::steady_clock;

ZoltFunction exported = nullptr;

constexpr DWORD avx2Feature = 40;  // PF_AVX2_INSTRUCTIONS_AVAILABLE
bool answerNoAvx2 = false;

BOOL WINAPI askedForFeature(DWORD feature) {
  if (answerNoAvx2 && feature == avx2Feature) return FALSE;
  return IsProcessorFeaturePresent(feature);
}

// Points library's import of KERNEL32.dll!IsProcessorFeaturePresent at
// askedForFeature; false when the library has no such import.
bool hookFeatureQuery(HMODULE library) {
  auto* const base = reinterpret_cast<unsigned char*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name != 0;
       ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "KERNEL32.dll") != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "IsProcessorFeaturePresent") != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return false;
      slots->u1.Function = reinterpret_cast<decltype(slots->u1.Function)>(&askedForFeature);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

template <Kernel kernel>
void withKernel(const float* p, std::int32_t n, float* o) {
  zolt::detail::computeSeries(kernel, p, n, o);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Bytes of each side of the cold memcpy's pool: many times any cache.
constexpr std::size_t coldFloats = std::size_t{64} << 20;

struct Row {
  const char* name;
  std::int32_t bars;
  // Runs the candidate once; returns the bars it covered.
  std::function<double()> run;
  std::vector<double> secondsPerBar;
};

}  // namespace

int main() {
  HMODULE library = LoadLibraryA("ZOLT.dll");
  exported = library ? reinterpret_cast<ZoltFunction>(reinterpret_cast<void (*)()>(GetProcAddress(library, "ZOLT")))
                     : nullptr;
  if (exported == nullptr) {
    std::fprintf(stderr, "cannot load ZOLT from ZOLT.dll\n");
    return 1;
  }
  const bool systemSaysAvx2 = IsProcessorFeaturePresent(avx2Feature) != 0;
  const bool cpuHasAvx2 = zolt::detail::kernelAvailable(Kernel::avx2);
  const bool hooked = hookFeatureQuery(library);
  std::printf("IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE): %s; CPUID: %s\n",
              systemSaysAvx2 ? "yes" : "no", cpuHasAvx2 ? "AVX2" : "no AVX2");
  if (!hooked) {
    std::fprintf(stderr, "cannot find ZOLT.dll's import of IsProcessorFeaturePresent\n");
    return 1;
  }
  std::printf("ZOLT.dll's import of it answered by this program: the SSE2-path rows hear \"no\"\n\n");

  zolt::test::Random random(42);
  const std::vector<float> prices = zolt::test::randomWalk(random, 1'000'000);
  std::vector<float> output(prices.size());
  std::vector<float> coldFrom(coldFloats, 1.0f), coldTo(coldFloats, 0.0f);
  struct alignas(64) ProbeData {
    double values[zolt::bench::floorProbeDoubles];
  };
  const auto probe = std::make_unique<ProbeData>();
  std::fill(std::begin(probe->values), std::end(probe->values), 0.25);
  std::size_t coldNext = 0;

  using Compute = void (*)(const float*, std::int32_t, float*);
  const auto series = [&](Compute compute, std::int32_t bars) {
    return [&, compute, bars] {
      compute(prices.data(), bars, output.data());
      return static_cast<double>(bars);
    };
  };
  const auto floorProbe = [&](Floor floor) {
    return [&, floor] {
      constexpr std::int64_t passes = 2'000;
      if (floor == Floor::avx2) {
        zolt::bench::floorProbeAvx2(probe->values, passes);
        return static_cast<double>(passes * zolt::bench::floorBarsPerPassAvx2);
      }
      zolt::bench::floorProbeSse2(probe->values, passes);
      return static_cast<double>(passes * zolt::bench::floorBarsPerPassSse2);
    };
  };
  // The export as the system's answer makes it, and with "no AVX2".
  const Compute zolt = [](const float* p, std::int32_t n, float* o) {
    answerNoAvx2 = false;
    exported(p, 0, n, o);
  };
  const Compute zoltSse2 = [](const float* p, std::int32_t n, float* o) {
    answerNoAvx2 = true;
    exported(p, 0, n, o);
  };
  const Compute memcpyWarm = [](const float* p, std::int32_t n, float* o) {
    std::memcpy(o, p, static_cast<std::size_t>(n) * sizeof(float));
  };
  const auto memcpyCold = [&](std::int32_t bars) {
    return [&, bars] {
      const auto n = static_cast<std::size_t>(bars);
      const std::size_t slots = coldFloats / n;
      coldNext = (coldNext + 7919) % slots;  // a prime stride: no two calls near each other
      std::memcpy(coldTo.data() + coldNext * n, coldFrom.data() + coldNext * n, n * sizeof(float));
      return static_cast<double>(bars);
    };
  };

  std::vector<Row> rows;
  if (cpuHasAvx2) rows.push_back({"floor probe AVX2", 0, floorProbe(Floor::avx2), {}});
  rows.push_back({"floor probe SSE2", 0, floorProbe(Floor::sse2), {}});
  for (const std::int32_t bars : {10'000, 1'000'000}) {
    rows.push_back({"memcpy warm", bars, series(memcpyWarm, bars), {}});
    rows.push_back({"memcpy cold", bars, memcpyCold(bars), {}});
    if (systemSaysAvx2) rows.push_back({"ZOLT.dll AVX2 path", bars, series(zolt, bars), {}});
    rows.push_back({"ZOLT.dll SSE2 path", bars, series(zoltSse2, bars), {}});
    if (cpuHasAvx2) rows.push_back({"AVX2 kernel", bars, series(withKernel<Kernel::avx2>, bars), {}});
    rows.push_back({"SSE2 kernel", bars, series(withKernel<Kernel::sse2>, bars), {}});
    rows.push_back({"scalar kernel", bars, series(withKernel<Kernel::scalar>, bars), {}});
    rows.push_back({"reference kernel", bars, series(withKernel<Kernel::reference>, bars), {}});
    if (bars <= 10'000) rows.push_back({"straightforward", bars, series(zolt::test::oracle, bars), {}});
  }

  std::vector<double> hz, floorAvx2, floorSse2;
  constexpr int rounds = 9;
  for (int round = 0; round < rounds; ++round) {
    hz.push_back(zolt::bench::measuredHz());
    for (Row& row : rows) {
      // Untimed first: the vector units need some work before they run at
      // full speed. Then long enough for the clock's resolution: repeat
      // short runs.
      for (const auto warm = Clock::now(); Clock::now() - warm < std::chrono::milliseconds(3);) row.run();
      double bars = 0.0;
      const auto start = Clock::now();
      do bars += row.run();
      while (Clock::now() - start < std::chrono::milliseconds(20));
      row.secondsPerBar.push_back(std::chrono::duration<double>(Clock::now() - start).count() / bars);
    }
  }
  const double clock = median(hz);
  const double avx2Floor = cpuHasAvx2 ? median(rows[0].secondsPerBar) : 0.0;
  const double sse2Floor = median(rows[cpuHasAvx2 ? 1 : 0].secondsPerBar);
  std::printf("clock %.2f GHz (a dependent chain of integer additions), medians of %d rounds\n\n", clock * 1e-9,
              rounds);
  std::printf("%-18s %10s %9s %11s %9s %9s\n", "", "bars", "ns/bar", "cycles/bar", "x AVX2", "x SSE2");
  for (const Row& row : rows) {
    const double perBar = median(row.secondsPerBar);
    std::printf("%-18s %10d %9.3f %11.2f", row.name, row.bars, perBar * 1e9, perBar * clock);
    if (cpuHasAvx2)
      std::printf(" %8.2fx", perBar / avx2Floor);
    else
      std::printf(" %9s", "-");
    std::printf(" %8.2fx\n", perBar / sse2Floor);
  }

  // One call on 15 bars, each on another stretch of the walk.
  std::printf("\n%-18s %10s %9s %11s\n", "15-bar call", "", "ns/call", "cycles/call");
  std::vector<std::pair<const char*, Compute>> callers;
  if (systemSaysAvx2) callers.emplace_back("ZOLT.dll AVX2 path", zolt);
  callers.emplace_back("ZOLT.dll SSE2 path", zoltSse2);
  callers.emplace_back("scalar kernel", withKernel<Kernel::scalar>);
  for (const auto& [name, compute] : callers) {
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
      constexpr int calls = 100'000;
      std::int32_t offset = 0;
      const auto start = Clock::now();
      for (int c = 0; c < calls; ++c) {
        compute(prices.data() + offset, 15, output.data() + offset);
        offset = (offset + 997) & 32767;
      }
      perCall.push_back(std::chrono::duration<double>(Clock::now() - start).count() / calls);
    }
    const double seconds = median(perCall);
    std::printf("%-18s %10s %9.1f %11.0f\n", name, "", seconds * 1e9, seconds * clock);
  }
  return 0;
}
