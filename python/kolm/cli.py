"""Command line: ``kolm-dw SCRIPT.dwl [PAYLOAD]`` or ``kolm-dw -e TEXT [PAYLOAD]``."""

from __future__ import annotations

import argparse
import base64
import datetime
import json
import math
import os
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

from kolm._python_runtime import DataWeaveEvaluationError
from kolm.formats import DWObject
from kolm.parser import ParseError

if TYPE_CHECKING:
    from kolm._kolm_vell import VellDataWeaveRuntime

PROG = "kolm-dw"

EXIT_OK = 0
EXIT_EVALUATION = 1
EXIT_USAGE = 2
EXIT_PARSE = 3
EXIT_UNSUPPORTED = 4

# Payload formats told by the file name when --format is not given; any other
# name, and standard input, is read as JSON.
FORMAT_BY_EXTENSION = {
    ".json": "json",
    ".xml": "xml",
    ".csv": "csv",
    ".yaml": "yaml",
    ".yml": "yaml",
    ".md": "md",
}

USAGE = "%(prog)s [options] SCRIPT.dwl [PAYLOAD]\n       %(prog)s [options] -e TEXT [PAYLOAD]"

EPILOG = """\
Without --format the payload's format comes from its file name (.json, .xml,
.csv, .yaml or .yml, .md); any other name, and standard input, is JSON.

exit status:
  0  success
  1  the script failed on its data, or the payload is not valid in its format
  2  usage error, or a file that cannot be read or written
  3  the script does not parse
  4  the script needs a feature kolm does not support
"""


