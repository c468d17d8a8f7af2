/*
 * zolt for SQLite, a loadable extension (.load zolt, load_extension):
 *
 *   zolt(price) OVER (PARTITION BY symbol ORDER BY day)   the window function
 *   zolt_last(price)       an aggregate: the value of its last priced row,
 *                          rows taken in the order they come
 *   zolt_last(price, day)  the same, refusing days that go down
 *
 * The window function keeps one zolt_stream per partition and adds each
 * row once, when SQLite steps it into the frame: one pass, a constant cost
 * per row. A row's value depends on the whole history up to it, not on
 * the frame: xInverse takes nothing away, so a frame whose start moves
 * changes nothing. xValue gives the value of the last row stepped in: the
 * current row's when the frame ends at the current row (the default
 * frame, ROWS UNBOUNDED PRECEDING, ROWS BETWEEN n PRECEDING AND CURRENT
 * ROW). SQLite asks once per peer group in RANGE and GROUPS frames, so
 * rows with equal ORDER BY keys share the value after the last of them
 * (ROWS frames give each its own). A frame that ends before or after the
 * current row is refused: SQLite then asks for a value with no row
 * stepped in since the last one (at the partition's first row, or at its
 * end).
 *
 * A NULL price is a gap: skipped, and its row's value is NULL (SQLite
 * stores no NaN; a NaN the library gives comes out as NULL, as SQLite
 * does with every NaN). A text or blob price is an error.
 */
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <stdint.h>
#include <string.h>

#include "zolt_stream.h"

typedef struct zolt_window {
  zolt_stream stream;
  float value;    /* the value of the last row stepped in */
  int has_value;  /* 0 when that row has none (a gap, or one of the first 14) */
  int stepped;    /* a row was stepped in since the last xValue */
  int64_t asked;  /* values given: 0 means used as a plain aggregate */
} zolt_window;

static const char *const zolt_window_misuse =
  "zolt() is a window function: write zolt(price) OVER (PARTITION BY ... ORDER BY ...); "
  "zolt_last(price) gives a group's latest value";

/* Reads a price: returns 1 and sets *price, 0 for a gap (NULL), or -1
 * after reporting an error for a text or blob. */
static int zolt_read_price(sqlite3_context *context, sqlite3_value *argument, const char *function, float *price) {
  switch (sqlite3_value_type(argument)) {
  case SQLITE_NULL:
    return 0;
  case SQLITE_INTEGER:
  case SQLITE_FLOAT: {
    /* Rounded to the nearest float, as the library takes floats. */
    const double wide = sqlite3_value_double(argument);
    const float narrow = (float)wide;
    if (narrow != narrow) return 0; /* NaN: a gap */
    *price = narrow;
    return 1;
  }
  default: {
    char *message = sqlite3_mprintf("%s(): the price must be a number, not %s", function,
                                    sqlite3_value_type(argument) == SQLITE_TEXT ? "text" : "a blob");
    sqlite3_result_error(context, message ? message : "zolt: a price must be a number", -1);
    sqlite3_free(message);
    return -1;
  }
  }
}

static void zolt_window_step(sqlite3_context *context, int argc, sqlite3_value **argv) {
  zolt_window *window = (zolt_window *)sqlite3_aggregate_context(context, sizeof(zolt_window));
  float price;
  int read;
  if (!window) {
    sqlite3_result_error_nomem(context);
    return;
  }
  if (argc != 1) {
    sqlite3_result_error(context, "zolt() takes one argument, the price", -1);
    return;
  }
  read = zolt_read_price(context, argv[0], "zolt", &price);
  if (read < 0) return;
  window->has_value = read > 0 && zolt_stream_update(&window->stream, price, &window->value);
  window->stepped = 1;
}

/* Rows leave the frame; the history keeps them. */
static void zolt_window_inverse(sqlite3_context *context, int argc, sqlite3_value **argv) {
  (void)context;
  (void)argc;
  (void)argv;
}

