// The problems the relaxation benchmarks build: Bell scenarios in projector
// form, Hermitian operators without rules and a box-constrained commutative
// problem.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sdp_relaxation.hpp"

namespace quarvine::benchmarks {

using NM = NonCommutativeMonomial;
using CM = CommutativeMonomial;

inline NonCommutativeOperator projector(char32_t label, std::uint8_t index) {
    return NonCommutativeOperator::make(index, label, false, true, true, 0);
}

// Bell scenario in projector form: one projector per binary measurement
// (`settings` per party);
// Alice's operators (label A) commute with Bob's (label B) through the rules
// B(j)·A(i) → A(i)·B(j).
inline RelaxationProblem<NM, double> bell(int settings, std::uint8_t level) {
    RelaxationProblem<NM, double> problem;
    problem.level = level;
    std::vector<NonCommutativeOperator> alice, bob;
    for (int i = 0; i < settings; ++i) {
        alice.push_back(projector(U'A', static_cast<std::uint8_t>(i)));
        bob.push_back(projector(U'B', static_cast<std::uint8_t>(i)));
    }
    problem.variables = alice;
    problem.variables.insert(problem.variables.end(), bob.begin(), bob.end());
    SubstitutionRules<NM> rules;
    using Poly = NonCommutativePolynomial<double>;
    for (const auto& a : alice) {
        for (const auto& b : bob) {
            rules.emplace_back(NM({b, a}, 0), NM({a, b}, 0));
            problem.objective = add(problem.objective, Poly::of(NM({a, b}, 0), 1.0));
        }
    }
    std::sort(rules.begin(), rules.end());
    problem.rules = RuleSet<NM>::prepare(std::move(rules)).value();
    return problem;
}

inline RelaxationProblem<NM, double> hermitian(int n, std::uint8_t level) {
    RelaxationProblem<NM, double> problem;
    problem.level = level;
    for (int i = 0; i < n; ++i)
        problem.variables.push_back(NonCommutativeOperator::make(static_cast<std::uint8_t>(i), U'x', false, true, false, 0));
    return problem;
}

// Lasserre hierarchy over n real variables with the box constraints
// 1 - x_i² >= 0 and one coupling constraint 1 - Σ x_i x_(i+1) >= 0.
inline RelaxationProblem<CM, double> box(int n, std::uint8_t order) {
    using Poly = CommutativePolynomial<double>;
    RelaxationProblem<CM, double> problem;
    problem.level = order;
    std::vector<CommutativeOperator> xs;
    for (int i = 0; i < n; ++i)
        xs.push_back(CommutativeOperator::make(static_cast<std::uint8_t>(i), U'x', false, true, false, 0));
    problem.variables = xs;
    const Poly one = Poly::of(CM::identity(0), 1.0);
    Poly coupling = one;
    for (int i = 0; i < n; ++i) {
        const Poly xi = Poly::of(xs[i]);
        problem.inequalities.push_back(subtract(one, multiply(xi, xi).value()));
        problem.objective = add(problem.objective, multiply(xi, Poly::of(xs[(i + 1) % n])).value());
        if (i + 1 < n) coupling = subtract(coupling, multiply(xi, Poly::of(xs[i + 1])).value());
    }
    problem.inequalities.push_back(coupling);
    return problem;
}

// The name of a Bell scenario with `settings` binary measurements per party.
inline std::string bell_name(int settings, std::uint8_t level) {
    const std::string scenario = settings == 2   ? std::string("CHSH")
                                 : settings == 3 ? std::string("I3322")
                                                 : std::to_string(settings) + std::to_string(settings) + "22";
    return scenario + " projectors, level " + std::to_string(level);
}

}  // namespace quarvine::benchmarks
