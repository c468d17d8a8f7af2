/* Linked at build time: cc linked.c -I include -L DIR -lzolt -Wl,-rpath,DIR
 * (DIR holds libzolt.so; without the rpath, run it with LD_LIBRARY_PATH=DIR). */
#include <zolt.h>
#include <stdio.h>

static float prices[100000], output[100000];

int main(int argc, char **argv) {
  char line[512];
  int n = 0;
  FILE *in = argc == 3 ? fopen(argv[1], "r") : NULL, *out;
  if (!in || !fgets(line, sizeof line, in)) return 2; /* skip the header */
  while (n < 100000 && fgets(line, sizeof line, in))  /* the close column, the fifth */
    if (sscanf(line, "%*[^,],%*[^,],%*[^,],%*[^,],%f", &prices[n]) == 1) ++n;
  ZOLT(prices, 0, n, output);
  out = fopen(argv[2], "wb");
  if (!out || fwrite(output, sizeof *output, (size_t)n, out) != (size_t)n || fclose(out)) return 1;
  printf("%d bars, the last %.9g\n", n, n ? output[n - 1] : 0.0);
  return 0;
}
