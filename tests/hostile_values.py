"""Hostile objects for the sweep of hostile_sweep.py: numbers and objects
whose conversions or protocol methods raise or return the wrong type, and
containers that misbehave or change themselves while they are read."""

import decimal
import fractions
import gc
import math

import quarvine

# --- Hostile objects -------------------------------------------------------


class HostileError(Exception):
    """An ordinary failure of a caller's object."""


class HostileInterrupt(BaseException):
    """An interruption-like failure of a caller's object (not an Exception)."""


# Exceptions the hostile objects raised during the current call.
RAISED = []


def must_propagate(error):
    return not isinstance(error, Exception) or isinstance(error, MemoryError)


def _raiser(error_type, method):
    def raise_it(self, *args):
        error = error_type(method)
        RAISED.append(error)
        raise error

    return raise_it


# Conversion and protocol methods that hostile objects break, with what they
# return when they return the wrong type instead of raising.
BROKEN_METHODS = {
    "__float__": "1.0",
    "__index__": 1.5,
    "__complex__": "1j",
    "__hash__": "h",
    "__eq__": None,  # replaced below by an object whose truth raises
    "__mul__": None,
    "__bool__": 2,
    "__len__": -1,
}
ERROR_TYPES = [HostileError, HostileInterrupt, MemoryError, KeyboardInterrupt]


class Untruthful:
    def __bool__(self):
        error = HostileError("__bool__")
        RAISED.append(error)
        raise error


def raising_object(method, error_type):
    """An object whose `method` raises `error_type`."""
    body = {method: _raiser(error_type, method)}
    if method == "__eq__":
        body["__hash__"] = lambda self: 0
    return type(f"Raising{method.strip('_').title()}", (), body)()


def wrong_type_object(method):
    """An object whose `method` returns a value of the wrong type."""
    value = BROKEN_METHODS[method]
    if method == "__eq__":
        return type("UntruthfulEq", (), {"__eq__": lambda self, other: Untruthful(), "__hash__": lambda self: 0})()
    return type(f"Wrong{method.strip('_').title()}", (), {method: lambda self, *args: value})()


class FloatSubclass(float):
    pass


class IntSubclass(int):
    pass


class NumberLike:
    """Converts to a number only through __float__ / __index__ / __complex__."""

    def __init__(self, **returns):
        self.returns = returns

    def __float__(self):
        return self.returns["float"]

    def __index__(self):
        return self.returns["index"]

    def __complex__(self):
        return self.returns["complex"]


def plain_hostiles():
    """Stateless hostile values: (name, factory)."""
    values = [
        ("None", lambda: None),
        ("str", lambda: "x"),
        ("str2", lambda: "ab"),
        ("str0", lambda: ""),
        ("surrogate", lambda: "\ud800"),
        ("nul", lambda: "\0"),
        ("bytes", lambda: b"x"),
        ("2**64", lambda: 2**64),
        ("-1", lambda: -1),
        ("256", lambda: 256),
        ("2**1000", lambda: 2**1000),
        ("-2**1000", lambda: -(2**1000)),
        ("0", lambda: 0),
        ("1", lambda: 1),
        ("1.0", lambda: 1.0),
        ("0.0", lambda: 0.0),
        ("-0.0", lambda: -0.0),
        ("True", lambda: True),
        ("False", lambda: False),
        ("nan", lambda: math.nan),
        ("inf", lambda: math.inf),
        ("-inf", lambda: -math.inf),
        ("1e308", lambda: 1e308),
        ("complex(nan,inf)", lambda: complex(math.nan, math.inf)),
        ("1j", lambda: 1j),
        ("0j", lambda: 0j),
        ("float-subclass", lambda: FloatSubclass(1.0)),
        ("int-subclass-big", lambda: IntSubclass(2**70)),
        ("index-like-big", lambda: NumberLike(index=2**64, float=1e300, complex=1j)),
        ("index-like-neg", lambda: NumberLike(index=-5, float=-5.0, complex=-5j)),
        ("float-like-nan", lambda: NumberLike(index=0, float=math.nan, complex=complex(math.nan, 0))),
        ("list", lambda: []),
        ("list1", lambda: [1]),
        ("tuple", lambda: (1, 2)),
        ("dict", lambda: {}),
        ("set", lambda: {1}),
        ("object", lambda: object()),
        ("type", lambda: int),
        ("function", lambda: print),
        ("module", lambda: quarvine),
        ("slice", lambda: slice(None)),
        ("Ellipsis", lambda: ...),
        ("NotImplemented", lambda: NotImplemented),
    ]
    values += [
        ("Fraction", lambda: fractions.Fraction(1, 3)),
        ("Decimal-sNaN", lambda: decimal.Decimal("sNaN")),
        ("Decimal-huge", lambda: decimal.Decimal("1e999999")),
    ]
    try:
        import numpy as np
    except ImportError:
        pass
    else:
        values += [
            ("numpy.float32-nan", lambda: np.float32("nan")),
            ("numpy.complex64", lambda: np.complex64(1j)),
            ("numpy.int8(-1)", lambda: np.int8(-1)),
            ("numpy.uint64-max", lambda: np.uint64(2**64 - 1)),
            ("numpy.bool_", lambda: np.bool_(True)),
            ("numpy.array1", lambda: np.array([1.0])),
            ("numpy.array2", lambda: np.array([1.0, 2.0])),
            ("numpy.array-empty", lambda: np.array([])),
            ("numpy.array-object", lambda: np.array([None, 1], dtype=object)),
        ]
    for method in BROKEN_METHODS:
        for error_type in ERROR_TYPES:
            values.append(
                (f"raising-{method}-{error_type.__name__}", lambda m=method, e=error_type: raising_object(m, e))
            )
        values.append((f"wrong-{method}", lambda m=method: wrong_type_object(m)))
    return values


