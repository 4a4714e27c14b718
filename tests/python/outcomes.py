"""What the tests that compare two routes through the engine share: a
result written down with its Python types, and a test switch turned off for
a stretch."""
import contextlib
import math


def typed(value):
    if isinstance(value, dict):
        return ("dict", [(k, typed(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    if isinstance(value, float) and math.isnan(value):
        return ("float", "nan")
    return (type(value).__name__, repr(value))


@contextlib.contextmanager
def switched_off(switch):
    switch(False)
    try:
        yield
    finally:
        switch(True)
