import datetime
import importlib.util
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

from kolm import cli
from kolm._python_runtime import DataWeaveEvaluationError, UnsupportedFeatureError
from kolm.errors import DataWeaveError
from kolm.formats import DWObject
from kolm.parser import ParseError

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"

# Argument handling and output formatting run against a recording fake; only
# the end-to-end cases need the built engine.
needs_engine = pytest.mark.skipif(
    importlib.util.find_spec("kolm._kolm_vell") is None,
    reason="kolm._kolm_vell extension not built",
)


def run_cli(*args, input=None):
    return subprocess.run(
        [sys.executable, "-m", "kolm", *map(str, args)],
        input=input,
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=120,
    )


class FakeRuntime:
    instances = []
    result = "ok"

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.calls = []
        FakeRuntime.instances.append(self)

    def execute(self, script, payload, vars=None, **kwargs):
        self.calls.append((script, payload, vars, kwargs))
        if isinstance(FakeRuntime.result, BaseException):
            raise FakeRuntime.result
        return FakeRuntime.result


@pytest.fixture
def fake(monkeypatch):
    FakeRuntime.instances = []
    FakeRuntime.result = "ok"
    monkeypatch.setattr(cli, "_runtime_class", lambda: FakeRuntime)
    return FakeRuntime


@pytest.fixture
def script(tmp_path):
    path = tmp_path / "s.dwl"
    path.write_text("%dw 2.0\n---\npayload\n", encoding="utf-8")
    return path


@pytest.fixture
def paths(tmp_path, script):
    """Argument templates: "{script}" and "{name.ext}" become files here."""
    def expand(argv):
        out = []
        for arg in argv:
            if arg == "{script}":
                out.append(str(script))
            elif arg.startswith("{") and arg.endswith("}"):
                path = tmp_path / arg[1:-1]
                path.write_text(f"payload of {path.name}", encoding="utf-8")
                out.append(str(path))
            else:
                out.append(arg)
        return out
    return expand


def only_call(fake):
    (runtime,) = fake.instances
    (call,) = runtime.calls
    return call


