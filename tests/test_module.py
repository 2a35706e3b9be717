"""The extension's module tree, its sys.modules registration and the common
properties of the registered classes and functions."""

import ctypes
import importlib
import importlib.util
import inspect
import subprocess
import sys
import types
import weakref

import pytest

import quarvine
import quarvine._accelerate as accelerate

# (attribute path from _accelerate, key in sys.modules, the module's own __name__)
SUBMODULES = [
    ("polynomials", "quarvine._accelerate.polynomials", "polynomials"),
    (
        "polynomials.commutative_polynomials",
        "quarvine._accelerate.polynomials.commutative_polynomials",
        "commutative_polynomials",
    ),
    (
        "polynomials.noncommutative_polynomials",
        "quarvine._accelerate.polynomials.noncommutative_polynomials",
        "noncommutative_polynomials",
    ),
    (
        "polynomials.commutative_polynomials._commutative_operators",
        "quarvine._accelerate.polynomials.commutative_polynomials._operators",
        "_commutative_operators",
    ),
    (
        "polynomials.commutative_polynomials._commutative_monomials",
        "quarvine._accelerate.polynomials.commutative_polynomials._monomials",
        "_commutative_monomials",
    ),
    (
        "polynomials.commutative_polynomials._commutative_polynomials",
        "quarvine._accelerate.polynomials.commutative_polynomials._polynomials",
        "_commutative_polynomials",
    ),
    (
        "polynomials.noncommutative_polynomials._noncommutative_operators",
        "quarvine._accelerate.polynomials.noncommutative_polynomials._operators",
        "_noncommutative_operators",
    ),
    (
        "polynomials.noncommutative_polynomials._noncommutative_monomials",
        "quarvine._accelerate.polynomials.noncommutative_polynomials._monomials",
        "_noncommutative_monomials",
    ),
    (
        "polynomials.noncommutative_polynomials._noncommutative_polynomials",
        "quarvine._accelerate.polynomials.noncommutative_polynomials._polynomials",
        "_noncommutative_polynomials",
    ),
]
if hasattr(accelerate, "relaxations"):  # built after the polynomial tree
    SUBMODULES.append(("relaxations", "quarvine._accelerate.relaxations", "relaxations"))
SUBMODULE_IDS = [short for _, _, short in SUBMODULES]

