"""The hostile-input sweep run by test_hostile_inputs.py in a child process.

Every public callable of quarvine's extension (module functions, methods,
getters, number, comparison, mapping and text slots, found through dir() and
__text_signature__, plus hand-written entries for what introspection misses)
is called with arguments of every wrong kind. Each call must return a
plausible result or raise one of the exception types the API documents; an
error that a hostile object raised must be the one that reaches the caller
when it must propagate. Before each call the case's description is written
(unbuffered) to the log file named on the command line, so that a crash
names the case that caused it. Findings are printed, one per line, as
"FINDING <case>: <what happened>"; the exit status is 1 when there are any.

Usage: python hostile_sweep.py LOG_FILE [EXAMPLES]
EXAMPLES is the number of hypothesis examples of random argument
combinations after the systematic pass (default 300).
"""

import copy
import faulthandler
import gc
import inspect
import math
import operator
import os
import pickle
import sys
import types

import quarvine
from quarvine import _accelerate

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


# --- The objects of each family ---------------------------------------------


class World:
    """Valid objects of one family: operators, monomials, polynomials,
    constraints, relaxations and their moment matrices."""

    def __init__(self, generate, flag):
        self.generate = generate
        self.flag = flag
        (self.x, self.y), self.identity = generate("x", 2, **{flag: True}, return_identity=True)
        (self.a,) = generate("a", 1)  # neither real nor Hermitian
        (self.z,) = generate("z", 1, moment_matrix_id=1, **{flag: True})
        (self.p0,) = generate("p", 1, projector=True, **{flag: True})
        self.monomial = self.x * self.y
        self.real = self.x * self.y + self.y * self.x + 2.5
        self.complex = self.real + 1j * self.a
        self.real_zero = self.x * 0.0
        self.complex_zero = self.x * 0j
        self.mixed = self.x + self.z
        self.real_constraint = self.x >= 0.5
        self.complex_constraint = self.complex == 1j
        self.real_equality = self.x * self.x == self.x
        self.relaxations = [
            quarvine.get_relaxation(
                [self.x, self.y],
                1,
                self.x * self.y + self.y * self.x,
                substitutions={self.x * self.x: self.identity},
                operator_constraints=[self.x >= 0, self.y * self.y == self.y],
                moment_constraints=[self.x + self.y >= 0.1],
            ),
            quarvine.get_relaxation([self.x, self.a], 1, self.a + self.a.adjoint() + 1j * (self.a - self.a.adjoint()),
                                    operator_constraints=[self.a == 0.5j]),
            quarvine.get_relaxation([self.x, self.z], 1, self.x + self.z),
        ]
        self.matrices = []
        for relaxation in self.relaxations:
            self.matrices += relaxation.moment_matrices.values()
            for lists in (relaxation.localising_moment_matrices_inequalities,
                          relaxation.localising_moment_matrices_equalities):
                for matrices in lists.values():
                    self.matrices += matrices

    def receivers(self):
        yield from (self.x, self.a, self.z, self.p0, self.monomial, self.identity, self.x**3)
        yield from (self.real, self.complex, self.real_zero, self.complex_zero, self.mixed)
        yield from (self.real_constraint, self.complex_constraint, self.real_equality)
        yield from self.relaxations
        yield from self.matrices

    def algebraic(self):
        return [self.x, self.monomial, self.real, self.complex]

    def mapping_for(self, receiver):
        """A complete mapping for change_variables on `receiver`."""
        if isinstance(receiver, (self.real.__class__, self.complex.__class__)):
            return {m: Accumulating() for m in receiver.as_dict()}
        mapping = {}
        for matrix in receiver.moment_matrices.values():
            for m in matrix.as_row_col_data_format():
                mapping[m] = Accumulating(1.0 + 0j)
        return mapping


COMMUTATIVE = World(quarvine.generate_commutative_variables, "real")
NONCOMMUTATIVE = World(quarvine.generate_noncommutative_variables, "hermitian")
WORLDS = [COMMUTATIVE, NONCOMMUTATIVE]


def world_of(receiver):
    name = type(receiver).__name__
    return NONCOMMUTATIVE if "NonCommutative" in name else COMMUTATIVE


def other_world(world):
    return NONCOMMUTATIVE if world is COMMUTATIVE else COMMUTATIVE


