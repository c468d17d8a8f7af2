"""The worker threads, and running many library calls on them."""

import operator
import os
import threading

from . import _library
from ._library import _pointer

# Below this many bars in all, a call's series are computed on the calling
# thread: a thread costs more to start than that much computing. Read here
# at the time of each call (`_pool._BARS_PER_THREAD`) by every user.
_BARS_PER_THREAD = 1 << 16
# Every library call takes the GIL back, one thread at a time, and the
# threads queue for it when many wait: a thread is worth adding only for
# each this many bars in the average call, or many short series run slower
# on many threads than on one.
_BARS_PER_CALL_AND_THREAD = 1 << 12

# The worker threads, (process id, size, executor), made on first need.
_pool = None
_pool_lock = threading.Lock()


def _cpu_count():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _threads(threads):
    """threads checked; None stays None, for the CPU count once it is needed."""
    if threads is None:
        return None
    if isinstance(threads, bool):
        raise TypeError("threads must be a whole number")
    try:
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be a whole number, not {type(threads).__name__}") from None
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return threads


def _executor(size):
    """The pool of worker threads, with room for at least size of them.

    The threads are kept between calls, since starting 14 of them costs
    about 2 ms. A forked child gets a pool of its own: the parent's threads
    did not come with it. A pool replaced by a larger one lets its threads
    end once no call still uses it."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool[0] != os.getpid() or _pool[1] < size:
            from concurrent.futures import ThreadPoolExecutor

            _pool = (os.getpid(), size, ThreadPoolExecutor(size, thread_name_prefix="zolt"))
        return _pool[2]


def _workers(bars, tasks, threads):
    """How many threads share the calls: none beyond the calling one for
    fewer bars than make a thread worth it."""
    workers = min(tasks, max(1, bars // _BARS_PER_THREAD))
    return min(workers, threads or _cpu_count()) if workers > 1 else 1


def _run_workers(tasks, threads):
    """How many threads _run uses for tasks (each (..., ..., bars, ...))."""
    if not tasks:
        return 1
    bars = sum(task[2] for task in tasks)
    return min(_workers(bars, len(tasks), threads), max(1, bars // (len(tasks) * _BARS_PER_CALL_AND_THREAD)))


def _run(tasks, threads, act=None):
    """Calls the library for each (prices address, output address, count,
    ...) in tasks, or act(task) when act is given, on up to threads
    threads. ctypes releases the GIL during each call, and the library
    keeps no state, so the calls run side by side."""
    function = _library._function or _library._zolt()
    if act is None:

        def act(task):
            function(_pointer(task[0]), 0, task[2], _pointer(task[1]))

    workers = _run_workers(tasks, threads)
    if workers <= 1:
        for task in tasks:
            act(task)
        return
    pending = iter(tasks)
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                task = next(pending, None)
            if task is None:
                return
            act(task)

    def stop():  # the other threads take no further series
        with lock:
            for _ in pending:
                pass

    def worker():
        try:
            work()
        except BaseException:  # raised again by the calling thread
            stop()
            raise

    pool = _executor(workers - 1)
    others = [pool.submit(worker) for _ in range(workers - 1)]
    try:
        work()
    except BaseException:
        stop()
        raise
    finally:
        for other in others:
            other.exception()  # waits for it
    for other in others:
        other.result()