static void zolt_window_value(sqlite3_context *context) {
  zolt_window *window = (zolt_window *)sqlite3_aggregate_context(context, 0);
  if (!window || !window->stepped) {
    sqlite3_result_error(context,
                         "zolt(): the window frame must end at the current row "
                         "(the default frame, or ROWS UNBOUNDED PRECEDING, does)",
                         -1);
    return;
  }
  window->stepped = 0;
  ++window->asked;
  if (window->has_value)
    sqlite3_result_double(context, (double)window->value);
  else
    sqlite3_result_null(context);
}

static void zolt_window_final(sqlite3_context *context) {
  zolt_window *window = (zolt_window *)sqlite3_aggregate_context(context, 0);
  if (!window || window->asked == 0)
    sqlite3_result_error(context, zolt_window_misuse, -1);
  else
    sqlite3_result_null(context);
}

/* zolt_last: the stream, and for the two-argument form the last day. */
typedef struct zolt_last {
  zolt_stream stream;
  sqlite3_value *day; /* sqlite3_value_dup'd, or NULL */
} zolt_last;

static void zolt_last_step(sqlite3_context *context, int argc, sqlite3_value **argv) {
  zolt_last *last = (zolt_last *)sqlite3_aggregate_context(context, sizeof(zolt_last));
  float price;
  int read;
  if (!last) {
    sqlite3_result_error_nomem(context);
    return;
  }
  if (argc == 2 && sqlite3_value_type(argv[1]) != SQLITE_NULL) {
    if (last->day) {
      /* Compared as SQL compares them: through a statement would be
       * costly, so by type, then value. */
      const int old_type = sqlite3_value_type(last->day), new_type = sqlite3_value_type(argv[1]);
      int backwards = 0;
      const int old_numeric = old_type == SQLITE_INTEGER || old_type == SQLITE_FLOAT;
      const int new_numeric = new_type == SQLITE_INTEGER || new_type == SQLITE_FLOAT;
      if (old_numeric && new_numeric)
        backwards = sqlite3_value_double(argv[1]) < sqlite3_value_double(last->day);
      else if (old_numeric != new_numeric)
        backwards = new_numeric; /* numbers sort before text and blobs */
      else if (old_type == SQLITE_TEXT && new_type == SQLITE_TEXT)
        backwards = strcmp((const char *)sqlite3_value_text(argv[1]), (const char *)sqlite3_value_text(last->day)) < 0;
      if (backwards) {
        char *message = sqlite3_mprintf(
          "zolt_last(): the days run backwards (%s after %s): order the rows by day first",
          sqlite3_value_text(argv[1]), sqlite3_value_text(last->day));
        sqlite3_result_error(context, message ? message : "zolt_last(): the days run backwards", -1);
        sqlite3_free(message);
        return;
      }
      sqlite3_value_free(last->day);
    }
    last->day = sqlite3_value_dup(argv[1]);
    if (!last->day) {
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  read = zolt_read_price(context, argv[0], "zolt_last", &price);
  if (read > 0) zolt_stream_update(&last->stream, price, NULL);
}

static void zolt_last_final(sqlite3_context *context) {
  zolt_last *last = (zolt_last *)sqlite3_aggregate_context(context, 0);
  float value;
  if (!last) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_value_free(last->day);
  last->day = NULL;
  if (zolt_stream_value(&last->stream, &value))
    sqlite3_result_double(context, (double)value);
  else
    sqlite3_result_null(context);
}

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int sqlite3_zolt_init(sqlite3 *db, char **error, const sqlite3_api_routines *api) {
  const int flags = SQLITE_UTF8 | SQLITE_INNOCUOUS;
  int rc;
  (void)error;
  SQLITE_EXTENSION_INIT2(api);
  rc = sqlite3_create_window_function(db, "zolt", 1, flags, NULL, zolt_window_step, zolt_window_final,
                                      zolt_window_value, zolt_window_inverse, NULL);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "zolt_last", 1, flags, NULL, NULL, zolt_last_step, zolt_last_final);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "zolt_last", 2, flags, NULL, NULL, zolt_last_step, zolt_last_final);
  return rc;
}
