"""The exception family: one base for every engine failure, the unsupported
feature error still a NotImplementedError, and the engine raising them."""
import pytest

import kolm
import kolm._python_runtime
import kolm.errors
import kolm.parser
from kolm import (
    DataWeaveError,
    DataWeaveEvaluationError,
    ParseError,
    UnsupportedFeatureError,
    VellDataWeaveRuntime,
)

HEADER = "%dw 2.0\noutput application/json\n---\n"


@pytest.mark.parametrize(
    "cls, bases",
    [
        (ParseError, (DataWeaveError,)),
        (DataWeaveEvaluationError, (DataWeaveError,)),
        (UnsupportedFeatureError, (DataWeaveEvaluationError, DataWeaveError, NotImplementedError, RuntimeError)),
        (DataWeaveError, (Exception,)),
    ],
)
def test_family(cls, bases):
    for base in bases:
        assert issubclass(cls, base)


@pytest.mark.parametrize("a, b", [
    (ParseError, DataWeaveEvaluationError),
    (ParseError, UnsupportedFeatureError),
    (DataWeaveError, NotImplementedError),
])
def test_members_stay_apart(a, b):
    # `except DataWeaveEvaluationError` must not swallow a parse error, nor
    # `except NotImplementedError` every engine failure.
    assert not issubclass(a, b) and not issubclass(b, a)


def test_classes_keep_their_homes_and_exports():
    # The engine looks the classes up by these module paths.
    assert kolm.parser.ParseError is ParseError
    assert kolm._python_runtime.DataWeaveEvaluationError is DataWeaveEvaluationError
    assert kolm.errors.DataWeaveError is DataWeaveError
    assert kolm._python_runtime.UnsupportedFeatureError is UnsupportedFeatureError
    assert {"DataWeaveError", "UnsupportedFeatureError", "ParseError", "DataWeaveEvaluationError"} <= set(kolm.__all__)


@pytest.mark.parametrize("cls", [ParseError, DataWeaveEvaluationError, UnsupportedFeatureError])
def test_one_message_argument(cls):
    error = cls("line 3: boom")
    assert str(error) == "line 3: boom"
    assert error.args == ("line 3: boom",)


def test_unsupported_feature_error_caught_as_not_implemented():
    with pytest.raises(NotImplementedError, match="no such writer"):
        raise UnsupportedFeatureError("no such writer")


@pytest.fixture
def strict():
    return VellDataWeaveRuntime(allow_legacy_fallback=False)


@pytest.mark.parametrize("fallback", [False, True])
@pytest.mark.parametrize(
    "body, cls",
    [
        ("[1,,2]", ParseError),
        ('fail("x")', DataWeaveEvaluationError),
        ('"abc" as Number', DataWeaveEvaluationError),
        ("1 / 0", DataWeaveEvaluationError),
    ],
)
def test_engine_failures_are_one_family(fallback, body, cls):
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=fallback)
    with pytest.raises(DataWeaveError) as raised:
        runtime.execute(HEADER + body, None)
    assert type(raised.value) is cls


def test_payload_the_reader_rejects_is_an_evaluation_error(strict):
    with pytest.raises(DataWeaveEvaluationError):
        strict.execute(HEADER + "payload", "<a>", payload_format="xml")


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.execute(HEADER + 'readUrl("http://x")', None),
        lambda r: r.execute("%dw 2.0\noutput application/java\n---\n{}", None),
        lambda r: r.execute(HEADER + "payload", "x", payload_format="application/unknown"),
        lambda r: r.infer_type_descriptor(HEADER + "sizeOf([1])"),
    ],
    ids=["readUrl", "java-output", "unknown-payload-format", "inference-of-a-call"],
)
def test_unsupported_features_raise_unsupported_feature_error(strict, call):
    with pytest.raises(UnsupportedFeatureError):
        call(strict)