def family_hostiles(world):
    """Hostile values built from the objects of `world` (of the family or of
    the other one): wrong-family operands, other classes, containers that
    misbehave or mutate themselves."""
    other = other_world(world)
    values = [
        ("other-operator", lambda: other.x),
        ("other-monomial", lambda: other.monomial),
        ("other-real", lambda: other.real),
        ("other-complex", lambda: other.complex),
        ("other-constraint", lambda: other.real_constraint),
        ("other-relaxation", lambda: other.relaxations[0]),
        ("constraint", lambda: world.real_constraint),
        ("complex-constraint", lambda: world.complex_constraint),
        ("relaxation", lambda: world.relaxations[1]),
        ("matrix", lambda: world.matrices[0]),
        ("strategy", lambda: quarvine.RewritingStrategy.Greedy),
        ("mixed", lambda: world.mixed),
        ("index1-operator", lambda: world.z),
        ("zero", lambda: world.real_zero),
        ("complex-zero", lambda: world.complex_zero),
        ("big-power", lambda: world.x**255),
        ("projector", lambda: world.p0),
        ("list-of-other", lambda: [other.x]),
        ("list-of-mixed-families", lambda: [world.x, other.x]),
        ("lying-list", lambda: LyingList([world.x])),
        ("lying-dict", lambda: LyingDict({world.x: world.y})),
        ("dict-of-other", lambda: {other.x: other.y}),
        ("dict-hostile-key", lambda: {raising_object("__float__", HostileError): world.x}),
        ("dict-interrupting-key", lambda: {raising_object("__float__", HostileInterrupt): world.x}),
        ("dict-hostile-value", lambda: {world.x: raising_object("__float__", MemoryError)}),
        ("dict-clearing-key", lambda: clearing_dict(world.x * world.y, Accumulating())),
        ("dict-vanishing-value", lambda: _vanishing_dict(world)),
        ("dict-bad-conj", lambda: _bad_value_dict(world, HostileError)),
        ("dict-interrupting-conj", lambda: _bad_value_dict(world, HostileInterrupt)),
        ("dict-mutating-key", lambda: _mutating_dict()),
        ("list-mutating-append", lambda: _mutating_list("append")),
        ("list-mutating-clear", lambda: _mutating_list("clear")),
        ("list-mutating-constraint", lambda: _mutating_list("clear", world.real_constraint)),
        # substitution rules that never end, grow, change index or have no operator
        ("rules-cyclic", lambda: {world.x: world.y, world.y: world.x}),
        ("rules-growing", lambda: {world.x: world.x * world.x}),
        ("rules-huge", lambda: {world.x: world.x**255}),
        ("rules-identity-left", lambda: {world.identity: world.x}),
        ("rules-number-left", lambda: {1: world.x}),
        ("rules-other-index", lambda: {world.x: world.z}),
        ("rules-to-number", lambda: {world.x: 1.0}),
        ("rules-swapping", lambda: {world.x * world.y: world.y * world.x, world.y * world.x: world.x * world.y}),
    ]
    for method in ("__iter__", "__getitem__", "__len__", "items", "keys", "values", "get", "__contains__"):
        for error_type in (HostileError, HostileInterrupt):
            values.append(
                (
                    f"dict-{method}-{error_type.__name__}",
                    lambda m=method, e=error_type: misbehaving_dict_class(m, e)({world.x: world.y}),
                )
            )
    for method in ("__iter__", "__getitem__", "__len__"):
        for error_type in (HostileError, HostileInterrupt):
            values.append(
                (
                    f"list-{method}-{error_type.__name__}",
                    lambda m=method, e=error_type: misbehaving_list_class(m, e)([world.x, world.real_constraint]),
                )
            )
    return values


def _vanishing_dict(world):
    mapping = {}
    for m in set(world.real.as_dict()) | set(world.mapping_for(world.relaxations[1])):
        mapping[m] = Vanishing(mapping)
    return mapping


def _bad_value_dict(world, error_type):
    mapping = {}
    for m in set(world.complex.as_dict()) | set(world.mapping_for(world.relaxations[1])):
        mapping[m] = BadConj(error_type)
    return mapping


def _mutating_dict():
    mapping = {}
    mapping[Mutating(mapping, "clear")] = Mutating(mapping, "clear")
    return mapping


def _mutating_list(how, first=None):
    items = []
    if first is not None:
        items.append(first)
    items.append(Mutating(items, how))
    return items


