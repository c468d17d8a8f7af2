"""Time order: the rows of a series whose index holds times, oldest first."""

import numpy as np

from ._inputs import _has_gap, _valid_rows
from ._library import _F32


def _times(pandas, index):
    """index when it holds times (a DatetimeIndex), else None."""
    if isinstance(index, pandas.DatetimeIndex):
        return index
    return None


def _oldest_first(index, prices, where=""):
    """The rows of one series to compute, oldest first, when its index holds
    times that do not already run oldest first; None when the rows are
    computed as they come (no times, or oldest first already). Only the
    rows with a price count (a gap's bar does not exist); equal times keep
    their order. Times that run both ways are refused, naming the first
    label out of order."""
    if not index.hasnans and index.is_monotonic_increasing:
        return None
    rows = _valid_rows(prices) if _has_gap(np.ascontiguousarray(prices, dtype=_F32)) else np.arange(len(index))
    times = index.asi8[rows]
    missing = np.flatnonzero(index.isna()[rows])
    if missing.shape[0]:
        raise ValueError(f"{where}the row labelled {index[rows[missing[0]]]!r} has a price but no time (NaT)")
    steps = np.sign(np.diff(times))
    if (steps >= 0).all():
        return None
    if (steps <= 0).all():
        return rows[np.argsort(times, kind="stable")]
    moves = np.flatnonzero(steps)
    bad = moves[steps[moves] == -steps[moves[0]]][0]
    label, before = index[rows[bad + 1]], index[rows[bad]]
    newer = steps[bad] > 0
    raise ValueError(
        f"{where}the times go both ways: {label} (row {rows[bad + 1]}) is {'newer' if newer else 'older'} than "
        f"{before} (row {rows[bad]}), but the rows before it run {'newest' if newer else 'oldest'} first"
    )
