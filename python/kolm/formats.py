"""Python-side value types for DataWeave results."""

from __future__ import annotations

import reprlib
from collections.abc import Iterable, Iterator
from typing import Any


class DWObject:
    """An ordered object that may hold the same key more than once.

    DataWeave objects allow repeated keys (XML elements, ``++`` of objects),
    which a dict would silently collapse, so results that have them come back
    as a DWObject instead.
    """

    __slots__ = ("_pairs",)
    # Mutable, so not hashable.
    __hash__ = None  # type: ignore[assignment]

    def __init__(self, pairs: Iterable[tuple[str, Any]] = ()) -> None:
        self._pairs: list[tuple[str, Any]] = []
        for key, value in pairs:
            self._pairs.append((key, value))

    def add(self, key: str, value: Any) -> None:
        self._pairs.append((key, value))

    def items(self) -> list[tuple[str, Any]]:
        return list(self._pairs)

    def to_pairs(self) -> list[tuple[str, Any]]:
        return list(self._pairs)

    def keys(self) -> list[str]:
        return [key for key, _ in self._pairs]

    def values(self) -> list[Any]:
        return [value for _, value in self._pairs]

    def __getitem__(self, key: str) -> Any:
        for k, value in self._pairs:
            if k == key:
                return value
        raise KeyError(key)

    def get(self, key: str, default: Any = None) -> Any:
        for k, value in self._pairs:
            if k == key:
                return value
        return default

    def getall(self, key: str) -> list[Any]:
        return [value for k, value in self._pairs if k == key]

    def __contains__(self, key: object) -> bool:
        return any(k == key for k, _ in self._pairs)

    def __len__(self) -> int:
        return len(self._pairs)

    def __iter__(self) -> Iterator[str]:
        # A snapshot, so adding while iterating cannot loop forever.
        return iter(self.keys())

    def __eq__(self, other: object) -> bool:
        # Only another DWObject compares equal: order and repeats matter,
        # and a dict has neither.
        if not isinstance(other, DWObject):
            return NotImplemented
        return self._pairs == other._pairs

    @reprlib.recursive_repr()
    def __repr__(self) -> str:
        return f"DWObject({self._pairs!r})"