# --- The callables ------------------------------------------------------------

ALLOWED = (TypeError, ValueError, OverflowError, KeyError, NotImplementedError, MemoryError)
# Methods of hostile objects whose ordinary errors may reach the caller: the
# interpreter itself calls them for the operation (h * x calls h.__mul__ first)
# or the API hands the caller's objects their own failures (change_variables).
PROTOCOL_METHODS = frozenset(
    {"__mul__", "__eq__", "__hash__", "__bool__", "__iter__", "__len__", "__getitem__", "items", "keys", "values",
     "get", "__contains__"}
)
# The same where an argument is read as an integer by the index protocol.
INDEX_METHODS = PROTOCOL_METHODS | {"__index__"}
# In a mapping lookup a failing key counts as a missing one.
LOOKUP_METHODS = frozenset({"__mul__", "__add__", "conj", "__iter__", "__len__", "__getitem__", "items", "keys",
                            "values", "get", "__contains__"})
# The exception type of broken internal invariants is not exported; the
# modules' build creates it.
(INTERNAL_ERROR,) = [cls for cls in BaseException.__subclasses__() if cls.__module__ == "quarvine._accelerate"]


class Entry:
    """One callable: `invoke(args)` calls it with one value per parameter."""

    def __init__(self, name, params, invoke, own_ok=PROTOCOL_METHODS, extra=(), expect=None, receiver=None,
                 tolerant=False):
        self.tolerant = tolerant  # the caller's failures may also be reported elsewhere (logging)
        self.primary = True  # swept with every hostile value, not only a few
        self.name = name
        self.params = params  # [(parameter name, valid value or MISSING)]
        self.invoke = invoke
        self.own_ok = own_ok
        self.extra = extra  # exception types allowed besides ALLOWED
        self.expect = expect  # check of a returned value: None when fine, else a complaint
        self.receiver = receiver


MISSING = object()  # a parameter left out of the call

U8_PARAMS = {"number", "moment_matrix_id", "starting_index", "level"}


def valid_value(name, world, receiver):
    """A valid value for the parameter `name` of a callable of `world`."""
    w = world
    table = {
        "label": lambda: "x",
        "number": lambda: 2,
        "moment_matrix_id": lambda: 0,
        "starting_index": lambda: 3,
        "real": lambda: True,
        "hermitian": lambda: True,
        "projector": lambda: False,
        "return_identity": lambda: False,
        "variables": lambda: [w.x, w.y],
        "level": lambda: 1,
        "objective": lambda: w.x * w.y + w.y * w.x,
        "substitutions": lambda: {w.x * w.x: w.identity},
        "operator_constraints": lambda: [w.x >= 0],
        "moment_constraints": lambda: [w.x + w.y >= 0.1],
        "normalization_constraints": lambda: [w.identity == 1],
        "substitution_strategy": lambda: quarvine.RewritingStrategy.Greedy,
        "assume_real": lambda: False,
        "mapping": lambda: w.mapping_for(receiver),
        "delta": lambda: 1e-10,
        "polynomial": lambda: receiver.objective,
        "mon_or_poly": lambda: w.monomial,
        "monomial": lambda: w.monomial,
    }
    if name not in table:
        raise LookupError(f"no valid value for the parameter {name!r}")
    return table[name]()


def is_ours(value):
    return type(value).__module__.startswith("quarvine")


def expect_ours(result, args=None):
    return None if is_ours(result) else f"returned {type(result).__name__}, not one of quarvine's objects"


def expect_type(*types_):
    def check(result, args=None):
        return None if isinstance(result, types_) else f"returned {type(result).__name__}"

    return check


BINARY = {
    "add": operator.add,
    "sub": operator.sub,
    "mul": operator.mul,
    "truediv": operator.truediv,
    "floordiv": operator.floordiv,
    "mod": operator.mod,
    "pow": pow,
    "matmul": operator.matmul,
    "divmod": divmod,
}
COMPARISONS = {
    "eq": operator.eq,
    "ne": operator.ne,
    "le": operator.le,
    "ge": operator.ge,
    "lt": operator.lt,
    "gt": operator.gt,
}
UNARY = {
    "__neg__": (operator.neg, expect_ours),
    "__pos__": (operator.pos, expect_ours),
    "__abs__": (abs, expect_ours),
    "__invert__": (operator.invert, expect_ours),
    "__int__": (int, expect_type(int)),
    "__float__": (float, expect_type(float)),
    "__index__": (operator.index, expect_type(int)),
    "__bool__": (bool, expect_type(bool)),
    "__len__": (len, expect_type(int)),
    "__hash__": (hash, expect_type(int)),
    "__repr__": (repr, expect_type(str)),
    "__str__": (str, expect_type(str)),
    "__iter__": (lambda r: list(iter(r)), None),
}


