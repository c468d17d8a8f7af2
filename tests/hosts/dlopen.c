/* Loaded at run time, by name: the system's search path (or LD_LIBRARY_PATH,
 * or on Windows the program's folder and PATH) finds the library. */
#include <stdint.h>
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
typedef void(__stdcall *zolt_fn)(const float *, int32_t, int32_t, float *); /* 64-bit: ignored */
#define zolt_load() (zolt_fn)(void (*)(void))GetProcAddress(LoadLibraryA("ZOLT.dll"), "ZOLT")
#else
#include <dlfcn.h>
typedef void (*zolt_fn)(const float *, int32_t, int32_t, float *);
#define zolt_load() (zolt_fn)dlsym(dlopen("libzolt.so.0", RTLD_NOW), "ZOLT")
#endif

static float prices[100000], output[100000];

int main(int argc, char **argv) {
  char line[512];
  int n = 0;
  zolt_fn zolt = zolt_load();
  FILE *in = argc == 3 ? fopen(argv[1], "r") : NULL, *out;
  if (!zolt) return fputs("cannot load the zolt library\n", stderr), 3;
  if (!in || !fgets(line, sizeof line, in)) return 2; /* skip the header */
  while (n < 100000 && fgets(line, sizeof line, in))  /* the close column, the fifth */
    if (sscanf(line, "%*[^,],%*[^,],%*[^,],%*[^,],%f", &prices[n]) == 1) ++n;
  zolt(prices, 0, n, output);
  out = fopen(argv[2], "wb");
  if (!out || fwrite(output, sizeof *output, (size_t)n, out) != (size_t)n || fclose(out)) return 1;
  printf("%d bars, the last %.9g\n", n, n ? output[n - 1] : 0.0);
  return 0;
}