class TestRequest:
    def test_defaults(self, fake, script, capsys):
        assert cli.main([str(script)]) == 0
        assert fake.instances[0].kwargs == {}
        assert only_call(fake) == (
            "%dw 2.0\n---\npayload\n",
            None,
            None,
            {"payload_format": None, "payload_format_options": None, "render_output": True},
        )
        assert capsys.readouterr().out == "ok\n"

    def test_json_payload_file_is_sent_as_text(self, fake, script, tmp_path):
        # The engine reads the text, so number texts and repeated keys survive.
        text = '{"b": [1, 2.50, null], "a": "é"}'
        payload = tmp_path / "p.json"
        payload.write_text(text, encoding="utf-8")
        assert cli.main([str(script), str(payload)]) == 0
        _, sent, _, kwargs = only_call(fake)
        assert sent == text
        assert kwargs["payload_format"] == "json"

    def test_payload_from_stdin(self, fake, script, monkeypatch):
        monkeypatch.setattr(sys, "stdin", io.StringIO("[1, true]"))
        assert cli.main([str(script), "-"]) == 0
        _, sent, _, kwargs = only_call(fake)
        assert (sent, kwargs["payload_format"]) == ("[1, true]", "json")

    def test_format_passes_text_and_options(self, fake, script, tmp_path):
        payload = tmp_path / "p.csv"
        payload.write_text("a;b\n1;2\n", encoding="utf-8")
        argv = [
            str(script), str(payload), "--format", "csv",
            "--option", "separator=;", "--option", "header=false", "--option", 'quote="\'"',
        ]
        assert cli.main(argv) == 0
        _, sent, _, kwargs = only_call(fake)
        assert sent == "a;b\n1;2\n"
        assert kwargs["payload_format"] == "csv"
        assert kwargs["payload_format_options"] == {"separator": ";", "header": False, "quote": "'"}

    def test_format_without_options_sends_none(self, fake, script, tmp_path):
        payload = tmp_path / "p.json"
        payload.write_text("not json at all", encoding="utf-8")
        assert cli.main([str(script), str(payload), "--format", "json"]) == 0
        _, sent, _, kwargs = only_call(fake)
        assert sent == "not json at all"
        assert kwargs["payload_format_options"] is None

    def test_vars_parsed_as_json_else_text(self, fake, script):
        argv = [
            str(script), "--var", "n=10", "--var", "word=hello", "--var", 'o={"a": [1]}',
            "--var", "eq=a=b", "--var", "n=11", "--var", "empty=",
        ]
        assert cli.main(argv) == 0
        # Later repeats of a name win.
        assert only_call(fake)[2] == {"n": 11, "word": "hello", "o": {"a": [1]}, "eq": "a=b", "empty": ""}

    def test_no_fallback_disables_fallback(self, fake, script):
        assert cli.main([str(script), "--no-fallback"]) == 0
        assert fake.instances[0].kwargs == {"allow_legacy_fallback": False}

    def test_objects_asks_for_objects_and_prints_json(self, fake, script, capsys):
        fake.result = "text"
        assert cli.main([str(script), "--objects"]) == 0
        assert only_call(fake)[3]["render_output"] is False
        assert capsys.readouterr().out == '"text"\n'

    @pytest.mark.parametrize(
        "argv, payload_format",
        [
            (["{script}", "{p.json}"], "json"),
            (["{script}", "{p.xml}"], "xml"),
            (["{script}", "{p.csv}"], "csv"),
            (["{script}", "{p.yaml}"], "yaml"),
            (["{script}", "{p.yml}"], "yaml"),
            (["{script}", "{p.md}"], "md"),
            (["{script}", "{P.XML}"], "xml"),
            (["{script}", "{p.data.csv}"], "csv"),
            (["{script}", "{p.txt}"], "json"),
            (["{script}", "{payload}"], "json"),
            (["{script}", "{.csv}"], "json"),
            (["{script}", "{p.xml}", "--format", "json"], "json"),
            (["{script}", "{p.json}", "--format", "application/xml"], "application/xml"),
        ],
    )
    def test_payload_format_from_file_name(self, fake, paths, argv, payload_format):
        assert cli.main(paths(argv)) == 0
        _, sent, _, kwargs = only_call(fake)
        assert sent.startswith("payload of ")
        assert kwargs["payload_format"] == payload_format

    def test_options_go_with_a_format_the_file_name_tells(self, fake, paths):
        assert cli.main(paths(["{script}", "{p.csv}", "--option", "separator=;"])) == 0
        kwargs = only_call(fake)[3]
        assert (kwargs["payload_format"], kwargs["payload_format_options"]) == ("csv", {"separator": ";"})

    @pytest.mark.parametrize(
        "argv, script_text, payload_name, payload_format",
        [
            (["-e", "payload.a"], "payload.a", None, None),
            (["-e", "payload.a", "{p.xml}"], "payload.a", "p.xml", "xml"),
            (["{p.json}", "--expression", "payload.b"], "payload.b", "p.json", "json"),
            (["-e", "s.dwl"], "s.dwl", None, None),
            (["{script}", "--var", "n=1", "{p.csv}"], "%dw 2.0\n---\npayload\n", "p.csv", "csv"),
            (["-e", "x", "--var", "n=1", "{p.md}", "--objects"], "x", "p.md", "md"),
        ],
        ids=["inline", "inline-with-payload", "inline-after-payload", "inline-text-is-not-a-path",
             "options-between-positionals", "inline-options-around-payload"],
    )
    def test_script_inline_or_from_file(self, fake, paths, argv, script_text, payload_name, payload_format):
        assert cli.main(paths(argv)) == 0
        sent_script, sent_payload, _, kwargs = only_call(fake)
        assert sent_script == script_text
        expected = None if payload_name is None else f"payload of {payload_name}"
        assert (sent_payload, kwargs["payload_format"]) == (expected, payload_format)

    @pytest.mark.parametrize(
        "argv, sent",
        [
            (["-e", "payload", "-"], ("payload", "[1]", "json")),
            (["-"], ("[1]", None, None)),
        ],
        ids=["payload", "script"],
    )
    def test_standard_input(self, fake, monkeypatch, argv, sent):
        monkeypatch.setattr(sys, "stdin", io.StringIO("[1]"))
        assert cli.main(argv) == 0
        sent_script, sent_payload, _, kwargs = only_call(fake)
        assert (sent_script, sent_payload, kwargs["payload_format"]) == sent