# The comparison Python tries first for `v op x`, when v is not ours.
REFLECTED_COMPARISON = {"eq": "eq", "ne": "ne", "le": "le", "ge": "ge", "lt": "lt", "gt": "gt"}


def reflected_check(dunder, check):
    """For `v op x`: Python asks v first, and v's own answer is v's business."""

    def checked(result, args):
        own = getattr(type(args[0]), dunder, None)
        if own is not None and own is not getattr(object, dunder, None) and not is_ours(args[0]):
            return None
        return check(result, args)

    return checked


def comparison_check(op):
    if op in ("lt", "gt"):
        return lambda result, args: "an ordering comparison returned a value"
    if op == "ne":
        return expect_type(bool)
    return expect_ours


def public_objects():
    """The extension's modules, classes and functions, by walking its module tree."""
    modules = [_accelerate]
    for module in modules:
        for name in dir(module):
            value = getattr(module, name)
            if isinstance(value, types.ModuleType) and value not in modules:
                modules.append(value)
    classes, functions = [], []
    for module in modules:
        for name in dir(module):
            value = getattr(module, name)
            if isinstance(value, type) and value.__module__.startswith("quarvine") and value not in classes:
                if not issubclass(value, BaseException):
                    classes.append(value)
            elif isinstance(value, types.BuiltinFunctionType) and value not in functions:
                functions.append(value)
    return classes, functions


def signature_params(callable_):
    """[(name, kind, has default)] of a callable with a text signature, self excluded."""
    params = []
    for p in inspect.signature(callable_).parameters.values():
        if p.name == "self":
            continue
        params.append((p.name, p.kind, p.default is not inspect.Parameter.empty))
    return params


def call_with(callable_, params, args, by_keyword):
    positional, keywords = [], {}
    for (name, kind, _), value in zip(params, args):
        if value is MISSING:
            continue
        if kind == inspect.Parameter.KEYWORD_ONLY or (by_keyword and kind != inspect.Parameter.POSITIONAL_ONLY):
            keywords[name] = value
        else:
            positional.append(value)
    return callable_(*positional, **keywords)


def function_entries(name, callable_, world, receiver=None, label=None, extra=(), own_ok=None):
    """Calls of a function or bound method, by position and by keyword, plus
    surplus and unknown arguments."""
    params = signature_params(callable_)
    valid = [(p, valid_value(p, world, receiver)) for p, _, _ in params]
    if own_ok is None:
        own_ok = INDEX_METHODS if any(p in U8_PARAMS for p, _, _ in params) else PROTOCOL_METHODS
    entries = []
    for by_keyword in (False, True):
        entries.append(
            Entry(
                f"{label or name}({'keywords' if by_keyword else 'positional'})",
                valid,
                lambda args, k=by_keyword: call_with(callable_, params, args, k),
                own_ok=own_ok,
                extra=extra,
                receiver=receiver,
            )
        )
    entries.append(
        Entry(f"{label or name}(+surplus)", [("surplus", 1)],
              lambda args: callable_(*[v for _, v in valid], *args), own_ok=own_ok, receiver=receiver)
    )
    entries.append(
        Entry(f"{label or name}(+unknown keyword)", [("unknown", 1)],
              lambda args: callable_(*[v for _, v in valid], unknown=args[0]), own_ok=own_ok, receiver=receiver)
    )
    return entries


def describe(value):
    name = type(value).__name__
    if is_ours(value):
        try:
            return f"{name}<{value!s:.60}>"
        except BaseException:
            return name
    return name


