// Unit tests of the printed form of coefficients and of the complex-to-real conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "number_text.hpp"

namespace quarvine {
namespace {

// Checks that number_text prints a double as the shortest positional decimal that reads back to
// it, never in exponent form, with NaN, inf and signed zero spelled out; that a complex prints as
// real part, signed imaginary part and a trailing i; and that try_into_real accepts only an
// imaginary part equal to zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumberText, Real_ShortestRoundTripPositional) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {2.0, "2"},
        {100.0, "100"},
        {-7.0, "-7"},
        {0.5, "0.5"},
        {-1.5, "-1.5"},
        {123.456, "123.456"},
        {0.001, "0.001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e-10, "0.0000000001"},
        {1.5e-7, "0.00000015"},
        {1e21, "1" + std::string(21, '0')},
        {1e23, "1" + std::string(23, '0')},  // the shortest digits, not the exact binary value
        {9007199254740992.0, "9007199254740992"},
        {1e16, "10000000000000000"},
        {123456789012.5, "123456789012.5"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    // Each finite expected string is also read back with strtod and must give the same double, so
    // the table itself is checked to round-trip; non-finite values are skipped, as NaN never
    // equals itself.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(number_text(value), expected) << "for " << value;
        if (std::isfinite(value)) {
            EXPECT_EQ(std::strtod(expected.c_str(), nullptr), value) << expected;
        }
    }
}

TEST(NumberText, Complex_SignOfEachPartAndTrailingI) {
    // A "+" is written unless the imaginary part compares below zero: -0.0 does not, so it prints
    // as "+-0", while -2 and -inf bring their own minus.
    const std::vector<std::pair<Complex, std::string>> cases = {
        {{1, 2}, "1+2i"},
        {{1, -2}, "1-2i"},
        {{-1.5, 0.5}, "-1.5+0.5i"},
        {{-3, -0.0}, "-3+-0i"},
        {{-0.0, 1}, "-0+1i"},
        {{0, 0}, "0+0i"},
        {{1e21, 1e-10}, "1000000000000000000000+0.0000000001i"},
        {{kNaN, -kInf}, "NaN-infi"},
        {{-kInf, kNaN}, "-inf+NaNi"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(number_text(value), expected);

    // append_number extends the given string, so the prefix is kept.
    std::string out = "c=";
    append_number(out, Complex{2, -0.25});
    EXPECT_EQ(out, "c=2-0.25i");
}

TEST(NumberText, TryIntoReal_OnlyAnExactlyZeroImaginaryPart) {
    // Zero is tested by comparison, so a -0.0 imaginary part passes too, and the real part may be
    // infinite.
    const std::vector<std::pair<Complex, double>> accepted = {
        {{1, 0}, 1.0}, {{1, -0.0}, 1.0}, {{-2.5, 0}, -2.5}, {{kInf, 0}, kInf}};
    for (const auto& [value, expected] : accepted) {
        const auto r = try_into_real(value);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(r.value(), expected);
    }
    // A NaN real part still converts; it is checked with isnan because EXPECT_EQ on NaN always
    // fails.
    const auto nan_real = try_into_real({kNaN, 0});
    ASSERT_TRUE(nan_real.ok());
    EXPECT_TRUE(std::isnan(nan_real.value()));

    // The message lays the number out as real part, "+i", then the imaginary part's own text, so
    // 1-2i reads "1+i-2"; NaN, infinite and tiny imaginary parts are all refused.
    const std::vector<std::pair<Complex, std::string>> rejected = {
        {{1, -2}, "Can't convert complex number 1+i-2 with non-zero imaginary part to a real number."},
        {{0.5, kNaN}, "Can't convert complex number 0.5+iNaN with non-zero imaginary part to a real number."},
        {{-1, kInf}, "Can't convert complex number -1+iinf with non-zero imaginary part to a real number."},
        {{0, 0.125}, "Can't convert complex number 0+i0.125 with non-zero imaginary part to a real number."},
        {{1, 1e-300},
         "Can't convert complex number 1+i0." + std::string(299, '0') +
             "1 with non-zero imaginary part to a real number."},
    };
    for (const auto& [value, message] : rejected) {
        const auto r = try_into_real(value);
        ASSERT_FALSE(r.ok()) << "accepted " << value.re << ", " << value.im;
        EXPECT_EQ(r.error().kind, Error::Kind::Value);
        EXPECT_EQ(r.error().message, message);
    }
}

}  // namespace
}  // namespace quarvine
