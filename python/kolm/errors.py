"""The base of the exceptions kolm raises for scripts it cannot run.

Every engine failure derives from DataWeaveError, so one ``except`` clause
catches them all: ``kolm.ParseError``, ``kolm.DataWeaveEvaluationError`` and
``kolm.UnsupportedFeatureError`` (an evaluation error that is also a
NotImplementedError). Misuse of the API (a TypeError) and running out of
memory or stack stay Python's own exceptions.
"""

from __future__ import annotations


class DataWeaveError(Exception):
    """Base of every failure the engine reports."""