def receiver_entries(receiver, world, index):
    """Every member of the receiver's class, called on it."""
    cls = type(receiver)
    tag = f"{cls.__name__}#{index}<{str(receiver)[:50] if cls.__repr__ is not object.__repr__ else ''}>"
    entries = []
    for name, member in sorted(cls.__dict__.items()):
        if name in ("__doc__", "__module__"):
            continue
        if isinstance(member, cls):  # class attributes such as RewritingStrategy.Greedy
            continue
        if isinstance(member, (types.GetSetDescriptorType, types.MemberDescriptorType)):
            entries.append(Entry(f"{tag}.{name}", [], lambda args, n=name: getattr(receiver, n), receiver=receiver,
                                 expect=lambda result, args: None))
            entries.append(Entry(f"{tag}.{name} = v", [("value", 1)],
                                 lambda args, n=name: setattr(receiver, n, args[0]), extra=(AttributeError,),
                                 receiver=receiver))
            entries.append(Entry(f"{cls.__name__}.{name}.__get__(v)", [("self", receiver)],
                                 lambda args, m=member: m.__get__(args[0], cls), receiver=receiver))
            continue
        if isinstance(member, types.MethodDescriptorType):
            label = f"{tag}.{name}"
            if name == "change_variables":
                # The caller's objects fail as they like: their errors are
                # handed back unchanged, except a lookup that fails.
                entries += function_entries(name, getattr(receiver, name), world, receiver, label,
                                            extra=(AttributeError,), own_ok=LOOKUP_METHODS)
            else:
                entries += function_entries(name, getattr(receiver, name), world, receiver, label)
            entries.append(Entry(f"{cls.__name__}.{name}(v)", [("self", receiver)],
                                 lambda args, m=member: m(args[0]), receiver=receiver))
            continue
        if member is None and name in UNARY:  # a slot the class switches off, such as __hash__
            function = UNARY[name][0]
            entries.append(Entry(f"{name}({tag})", [], lambda args, f=function: f(receiver), receiver=receiver,
                                 expect=lambda result, args: "a disabled slot returned a value"))
            continue
        if not isinstance(member, types.WrapperDescriptorType):
            entries.append(Entry(f"unswept member {cls.__name__}.{name}", [], lambda args: _unswept(name)))
            continue
        entries += slot_entries(receiver, cls, name, member, tag)
    return entries


def _unswept(name):
    raise RuntimeError(f"the sweep does not know how to call {name}; add it to hostile_sweep.py")


def slot_entries(receiver, cls, name, member, tag):
    stem = name.strip("_")
    reflected = stem[1:] if stem.startswith("r") and stem[1:] in BINARY else None
    wrong_receiver = Entry(f"{cls.__name__}.{name}(v, ...)", [("self", receiver)],
                           lambda args: member(args[0], *([1] * (len(signature_params(member))))),
                           receiver=receiver)
    if stem in BINARY or reflected:
        op_name = reflected or stem
        op = BINARY[op_name]
        entries = [wrong_receiver]
        if reflected:
            entries.append(Entry(f"v {op_name} {tag}", [("operand", 2)], lambda args: op(args[0], receiver),
                                 receiver=receiver, expect=reflected_check(f"__{op_name}__", expect_ours)))
        else:
            entries.append(Entry(f"{tag} {op_name} v", [("operand", 2)], lambda args: op(receiver, args[0]),
                                 receiver=receiver, expect=expect_ours))
        if op_name == "pow" and not reflected:
            entries.append(Entry(f"pow({tag}, e, m)", [("exponent", 2), ("modulo", None)],
                                 lambda args: pow(receiver, args[0], args[1]), receiver=receiver,
                                 expect=expect_ours))
        return entries
    if stem in COMPARISONS:
        op = COMPARISONS[stem]
        check = comparison_check(stem)
        return [
            wrong_receiver,
            Entry(f"{tag} {stem} v", [("operand", 1.0)], lambda args: op(receiver, args[0]), receiver=receiver,
                  expect=check),
            Entry(f"v {stem} {tag}", [("operand", 1.0)], lambda args: op(args[0], receiver), receiver=receiver,
                  expect=reflected_check(f"__{REFLECTED_COMPARISON[stem]}__", check)),
        ]
    if name in UNARY:
        function, check = UNARY[name]
        return [wrong_receiver,
                Entry(f"{name}({tag})", [], lambda args: function(receiver), receiver=receiver, expect=check)]
    world = world_of(receiver)
    if name == "__getitem__":
        return [wrong_receiver,
                Entry(f"{tag}[v]", [("key", world.monomial)], lambda args: receiver[args[0]], receiver=receiver,
                      expect=expect_type(tuple)),
                # No item assignment; an integer key meets the interpreter's
                # own sequence fallback first (IndexError, or its __index__'s error).
                Entry(f"{tag}[v] = 1", [("key", world.monomial)], lambda args: operator.setitem(receiver, args[0], 1),
                      receiver=receiver, extra=(IndexError,), own_ok=INDEX_METHODS)]
    if name == "__contains__":
        return [wrong_receiver,
                Entry(f"v in {tag}", [("key", world.monomial)], lambda args: args[0] in receiver, receiver=receiver,
                      expect=expect_type(bool))]
    return [Entry(f"unswept slot {cls.__name__}.{name}", [], lambda args: _unswept(name))]


