"""Timing helper shared by the benchmarks."""
import statistics
import time


def best_of(runs, call):
    """(best, median) seconds of `runs` calls of `call`."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def timed(call, *args):
    """(seconds, result) of one call of `call(*args)`."""
    start = time.perf_counter()
    result = call(*args)
    return time.perf_counter() - start, result