class TestOutputFile:
    @pytest.mark.parametrize(
        "result",
        ["<a>é</a>", "a\r\nb", {"k": ["é", 1.5]}, DWObject([("a", 1), ("a", 2)])],
        ids=["text", "crlf", "json", "repeated-keys"],
    )
    def test_file_gets_exactly_what_stdout_would(self, fake, script, tmp_path, capsys, result):
        fake.result = result
        assert cli.main([str(script)]) == 0
        printed = capsys.readouterr().out
        out = tmp_path / "out.txt"
        assert cli.main([str(script), "--output", str(out)]) == 0
        assert capsys.readouterr() == ("", "")
        assert out.read_bytes() == printed.encode("utf-8")

    def test_dash_means_stdout(self, fake, script, capsys):
        assert cli.main([str(script), "-o", "-"]) == 0
        assert capsys.readouterr().out == "ok\n"

    @pytest.mark.parametrize("error", [DataWeaveEvaluationError("boom"), ParseError("bad")])
    def test_failure_leaves_the_file_alone(self, fake, script, tmp_path, capsys, error):
        fake.result = error
        kept, absent = tmp_path / "kept.txt", tmp_path / "absent.txt"
        kept.write_text("old", encoding="utf-8")
        assert cli.main([str(script), "-o", str(kept)]) != 0
        assert cli.main([str(script), "-o", str(absent)]) != 0
        assert kept.read_text(encoding="utf-8") == "old"
        assert not absent.exists()

    @pytest.mark.parametrize("target, error", [("no-dir/out.txt", "FileNotFoundError"), (".", "IsADirectoryError")])
    def test_unwritable_file_exits_2(self, fake, script, tmp_path, capsys, target, error):
        assert cli.main([str(script), "-o", str(tmp_path / target)]) == 2
        captured = capsys.readouterr()
        assert captured.out == ""
        assert captured.err.startswith(f"kolm-dw: error: {error}: ")
        assert captured.err.count("\n") == 1


class TestOutput:
    @pytest.mark.parametrize(
        "result, printed",
        [
            ("<a/>", "<a/>\n"),
            ("line\n", "line\n"),
            ("", "\n"),
            ("a\nb", "a\nb\n"),
        ],
    )
    def test_strings_printed_as_is(self, fake, script, capsys, result, printed):
        fake.result = result
        assert cli.main([str(script)]) == 0
        assert capsys.readouterr().out == printed

    @pytest.mark.parametrize(
        "result, expected",
        [
            ({"a": [1, 2.5, None, True]}, {"a": [1, 2.5, None, True]}),
            (12345678901234567890, 12345678901234567890),
            (None, None),
            (DWObject([("a", 1), ("b", 2)]), {"a": 1, "b": 2}),
            (DWObject([("a", 1), ("b", 2), ("a", 3)]), [["a", 1], ["b", 2], ["a", 3]]),
            ([DWObject([("x", DWObject([("y", b"hi")]))])], [{"x": {"y": "aGk="}}]),
            (b"\x00\xff", "AP8="),
            (
                [datetime.date(2024, 2, 29), datetime.time(10, 0, tzinfo=datetime.timezone.utc),
                 datetime.datetime(2024, 1, 2, 3, 4, 5)],
                ["2024-02-29", "10:00:00+00:00", "2024-01-02T03:04:05"],
            ),
            ({"n": float("nan"), "i": [float("inf"), float("-inf")]}, {"n": None, "i": [None, None]}),
        ],
        ids=["plain", "big-int", "null", "unique-keys", "repeated-keys", "nested", "bytes",
             "temporals", "non-finite"],
    )
    def test_other_results_printed_as_json(self, fake, script, capsys, result, expected):
        fake.result = result
        assert cli.main([str(script)]) == 0
        out = capsys.readouterr().out
        assert json.loads(out) == expected
        assert out.endswith("\n") and not out.endswith("\n\n")

    def test_json_is_indented_and_keeps_non_ascii(self, fake, script, capsys):
        fake.result = {"k": ["é"]}
        cli.main([str(script)])
        assert capsys.readouterr().out == '{\n  "k": [\n    "é"\n  ]\n}\n'


