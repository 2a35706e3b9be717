// Test helpers for moment matrices and relaxations: an ordered-map view of a
// matrix and a straightforward map-based construction to compare the fast
// builder against.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sdp_relaxation.hpp"
#include "test_support.hpp"

namespace quarvine::test {

using Cell = std::pair<std::uint64_t, std::uint64_t>;
// Cells are (row, column) pairs, ordered first by row and then by column.
template <class C>
using PositionMap = std::map<Cell, C>;

template <class C>
struct RefEntry {
    // All cells of the key monomial itself, or of the entry as a whole when it has no adjoint map.
    PositionMap<C> positions;
    // Set only for an entry whose cells for its adjoint monomial are kept apart.
    std::optional<PositionMap<C>> adjoint;
    bool operator==(const RefEntry&) const = default;
};

template <class M, class C>
using RefMatrix = std::map<M, RefEntry<C>>;

template <class C>
PositionMap<C> to_map(PositionView<C> positions) {
    PositionMap<C> out;
    for (const Position<C> p : positions) {
        // emplace keeps the first coefficient of a repeated cell, and the expectation reports the
        // repetition.
        const bool inserted = out.emplace(Cell{p.row, p.column}, p.coefficient).second;
        EXPECT_TRUE(inserted) << "repeated position (" << p.row << ", " << p.column << ")";
    }
    return out;
}

// The ordered-map view of a finished matrix; also checks that the flat
// layout is ordered as documented.
template <class M, class C>
RefMatrix<M, C> to_ref(const MomentMatrix<M, C>& matrix) {
    RefMatrix<M, C> out;
    for (std::size_t e = 0; e < matrix.entry_count(); ++e) {
        if (e > 0) {
            // Keys of the flat layout must be strictly ascending.
            EXPECT_TRUE(matrix.key(e - 1) < matrix.key(e));
        }
        const auto check_sorted = [&](PositionView<C> ps) {
            for (std::size_t t = 1; t < ps.size(); ++t)
                EXPECT_TRUE(std::pair(ps[t - 1].row, ps[t - 1].column) < std::pair(ps[t].row, ps[t].column));
            for (const Position<C> p : ps) EXPECT_TRUE(p.row < matrix.size() && p.column < matrix.size());
        };
        RefEntry<C> entry;
        check_sorted(matrix.positions(e));
        entry.positions = to_map<C>(matrix.positions(e));
        if (const auto adjoint = matrix.adjoint_positions(e)) {
            check_sorted(*adjoint);
            entry.adjoint = to_map<C>(*adjoint);
        }
        out.emplace(matrix.key(e), std::move(entry));
    }
    return out;
}

template <class M, class C>
struct Reference {
    RewritingStrategy strategy;
    const RuleSet<M>& rules;

    // Any rewriting error fails the test through ok.
    M rewritten(const M& m) const { return ok(rewrite(m, strategy, rules)); }

    // The entry lookup: maps for m itself, then for its rewritten adjoint.
    std::optional<std::pair<PositionMap<C>*, PositionMap<C>*>> get_mut(RefMatrix<M, C>& matrix, const M& m) const {
        // A direct hit gives (own cells, adjoint cells or null).
        if (auto it = matrix.find(m); it != matrix.end()) {
            auto& e = it->second;
            return std::pair(&e.positions, e.adjoint ? &*e.adjoint : nullptr);
        }
        // A hit under the rewritten adjoint swaps the roles, so cells for m go to the entry's
        // adjoint map. An entry without an adjoint map is its own adjoint, and both cells go to
        // its positions; the null second tells callers to reuse the first.
        if (auto it = matrix.find(rewritten(m.adjoint())); it != matrix.end()) {
            auto& e = it->second;
            if (e.adjoint) return std::pair(&*e.adjoint, &e.positions);
            return std::pair(&e.positions, static_cast<PositionMap<C>*>(nullptr));
        }
        return std::nullopt;
    }

    std::vector<std::set<M>> level_sets(std::uint8_t index, const std::set<typename M::OperatorType>& operators,
                                        std::size_t level) const {
        // Level 0 holds only the identity of the given index.
        std::vector<std::set<M>> sets{{M::identity(index)}};
        std::vector<std::vector<typename M::OperatorType>> words{{}};
        // Every word of length d over the operators is built, |ops|^d of them, e.g. 2, then 4 for
        // two operators. Each word is multiplied out and rewritten, and kept only if no earlier
        // level and not the current set already holds it.
        for (std::size_t d = 1; d <= level; ++d) {
            std::vector<std::vector<typename M::OperatorType>> longer;
            for (const auto& w : words)
                for (const auto& op : operators) {
                    auto next = w;
                    next.push_back(op);
                    longer.push_back(next);
                }
            words = longer;
            std::set<M> current;
            for (const auto& w : words) {
                // w has at least one letter because d starts at 1.
                M m = M::of(w[0]);
                for (std::size_t t = 1; t < w.size(); ++t) m = ok(multiply(m, M::of(w[t])));
                m = rewritten(m);
                bool seen = current.contains(m);
                for (const auto& earlier : sets) seen = seen || earlier.contains(m);
                if (!seen) current.insert(m);
            }
            sets.push_back(current);
        }
        return sets;
    }

