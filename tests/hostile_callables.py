"""The callables of quarvine's extension, found by walking its module tree and
its classes (dir(), __text_signature__), with hand-written entries for what
introspection misses: operator slots in both operand orders, item access,
copying and pickling; and what each call must give or raise."""

import copy
import decimal
import inspect
import operator
import pickle
import sys
import types

import quarvine
from quarvine import _accelerate
from hostile_world import COMMUTATIVE, WORLDS, world_of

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
                 tolerant=False, skip=None):
        self.skip = skip  # cases the interpreter itself cannot run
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


# The documented argument error of each parameter, by the parameter's kind.
PARAM_KINDS = {
    "number": "u8", "moment_matrix_id": "u8", "starting_index": "u8", "level": "u8",
    "label": "char",
    "real": "bool", "hermitian": "bool", "projector": "bool", "return_identity": "bool", "assume_real": "bool",
    "mapping": "dict", "substitutions": "optional dict",
    "variables": "list", "operator_constraints": "optional list", "moment_constraints": "optional list",
    "normalization_constraints": "optional list",
    "substitution_strategy": "strategy",
    "delta": "real",
}


# Operands that no algebraic class accepts and that accept none of them.
FOREIGN_TYPES = (type(None), str, bytes, list, tuple, dict, set, object)


def operand_error(entry, value):
    """TypeError for an operand of an arithmetic or comparison slot that is
    foreign (a plain non-number, anything of the other family, a constraint,
    matrix, relaxation or strategy) or, for a power, not an exponent from 0 to
    255; None when the operand may be accepted."""
    world = world_of(entry.receiver)
    algebraic = {type(world.x), type(world.monomial), type(world.real), type(world.complex)}
    if type(value) in FOREIGN_TYPES or (is_ours(value) and type(value) not in algebraic):
        return TypeError
    if " pow " in entry.name and not is_ours(value):
        if isinstance(value, (float, complex)) or (type(value) in (int, bool) and not 0 <= value <= 255):
            return TypeError
    return None


def expected_error(entry, param, value):
    """The exception type a call must raise when `value` is given for
    `param` and every other argument is valid; None when that is not fixed."""
    kind = PARAM_KINDS.get(param)
    if kind is None and param == "polynomial" and entry.receiver is not None:
        return None if type(value) is type(entry.receiver.objective) else TypeError
    if kind is None and param == "monomial":
        return None if type(value) is type(world_of(entry.receiver).monomial) else TypeError
    if param == "operand" and value is not MISSING:
        return operand_error(entry, value)
    if kind is None or value is MISSING:
        return None
    if kind.startswith("optional"):
        if value is None:
            return None
        kind = kind.split()[1]
    if kind == "u8":
        if isinstance(value, bool) or not isinstance(value, int):
            return None if hasattr(type(value), "__index__") else TypeError
        return None if 0 <= value <= 255 else OverflowError
    if kind == "char":
        if not isinstance(value, str):
            return TypeError
        return ValueError if len(value) != 1 or "\ud800" <= value <= "\udfff" else None
    if kind == "bool":
        return None if isinstance(value, bool) else TypeError
    if kind in ("dict", "list"):
        return None if isinstance(value, {"dict": dict, "list": list}[kind]) else TypeError
    if kind == "strategy":
        return None if isinstance(value, quarvine.RewritingStrategy) else TypeError
    if kind == "real":
        if value is None and ".is_zero(" in entry.name:
            return None
        if isinstance(value, complex):
            return TypeError
        if isinstance(value, (int, float)) or hasattr(type(value), "__float__") or hasattr(type(value), "__index__"):
            return None
        return TypeError
    return None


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


# The method of v that Python tries for `x op v` once x declines.
SWAPPED_COMPARISON = {"eq": "eq", "ne": "ne", "le": "ge", "ge": "le", "lt": "gt", "gt": "lt"}