class _Failure(Exception):
    """A failure the command line words itself, with its exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


@dataclass
class _Request:
    script_path: str | None
    script_text: str | None
    payload_path: str | None
    payload_format: str | None
    # Only a format the user did not name is checked as JSON after a failure.
    format_guessed: bool
    output_path: str | None


def _key_value(text: str) -> tuple[str, Any]:
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    try:
        return key, json.loads(value)
    except ValueError:
        # Plain words such as `--option separator=;` need no JSON quoting.
        return key, value


def _build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        usage=USAGE,
        description="Run a DataWeave script on a payload.",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "inputs",
        metavar="SCRIPT.dwl PAYLOAD",
        nargs="*",
        help="path of the script (or - for standard input), then the payload file or - for "
        "standard input (default: null payload); with -e only PAYLOAD is given",
    )
    parser.add_argument(
        "-e",
        "--expression",
        metavar="TEXT",
        action="append",
        help="the script itself instead of a file: a body such as 'payload.a', or a whole script",
    )
    parser.add_argument(
        "--format",
        metavar="FMT",
        help="payload format (json, xml, csv, yaml, md, ...); without it the payload's file name tells",
    )
    parser.add_argument(
        "--option",
        metavar="KEY=VALUE",
        action="append",
        type=_key_value,
        default=[],
        help="reader option for the payload's format (VALUE is JSON if it parses, else text); repeatable",
    )
    parser.add_argument(
        "--var",
        metavar="NAME=JSON",
        action="append",
        type=_key_value,
        default=[],
        help="script variable (JSON if it parses, else text); repeatable",
    )
    parser.add_argument(
        "-o",
        "--output",
        metavar="FILE",
        help="write the result to FILE instead of standard output",
    )
    parser.add_argument(
        "--objects",
        action="store_true",
        help="return the result as objects and print it as JSON instead of the rendered output",
    )
    parser.add_argument(
        "--no-fallback",
        action="store_true",
        help="report the engine's own error instead of trying the fallback runtime",
    )
    return parser


def _request(parser: argparse.ArgumentParser, args: argparse.Namespace) -> _Request:
    """What to run, from the arguments; parser.error() for what does not fit."""
    inputs: list[str] = args.inputs
    expressions: list[str] = args.expression or []
    if len(expressions) > 1:
        parser.error("-e/--expression may be given only once")
    if expressions:
        # The script is inline, so every positional is the payload.
        script_path, script_text = None, expressions[0]
        if len(inputs) > 1:
            parser.error(f"with -e only PAYLOAD may follow; unexpected: {' '.join(inputs[1:])}")
        payload_path = inputs[0] if inputs else None
    else:
        if not inputs:
            parser.error("missing SCRIPT.dwl (or give the script inline with -e TEXT)")
        if len(inputs) > 2:
            parser.error(f"unexpected arguments after SCRIPT.dwl PAYLOAD: {' '.join(inputs[2:])}")
        script_path, script_text = inputs[0], None
        payload_path = inputs[1] if len(inputs) > 1 else None
        if script_path == "-" and payload_path == "-":
            parser.error("standard input can be read only once: SCRIPT.dwl and PAYLOAD are both -")

    payload_format: str | None = args.format
    named_by_file = False
    if payload_path is None:
        if args.format is not None or args.option:
            parser.error("--format and --option need a PAYLOAD")
    elif payload_format is None:
        extension = "" if payload_path == "-" else os.path.splitext(payload_path)[1].lower()
        named_by_file = extension in FORMAT_BY_EXTENSION
        payload_format = FORMAT_BY_EXTENSION.get(extension, "json")
        if args.option and not named_by_file:
            parser.error("--option needs --format, or a payload whose file name tells its format")
    return _Request(
        script_path=script_path,
        script_text=script_text,
        payload_path=payload_path,
        payload_format=payload_format,
        format_guessed=args.format is None,
        output_path=args.output,
    )


def _runtime_class() -> type[VellDataWeaveRuntime]:
    from kolm._kolm_vell import VellDataWeaveRuntime

    return VellDataWeaveRuntime


def _read_text(path: str) -> str:
    try:
        if path == "-":
            return sys.stdin.read()
        with open(path, encoding="utf-8") as handle:
            return handle.read()
    except OSError as exc:
        raise _Failure(f"{type(exc).__name__}: {exc}", EXIT_USAGE) from None
    except UnicodeDecodeError as exc:
        where = "standard input" if path == "-" else path
        raise _Failure(f"cannot read {where}: not UTF-8 text (byte {exc.start})", EXIT_USAGE) from None


def _write_text(path: str, text: str) -> None:
    try:
        # newline="": the file gets exactly the text standard output would.
        with open(path, "w", encoding="utf-8", newline="") as handle:
            handle.write(text)
    except OSError as exc:
        raise _Failure(f"{type(exc).__name__}: {exc}", EXIT_USAGE) from None


def _payload_json_error(text: str) -> _Failure | None:
    # Asked only after the engine failed: was it the payload's JSON?
    try:
        json.loads(text)
    except ValueError as exc:
        return _Failure(f"payload is not valid JSON: {exc}", EXIT_EVALUATION)
    return None


def _plain(value: object) -> object:
    # Result types that JSON lacks, in the most readable JSON form.
    if isinstance(value, DWObject):
        pairs = [(key, _plain(item)) for key, item in value.items()]
        if len({key for key, _ in pairs}) == len(pairs):
            return dict(pairs)
        return [[key, item] for key, item in pairs]
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    if isinstance(value, (bytes, bytearray)):
        return base64.b64encode(bytes(value)).decode("ascii")
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


def format_result(result: object, as_objects: bool = False) -> str:
    if isinstance(result, str) and not as_objects:
        text = result
    else:
        text = json.dumps(_plain(result), indent=2, ensure_ascii=False, allow_nan=False)
    return text if text.endswith("\n") else text + "\n"


def exit_status(error: BaseException) -> int:
    """The exit status for an exception raised while running a script."""
    # First: the unsupported-feature error is a DataWeaveError as well.
    if isinstance(error, NotImplementedError):
        return EXIT_UNSUPPORTED
    if isinstance(error, ParseError):
        return EXIT_PARSE
    return EXIT_EVALUATION


def _error_line(message: str) -> str:
    return f"{PROG}: error: " + message.replace("\r\n", "\n").replace("\n", " | ")


def _run(request: _Request, args: argparse.Namespace) -> str:
    """The text to write; raises _Failure or the engine's exception."""
    if request.script_text is not None:
        script = request.script_text
    else:
        assert request.script_path is not None
        script = _read_text(request.script_path)
    payload = None if request.payload_path is None else _read_text(request.payload_path)

    runtime_class = _runtime_class()
    runtime = runtime_class(allow_legacy_fallback=False) if args.no_fallback else runtime_class()
    try:
        result = runtime.execute(
            script,
            payload,
            dict(args.var) or None,
            payload_format=request.payload_format,
            payload_format_options=dict(args.option) or None,
            render_output=not args.objects,
        )
    except DataWeaveEvaluationError:
        if payload is not None and request.format_guessed and request.payload_format == "json":
            payload_error = _payload_json_error(payload)
            if payload_error is not None:
                raise payload_error from None
        raise
    # The whole text first, so a failure writes nothing partial.
    return format_result(result, args.objects)


def main(argv: Sequence[str] | None = None) -> int:
    parser = _build_parser()
    try:
        # Intermixed, so options may also come between SCRIPT.dwl and PAYLOAD.
        args = parser.parse_intermixed_args(argv)
        request = _request(parser, args)
    except SystemExit as exc:
        return exc.code if isinstance(exc.code, int) else EXIT_USAGE

    try:
        output = _run(request, args)
        if request.output_path is not None and request.output_path != "-":
            _write_text(request.output_path, output)
            return EXIT_OK
    except _Failure as exc:
        print(_error_line(str(exc)), file=sys.stderr)
        return exc.status
    except Exception as exc:  # every failure becomes one line on stderr
        print(_error_line(f"{type(exc).__name__}: {exc}"), file=sys.stderr)
        return exit_status(exc)

    sys.stdout.write(output)
    sys.stdout.flush()
    return EXIT_OK
