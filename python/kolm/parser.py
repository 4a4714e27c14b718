"""Errors raised for DataWeave scripts that cannot be parsed."""


class ParseError(Exception):
    def __init__(self, message):
        super().__init__(message)