def class_entries(cls):
    """Calling, subclassing, copying and pickling a class and its instances."""
    return [
        Entry(f"{cls.__name__}(v)", [("value", 1)], lambda args: cls(args[0])),
        Entry(f"{cls.__name__}()", [], lambda args: cls()),
        Entry(f"{cls.__name__}.__new__({cls.__name__}, v)", [("value", 1)],
              lambda args: cls.__new__(cls, args[0]), extra=(AttributeError,)),
    ]


def instance_entries(receiver, tag):
    return [
        Entry(f"copy.copy({tag})", [], lambda args: copy.copy(receiver), receiver=receiver,
              expect=lambda result, args: None),
        Entry(f"pickle.dumps({tag})", [], lambda args: pickle.dumps(receiver), receiver=receiver,
              extra=(pickle.PicklingError,), expect=lambda result, args: None),
        Entry(f"{tag}.attribute = v", [("value", 1)], lambda args: setattr(receiver, "attribute", args[0]),
              extra=(AttributeError,), receiver=receiver),
    ]


def mutating_argument_entries(world):
    """get_relaxation with an objective whose conversion changes the other
    arguments of the same call."""
    w = world
    entries = []

    def call(target, how):
        variables = [w.x, w.y]
        constraints = [w.x >= 0, w.y * w.y == w.y]
        moments = [w.x + w.y >= 0.1]
        rules = {w.x * w.x: w.identity}
        owner = {"variables": variables, "constraints": constraints, "moments": moments, "rules": rules}[target]
        return quarvine.get_relaxation(variables, 1, Mutating(owner, how), substitutions=rules,
                                       operator_constraints=constraints, moment_constraints=moments)

    for target in ("variables", "constraints", "moments", "rules"):
        for how in ("append", "clear"):
            entries.append(Entry(f"get_relaxation[{w.flag}] with an objective that changes the {target} ({how})",
                                 [], lambda args, t=target, h=how: call(t, h)))
    return entries


class HostileHandler:
    """A logging handler that fails, or calls back into quarvine, on every record."""

    def __init__(self, behaviour):
        import logging

        self.handler = type("Handler", (logging.Handler,), {"emit": lambda h, record: behaviour(record)})()
        self.handler.setLevel(logging.DEBUG)

    def __enter__(self):
        import logging

        self.logger = logging.getLogger("quarvine")
        self.saved = (self.logger.level, self.logger.propagate, sys.unraisablehook)
        self.logger.setLevel(logging.DEBUG)
        self.logger.propagate = False
        self.logger.addHandler(self.handler)
        sys.unraisablehook = lambda unraisable: None
        return self

    def __exit__(self, *exc):
        self.logger.removeHandler(self.handler)
        self.logger.level, self.logger.propagate, sys.unraisablehook = self.saved


def logging_entries(world):
    """Operations that log, while the handler misbehaves."""
    w = world
    depth = [0]

    def reenter(record):
        if depth[0] > 2:
            return
        depth[0] += 1
        try:
            quarvine.get_relaxation([w.x, w.y], 1, w.x * w.y + w.y * w.x, substitutions={w.x: w.y, w.y: w.x})
        except ValueError:
            pass
        finally:
            depth[0] -= 1
        (w.x - w.x) + 1

    def clear_handlers(record):
        import logging

        logging.getLogger("quarvine").handlers.clear()
        logging.getLogger("quarvine").setLevel(logging.CRITICAL)
        gc.collect()

    behaviours = {
        "raises": _raiser(HostileError, "emit"),
        "interrupts": _raiser(HostileInterrupt, "emit"),
        "runs out of memory": _raiser(MemoryError, "emit"),
        "re-enters": reenter,
        "removes itself": clear_handlers,
    }
    operations = {
        "get_relaxation": lambda: quarvine.get_relaxation(
            [w.x, w.y], 1, w.x * w.y + w.y * w.x, substitutions={w.x * w.x: w.identity},
            operator_constraints=[w.x >= 0], moment_constraints=[w.x + w.y >= 0.1]),
        "zero + 1": lambda: w.real_zero + 1,
    }
    entries = []
    for behaviour_name, behaviour in behaviours.items():
        for operation_name, operation in operations.items():
            def run(args, b=behaviour, o=operation):
                with HostileHandler(b):
                    return o()

            entries.append(Entry(f"{operation_name}[{w.flag}] while the logging handler {behaviour_name}", [], run,
                                 tolerant=True))
    return entries


