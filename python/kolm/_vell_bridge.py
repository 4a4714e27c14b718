"""Helpers the native extension uses to hand Python values to the engine."""

from __future__ import annotations

import datetime

from kolm.formats import DWObject


def _iso(value: datetime.date | datetime.time) -> str:
    text = value.isoformat()
    # The engine writes UTC as "Z"; match it so results round-trip unchanged.
    if text.endswith("+00:00"):
        text = text[: -len("+00:00")] + "Z"
    return text


def json_default(obj: object) -> object:
    """``default=`` hook for ``json.dumps``: Python values beyond JSON in the
    form the engine's compact JSON shows them (dates as their ISO text)."""
    if isinstance(obj, DWObject):
        # Values stay as they are: json.dumps recurses into them and calls
        # this hook again for nested special values.
        return {"__kolm_object_pairs": [{"key": k, "value": v} for k, v in obj.items()]}
    if isinstance(obj, (bytes, bytearray)):
        return {"__kolm_binary": list(obj)}
    if isinstance(obj, (datetime.date, datetime.time)):
        return _iso(obj)
    raise TypeError(f"Object of type {type(obj).__name__} is not JSON serializable")