class TestErrors:
    def test_engine_error_is_one_line(self, fake, script, capsys):
        fake.result = DataWeaveEvaluationError("Unable to resolve reference of `foo`.\n\n3| x\r\n\nLocation:")
        assert cli.main([str(script)]) == 1
        captured = capsys.readouterr()
        assert captured.out == ""
        assert captured.err == (
            "kolm-dw: error: DataWeaveEvaluationError: "
            "Unable to resolve reference of `foo`. |  | 3| x |  | Location:\n"
        )

    def test_unprintable_result_prints_nothing_but_the_error(self, fake, script, capsys):
        fake.result = {"ok": 1, "bad": {1, 2}}
        assert cli.main([str(script)]) == 1
        captured = capsys.readouterr()
        assert captured.out == ""
        assert captured.err.startswith("kolm-dw: error: TypeError: ")
        assert captured.err.count("\n") == 1

    @pytest.mark.parametrize(
        "argv",
        [
            [],
            ["--var", "novalue"],
            ["--var", "=1"],
            ["--option", "sep=;"],
            ["--format", "csv", "--option", "sep"],
            ["--bogus"],
            ["a", "b", "c"],
        ],
        ids=["no-script", "var-without-equals", "var-without-name", "option-without-format",
             "option-without-equals", "unknown-flag", "extra-positional"],
    )
    def test_usage_errors_exit_2(self, fake, script, capsys, argv):
        if argv and argv[0].startswith("--"):
            argv = [str(script), *argv]
        assert cli.main(argv) == 2
        assert "kolm-dw: error:" in capsys.readouterr().err
        assert fake.instances == []

    @pytest.mark.parametrize(
        "argv, message",
        [
            ([], "missing SCRIPT.dwl (or give the script inline with -e TEXT)"),
            (["a", "b", "c", "d"], "unexpected arguments after SCRIPT.dwl PAYLOAD: c d"),
            (["-e", "1", "a", "b"], "with -e only PAYLOAD may follow; unexpected: b"),
            (["-e", "1", "-e", "2"], "-e/--expression may be given only once"),
            (["-e"], "expected one argument"),
            (["-", "-"], "standard input can be read only once"),
            (["{script}", "--format", "csv"], "--format and --option need a PAYLOAD"),
            (["-e", "1", "--option", "a=1"], "--format and --option need a PAYLOAD"),
            (["{script}", "{p.txt}", "--option", "a=1"], "--option needs --format, or a payload whose file name"),
            (["{script}", "-", "--option", "a=1"], "--option needs --format, or a payload whose file name"),
        ],
        ids=["nothing", "extra-positionals", "extra-after-inline", "inline-twice", "inline-without-text",
             "stdin-twice", "format-without-payload", "option-without-payload", "option-with-json-by-default",
             "option-with-stdin"],
    )
    def test_usage_errors_say_what_is_wrong(self, fake, paths, capsys, argv, message):
        assert cli.main(paths(argv)) == 2
        captured = capsys.readouterr()
        assert captured.out == ""
        assert captured.err.startswith("usage: kolm-dw [options] SCRIPT.dwl [PAYLOAD]\n")
        assert captured.err.endswith("\n")
        assert message in captured.err.splitlines()[-1]
        assert fake.instances == []

    @pytest.mark.parametrize(
        "error, status",
        [
            (DataWeaveEvaluationError("x"), 1),
            (DataWeaveError("x"), 1),
            (MemoryError("x"), 1),
            (RecursionError("x"), 1),
            (ValueError("x"), 1),
            (ParseError("x"), 3),
            (NotImplementedError("x"), 4),
            (UnsupportedFeatureError("x"), 4),
        ],
        ids=lambda v: type(v).__name__ if isinstance(v, BaseException) else str(v),
    )
    def test_exit_status_tells_the_kind_of_failure(self, fake, script, capsys, error, status):
        fake.result = error
        assert cli.main([str(script)]) == status
        assert capsys.readouterr() == ("", f"kolm-dw: error: {type(error).__name__}: x\n")

    @pytest.mark.parametrize(
        "which, content, message",
        [
            ("payload", b'"\xff"', "cannot read {path}: not UTF-8 text (byte 1)"),
            ("script", b"%dw 2.0\n---\n\xe9", "cannot read {path}: not UTF-8 text (byte 12)"),
            ("payload", None, "IsADirectoryError: "),
        ],
        ids=["payload-not-utf8", "script-not-utf8", "payload-is-a-directory"],
    )
    def test_unreadable_files_exit_2(self, fake, tmp_path, capsys, which, content, message):
        path = tmp_path / "f.json"
        if content is None:
            path.mkdir()
        else:
            path.write_bytes(content)
        good = tmp_path / "good.dwl"
        good.write_text("payload", encoding="utf-8")
        argv = [str(good), str(path)] if which == "payload" else [str(path)]
        assert cli.main(argv) == 2
        err = capsys.readouterr().err
        assert err.startswith("kolm-dw: error: " + message.format(path=path))
        assert err.count("\n") == 1
        assert fake.instances == []

    def test_stdin_not_utf8_exits_2(self, fake, script, monkeypatch, capsys):
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(b"[\xff]"), encoding="utf-8"))
        assert cli.main([str(script), "-"]) == 2
        assert capsys.readouterr().err == "kolm-dw: error: cannot read standard input: not UTF-8 text (byte 1)\n"

    # The CLI rewords a failure as bad JSON only where it chose JSON itself
    # and the engine's error is an evaluation error.
    @pytest.mark.parametrize(
        "payload_name, extra, error, status, reworded",
        [
            ("p.json", [], DataWeaveEvaluationError("engine says"), 1, True),
            ("p.txt", [], DataWeaveEvaluationError("engine says"), 1, True),
            ("-", [], DataWeaveEvaluationError("engine says"), 1, True),
            ("p.xml", [], DataWeaveEvaluationError("engine says"), 1, False),
            ("p.json", ["--format", "json"], DataWeaveEvaluationError("engine says"), 1, False),
            ("p.json", [], ParseError("engine says"), 3, False),
            ("p.json", [], NotImplementedError("engine says"), 4, False),
        ],
        ids=["json-file", "other-name", "stdin", "xml-file", "format-named", "parse-error", "unsupported"],
    )
    def test_invalid_json_reworded_only_where_json_was_assumed(
        self, fake, script, tmp_path, monkeypatch, capsys, payload_name, extra, error, status, reworded
    ):
        fake.result = error
        monkeypatch.setattr(sys, "stdin", io.StringIO("{"))
        if payload_name != "-":
            (tmp_path / payload_name).write_text("{", encoding="utf-8")
            payload_name = str(tmp_path / payload_name)
        assert cli.main([str(script), payload_name, *extra]) == status
        err = capsys.readouterr().err
        assert err.startswith("kolm-dw: error: payload is not valid JSON: ") == reworded
        assert ("engine says" in err) != reworded

    def test_missing_script_exits_2_in_subprocess(self, tmp_path):
        missing = tmp_path / "nope.dwl"
        proc = run_cli(missing)
        assert proc.returncode == 2
        assert proc.stdout == ""
        assert proc.stderr.startswith("kolm-dw: error: FileNotFoundError: ")
        assert str(missing) in proc.stderr
        assert proc.stderr.count("\n") == 1

    def test_missing_payload_exits_2(self, fake, script, tmp_path, capsys):
        assert cli.main([str(script), str(tmp_path / "nope.json")]) == 2
        assert capsys.readouterr().err.startswith("kolm-dw: error: FileNotFoundError: ")
        assert fake.instances == []

    @pytest.mark.parametrize("text", ["{", "", "{'a': 1}", "[1,]"])
    def test_invalid_json_payload_exits_1(self, fake, script, tmp_path, capsys, text):
        fake.result = DataWeaveEvaluationError("Invalid JSON value: expected value")
        payload = tmp_path / "p.json"
        payload.write_text(text, encoding="utf-8")
        assert cli.main([str(script), str(payload)]) == 1
        err = capsys.readouterr().err
        assert err.startswith("kolm-dw: error: payload is not valid JSON: ")
        assert err.count("\n") == 1

    def test_script_failure_on_valid_json_exits_1(self, fake, script, tmp_path, capsys):
        fake.result = DataWeaveEvaluationError("boom")
        payload = tmp_path / "p.json"
        payload.write_text("[1]", encoding="utf-8")
        assert cli.main([str(script), str(payload)]) == 1
        assert capsys.readouterr().err == "kolm-dw: error: DataWeaveEvaluationError: boom\n"

    def test_usage_error_in_subprocess(self):
        proc = run_cli("--var", "x")
        assert proc.returncode == 2
        assert "kolm-dw: error:" in proc.stderr


