"""The pure-Python runtime entry point.

There is no separate Python interpreter: this runtime runs every request on
the native engine with fallback disabled, so a caller that ends up here gets
the engine's own error (ParseError, DataWeaveEvaluationError or the
unsupported-feature error, a NotImplementedError) rather than a vague one.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

from kolm.errors import DataWeaveError

# The engine looks both classes up here.
__all__ = ["DataWeaveEvaluationError", "DataWeaveRuntime", "UnsupportedFeatureError"]

if TYPE_CHECKING:
    from kolm._kolm_vell import VellDataWeaveRuntime
    from kolm.formats import DWObject


class DataWeaveEvaluationError(DataWeaveError):
    def __init__(self, message: str) -> None:
        super().__init__(message)


class UnsupportedFeatureError(DataWeaveEvaluationError, NotImplementedError):
    """A feature the engine does not support.

    Also a NotImplementedError, which is what code written before this class
    existed catches, and an evaluation error, which is what the engine's
    limits met while running were raised as.
    """


class DataWeaveRuntime:
    def __init__(self, *, enable_module_imports: bool = True) -> None:
        self.enable_module_imports = enable_module_imports
        self._engine: VellDataWeaveRuntime | None = None

    def execute(
        self,
        script_source: str,
        payload: object,
        vars: Mapping[str, object] | DWObject | None = None,
        *,
        payload_format: str | None = None,
        payload_format_options: Mapping[str, object] | None = None,
        render_output: bool = True,
    ) -> Any:
        if self._engine is None:
            # Imported here: the extension imports this module while it
            # constructs its own runtime.
            from kolm._kolm_vell import VellDataWeaveRuntime

            self._engine = VellDataWeaveRuntime(allow_legacy_fallback=False)
        keywords: dict[str, Any] = {}
        if vars is not None:
            keywords["vars"] = vars
        if payload_format is not None:
            keywords["payload_format"] = payload_format
        if payload_format_options is not None:
            keywords["payload_format_options"] = payload_format_options
        keywords["render_output"] = render_output
        return self._engine.execute(script_source, payload, **keywords)
