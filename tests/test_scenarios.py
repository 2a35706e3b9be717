"""bell_scenario: the projectors of each measurement, the commutation rules between parties and
the orthogonality of outcomes, on small scenarios."""

import pytest

import quarvine
from quarvine import bell_scenario


def texts(items):
    return [str(item) for item in items]


def test_two_parties_with_three_outcomes_have_two_projectors_per_measurement():
    scenario = bell_scenario(2, 2, 3)
    assert [[texts(m) for m in party] for party in scenario.projectors] == [
        [["A(0)", "A(1)"], ["A(2)", "A(3)"]],
        [["B(0)", "B(1)"], ["B(2)", "B(3)"]],
    ]
    assert texts(scenario.operators) == ["A(0)", "A(1)", "A(2)", "A(3)", "B(0)", "B(1)", "B(2)", "B(3)"]
    a0 = scenario.projectors[0][0][0]
    assert a0 * a0 == a0 ** 1  # idempotent by construction, no rule needed
    # Bob's operators move right of Alice's; nothing else is rewritten.
    assert {str(k): str(v) for k, v in scenario.substitutions.items()} == {
        f"B({j})A({i})": f"A({i})B({j})" for i in range(4) for j in range(4)
    }
    # Outcomes of one measurement are orthogonal, in both orders; different inputs are not.
    assert texts(scenario.operator_constraints) == [
        f"Constraint({p}{q} == 0)"
        for first, second in [("A(0)", "A(1)"), ("A(2)", "A(3)"), ("B(0)", "B(1)"), ("B(2)", "B(3)")]
        for p, q in [(first, second), (second, first)]
    ]
    # The last outcome is one minus the others, so the outcomes sum to the identity.
    last = scenario.measurement(1, 1)[-1]
    assert str(last) == "I - B(2) - B(3)"
    assert str(sum(scenario.measurement(1, 1), 0 * a0)) == "I"


def test_parties_may_differ_and_every_later_party_commutes_with_every_earlier_one():
    scenario = bell_scenario(3, [1, 2, 1], [2, 2, 3])
    assert [[texts(m) for m in party] for party in scenario.projectors] == [
        [["A(0)"]],
        [["B(0)"], ["B(1)"]],
        [["C(0)", "C(1)"]],
    ]
    rules = {str(k) for k in scenario.substitutions}
    assert rules == {"B(0)A(0)", "B(1)A(0)", "C(0)A(0)", "C(1)A(0)", "C(0)B(0)", "C(0)B(1)", "C(1)B(0)", "C(1)B(1)"}
    assert texts(scenario.operator_constraints) == ["Constraint(C(0)C(1) == 0)", "Constraint(C(1)C(0) == 0)"]
    # Binary outcomes need no orthogonality at all.
    assert bell_scenario(2, 3, 2).operator_constraints == []


def test_its_relaxation_uses_the_rules_and_takes_more():
    scenario = bell_scenario(2, 2, 3)
    (a0, a1), _ = scenario.projectors[0]
    b0 = scenario.projectors[1][0][0]
    relaxation = scenario.get_relaxation(1, a0 * b0, operator_constraints=[a0 >= 0])
    generating = texts(relaxation.generating_sets[0])
    assert generating[0] == "I_0" and sorted(generating[1:]) == texts(scenario.operators)
    assert str(relaxation.rewrite(b0 * a0)) == "A(0)B(0)"
    equalities = relaxation.equalities[0]
    assert texts(equalities) == [str(c.lhs) for c in scenario.operator_constraints]
    assert len(relaxation.inequalities[0]) == 1
    extra = scenario.get_relaxation(1, a0, substitutions={a1 * a0: a0 * a1})
    assert str(extra.rewrite(a1 * a0)) == "A(0)A(1)"


@pytest.mark.parametrize(
    "arguments, message",
    [
        ((0, 2, 2), "parties must be between 1 and 26"),
        ((27, 2, 2), "parties must be between 1 and 26"),
        ((2, [2], 2), "inputs must give one number per party: 2 expected, 1 given"),
        ((2, 2, [2, 1]), "every entry of outputs must be an integer of at least 2, not 1"),
        ((2, 0, 2), "every entry of inputs must be an integer of at least 1, not 0"),
    ],
)
def test_impossible_scenarios_are_refused(arguments, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        bell_scenario(*arguments)


def test_the_package_exports_the_helper():
    assert quarvine.bell_scenario is bell_scenario
    assert isinstance(bell_scenario(1, 1, 2), quarvine.BellScenario)