@needs_engine
class TestWithEngine:
    HELLO = {"message": "hello", "items": [1, 2.5, 3]}

    @pytest.mark.parametrize("extra", [[], ["--objects"], ["--no-fallback"]])
    def test_hello_example(self, extra):
        proc = run_cli(EXAMPLES / "hello.dwl", EXAMPLES / "hello.json", *extra)
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout) == self.HELLO
        assert proc.stderr == ""

    @pytest.mark.parametrize(
        "files, argv, status, out",
        [
            ({"p.xml": "<a><b>1</b></a>"}, ["-e", "payload.a.b", "p.xml"], 0, "1\n"),
            ({"p.csv": "a;b\n1;2\n"}, ["-e", "payload[0].b", "p.csv", "--option", "separator=;"], 0, "2\n"),
            ({"p.yml": "a: [1, 2]\n"}, ["-e", "sum(payload.a)", "p.yml"], 0, "3\n"),
            ({"p.md": "| a |\n|---|\n| x |\n"}, ["-e", "payload[0].a", "p.md"], 0, "x\n"),
            ({"p.json": '{"a": 1.50}'}, ["-e", "output application/json\n---\npayload.a", "p.json"], 0, "1.50\n"),
            ({"p.xml": "<a>"}, ["-e", "payload", "p.xml"], 1, "DataWeaveEvaluationError: "),
            ({"p.json": "{"}, ["-e", "payload", "p.json"], 1, "payload is not valid JSON: "),
            ({}, ["-e", 'fail("no")'], 1, "DataWeaveEvaluationError: no"),
            ({}, ["-e", "[1,,2]"], 3, "ParseError: DataWeave parse error: expected an item, found ',' (line: 1, column: 4)"),
            ({}, ["-e", "output application/java\n---\n1"], 4, "UnsupportedFeatureError: "),
        ],
        ids=["xml", "csv-with-option", "yaml", "md", "json-number-text", "bad-xml", "bad-json",
             "script-fails", "parse-error", "unsupported"],
    )
    def test_formats_and_exit_statuses(self, tmp_path, monkeypatch, capsys, files, argv, status, out):
        monkeypatch.chdir(tmp_path)
        for name, text in files.items():
            (tmp_path / name).write_text(text, encoding="utf-8")
        assert cli.main(argv) == status
        captured = capsys.readouterr()
        if status == 0:
            assert captured == (out, "")
        else:
            assert captured.out == ""
            assert captured.err.startswith("kolm-dw: error: " + out)
            assert captured.err.count("\n") == 1

    def test_inline_script_with_stdin_and_output_file(self, tmp_path):
        out = tmp_path / "out.json"
        proc = run_cli("-e", "output application/json\n---\n{b: payload.a}", "-", "-o", out, input='{"a": [1, 2.50]}')
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
        assert out.read_text(encoding="utf-8") == '{"b":[1,2.50]}\n'

    def test_hello_with_payload_on_stdin(self):
        proc = run_cli(EXAMPLES / "hello.dwl", "-", input="{}")
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout) == self.HELLO

    def test_rendered_json_printed_as_is(self, tmp_path):
        path = tmp_path / "r.dwl"
        path.write_text('%dw 2.0\noutput application/json\n---\n{"a": [1, 2.50]}\n', encoding="utf-8")
        rendered = run_cli(path)
        assert rendered.returncode == 0, rendered.stderr
        assert json.loads(rendered.stdout) == {"a": [1, 2.5]}
        # Objects mode prints the value through the CLI's own JSON writer instead.
        objects = run_cli(path, "--objects")
        assert objects.returncode == 0, objects.stderr
        assert objects.stdout == '{\n  "a": [\n    1,\n    2.5\n  ]\n}\n'

    @pytest.mark.parametrize("extra", [[], ["--no-fallback"]])
    def test_unsupported_output_is_one_error_line(self, tmp_path, extra):
        path = tmp_path / "java.dwl"
        path.write_text("%dw 2.0\noutput application/java\n---\n{}\n", encoding="utf-8")
        proc = run_cli(path, *extra)
        assert proc.returncode == 4
        assert proc.stdout == ""
        assert proc.stderr == (
            "kolm-dw: error: UnsupportedFeatureError: Vell backend does not support this "
            "DataWeave feature and legacy fallback is disabled\n"
        )
