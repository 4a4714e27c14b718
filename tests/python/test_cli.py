import datetime
import importlib.util
import io
import json
import subprocess
import sys
from pathlib import Path

import pytest

from kolm import cli
from kolm._python_runtime import DataWeaveEvaluationError
from kolm.formats import DWObject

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

    def test_missing_script_exits_1_in_subprocess(self, tmp_path):
        missing = tmp_path / "nope.dwl"
        proc = run_cli(missing)
        assert proc.returncode == 1
        assert proc.stdout == ""
        assert proc.stderr.startswith("kolm-dw: error: FileNotFoundError: ")
        assert str(missing) in proc.stderr
        assert proc.stderr.count("\n") == 1

    def test_missing_payload_exits_1(self, fake, script, tmp_path, capsys):
        assert cli.main([str(script), str(tmp_path / "nope.json")]) == 1
        assert capsys.readouterr().err.startswith("kolm-dw: error: FileNotFoundError: ")
        assert fake.instances == []

    @pytest.mark.parametrize("text", ["{", "", "{'a': 1}", "[1,]"])
    def test_invalid_json_payload_exits_2(self, fake, script, tmp_path, capsys, text):
        fake.result = DataWeaveEvaluationError("Invalid JSON value: expected value")
        payload = tmp_path / "p.json"
        payload.write_text(text, encoding="utf-8")
        assert cli.main([str(script), str(payload)]) == 2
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
        assert proc.returncode == 1
        assert proc.stdout == ""
        assert proc.stderr == (
            "kolm-dw: error: NotImplementedError: Vell backend does not support this "
            "DataWeave feature and legacy fallback is disabled\n"
        )