def all_entries():
    classes, functions = public_objects()
    entries, problems = [], []
    for world in WORLDS:
        entries += mutating_argument_entries(world) + logging_entries(world)
    for function in functions:
        for world in WORLDS:
            entries += function_entries(function.__name__, function, world, label=f"{function.__name__}[{world.flag}]")
    receivers = {}
    for world in WORLDS:
        for receiver in world.receivers():
            receivers.setdefault(type(receiver), []).append((receiver, world))
    for strategy in (quarvine.RewritingStrategy.Greedy, getattr(quarvine.RewritingStrategy, "None")):
        receivers.setdefault(type(strategy), []).append((strategy, COMMUTATIVE))
    for cls in classes:
        entries += class_entries(cls)
        if cls not in receivers:
            problems.append(f"no instance of {cls.__name__} to sweep; add one to World.receivers")
            continue
        first_of_world = set()
        for index, (receiver, world) in enumerate(receivers[cls]):
            made = receiver_entries(receiver, world, index) + instance_entries(receiver, f"{cls.__name__}#{index}")
            if id(world) in first_of_world:
                for entry in made:
                    entry.primary = False
            first_of_world.add(id(world))
            entries += made
    return entries, problems


# --- Running and judging the cases -------------------------------------------

LOG_FD = None


def note_case(text):
    """Writes the case about to run to the log, unbuffered, so a crash names it."""
    os.write(LOG_FD, (text.replace("\n", " ") + "\n").encode("utf-8", "backslashreplace"))


def judge(entry, args, outcome, result, raised):
    """None when the call ended acceptably, else what went wrong."""
    if isinstance(outcome, INTERNAL_ERROR):
        return f"InternalError {outcome}"
    if isinstance(outcome, SystemError):
        return f"SystemError {outcome}"
    propagating = [e for e in raised if must_propagate(e)]
    if entry.tolerant and (outcome is None or any(outcome is e for e in raised) or isinstance(outcome, ALLOWED)):
        return None
    if propagating:
        if outcome is None:
            return f"the hostile {propagating[0]!r} was swallowed"
        if not any(outcome is e for e in propagating):
            return f"raised {type(outcome).__name__}({outcome}) instead of the hostile {propagating[0]!r}"
        return None
    if outcome is None:
        return entry.expect(result, args) if entry.expect else None
    if any(outcome is e for e in raised):
        method = str(outcome)
        if method in entry.own_ok:
            return None
        return f"the hostile object's own {type(outcome).__name__} from {method} escaped"
    if isinstance(outcome, ALLOWED + tuple(entry.extra)):
        return None
    return f"raised {type(outcome).__name__}: {outcome}"


def text_of(receiver):
    try:
        return repr(receiver) if is_ours(receiver) and type(receiver).__repr__ is not object.__repr__ else None
    except BaseException as error:  # judged by the __repr__ case itself
        return repr(error)


class Sweep:
    def __init__(self):
        self.findings = {}
        self.cases = 0
        self.texts = {}

    def run(self, entry, args, arg_names):
        description = f"{entry.name} with {', '.join(arg_names)}" if arg_names else entry.name
        receiver = entry.receiver
        if receiver is not None and id(receiver) not in self.texts:
            self.texts[id(receiver)] = (receiver, text_of(receiver))
        RAISED.clear()
        self.cases += 1
        note_case(description)
        if self.cases % 500 == 1:  # a case that hangs ends the sweep within a minute
            faulthandler.dump_traceback_later(60, exit=True)
        outcome = result = None
        try:
            result = entry.invoke(args)
        except BaseException as error:
            outcome = error
        problem = judge(entry, args, outcome, result, list(RAISED))
        RAISED.clear()
        del result, outcome
        if receiver is not None and text_of(receiver) != self.texts[id(receiver)][1]:
            problem = (problem or "") + " (the receiver changed)"
        if problem:
            key = f"{entry.name}: {problem}"
            self.findings.setdefault(key, description)
        if self.cases % 2000 == 0:
            gc.collect()


