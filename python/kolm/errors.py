"""The exceptions kolm raises for scripts it cannot run.

Every engine failure derives from DataWeaveError, so one ``except`` clause
catches them all; misuse of the API (a TypeError) and running out of memory
or stack stay Python's own exceptions.
"""

from __future__ import annotations


class DataWeaveError(Exception):
    """Base of every failure the engine reports."""


class UnsupportedFeatureError(DataWeaveError, NotImplementedError):
    """A feature the engine does not support.

    Also a NotImplementedError, which is what code written before this class
    existed catches.
    """