# Public members of each module, in the order in which they are added.
MEMBERS = {
    "": ["polynomials", "relaxations"],
    "polynomials": ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"],
    "polynomials.commutative_polynomials": [
        "_commutative_operators",
        "_commutative_monomials",
        "_commutative_polynomials",
    ],
    "polynomials.noncommutative_polynomials": [
        "_noncommutative_operators",
        "_noncommutative_monomials",
        "_noncommutative_polynomials",
    ],
    "polynomials.commutative_polynomials._commutative_operators": [
        "CommutativeOperator",
        "generate_commutative_variables",
    ],
    "polynomials.commutative_polynomials._commutative_monomials": ["CommutativeMonomial"],
    "polynomials.commutative_polynomials._commutative_polynomials": [
        "RealCoefficientsCommutativePolynomial",
        "ComplexCoefficientsCommutativePolynomial",
    ],
    "polynomials.noncommutative_polynomials._noncommutative_operators": [
        "NonCommutativeOperator",
        "generate_noncommutative_variables",
    ],
    "polynomials.noncommutative_polynomials._noncommutative_monomials": ["NonCommutativeMonomial"],
    "polynomials.noncommutative_polynomials._noncommutative_polynomials": [
        "RealCoefficientsNonCommutativePolynomial",
        "ComplexCoefficientsNonCommutativePolynomial",
    ],
    "relaxations": [
        "RealCoefficientsCommutativeConstraint",
        "ComplexCoefficientsCommutativeConstraint",
        "RealCoefficientsNonCommutativeConstraint",
        "ComplexCoefficientsNonCommutativeConstraint",
        "RealValuedCommutativeMomentMatrix",
        "ComplexValuedCommutativeMomentMatrix",
        "RealValuedNonCommutativeMomentMatrix",
        "ComplexValuedNonCommutativeMomentMatrix",
        "RealValuedCommutativeSdpRelaxation",
        "ComplexValuedCommutativeSdpRelaxation",
        "RealValuedNonCommutativeSdpRelaxation",
        "ComplexValuedNonCommutativeSdpRelaxation",
        "get_relaxation",
    ],
}
COMMUTATIVE_MODULE = "quarvine.polynomials.commutative_polynomials"
NONCOMMUTATIVE_MODULE = "quarvine.polynomials.noncommutative_polynomials"
CLASSES = [
    (COMMUTATIVE_MODULE, "_commutative_operators", "CommutativeOperator"),
    (COMMUTATIVE_MODULE, "_commutative_monomials", "CommutativeMonomial"),
    (COMMUTATIVE_MODULE, "_commutative_polynomials", "RealCoefficientsCommutativePolynomial"),
    (COMMUTATIVE_MODULE, "_commutative_polynomials", "ComplexCoefficientsCommutativePolynomial"),
    (NONCOMMUTATIVE_MODULE, "_noncommutative_operators", "NonCommutativeOperator"),
    (NONCOMMUTATIVE_MODULE, "_noncommutative_monomials", "NonCommutativeMonomial"),
    (NONCOMMUTATIVE_MODULE, "_noncommutative_polynomials", "RealCoefficientsNonCommutativePolynomial"),
    (NONCOMMUTATIVE_MODULE, "_noncommutative_polynomials", "ComplexCoefficientsNonCommutativePolynomial"),
    ("quarvine.relaxations", "relaxations", "RealCoefficientsCommutativeConstraint"),
    ("quarvine.relaxations", "relaxations", "ComplexCoefficientsCommutativeConstraint"),
    ("quarvine.relaxations", "relaxations", "RealCoefficientsNonCommutativeConstraint"),
    ("quarvine.relaxations", "relaxations", "ComplexCoefficientsNonCommutativeConstraint"),
    ("quarvine.relaxations", "relaxations", "RealValuedCommutativeMomentMatrix"),
    ("quarvine.relaxations", "relaxations", "ComplexValuedCommutativeMomentMatrix"),
    ("quarvine.relaxations", "relaxations", "RealValuedNonCommutativeMomentMatrix"),
    ("quarvine.relaxations", "relaxations", "ComplexValuedNonCommutativeMomentMatrix"),
    ("quarvine.relaxations", "relaxations", "RealValuedCommutativeSdpRelaxation"),
    ("quarvine.relaxations", "relaxations", "ComplexValuedCommutativeSdpRelaxation"),
    ("quarvine.relaxations", "relaxations", "RealValuedNonCommutativeSdpRelaxation"),
    ("quarvine.relaxations", "relaxations", "ComplexValuedNonCommutativeSdpRelaxation"),
]
CLASS_IDS = [name for _, _, name in CLASSES]
# Only the relaxation classes can be subclassed.
SUBCLASSABLE = [name for name in CLASS_IDS if name.endswith("SdpRelaxation")]
FINAL_CLASS_IDS = [name for name in CLASS_IDS if name not in SUBCLASSABLE]

ENTRY_POINTS = [
    "PyInit__accelerate",
    "PyInit_polynomials",
    "PyInit_commutative_polynomials",
    "PyInit_noncommutative_polynomials",
    "PyInit__commutative_operators",
    "PyInit__commutative_monomials",
    "PyInit__commutative_polynomials",
    "PyInit__noncommutative_operators",
    "PyInit__noncommutative_monomials",
    "PyInit__noncommutative_polynomials",
    "PyInit_relaxations",
]


def resolve(path: str):
    obj = accelerate
    for part in filter(None, path.split(".")):
        obj = getattr(obj, part)
    return obj


def class_by_name(name: str) -> type:
    for _, leaf, cls_name in CLASSES:
        if cls_name == name:
            if leaf == "relaxations":
                return getattr(accelerate.relaxations, cls_name)
            family = "commutative_polynomials" if leaf.startswith("_commutative") else "noncommutative_polynomials"
            return getattr(getattr(getattr(accelerate.polynomials, family), leaf), cls_name)
    raise LookupError(name)


def sample_instances():
    """One object of each registered class, keyed by class name."""
    x = quarvine.generate_commutative_variables("x", 1)[0]
    a = quarvine.generate_noncommutative_variables("A", 1)[0]
    return {
        "CommutativeOperator": x,
        "CommutativeMonomial": x * x,
        "RealCoefficientsCommutativePolynomial": x + 1,
        "ComplexCoefficientsCommutativePolynomial": x + 1j,
        "NonCommutativeOperator": a,
        "NonCommutativeMonomial": a * a,
        "RealCoefficientsNonCommutativePolynomial": a + 1,
        "ComplexCoefficientsNonCommutativePolynomial": a + 1j,
        "RealCoefficientsCommutativeConstraint": x >= 0,
        "ComplexCoefficientsCommutativeConstraint": x == 1j,
        "RealCoefficientsNonCommutativeConstraint": a <= 1,
        "ComplexCoefficientsNonCommutativeConstraint": a + 1j == 0,
    } | {
        f"{kind}Valued{family}{suffix}": value
        for family, variable in (("Commutative", x), ("NonCommutative", a))
        for kind, objective in (("Real", variable + variable.adjoint()), ("Complex", variable * 1j))
        for relaxation in [quarvine.get_relaxation([variable], 1, objective + objective.adjoint())]
        for suffix, value in (("SdpRelaxation", relaxation), ("MomentMatrix", relaxation.moment_matrices[0]))
    }


