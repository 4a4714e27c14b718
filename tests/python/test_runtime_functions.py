"""run and eval run another script with the engine; location and
locationString read the script's own declarations; nothing is fetched."""
import pytest

from kolm import DataWeaveEvaluationError, ParseError, VellDataWeaveRuntime

runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)


def run(body, payload=None, header=""):
    return runtime.execute(f"%dw 2.0\noutput application/json\n{header}---\n{body}", payload, render_output=False)


DOUBLER = "%dw 2.0\noutput application/json\n---\npayload map ($ * factor)"


def test_a_nested_script_maps_its_payload():
    fs = {"main.dwl": DOUBLER}
    result = run('run("main.dwl", payload, {payload: {value: "[1, 2.5]", mimeType: "application/json"}},'
                 " {factor: 2})", fs)
    assert result == {"success": True, "value": "[2,5]", "mimeType": "application/json", "encoding": "UTF-8",
                      "logs": []}


def test_eval_gives_the_value_itself():
    fs = {"main.dwl": "payload.items map upper($)"}
    result = run('eval("main.dwl", payload, {payload: {items: ["a", "b"]}})', fs)
    assert result == {"success": True, "value": ["A", "B"], "logs": []}


def test_logs_of_a_nested_script_are_collected():
    fs = {"m.dwl": '[log("seen", {n: 1}), logWarn(2)]'}
    result = run('eval("m.dwl", payload)', fs)
    assert result["value"] == [{"n": 1}, 2]
    assert result["logs"] == [{"level": "INFO", "message": 'seen - {"n":1}'}, {"level": "WARN", "message": "2"}]


@pytest.mark.parametrize("script, message, line", [
    ('fail("bad input")', "bad input", 1),
    ("1 +\n  {}.a!", "There is no key named 'a'", 2),
    ("1 / 0", "Division by zero", 1),
])
def test_a_nested_script_that_fails(script, message, line):
    result = run('run("m", payload)', {"m": script})
    assert result["success"] is False
    assert result["message"] == message
    assert result["location"]["start"]["line"] == line
    assert result["stack"] == [] and result["logs"] == []


@pytest.mark.parametrize("script, line, column", [
    ("[1,,2]", 1, 4),
    ("%dw 2.0\noutput application/json\n---\n1 +", 4, 4),
    ("1 + undefinedName", 1, 5),
])
def test_a_nested_script_that_does_not_parse_is_a_run_failure(script, line, column):
    result = run('run("m", payload)', {"m": script})
    assert result["success"] is False
    assert result["kind"] == "ParseException"
    assert result["message"]
    assert (result["location"]["start"]["line"], result["location"]["start"]["column"]) == (line, column)


@pytest.mark.parametrize("inputs", ["{}, {__functions: {f: 1}}", "{__types: {value: 1}}, {}"])
def test_input_names_the_engine_keeps_for_itself_are_refused(inputs):
    # Payload text under an engine registry's name would become code.
    fs = {"m": "fun f(x) = x ++ \"!\"\n---\nf(\"a\")"}
    with pytest.raises(DataWeaveEvaluationError, match="input name `__"):
        run(f'eval("m", payload, {inputs})', fs)
    assert run('eval("m", payload, {}, {shout: 1})', fs)["value"] == "a!"


def test_a_nested_engine_limit_is_not_a_run_failure():
    with pytest.raises(DataWeaveEvaluationError, match="does not yet support"):
        run('run("m", payload)', {"m": 'readUrl("https://example.com/data.csv", "text/csv")'})


def test_a_script_that_runs_itself_endlessly_is_stopped():
    fs = {"m": 'run("m", payload, {payload: payload})'}
    with pytest.raises(DataWeaveEvaluationError, match="stack overflow: scripts run more than"):
        run('run("m", payload, {payload: payload})', fs)


@pytest.mark.parametrize("body, message", [
    ('run("m", {m: "1"}, {}, {}, {timeOut: 5})', "run configuration timeOut"),
    ('run("missing.dwl", {m: "1"})', "no file missing.dwl"),
    ('eval("m", "not a file system")', "file system must be an object"),
])
def test_run_errors(body, message):
    with pytest.raises(DataWeaveEvaluationError, match=message):
        run(body)


@pytest.mark.parametrize("body", [
    'readUrl("classpath://name.dwl", "application/dw")',
    'readUrl("https://example.com/data.csv", "application/csv")',
    'readUrl("file:///etc/passwd", "text/plain")',
    'evalUrl("classpath://engine/runtime_evalUrl/example.dwl", {})',
    "location(sqrt)",
    "locationString(log)",
])
def test_nothing_is_fetched_and_library_sources_are_unsupported(body):
    with pytest.raises(DataWeaveEvaluationError, match="does not yet support"):
        run(body)


HEADER = "var rate = 0.21\nfun gross(net) =\n  net * (1 + rate)\n"


def test_location_string_is_the_declaration_as_written():
    assert run("[locationString(rate), locationString(gross)]", header=HEADER) == [
        "var rate = 0.21", "fun gross(net) =\n  net * (1 + rate)"]


def test_location_of_a_declaration():
    assert run("location(gross)", header=HEADER) == {
        "uri": "main", "nameIdentifier": "main", "startLine": 4, "startColumn": 1, "endLine": 5, "endColumn": 19}


def test_try_has_no_canned_answers():
    assert run('try(() -> fail("x")) orElse "caught"') == "caught"
    # A name nothing binds is the script's fault, reported before it runs.
    with pytest.raises(ParseError, match="Unable to resolve reference of `randomNumber`"):
        run("try(() -> randomNumber()) orElse 1")