FEW = {"None", "str", "2**64", "-1", "256", "nan", "-inf", "1j", "True", "object", "raising-__float__-HostileError",
       "raising-__index__-HostileInterrupt", "raising-__complex__-MemoryError", "wrong-__float__"}


def hostile_pool(world):
    return plain_hostiles() + family_hostiles(world)


def entry_world(entry):
    if entry.receiver is not None:
        return world_of(entry.receiver)
    return NONCOMMUTATIVE if "[hermitian]" in entry.name else COMMUTATIVE


def wrapped(valid, name, factory):
    """Hostile values placed inside a valid list or dict argument."""
    if isinstance(valid, list):
        yield f"[{name}]", lambda: [factory()]
        yield f"[valid, {name}]", lambda: valid + [factory()]
    elif isinstance(valid, dict) and valid:
        key, value = next(iter(valid.items()))

        def as_key():
            hostile = factory()
            try:
                return {**valid, hostile: value}
            except BaseException:  # unhashable, or a hash that raises
                return None

        yield f"{{{name}: valid}}", as_key
        yield f"{{valid: {name}}}", lambda: {**valid, key: factory()}


def systematic(sweep, entries):
    """Each entry with one hostile value at each parameter, the others valid.
    The first receiver of each class and family meets every hostile value,
    the other receivers a few of them (and the random combinations)."""
    pools = {id(world): hostile_pool(world) for world in WORLDS}
    few = [(name, factory) for name, factory in plain_hostiles() if name in FEW]
    for entry in entries:
        pool = pools[id(entry_world(entry))] if entry.primary else few
        valid = [v for _, v in entry.params]
        if not entry.params:
            sweep.run(entry, [], [])
            continue
        sweep.run(entry, valid, ["all valid"])
        for i, (param, good) in enumerate(entry.params):
            choices = list(pool) + [("left out", lambda: MISSING)] + list(wrapped(good, "h", lambda: None))
            for name, factory in pool:
                choices += [(n.replace("h", name, 1), f) for n, f in wrapped(good, "h", factory)]
            for name, factory in choices:
                value = factory()
                if value is None and name.startswith("{"):
                    continue
                args = list(valid)
                args[i] = value
                sweep.run(entry, args, [f"{param}={name}"])


def randomized(sweep, entries, examples):
    """Random combinations of valid and hostile arguments, drawn by hypothesis."""
    from hypothesis import HealthCheck, given, settings
    from hypothesis import strategies as st

    pools = {id(world): hostile_pool(world) for world in WORLDS}
    with_params = [e for e in entries if e.params]

    @settings(max_examples=examples, derandomize=True, deadline=None, database=None,
              suppress_health_check=list(HealthCheck))
    @given(st.data())
    def combination(data):
        entry = data.draw(st.sampled_from(with_params), label="entry")
        pool = pools[id(entry_world(entry))]
        args, names = [], []
        for param, good in entry.params:
            choices = [("valid", lambda g=good: g)] + pool
            name, factory = data.draw(st.sampled_from(choices), label=param)
            args.append(factory())
            names.append(f"{param}={name}")
        sweep.run(entry, args, names)

    combination()


def main():
    global LOG_FD
    import logging

    faulthandler.enable()
    # The warnings that hostile operands cause ("... was added to a zero
    # polynomial") still pass the bridge, but are not printed.
    logging.getLogger("quarvine").addHandler(logging.NullHandler())
    logging.getLogger("quarvine").propagate = False
    LOG_FD = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    examples = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    note_case("building the list of callables")
    entries, problems = all_entries()
    sweep = Sweep()
    systematic(sweep, entries)
    randomized(sweep, entries, examples)
    faulthandler.cancel_dump_traceback_later()
    note_case("done")
    for problem in problems:
        print(f"FINDING {problem}")
    for key, description in sorted(sweep.findings.items()):
        print(f"FINDING {key}  [first case: {description}]")
    print(f"{sweep.cases} cases over {len(entries)} callables", file=sys.stderr)
    return 1 if problems or sweep.findings else 0


if __name__ == "__main__":
    sys.exit(main())
