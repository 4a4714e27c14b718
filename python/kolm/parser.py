"""Errors raised for DataWeave scripts that cannot be parsed."""


from kolm.errors import DataWeaveError


class ParseError(DataWeaveError):
    def __init__(self, message):
        super().__init__(message)