# --- module tree ---


@pytest.mark.parametrize("path, key, short_name", SUBMODULES, ids=SUBMODULE_IDS)
def test_submodule_is_registered_in_sys_modules_as_the_attribute_object(path, key, short_name):
    module = resolve(path)
    assert isinstance(module, types.ModuleType)
    assert sys.modules[key] is module


@pytest.mark.parametrize("path, key, short_name", SUBMODULES, ids=SUBMODULE_IDS)
def test_submodule_is_importable_by_its_dotted_name(path, key, short_name):
    assert importlib.import_module(key) is resolve(path)


@pytest.mark.parametrize("path, key, short_name", SUBMODULES, ids=SUBMODULE_IDS)
def test_submodule_name_is_its_short_name_and_docstring_is_empty(path, key, short_name):
    module = resolve(path)
    assert module.__name__ == short_name
    assert not module.__doc__


def test_top_module_has_a_descriptive_docstring():
    assert isinstance(accelerate.__doc__, str)
    assert accelerate.__doc__.strip()


@pytest.mark.parametrize("path", list(MEMBERS), ids=[p or "_accelerate" for p in MEMBERS])
def test_module_members_in_order(path):
    module = resolve(path)
    present = [name for name in vars(module) if not name.startswith("__")]
    assert present == MEMBERS[path]


def test_shared_library_exports_every_entry_point():
    library = ctypes.PyDLL(accelerate.__file__)
    missing = [name for name in ENTRY_POINTS if not hasattr(library, name)]
    assert missing == []


@pytest.mark.parametrize(
    "path, short_name",
    [("", "_accelerate")] + [(path, short) for path, _, short in SUBMODULES],
    ids=["_accelerate"] + SUBMODULE_IDS,
)
def test_calling_an_entry_point_again_returns_the_existing_module(path, short_name):
    library = ctypes.PyDLL(accelerate.__file__)
    entry = getattr(library, "PyInit_" + short_name)
    entry.restype = ctypes.py_object
    entry.argtypes = []
    assert entry() is resolve(path)


def test_a_second_import_returns_the_existing_module():
    del sys.modules["quarvine._accelerate"]
    try:
        again = importlib.import_module("quarvine._accelerate")
    finally:
        sys.modules["quarvine._accelerate"] = accelerate
    assert again is accelerate


def test_internal_error_type_exists_once_the_modules_are_built():
    # no valid input raises it, so it can only have been made by the build
    made = [cls for cls in BaseException.__subclasses__() if cls.__module__ == "quarvine._accelerate"]
    assert [(cls.__name__, cls.__bases__) for cls in made] == [("InternalError", (BaseException,))]


# --- classes ---


@pytest.mark.parametrize("public_module, leaf, name", CLASSES, ids=CLASS_IDS)
def test_class_is_registered_with_its_public_module(public_module, leaf, name):
    cls = class_by_name(name)
    assert isinstance(cls, type)
    assert cls.__name__ == name
    assert cls.__module__ == public_module


@pytest.mark.parametrize("name", CLASS_IDS)
def test_class_cannot_be_instantiated(name):
    cls = class_by_name(name)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        object.__new__(cls)


@pytest.mark.parametrize("name", FINAL_CLASS_IDS)
def test_class_cannot_be_subclassed(name):
    cls = class_by_name(name)
    with pytest.raises(TypeError):

        class Derived(cls):  # noqa: F841
            pass


@pytest.mark.parametrize("name", SUBCLASSABLE)
def test_relaxation_class_can_be_subclassed_but_its_subclass_has_no_constructor(name):
    cls = class_by_name(name)

    class Derived(cls):
        pass

    assert issubclass(Derived, cls)
    with pytest.raises(TypeError):
        Derived()


@pytest.mark.parametrize("name", CLASS_IDS)
def test_instances_have_no_dict_and_no_weak_references(name):
    instance = sample_instances()[name]
    assert type(instance) is class_by_name(name)
    assert not hasattr(instance, "__dict__")
    with pytest.raises(AttributeError):
        instance.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(instance)


@pytest.mark.parametrize("name", CLASS_IDS)
def test_class_objects_stay_mutable(name):
    cls = class_by_name(name)
    cls._test_probe = 42
    try:
        assert cls._test_probe == 42
    finally:
        del cls._test_probe
    assert not hasattr(cls, "_test_probe")


