"""Command line: ``kolm-dw SCRIPT.dwl [PAYLOAD] ...``."""

import argparse
import base64
import datetime
import json
import math
import sys

from kolm.formats import DWObject

PROG = "kolm-dw"


class _PayloadJSONError(Exception):
    pass


def _key_value(text):
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise argparse.ArgumentTypeError(f"expected KEY=VALUE, got {text!r}")
    try:
        return key, json.loads(value)
    except ValueError:
        # Plain words such as `--option separator=;` need no JSON quoting.
        return key, value


def _build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Run a DataWeave script on a payload.",
    )
    parser.add_argument("script", metavar="SCRIPT.dwl", help="path of the DataWeave script")
    parser.add_argument(
        "payload",
        metavar="PAYLOAD",
        nargs="?",
        help="payload file, or - for standard input (default: null payload)",
    )
    parser.add_argument(
        "--format",
        metavar="FMT",
        help="payload format (json, xml, csv, yaml, md, ...); without it the payload is read as JSON",
    )
    parser.add_argument(
        "--option",
        metavar="KEY=VALUE",
        action="append",
        type=_key_value,
        default=[],
        help="reader option for --format (VALUE is JSON if it parses, else text); repeatable",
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


def _runtime_class():
    from kolm._kolm_vell import VellDataWeaveRuntime

    return VellDataWeaveRuntime


def _read_text(path):
    if path == "-":
        return sys.stdin.read()
    with open(path, encoding="utf-8") as handle:
        return handle.read()


def _load_payload(args):
    """The payload text and its format; JSON by default.

    The engine reads the text itself, so number texts (1.50, integers beyond
    float range) and repeated keys come through as written.
    """
    if args.payload is None:
        return None, args.format
    return _read_text(args.payload), args.format or "json"


def _payload_json_error(text):
    # Asked only after the engine failed: was it the payload's JSON?
    try:
        json.loads(text)
    except ValueError as exc:
        return _PayloadJSONError(f"payload is not valid JSON: {exc}")
    return None


def _plain(value):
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


def format_result(result, as_objects=False):
    if isinstance(result, str) and not as_objects:
        text = result
    else:
        text = json.dumps(_plain(result), indent=2, ensure_ascii=False, allow_nan=False)
    return text if text.endswith("\n") else text + "\n"


def _error_line(message):
    return f"{PROG}: error: " + message.replace("\r\n", "\n").replace("\n", " | ")


def main(argv=None):
    parser = _build_parser()
    try:
        args = parser.parse_args(argv)
        if args.option and args.format is None:
            parser.error("--option needs --format")
    except SystemExit as exc:
        return exc.code if isinstance(exc.code, int) else 2

    try:
        script = _read_text(args.script)
        payload, payload_format = _load_payload(args)
        runtime_class = _runtime_class()
        runtime = runtime_class(allow_legacy_fallback=False) if args.no_fallback else runtime_class()
        try:
            result = runtime.execute(
                script,
                payload,
                dict(args.var) or None,
                payload_format=payload_format,
                payload_format_options=dict(args.option) or None,
                render_output=not args.objects,
            )
        except Exception:
            if args.format is None and payload is not None:
                payload_error = _payload_json_error(payload)
                if payload_error is not None:
                    raise payload_error from None
            raise
        # Build the whole text first so a failure prints nothing partial.
        output = format_result(result, args.objects)
    except _PayloadJSONError as exc:
        print(_error_line(str(exc)), file=sys.stderr)
        return 2
    except Exception as exc:  # every failure becomes one line on stderr
        print(_error_line(f"{type(exc).__name__}: {exc}"), file=sys.stderr)
        return 1

    sys.stdout.write(output)
    sys.stdout.flush()
    return 0
