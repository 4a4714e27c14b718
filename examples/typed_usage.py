"""kolm from typed Python: run scripts, read the result, handle each failure.

Run it with `python examples/typed_usage.py`; `mypy --strict` checks it.
"""

from __future__ import annotations

from typing import Any

from kolm import (
    DataWeaveError,
    DataWeaveEvaluationError,
    DWObject,
    ParseError,
    UnsupportedFeatureError,
    VellDataWeaveRuntime,
)

TOTALS = """%dw 2.0
output application/python
---
payload.orders map {id: $.id, total: sum($.items.price)}
"""

ROOTS = """%dw 2.0
output application/python
---
payload.root
"""


def order_totals(runtime: VellDataWeaveRuntime, orders: list[dict[str, Any]]) -> list[dict[str, Any]]:
    result: list[dict[str, Any]] = runtime.execute(TOTALS, {"orders": orders})
    return result


def repeated_names(runtime: VellDataWeaveRuntime, xml: str) -> list[str]:
    # Repeated XML elements come back as a DWObject, which keeps every one.
    root = runtime.execute(ROOTS, xml, payload_format="xml")
    if isinstance(root, DWObject):
        return [str(name) for name in root.getall("name")]
    return []


def outcome(runtime: VellDataWeaveRuntime, body: str) -> str:
    """What became of one script, in one word and the message."""
    try:
        value = runtime.execute("%dw 2.0\noutput application/json\n---\n" + body, None)
    except ParseError as error:
        return f"parse error: {error}"
    except UnsupportedFeatureError as error:
        return f"unsupported: {error}"
    except DataWeaveEvaluationError as error:
        return f"failed: {error}"
    except DataWeaveError as error:
        return f"other engine failure: {error}"
    except NotImplementedError as error:
        # An engine built before UnsupportedFeatureError raises it plainly.
        return f"unsupported: {error}"
    return f"ok: {value}"


def main() -> None:
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    orders = [
        {"id": 1, "items": [{"price": 2.5}, {"price": 4}]},
        {"id": 2, "items": []},
    ]
    print(order_totals(runtime, orders))
    print(repeated_names(runtime, "<root><name>a</name><name>b</name></root>"))
    for body in ['{a: 1}', "[1,,2]", 'fail("no")', 'readUrl("http://example.invalid")']:
        print(outcome(runtime, body))
    print(runtime.last_execution_engine())


if __name__ == "__main__":
    main()
