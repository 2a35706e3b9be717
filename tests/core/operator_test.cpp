// Unit tests of the operator record: fields, order, text, adjoint and hash value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "operator.hpp"
#include "test_support.hpp"

namespace quarvine {
namespace {

using test::cvar;
using test::Flags;
using test::ncop;
using test::reference_word_hash;

// Checks both operator records, CommutativeOperator and NonCommutativeOperator, built from six
// fields: every field reads back at its extremes, equality needs all six, and the order compares
// index, label, adjoint flag, self_adjoint, projector, then moment-matrix id. It also checks the
// printed text and adjoint, which differ between the two kinds, and the hash, which uses only
// label, index, adjoint flag and moment-matrix id, the non-commutative one keeping just the low
// byte of the label. Fields holds the arguments of make in their order, so one table row builds
// and checks both kinds through make and expect_fields.
struct Fields {
    std::uint8_t index;
    char32_t label;
    bool adjoint;
    bool self_adjoint;
    bool projector;
    std::uint8_t moment_matrix_id;
};

// Forwards a Fields row to the static make of either operator type, so each table row serves both
// kinds.
template <class Op>
Op make(const Fields& f) {
    return Op::make(f.index, f.label, f.adjoint, f.self_adjoint, f.projector, f.moment_matrix_id);
}

// Reads every accessor back; the adjoint field is read through adjoint_flag.
template <class Op>
void expect_fields(const Op& op, const Fields& f) {
    EXPECT_EQ(op.index(), f.index);
    EXPECT_EQ(op.label(), f.label);
    EXPECT_EQ(op.adjoint_flag(), f.adjoint);
    EXPECT_EQ(op.self_adjoint(), f.self_adjoint);
    EXPECT_EQ(op.projector(), f.projector);
    EXPECT_EQ(op.moment_matrix_id(), f.moment_matrix_id);
}

TEST(Operator, Fields_RoundTripAtTheirExtremes) {
    // Rows cover 0 and 255 for both byte fields, the top code point U+10FFFF, each flag set alone,
    // and all flags set together.
    const std::vector<Fields> cases = {
        {0, U'x', false, false, false, 0},
        {255, U'\U0010FFFF', true, true, true, 255},
        {255, U'A', false, false, false, 0},
        {0, U'\U0010FFFF', false, false, false, 0},
        {0, U'a', true, false, false, 0},
        {0, U'a', false, true, false, 0},
        {0, U'a', false, false, true, 0},
        {0, U'a', false, false, false, 255},
        {128, U'\u03B1', false, true, true, 129},
    };
    for (const Fields& f : cases) {
        SCOPED_TRACE(testing::Message() << "index " << int{f.index} << " label " << std::uint32_t(f.label));
        expect_fields(make<CommutativeOperator>(f), f);
        expect_fields(make<NonCommutativeOperator>(f), f);
    }
}

TEST(Operator, Equality_NeedsAllSixFields) {
    const Fields base{3, U'x', false, false, false, 2};
    // Each variant changes exactly one field of base, so each inequality shows that this field
    // alone takes part in equality, for both kinds.
    std::vector<Fields> variants(6, base);
    variants[0].index = 4;
    variants[1].label = U'y';
    variants[2].adjoint = true;
    variants[3].self_adjoint = true;
    variants[4].projector = true;
    variants[5].moment_matrix_id = 3;
    EXPECT_EQ(make<CommutativeOperator>(base), make<CommutativeOperator>(base));
    for (const Fields& v : variants) {
        EXPECT_NE(make<CommutativeOperator>(base), make<CommutativeOperator>(v));
        EXPECT_NE(make<NonCommutativeOperator>(base), make<NonCommutativeOperator>(v));
    }
}

// Each pair differs first in one field; every later field is set against the
// expected order, so only the deciding field can produce it.
TEST(Operator, Order_FieldByFieldIndexFirst) {
    const std::vector<std::pair<Fields, Fields>> smaller_larger = {
        {{0, U'\U0010FFFF', true, true, true, 255}, {1, U'A', false, false, false, 0}},
        {{7, U'A', true, true, true, 255}, {7, U'B', false, false, false, 0}},
        {{7, U'x', false, true, true, 255}, {7, U'x', true, false, false, 0}},
        {{7, U'x', false, false, true, 255}, {7, U'x', false, true, false, 0}},
        {{7, U'x', false, true, false, 255}, {7, U'x', false, true, true, 0}},
        {{7, U'x', false, false, false, 0}, {7, U'x', false, false, false, 1}},
        {{254, U'x', false, false, false, 0}, {255, U'x', false, false, false, 0}},
    };
    for (const auto& [a, b] : smaller_larger) {
        SCOPED_TRACE(testing::Message() << "deciding pair with indices " << int{a.index} << ", " << int{b.index});
        EXPECT_LT(make<CommutativeOperator>(a), make<CommutativeOperator>(b));
        EXPECT_GT(make<CommutativeOperator>(b), make<CommutativeOperator>(a));
        EXPECT_LT(make<NonCommutativeOperator>(a), make<NonCommutativeOperator>(b));
        EXPECT_GT(make<NonCommutativeOperator>(b), make<NonCommutativeOperator>(a));
    }
}

TEST(Operator, Order_SortsIndexBeforeLabel) {
    // y(0) sorting before x(1) shows the index outweighs the label.
    std::vector<CommutativeOperator> ops = {cvar(U'y', 0), cvar(U'x', 1), cvar(U'x', 0)};
    std::sort(ops.begin(), ops.end());
    EXPECT_EQ(ops, (std::vector<CommutativeOperator>{cvar(U'x', 0), cvar(U'y', 0), cvar(U'x', 1)}));

    // A set adjoint or self-adjoint flag alone makes the operator larger.
    EXPECT_LT(ncop(U'A', 0), ncop(U'A', 0, {.adjoint = true}));
    EXPECT_LT(cvar(U'x', 0), cvar(U'x', 0, {.self_adjoint = true}));
}

TEST(Operator, Text_LabelIndexAndAdjointMark) {
    // Commutative text is label, "_(", index, ")" and "^*" when adjoint; moment-matrix id,
    // self-adjoint and projector flags never appear, and labels outside ASCII are written as their
    // UTF-8.
    const std::vector<std::pair<CommutativeOperator, std::string>> commutative = {
        {cvar(U'x', 0), "x_(0)"},
        {cvar(U'x', 0, {.adjoint = true}), "x_(0)^*"},
        {cvar(U'x', 255, {.adjoint = true, .moment_matrix_id = 9}), "x_(255)^*"},
        {cvar(U'\u03B1', 0), "\u03B1_(0)"},
        {cvar(U'\U0001D465', 12), "\U0001D465_(12)"},
        {cvar(U'P', 2, test::projector_at(5)), "P_(2)"},
    };
    for (const auto& [op, expected] : commutative) EXPECT_EQ(op.text(), expected);

    // Non-commutative text is label, "(index)" and "^" followed by a dagger when adjoint.
    const std::vector<std::pair<NonCommutativeOperator, std::string>> noncommutative = {
        {ncop(U'A', 3), "A(3)"},
        {ncop(U'A', 3, {.adjoint = true}), "A(3)\u005E\u2020"},
        {ncop(U'B', 10, {.self_adjoint = true, .moment_matrix_id = 4}), "B(10)"},
        {ncop(U'\u00E9', 1), "\u00E9(1)"},
        {ncop(U'\u20AC', 100, {.adjoint = true}), "\u20AC(100)^\u2020"},
    };
    for (const auto& [op, expected] : noncommutative) EXPECT_EQ(op.text(), expected);

    std::string out = "pre:";
    // append_text extends the given string, keeping its prefix.
    ncop(U'A', 1).append_text(out);
    EXPECT_EQ(out, "pre:A(1)");
}

TEST(CommutativeOperator, Adjoint_FlipsConjugationOfNonRealOnly) {
    const auto x = cvar(U'x', 2, {.moment_matrix_id = 3});
    // The adjoint of a plain operator toggles only the adjoint flag, keeping index, label and id,
    // and taking it twice gives the original; self-adjoint and projector operators come back
    // unchanged.
    const auto xc = x.adjoint();
    EXPECT_EQ(xc.text(), "x_(2)^*");
    expect_fields(xc, {2, U'x', true, false, false, 3});
    EXPECT_EQ(xc.adjoint(), x);
    EXPECT_EQ(xc.adjoint().text(), "x_(2)");

    const auto real = cvar(U'r', 1, {.self_adjoint = true, .moment_matrix_id = 1});
    EXPECT_EQ(real.adjoint(), real);
    const auto p = cvar(U'P', 0, test::projector_at(2));
    EXPECT_EQ(p.adjoint(), p);
}

TEST(NonCommutativeOperator, Adjoint_FlipsDaggerOfNonHermitianOnly) {
    const auto a = ncop(U'A', 7, {.moment_matrix_id = 2});
    const auto ad = a.adjoint();
    // As for the commutative kind, only the adjoint flag changes, and a projector keeps its
    // projector flag through adjoint.
    expect_fields(ad, {7, U'A', true, false, false, 2});
    EXPECT_EQ(ad.text(), "A(7)^\u2020");
    EXPECT_EQ(ad.adjoint(), a);

    const auto h = ncop(U'H', 0, {.self_adjoint = true});
    EXPECT_EQ(h.adjoint(), h);
    const auto p = ncop(U'P', 4, test::projector_at(1));
    EXPECT_EQ(p.adjoint(), p);
    EXPECT_TRUE(p.adjoint().projector());
}

TEST(Operator, Hash_KnownValues) {
    // Exact values pin the hash, so any change to it fails here; the int64 casts compare the same
    // bits read as signed.
    EXPECT_EQ(cvar(U'x', 0).hash(), 0x3456fd33e3cdc602ULL);
    EXPECT_EQ(static_cast<std::int64_t>(cvar(U'x', 0).hash()), 3771480137276442114LL);
    EXPECT_EQ(static_cast<std::int64_t>(cvar(U'x', 1).hash()), -7211507775855454368LL);
    const auto a = ncop(U'A', 0);
    EXPECT_EQ(static_cast<std::int64_t>(a.hash()), 5528804523984922872LL);
    EXPECT_EQ(static_cast<std::int64_t>(a.adjoint().hash()), 114816717972195301LL);
}

TEST(Operator, Hash_WordHashOverFamilyFieldOrder) {
    const std::vector<Fields> cases = {
        {0, U'x', false, false, false, 0},   {1, U'x', true, false, false, 0},
        {255, U'y', false, false, false, 7}, {3, U'\u03B1', true, false, false, 255},
        {9, U'\U0010FFFF', false, false, false, 1},
    };
    for (const Fields& f : cases) {
        SCOPED_TRACE(testing::Message() << "index " << int{f.index} << " label " << std::uint32_t(f.label));
        // The commutative hash takes label, index, adjoint, id in that order; the non-commutative
        // one takes index first, then the label reduced modulo 256.
        EXPECT_EQ(make<CommutativeOperator>(f).hash(),
                  reference_word_hash({f.label, f.index, f.adjoint, f.moment_matrix_id}));
        EXPECT_EQ(make<NonCommutativeOperator>(f).hash(),
                  reference_word_hash({f.index, f.label % 256, f.adjoint, f.moment_matrix_id}));
    }
}

TEST(Operator, Hash_IgnoresSelfAdjointAndProjectorFlags) {
    // Operators that differ only in these flags are unequal by the equality test yet hash the
    // same.
    EXPECT_EQ(cvar(U'x', 4, {.moment_matrix_id = 1}).hash(), cvar(U'x', 4, test::projector_at(1)).hash());
    EXPECT_EQ(ncop(U'A', 4).hash(), ncop(U'A', 4, {.self_adjoint = true}).hash());
    EXPECT_EQ(ncop(U'A', 4).hash(), ncop(U'A', 4, test::projector_at()).hash());
}

TEST(Operator, Hash_NonCommutativeKeepsOnlyLowLabelByte) {
    // U+0041 and U+0141 agree in their low 8 bits.
    EXPECT_EQ(ncop(U'A', 2, {.moment_matrix_id = 1}).hash(), ncop(U'\u0141', 2, {.moment_matrix_id = 1}).hash());
    // The full label still takes part in equality and in the commutative hash; only the
    // non-commutative hash drops its high bits.
    EXPECT_NE(ncop(U'A', 2), ncop(U'\u0141', 2));
    EXPECT_NE(cvar(U'A', 2).hash(), cvar(U'\u0141', 2).hash());
}

}  // namespace
}  // namespace quarvine