# --- Misbehaving containers ------------------------------------------------


def misbehaving_dict_class(method, error_type):
    return type(f"Dict{method.strip('_').title()}{error_type.__name__}", (dict,), {method: _raiser(error_type, method)})


class LyingDict(dict):
    def __len__(self):
        return 10**6


class LyingList(list):
    def __len__(self):
        return 10**6

    def __getitem__(self, index):
        return list.__getitem__(self, 0)


def misbehaving_list_class(method, error_type):
    return type(f"List{method.strip('_').title()}{error_type.__name__}", (list,), {method: _raiser(error_type, method)})


class ClearingKey:
    """A key with the hash of `target` that empties `owner` when it is hashed
    (after it was inserted) or compared, then answers `answer`."""

    def __init__(self, target, answer=False):
        self.hash = hash(target)
        self.answer = answer
        self.owner = None
        self.armed = False

    def __hash__(self):
        if self.armed and self.owner is not None:
            self.owner.clear()
        return self.hash

    def __eq__(self, other):
        if self.owner is not None:
            self.owner.clear()
        return self.answer


def clearing_dict(target, value):
    """{clearing key: value, target: value}, the key clearing the dict."""
    key = ClearingKey(target)
    mapping = {key: value}
    key.owner = mapping
    key.armed = True
    mapping[target] = value
    return mapping


class Mutating:
    """A number whose conversion mutates `owner` (a list or dict) first."""

    def __init__(self, owner, how):
        self.owner = owner
        self.how = how

    def _mutate(self):
        if isinstance(self.owner, list):
            if self.how == "append":
                self.owner.append(Mutating(self.owner, self.how))
            else:
                self.owner.clear()
        else:
            self.owner.clear()
        gc.collect()

    def __float__(self):
        self._mutate()
        return 1.0

    def __index__(self):
        self._mutate()
        return 1

    def __complex__(self):
        self._mutate()
        return 1 + 0j

    def __hash__(self):
        return 7

    def __eq__(self, other):
        self._mutate()
        return False


class Vanishing:
    """A mapped value that removes itself from its mapping and declines `*`."""

    def __init__(self, owner):
        self.owner = owner

    def __mul__(self, other):
        self.owner.clear()
        gc.collect()
        return NotImplemented

    __rmul__ = __mul__

    def conj(self):
        self.owner.clear()
        gc.collect()
        return self


class Accumulating:
    """A mapped value whose products and sums work: the happy path."""

    def __init__(self, value=1.0):
        self.value = value

    def __mul__(self, other):
        return Accumulating(self.value * other)

    __rmul__ = __mul__

    def __add__(self, other):
        return Accumulating(self.value + other.value)

    def conj(self):
        return Accumulating(self.value.conjugate())


class BadConj(Accumulating):
    def __init__(self, error_type):
        super().__init__()
        self.error_type = error_type

    def conj(self):
        error = self.error_type("conj")
        RAISED.append(error)
        raise error

    def __add__(self, other):
        error = self.error_type("__add__")
        RAISED.append(error)
        raise error