    RefMatrix<M, C> moment_matrix(const std::vector<M>& g) const {
        RefMatrix<M, C> matrix;
        for (std::uint64_t i = 0; i < g.size(); ++i) {
            // Only the upper triangle i ≤ j is visited, and each monomial also fills the mirrored
            // cell (j, i). On the diagonal both writes hit the same cell.
            for (std::uint64_t j = i; j < g.size(); ++j) {
                // Row 0 takes g[j] unchanged, which relies on g[0] being the identity, as
                // level_sets puts first.
                const M m = i == 0 ? g[j] : rewritten(ok(multiply(g[i].adjoint(), g[j])));
                if (auto maps = get_mut(matrix, m)) {
                    (*maps->first)[{i, j}] = C{1.0};
                    (maps->second ? *maps->second : *maps->first)[{j, i}] = C{1.0};
                } else if (is_complex_v<C> && !(rewritten(m.adjoint()) == m)) {
                    matrix[m] = RefEntry<C>{{{{i, j}, C{1.0}}}, PositionMap<C>{{{j, i}, C{1.0}}}};
                } else {
                    matrix[m] = RefEntry<C>{{{{i, j}, C{1.0}}, {{j, i}, C{1.0}}}, std::nullopt};
                }
            }
        }
        return matrix;
    }

    // The localising matrix, or the text of the monomial it cannot place.
    Result<RefMatrix<M, C>> localising(const Polynomial<M, C>& g, const std::vector<M>& generating,
                                       const RefMatrix<M, C>& moment) const {
        RefMatrix<M, C> matrix;
        for (std::uint64_t i = 0; i < generating.size(); ++i) {
            for (std::uint64_t j = i; j < generating.size(); ++j) {
                // Each cell gets the rewritten polynomial g_i† · g · g_j. Every term with
                // coefficient a writes a at (i, j) and conj(a) at (j, i).
                const auto p = ok(rewrite(ok(multiply(ok(multiply(generating[i].adjoint(), g)), generating[j])),
                                          strategy, rules));
                for (const auto& [m, a] : p.terms()) {
                    const auto ac = conjugate(a);
                    if (auto maps = get_mut(matrix, m)) {
                        auto add = [](PositionMap<C>& map, Cell cell, C v) {
                            // A missing cell starts at zero, so terms meeting in one cell sum
                            // their coefficients, e.g. 2 and -1 give 1.
                            auto [it, fresh] = map.emplace(cell, C{});
                            it->second = it->second + v;
                        };
                        add(*maps->first, {i, j}, a);
                        // The diagonal cell gets a only once.
                        if (i != j) add(maps->second ? *maps->second : *maps->first, {j, i}, ac);
                        continue;
                    }
                    M k = m;
                    bool via_adjoint = false;
                    auto found = moment.find(m);
                    if (found == moment.end()) {
                        // A monomial absent from the moment matrix is looked up through its
                        // rewritten adjoint, and the new entry is keyed by the moment matrix's key
                        // k.
                        k = rewritten(m.adjoint());
                        via_adjoint = true;
                        found = moment.find(k);
                    }
                    // The error carries only the monomial text, and the caller compares it inside
                    // the builder's message.
                    if (found == moment.end()) return value_error(m.text());
                    RefEntry<C> e;
                    // The cell layout copies the moment entry's layout: with no adjoint map both
                    // cells go to positions. A direct match gives positions (i, j) and the adjoint
                    // (j, i), which stays empty on the diagonal. A match via the adjoint reverses
                    // these two roles.
                    if (!found->second.adjoint) {
                        e.positions[{i, j}] = a;
                        if (i != j) e.positions[{j, i}] = ac;
                    } else if (!via_adjoint) {
                        e.positions[{i, j}] = a;
                        e.adjoint.emplace();
                        if (i != j) (*e.adjoint)[{j, i}] = ac;
                    } else {
                        if (i != j) e.positions[{j, i}] = ac;
                        e.adjoint = PositionMap<C>{{{i, j}, a}};
                    }
                    matrix[k] = e;
                }
            }
        }
        return matrix;
    }
};

}  // namespace quarvine::test
