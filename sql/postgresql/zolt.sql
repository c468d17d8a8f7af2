-- zolt: the oscillator as a window function and an aggregate.
\echo Use "CREATE EXTENSION zolt" to load this file. \quit

-- zolt(price) OVER (PARTITION BY symbol ORDER BY day): each row's value on
-- its partition's series in ORDER BY order. The value depends on the whole
-- history up to the row, never on a frame clause (as with row_number()).
CREATE FUNCTION zolt(price real) RETURNS real
  AS 'MODULE_PATHNAME', 'zolt_window_real'
  LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION zolt(price double precision) RETURNS real
  AS 'MODULE_PATHNAME', 'zolt_window_double'
  LANGUAGE C WINDOW IMMUTABLE PARALLEL SAFE;

-- zolt_last(price ORDER BY day): the value of the group's last priced row.
CREATE FUNCTION zolt_last_step(internal, real) RETURNS internal
  AS 'MODULE_PATHNAME', 'zolt_last_step_real'
  LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION zolt_last_step(internal, double precision) RETURNS internal
  AS 'MODULE_PATHNAME', 'zolt_last_step_double'
  LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION zolt_last_final(internal) RETURNS real
  AS 'MODULE_PATHNAME', 'zolt_last_final'
  LANGUAGE C IMMUTABLE PARALLEL SAFE;
CREATE AGGREGATE zolt_last(price real) (
  SFUNC = zolt_last_step, STYPE = internal, SSPACE = 144,
  FINALFUNC = zolt_last_final, FINALFUNC_MODIFY = READ_ONLY);
CREATE AGGREGATE zolt_last(price double precision) (
  SFUNC = zolt_last_step, STYPE = internal, SSPACE = 144,
  FINALFUNC = zolt_last_final, FINALFUNC_MODIFY = READ_ONLY);