# --- functions ---


@pytest.mark.parametrize(
    "leaf, name, flag",
    [
        ("commutative_polynomials._commutative_operators", "generate_commutative_variables", "real"),
        ("noncommutative_polynomials._noncommutative_operators", "generate_noncommutative_variables", "hermitian"),
    ],
    ids=["commutative", "noncommutative"],
)
def test_generator_is_a_builtin_with_its_text_signature(leaf, name, flag):
    function = getattr(resolve("polynomials." + leaf), name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__name__ == name
    expected = (
        "(label, number, *, moment_matrix_id=0, starting_index=0, "
        f"{flag}=False, projector=False, return_identity=False)"
    )
    assert function.__text_signature__ == expected
    signature = inspect.signature(function)
    assert str(signature) == expected
    kinds = {p.name: p.kind for p in signature.parameters.values()}
    assert kinds["label"] is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert kinds["number"] is inspect.Parameter.POSITIONAL_OR_KEYWORD
    assert kinds["return_identity"] is inspect.Parameter.KEYWORD_ONLY


# --- logging bridge ---


@pytest.mark.parametrize("scalar, text", [(3, "3"), (2.5, "2.5")])
def test_warning_reaches_the_python_logger_named_after_its_target(family, caplog, scalar, text):
    x = family.generate("x", 1)[0]
    zero = x - x
    with caplog.at_level(10, logger="quarvine.polynomials.polynomial"):
        result = zero + scalar
    records = [r for r in caplog.records if r.name == "quarvine.polynomials.polynomial"]
    assert len(records) == 1
    record = records[0]
    assert record.levelno == 30
    assert record.getMessage() == f"{text} was added to a zero polynomial, its moment matrix index has been set to 0."
    assert record.args == ()
    assert record.exc_info is None
    assert isinstance(record.lineno, int)
    constant = list(result.as_dict())
    assert len(constant) == 1 and len(constant[0]) == 0 and constant[0].moment_matrix_id == 0


# Loads every module of the tree by its entry point in the main interpreter,
# so that CPython caches each definition, then once more in a sub-interpreter;
# each attempt prints one line. The extension is loaded straight from its file:
# importing the `quarvine` package in a sub-interpreter would fail before the
# extension's own refusal is reached.
LOAD_EVERY_MODULE = """
import importlib.machinery, importlib.util
for name in NAMES:
    loader = importlib.machinery.ExtensionFileLoader(name, PATH)
    spec = importlib.util.spec_from_file_location(name, PATH, loader=loader)
    try:
        module = importlib.util.module_from_spec(spec)
    except ImportError as error:
        print(name, "refused:", error, flush=True)
    else:
        print(name, "loaded", flush=True)
"""

# How each kind of sub-interpreter runs `code`; both share the main
# interpreter's extension cache, as embedding applications do.
SUB_INTERPRETERS = {
    "run_in_subinterp": "import _testcapi\nassert _testcapi.run_in_subinterp(code) == 0\n",
    "legacy interpreter": (
        "if sys.version_info >= (3, 13):\n"
        "    import _interpreters\n"
        "    _interpreters.run_string(_interpreters.create('legacy'), code)\n"
        "else:\n"
        "    import _xxsubinterpreters\n"
        "    _xxsubinterpreters.run_string(_xxsubinterpreters.create(isolated=False), code)\n"
    ),
}
SUB_INTERPRETER_MODULES = {"run_in_subinterp": ["_testcapi"], "legacy interpreter": ["_interpreters", "_xxsubinterpreters"]}


@pytest.mark.parametrize("kind", list(SUB_INTERPRETERS))
def test_sub_interpreters_are_refused_with_import_error(kind):
    if not any(importlib.util.find_spec(name) for name in SUB_INTERPRETER_MODULES[kind]):
        pytest.skip("this interpreter cannot start such a sub-interpreter")
    names = ["quarvine._accelerate"] + [short for _, _, short in SUBMODULES]
    code = f"NAMES = {names!r}\nPATH = {accelerate.__file__!r}\n" + LOAD_EVERY_MODULE
    script = (
        f"import sys\ncode = {code!r}\nexec(code)\nprint('-- sub-interpreter', flush=True)\n"
        + SUB_INTERPRETERS[kind]
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    main, sub = done.stdout.split("-- sub-interpreter\n")
    assert main.splitlines() == [f"{name} loaded" for name in names]
    refusal = "quarvine._accelerate cannot be imported in a sub-interpreter"
    assert sub.splitlines() == [f"{name} refused: {refusal}" for name in names]
