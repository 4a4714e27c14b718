"""Errors raised for DataWeave scripts that cannot be parsed."""

from __future__ import annotations

from kolm.errors import DataWeaveError


class ParseError(DataWeaveError):
    def __init__(self, message: str) -> None:
        super().__init__(message)
