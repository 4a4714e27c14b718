"""The base of the exceptions the engine raises.

Every failure of a script is a DataWeaveError: ``kolm.ParseError``,
``kolm.DataWeaveEvaluationError`` and ``kolm.UnsupportedFeatureError`` (an
evaluation error that is also a NotImplementedError).
"""


class DataWeaveError(Exception):
    """Base of every failure of a script: parse, evaluation, unsupported feature."""
