"""Python-side value types for DataWeave results."""

import reprlib


class DWObject:
    """An ordered object that may hold the same key more than once.

    DataWeave objects allow repeated keys (XML elements, ``++`` of objects),
    which a dict would silently collapse, so results that have them come back
    as a DWObject instead.
    """

    __slots__ = ("_pairs",)
    # Mutable, so not hashable.
    __hash__ = None

    def __init__(self, pairs=()):
        self._pairs = []
        for key, value in pairs:
            self._pairs.append((key, value))

    def add(self, key, value):
        self._pairs.append((key, value))

    def items(self):
        return list(self._pairs)

    def to_pairs(self):
        return list(self._pairs)

    def keys(self):
        return [key for key, _ in self._pairs]

    def values(self):
        return [value for _, value in self._pairs]

    def __getitem__(self, key):
        for k, value in self._pairs:
            if k == key:
                return value
        raise KeyError(key)

    def get(self, key, default=None):
        for k, value in self._pairs:
            if k == key:
                return value
        return default

    def getall(self, key):
        return [value for k, value in self._pairs if k == key]

    def __contains__(self, key):
        return any(k == key for k, _ in self._pairs)

    def __len__(self):
        return len(self._pairs)

    def __iter__(self):
        # A snapshot, so adding while iterating cannot loop forever.
        return iter(self.keys())

    def __eq__(self, other):
        # Only another DWObject compares equal: order and repeats matter,
        # and a dict has neither.
        if not isinstance(other, DWObject):
            return NotImplemented
        return self._pairs == other._pairs

    @reprlib.recursive_repr()
    def __repr__(self):
        return f"DWObject({self._pairs!r})"
