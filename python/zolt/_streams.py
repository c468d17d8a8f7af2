"""Many tickers' streams advanced together: Streams.

Streams advances many tickers at once in one ZOLT call (two when some
window may be without change), each ticker's state a Stream's (see
_stream): see Streams._values for why each ticker's value is its own
stream's.
"""

import sys
from collections.abc import Mapping

import numpy as np

from ._inputs import _numbers, _series_numbers
from ._library import _F32, _MAX_COUNT
from ._stream import (
    _MINUS_ONE,
    _NAN_BITS,
    _ONE,
    _U32,
    _WINDOW,
    SAVED_SIZE,
    Stream,
    _history,
    _restore,
    _save,
    _zolt,
)


def _histories(histories):
    """(tickers, histories) of what Streams takes."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(histories, pandas.DataFrame):
        return list(histories.columns), [histories.iloc[:, j] for j in range(histories.shape[1])]
    if isinstance(histories, Mapping):
        return list(histories), list(histories.values())
    if isinstance(histories, (list, tuple)):
        return list(range(len(histories))), list(histories)
    raise TypeError(
        "histories must be a list or tuple of series, a dict of ticker -> series or a pandas DataFrame, "
        f"not {type(histories).__name__}"
    )


def _blocks(count):
    """count blocks of 18 floats that begin 0, 1, NaN (see Streams._values)."""
    blocks = np.empty((count, 18), dtype=_F32)
    blocks[:, :3] = (0.0, 1.0, np.nan)
    return blocks


class Streams:
    """Many tickers' streams advanced together: one new price per ticker
    per tick, and all their values from one library round trip. Each
    ticker's values are those of its own Stream, to the bit.

    Streams(histories): one history per ticker, each one series as Stream
    takes it (of any length, gaps skipped):
      - a list or tuple of series: the tickers are 0, 1, 2, ...;
      - a dict (any mapping) of ticker -> series;
      - a pandas DataFrame, a ticker per column (rows being bars, as
        zolt.oscillator takes a frame); the columns' labels are the tickers.
    A long frame with a symbol column is a dict of its groups, each in time
    order when the dates are the index:
      Streams({symbol: group for symbol, group in frame.set_index("date").groupby("symbol")["close"]})

    update(prices) and peek(prices) take one price per ticker: an array or
    list in ticker order, or a pandas Series indexed by ticker or a dict of
    ticker -> price, where a ticker left out is a gap. A gap (NaN, None,
    pandas' NA) is skipped as Stream skips it. They return the tickers'
    values, float32 in ticker order: a NumPy array, or a Series indexed by
    ticker when prices is a Series. Anything that is not a number raises
    TypeError, and an unknown ticker ValueError, before anything changes.

    to_bytes() is the tickers' saved streams (Stream.to_bytes()) one after
    another; Streams.from_bytes() restores them, and pickling goes through
    them. streams[ticker] is that ticker's Stream, a copy.
    """

    __slots__ = ("_tickers", "_positions", "_index", "_state", "_spare", "_held", "_bars")

    def __init__(self, histories=()):
        tickers, histories = _histories(histories)
        streams = [Stream.__new__(Stream) for _ in tickers]
        for ticker, stream, history in zip(tickers, streams, histories):
            stream._allocate()
            stream._open(_history(history, f"the history of {ticker!r}"))
        self._set(tickers, [(s._value, s._bars, s._window()) for s in streams])

    def _set(self, tickers, fields):
        count = len(tickers)
        if 18 * count > _MAX_COUNT:
            raise ValueError(f"{count} tickers are more than one library call takes ({_MAX_COUNT // 18})")
        self._positions = {ticker: i for i, ticker in enumerate(tickers)}
        if len(self._positions) != count:
            raise ValueError("each ticker must be given once")
        self._tickers, self._index = list(tickers), None
        # _state holds each ticker's window in a block (see _values); _spare
        # is where the next windows are made, and becomes _state on update.
        self._state, self._spare = _blocks(count), _blocks(count)
        self._held = np.zeros(count, dtype=_U32)  # the bits of the held values
        self._bars = np.zeros(count, dtype=np.uint64)
        for i, (value, bars, window) in enumerate(fields):
            self._held[i], self._bars[i] = value, bars
            self._state.view(_U32)[i, 3:] = window

    def _values(self, prices):
        """The bits of each ticker's value for one more price each (float32,
        in ticker order); _spare holds the tickers' new windows after it.

        Why each is the ticker's stream's value: for a window w (15 prices,
        oldest first), the stream gives w's ratio when w has a change (a
        rise or a fall), else the held value; zolt_stream_detail_value
        returns that by each of its paths. ZOLT gives a bar the ratio of its
        window when that has a change, from the window's 15 prices alone,
        else repeats the bar before; a NaN price makes no change.

        Each ticker's block is 18 floats, 0, 1, NaN, w, laid side by side
        for one call. Its 15th bar's window is 0, 1, NaN, w[0 .. 11], all in
        the block, and it has a change (the rise of 1): what lies before
        the block counts for nothing after that bar. The bars after it, to
        w's last, are in the block, and their changes are w's (those to and
        from NaN are none). So the block's last bar is w's ratio when w has
        a change, and when w has none it repeats the 15th bar, whose one
        change is then that rise: +1.0 exactly, (u - 0) / (u + 0).

        So a value other than +1.0 is w's ratio, and so is +1.0 when the held
        value is +1.0 too (either way the value is +1.0). The rest are called
        again, in blocks 1, 0, NaN, w: by the same steps their last bar is
        w's ratio, +1.0, when w has a change, and -1.0 (the fall of 1) when
        it has none, which gives the held value.
        """
        state, spare = self._state.view(_U32), self._spare.view(_U32)
        spare[:, 3:17] = state[:, 4:]
        spare[:, 17] = prices.view(_U32)
        output = np.empty_like(spare)
        _zolt(spare.ctypes.data, spare.size, output.ctypes.data)
        values, held = output[:, 17], self._held
        again = np.flatnonzero((values == _ONE) & (held != _ONE))
        if again.shape[0]:
            blocks = spare[again]
            blocks[:, :2] = _ONE, 0  # 1.0, 0.0
            _zolt(blocks.ctypes.data, blocks.size, blocks.ctypes.data)  # in place
            flat = again[blocks[:, 17] == _MINUS_ONE]
            values[flat] = held[flat]
        return values

    def _prices(self, prices):
        """prices as float32 in ticker order (NaN for a gap), and whether
        they came as a pandas Series."""
        pandas = sys.modules.get("pandas")
        count = len(self._tickers)
        if pandas is not None and isinstance(prices, pandas.Series):
            values = _series_numbers(prices)
            if self._index is None:
                self._index = pandas.Index(self._tickers, tupleize_cols=False)
            if not prices.index.equals(self._index):
                values = self._by_ticker(self._index.get_indexer(prices.index), prices.index, values)
            return np.ascontiguousarray(values, dtype=_F32), True
        if isinstance(prices, Mapping):
            where = np.array([self._positions.get(ticker, -1) for ticker in prices], dtype=np.intp)
            values = self._by_ticker(where, list(prices), _numbers(list(prices.values())))
            return values, False
        values = _numbers(prices)
        if values.shape != (count,):
            raise ValueError(f"prices must be one per ticker, {count}, not of shape {values.shape}")
        return np.ascontiguousarray(values, dtype=_F32), False

    def _by_ticker(self, where, labels, values):
        unknown = np.flatnonzero(where < 0)
        if unknown.shape[0]:
            raise ValueError(f"{labels[unknown[0]]!r} is not one of the tickers")
        first = np.unique(where, return_index=True)[1]
        if first.shape[0] != where.shape[0]:
            twice = np.setdiff1d(np.arange(where.shape[0]), first)[0]
            raise ValueError(f"{labels[twice]!r} is given twice")
        result = np.full(len(self._tickers), np.nan, dtype=_F32)
        result[where] = np.asarray(values, dtype=_F32)
        return result

    def _result(self, bits, series):
        values = bits.view(_F32)
        if not series:
            return values
        return sys.modules["pandas"].Series(values, index=self._index, name="zolt", copy=False)

    def update(self, prices):
        """Adds one closed bar's price per ticker; returns their values (NaN
        for a gap and before a ticker's 15th bar). A gap changes nothing."""
        prices, series = self._prices(prices)
        values = self._values(prices)
        real = ~np.isnan(prices)
        bars = self._bars + real
        has = real & (bars >= _WINDOW)
        self._held = np.where(has, values, self._held)
        if not real.all():
            self._spare.view(_U32)[~real] = self._state.view(_U32)[~real]
        self._state, self._spare = self._spare, self._state
        self._bars = bars
        return self._result(np.where(has, values, np.uint32(_NAN_BITS)), series)

    def peek(self, prices):
        """What update(prices) would return, changing nothing: for bars still
        forming."""
        prices, series = self._prices(prices)
        values = self._values(prices)
        has = ~np.isnan(prices) & (self._bars >= _WINDOW - 1)
        return self._result(np.where(has, values, np.uint32(_NAN_BITS)), series)

    @property
    def values(self):
        """The tickers' newest values (a float32 array in ticker order), NaN
        before a ticker's 15th bar."""
        return np.where(self._bars >= _WINDOW, self._held, np.uint32(_NAN_BITS)).view(_F32)

    @property
    def bars(self):
        """The bars each ticker has seen (an array in ticker order)."""
        return self._bars.copy()

    @property
    def tickers(self):
        """The tickers, in their order."""
        return list(self._tickers)

    def __len__(self):
        return len(self._tickers)

    def _saved(self, i):
        return _save(int(self._held[i]), int(self._bars[i]), self._state.view(_U32)[i, 3:].tolist())

    def __getitem__(self, ticker):
        """The ticker's Stream: a copy, which moves on on its own."""
        return Stream.from_bytes(self._saved(self._positions[ticker]))

    def copy(self):
        """Streams in the same state that move on on their own."""
        return Streams.from_bytes(self.to_bytes(), self._tickers)

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def to_bytes(self):
        """The tickers' saved streams in ticker order, 88 bytes each."""
        return b"".join(self._saved(i) for i in range(len(self._tickers)))

    @classmethod
    def from_bytes(cls, data, tickers=None):
        """Streams restored from to_bytes(), or from saved streams one after
        another however written; tickers are 0, 1, ... unless given (one per
        88 bytes). ValueError, naming the ticker, for bytes that are not
        whole saved streams."""
        try:
            view = memoryview(data).cast("B")
        except TypeError:
            raise TypeError(f"saved streams are bytes, not {type(data).__name__}") from None
        if tickers is None:
            if view.nbytes % SAVED_SIZE:
                raise ValueError(f"saved streams too short: {view.nbytes} bytes are not a whole number of {SAVED_SIZE}")
            tickers = range(view.nbytes // SAVED_SIZE)
        tickers = list(tickers)
        if view.nbytes != SAVED_SIZE * len(tickers):
            raise ValueError(f"{view.nbytes} bytes for {len(tickers)} tickers: a saved stream has {SAVED_SIZE}")
        fields = []
        for i, ticker in enumerate(tickers):
            try:
                fields.append(_restore(view[SAVED_SIZE * i : SAVED_SIZE * (i + 1)]))
            except ValueError as error:
                raise ValueError(f"ticker {ticker!r}: {error}") from None
        streams = cls.__new__(cls)
        streams._set(tickers, fields)
        return streams

    def __reduce__(self):
        return (Streams.from_bytes, (self.to_bytes(), self._tickers))

    def __repr__(self):
        return f"<zolt.Streams: {len(self._tickers)} tickers>"