def operand_check(dunder, check):
    """Python asks a foreign operand v first in `v op x`, and v's reflected
    method when x declines `x op v`; what v answers is v's business."""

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


def returned_same_class(result, args, receiver):
    return None if type(result) is type(receiver) else f"returned {type(result).__name__}"


# What a method or function that returns must give, by name.
RESULTS = {
    "as_dict": lambda result, args, receiver: expect_type(dict)(result),
    "by_moment_matrix_id": lambda result, args, receiver: expect_type(dict)(result),
    "degree": lambda result, args, receiver: expect_type(int)(result),
    "is_zero": lambda result, args, receiver: expect_type(bool)(result),
    "adjoint": returned_same_class,
    "chop": returned_same_class,
    "rewrite": lambda result, args, receiver: expect_ours(result),
    "get_canonical": lambda result, args, receiver: expect_type(tuple)(result),
    "as_row_col_data_format": lambda result, args, receiver: expect_type(dict)(result),
    "split_into_real_and_imaginary_parts": lambda result, args, receiver: expect_type(tuple)(result),
    "generate_commutative_variables": lambda result, args, receiver: expect_type(list, tuple)(result),
    "generate_noncommutative_variables": lambda result, args, receiver: expect_type(list, tuple)(result),
    "get_relaxation": lambda result, args, receiver: expect_ours(result),
}


def refused(result, args):
    return "accepted a surplus or unknown argument"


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
                expect=(lambda result, args, check=RESULTS[name]: check(result, args, receiver))
                if name in RESULTS else None,
            )
        )
    entries.append(
        Entry(f"{label or name}(+surplus)", [("surplus", 1)],
              lambda args: callable_(*[v for _, v in valid], *args), own_ok=own_ok, receiver=receiver, expect=refused)
    )
    entries.append(
        Entry(f"{label or name}(+unknown keyword)", [("unknown", 1)],
              lambda args: callable_(*[v for _, v in valid], unknown=args[0]), own_ok=own_ok, receiver=receiver,
              expect=refused)
    )
    return entries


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


def decimal_modulo_crashes(args):
    """CPython 3.13.0's decimal module crashes in pow(b, e, m) for a Decimal m
    and a b of another type (fixed in 3.13.1), so those cases are left out there."""
    return sys.version_info[:3] == (3, 13, 0) and isinstance(args[1], decimal.Decimal)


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
                                 receiver=receiver, expect=operand_check(f"__{op_name}__", expect_ours)))
        else:
            entries.append(Entry(f"{tag} {op_name} v", [("operand", 2)], lambda args: op(receiver, args[0]),
                                 receiver=receiver, expect=operand_check(f"__r{op_name}__", expect_ours)))
        if op_name == "pow" and not reflected:
            # Python offers a ternary pow to the exponent's and the modulo's
            # types too once the receiver declines.
            by_exponent = operand_check("__rpow__", expect_ours)
            entries.append(Entry(f"pow({tag}, e, m)", [("exponent", 2), ("modulo", None)],
                                 lambda args: pow(receiver, args[0], args[1]), receiver=receiver,
                                 expect=lambda result, args: by_exponent(result, args) and by_exponent(
                                     result, args[1:]), skip=decimal_modulo_crashes))
        return entries
    if stem in COMPARISONS:
        op = COMPARISONS[stem]
        check = comparison_check(stem)
        return [
            wrong_receiver,
            Entry(f"{tag} {stem} v", [("operand", 1.0)], lambda args: op(receiver, args[0]), receiver=receiver,
                  expect=operand_check(f"__{SWAPPED_COMPARISON[stem]}__", check)),
            Entry(f"v {stem} {tag}", [("operand", 1.0)], lambda args: op(args[0], receiver), receiver=receiver,
                  expect=operand_check(f"__{stem}__", check)),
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


def all_entries():
    classes, functions = public_objects()
    entries, problems = [], []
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
