/*
 * zolt for PostgreSQL: the window function zolt(price) and the aggregate
 * zolt_last(price ORDER BY ...).
 *
 * zolt() keeps one zolt_stream per partition, in the partition's own
 * memory, and adds each row's price as the window reaches the row: one
 * pass, a constant cost per row, and the partition is never read again.
 * A NULL or NaN price is a gap: the stream skips it and the row's value
 * is NULL. Every value is the library's own, through ZOLT.
 */
#include "postgres.h"

#include "fmgr.h"
#include "utils/builtins.h"
#include "windowapi.h"

#include <math.h>
#include <string.h>

#include "zolt_stream.h"

PG_MODULE_MAGIC;

/* The state of a partition: its stream, and the next row the stream
 * expects (the rows before it have been added). */
typedef struct zolt_partition {
  zolt_stream stream;
  int64 next_row;
} zolt_partition;

/* Adds one price; returns 1 and sets *value when the row has a value. */
static int zolt_pg_add(zolt_stream *stream, float price, float *value) {
  if (isnan(price)) return 0; /* a gap: skipped */
  return zolt_stream_update(stream, price, value);
}

/* A double precision price is rounded to the nearest float, as the
 * library takes floats; one past float's range becomes an infinity. */
static float zolt_pg_price(Datum datum, bool is_double) {
  if (is_double) return (float)DatumGetFloat8(datum);
  return DatumGetFloat4(datum);
}

static Datum zolt_pg_window(FunctionCallInfo fcinfo, bool is_double) {
  WindowObject window = PG_WINDOW_OBJECT();
  zolt_partition *partition = (zolt_partition *)WinGetPartitionLocalMemory(window, sizeof(zolt_partition));
  const int64 row = WinGetCurrentPosition(window);
  bool is_null = false;
  float value;
  Datum price;

  if (row < partition->next_row)
    ereport(ERROR, (errcode(ERRCODE_INTERNAL_ERROR),
                    errmsg("zolt() was asked for row %lld after row %lld", (long long)row,
                           (long long)(partition->next_row - 1))));
  /* The window asks for each row in turn; should it skip some, their
   * prices are added first, in order. */
  while (partition->next_row < row) {
    bool skipped_null = false;
    Datum skipped = WinGetFuncArgInPartition(window, 0, (int)(partition->next_row - row), WINDOW_SEEK_CURRENT, false,
                                             &skipped_null, NULL);
    if (!skipped_null) zolt_pg_add(&partition->stream, zolt_pg_price(skipped, is_double), NULL);
    ++partition->next_row;
  }
  price = WinGetFuncArgCurrent(window, 0, &is_null);
  partition->next_row = row + 1;
  if (is_null || !zolt_pg_add(&partition->stream, zolt_pg_price(price, is_double), &value)) PG_RETURN_NULL();
  PG_RETURN_FLOAT4(value);
}

PG_FUNCTION_INFO_V1(zolt_window_real);
Datum zolt_window_real(PG_FUNCTION_ARGS) { return zolt_pg_window(fcinfo, false); }

PG_FUNCTION_INFO_V1(zolt_window_double);
Datum zolt_window_double(PG_FUNCTION_ARGS) { return zolt_pg_window(fcinfo, true); }

/*
 * zolt_last: an ordinary aggregate whose state (internal) is a
 * zolt_stream in the aggregate's memory. Rows are added in the order the
 * aggregate receives them: zolt_last(close ORDER BY day). The result is
 * the value of the last priced row, or NULL while the group has fewer
 * than 15 prices.
 */
static Datum zolt_pg_last_step(FunctionCallInfo fcinfo, bool is_double) {
  MemoryContext context;
  zolt_stream *stream;
  if (!AggCheckCallContext(fcinfo, &context))
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("zolt_last_step() is called by zolt_last() only")));
  if (PG_ARGISNULL(0)) {
    stream = (zolt_stream *)MemoryContextAllocZero(context, sizeof(zolt_stream));
  } else {
    stream = (zolt_stream *)PG_GETARG_POINTER(0);
  }
  if (!PG_ARGISNULL(1)) zolt_pg_add(stream, zolt_pg_price(PG_GETARG_DATUM(1), is_double), NULL);
  PG_RETURN_POINTER(stream);
}

PG_FUNCTION_INFO_V1(zolt_last_step_real);
Datum zolt_last_step_real(PG_FUNCTION_ARGS) { return zolt_pg_last_step(fcinfo, false); }

PG_FUNCTION_INFO_V1(zolt_last_step_double);
Datum zolt_last_step_double(PG_FUNCTION_ARGS) { return zolt_pg_last_step(fcinfo, true); }

PG_FUNCTION_INFO_V1(zolt_last_final);
Datum zolt_last_final(PG_FUNCTION_ARGS) {
  float value;
  if (!AggCheckCallContext(fcinfo, NULL))
    ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("zolt_last_final() is called by zolt_last() only")));
  if (PG_ARGISNULL(0) || !zolt_stream_value((const zolt_stream *)PG_GETARG_POINTER(0), &value)) PG_RETURN_NULL();
  PG_RETURN_FLOAT4(value);
}
