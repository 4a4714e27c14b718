"""The pure-Python runtime entry point.

There is no separate Python interpreter: this runtime runs every request on
the native engine with fallback disabled, so a caller that ends up here gets
the engine's own error (ParseError, DataWeaveEvaluationError or
NotImplementedError) rather than a vague one.
"""


from kolm.errors import DataWeaveError


class DataWeaveEvaluationError(DataWeaveError):
    def __init__(self, message):
        super().__init__(message)


class UnsupportedFeatureError(DataWeaveEvaluationError, NotImplementedError):
    """A feature the engine does not support. Also a NotImplementedError, and
    an evaluation error as the engine's limits met while running always were."""


class DataWeaveRuntime:
    def __init__(self, *, enable_module_imports=True):
        self.enable_module_imports = enable_module_imports
        self._engine = None

    def execute(
        self,
        script_source,
        payload,
        vars=None,
        *,
        payload_format=None,
        payload_format_options=None,
        render_output=True,
    ):
        if self._engine is None:
            # Imported here: the extension imports this module while it
            # constructs its own runtime.
            from kolm._kolm_vell import VellDataWeaveRuntime

            self._engine = VellDataWeaveRuntime(allow_legacy_fallback=False)
        keywords = {}
        if vars is not None:
            keywords["vars"] = vars
        if payload_format is not None:
            keywords["payload_format"] = payload_format
        if payload_format_options is not None:
            keywords["payload_format_options"] = payload_format_options
        keywords["render_output"] = render_output
        return self._engine.execute(script_source, payload, **keywords)
