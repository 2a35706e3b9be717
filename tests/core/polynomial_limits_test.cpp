// Unit tests of products and powers at their limits: they stop when the host
// asks, and they reserve memory by what they find, not by what might come.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "polynomial.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::cvar;
using test::ncop;
using CM = CommutativeMonomial;
using NM = NonCommutativeMonomial;
using RC = CommutativePolynomial<double>;
using CN = NonCommutativePolynomial<Complex>;

const NonCommutativeOperator a0 = ncop(U'A', 0);

// The sum of all two-operator words over `operators` operators A(0), A(1), ...
CN word_sum(std::uint8_t operators) {
    CN::Terms terms;
    for (std::uint8_t i = 0; i < operators; ++i)
        for (std::uint8_t j = 0; j < operators; ++j)
            terms.push_back({NM({ncop(U'A', i), ncop(U'A', j)}, 0), Complex{1.0 + i, -1.0 * j}});
    return CN(std::move(terms));
}

// Σ x^i y^j for i, j < n: n² terms whose square has only (2n − 1)² terms.
RC dense_square(std::uint8_t n) {
    RC::Terms terms;
    const auto x = cvar(U'x', 0);
    const auto y = cvar(U'y', 0);
    for (std::uint8_t i = 0; i < n; ++i) {
        for (std::uint8_t j = 0; j < n; ++j) {
            CM::Factors factors;
            if (i > 0) factors.push_back(Factor{x, i});
            if (j > 0) factors.push_back(Factor{y, j});
            terms.push_back({CM(std::move(factors), 0), 1.0});
        }
    }
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.monomial < b.monomial; });
    return RC(std::move(terms));
}

// Every product and power form, on operands large enough to poll.
std::vector<std::pair<std::string, std::function<bool()>>> long_operations() {
    const CN p = word_sum(70);  // 4900 terms
    const CN q = word_sum(6);
    const NM m({a0, a0}, 0);
    const RC d = dense_square(12);
    const auto cancelled = [](const auto& r) { return !r.ok() && r.error().kind == Error::Kind::Cancelled; };
    return {
        {"p * q", [=] { return cancelled(multiply(p, q)); }},
        {"p * operator", [=] { return cancelled(multiply(p, a0)); }},
        {"operator * p", [=] { return cancelled(multiply(a0, p)); }},
        {"p * monomial", [=] { return cancelled(multiply(p, m)); }},
        {"monomial * p", [=] { return cancelled(multiply(m, p)); }},
        {"q ^ 3", [=] { return cancelled(power(q, 3)); }},
        {"commutative d ^ 4", [=] { return cancelled(power(d, 4)); }},
    };
}

TEST(PolynomialLimits, ProductsAndPowersStopWhenTheHostAsks) {
    for (const auto& [name, stops] : long_operations()) {
        SCOPED_TRACE(name);
        const test::CancelAt cancel(1);
        EXPECT_TRUE(stops());
        EXPECT_EQ(cancel.calls(), 1u);
    }
}

TEST(PolynomialLimits, ProductsAndPowersPollWithoutChangingResults) {
    const CN q = word_sum(6);
    const RC d = dense_square(12);
    const CN q3 = test::ok(power(q, 3));
    const RC d4 = test::ok(power(d, 4));
    const test::CancelAt never(UINT64_MAX);
    EXPECT_EQ(test::ok(power(q, 3)), q3);
    EXPECT_EQ(test::ok(power(d, 4)), d4);
    EXPECT_GT(never.calls(), 0u);
}

TEST(PolynomialLimits, ProductReservesByItsOperandsNotByItsContributions) {
    // 1024² ≈ 10⁶ contributions but 63² terms: reserving for every
    // contribution would need about 100 MB.
    const RC d = dense_square(32);
    const test::MemoryLimit limit(16 << 20);
    EXPECT_EQ(test::ok(multiply(d, d)).terms().size(), 63u * 63u);
}

TEST(PolynomialLimits, ProductThatCannotFitFailsBeforeAllocating) {
    const CN p = word_sum(70);  // a square of 4900² distinct words
    const test::MemoryLimit limit(32 << 20);
    EXPECT_THROW((void)multiply(p, p), std::bad_alloc);
    EXPECT_THROW((void)power(p, 2), std::bad_alloc);
}

}  // namespace
}  // namespace quarvine
