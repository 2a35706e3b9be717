"""The Python face of RewritingStrategy: two instances made once, their text and
integer value, identity equality and hashing, and no way to make more."""

import pickle
import weakref

import pytest

import quarvine
import quarvine._accelerate as accelerate
from quarvine.polynomials import RewritingStrategy

MEMBERS = [("None", 0), ("Greedy", 1)]
MEMBER_IDS = [name for name, _ in MEMBERS]


def test_class_is_the_one_of_the_extension_and_of_the_public_paths():
    assert RewritingStrategy is accelerate.polynomials.RewritingStrategy
    assert quarvine.RewritingStrategy is RewritingStrategy
    assert "RewritingStrategy" in quarvine.__all__
    assert RewritingStrategy.__module__ == "quarvine.polynomials"
    assert RewritingStrategy.__name__ == "RewritingStrategy"
    assert RewritingStrategy.__qualname__ == "RewritingStrategy"


def test_docstring():
    assert RewritingStrategy.__doc__.split("\n") == [
        "Strategy used when rewriting monomials via substitutions.",
        "",
        "The strategy controls how the substitution rules are applied when",
        "simplifying or normalizing monomials.",
    ]


@pytest.mark.parametrize("name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_text_and_integer_value(name, value):
    member = getattr(RewritingStrategy, name)
    assert type(member) is RewritingStrategy
    assert repr(member) == f"RewritingStrategy.{name}"
    assert str(member) == f"RewritingStrategy.{name}"
    assert int(member) == value
    assert type(int(member)) is int


@pytest.mark.parametrize("name, value", MEMBERS, ids=MEMBER_IDS)
def test_member_is_created_once(name, value):
    assert getattr(RewritingStrategy, name) is getattr(RewritingStrategy, name)
    assert getattr(RewritingStrategy, name) is vars(RewritingStrategy)[name]


def test_greedy_is_reached_by_attribute_and_none_only_by_getattr():
    assert RewritingStrategy.Greedy is getattr(RewritingStrategy, "Greedy")
    with pytest.raises(SyntaxError):
        compile("RewritingStrategy.None", "<test>", "eval")
    assert getattr(RewritingStrategy, "None") is not None


@pytest.mark.parametrize("name, value", MEMBERS, ids=MEMBER_IDS)
def test_equality_and_hash_are_by_identity(name, value):
    member = getattr(RewritingStrategy, name)
    other = RewritingStrategy.Greedy if name == "None" else getattr(RewritingStrategy, "None")
    assert member == member
    assert member != other
    assert member != value
    assert not (member == value)
    assert hash(member) == object.__hash__(member)
    assert {member: name}[member] == name
    assert value not in {member}
    with pytest.raises(TypeError):
        member < other  # noqa: B015


def test_no_constructor_and_no_subclass():
    with pytest.raises(TypeError):
        RewritingStrategy()
    with pytest.raises(TypeError):
        RewritingStrategy(1)
    with pytest.raises(TypeError):
        object.__new__(RewritingStrategy)
    with pytest.raises(TypeError):

        class Derived(RewritingStrategy):  # noqa: F841
            pass


def test_instances_have_no_dict_no_weak_references_and_cannot_be_copied_into_new_ones():
    member = RewritingStrategy.Greedy
    assert not hasattr(member, "__dict__")
    with pytest.raises(AttributeError):
        member.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(member)
    with pytest.raises(TypeError):
        pickle.dumps(member)


def test_class_object_stays_mutable():
    RewritingStrategy._test_probe = 42
    try:
        assert RewritingStrategy._test_probe == 42
    finally:
        del RewritingStrategy._test_probe
    assert not hasattr(RewritingStrategy, "_test_probe")
