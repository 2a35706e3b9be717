// The localising matrix of an operator constraint: the constraint between
// the adjoint of each generating monomial and each other, rewritten, with its
// terms placed by the canonical monomials of the moment matrix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_limits.hpp"
#include "cancel.hpp"
#include "level_sets.hpp"
#include "matrix_assembly.hpp"
#include "matrix_builder.hpp"
#include "moment_matrix.hpp"
#include "polynomial.hpp"

namespace quarvine::detail {

// Over the first `localising_level` + 1 level sets G': for each cell (i, j)
// of the upper triangle, P = rewrite((adjoint(G'[i]) · constraint) · G'[j]);
// each term a·m of P adds a at (i, j) and, off the diagonal, conjugate(a) at
// (j, i), in the maps of the entry that holds m (a new entry is keyed by the
// canonical monomial of m in `moment_matrix`, and is real when that one is).
template <class M, class C>
[[nodiscard]] Result<MomentMatrix<M, C>> localising_matrix(const Rewriting<M>& rewriting,
                                                           const Polynomial<M, C>& constraint,
                                                           std::uint8_t localising_level,
                                                           const LevelSets<M>& level_sets,
                                                           const MomentMatrix<M, C>& moment_matrix,
                                                           std::uint64_t limit) {
    const std::uint64_t n = level_sets.prefix_size(std::size_t{localising_level} + 1);
    const std::uint64_t terms = std::max<std::size_t>(constraint.terms().size(), 1);
    using Contribution = typename LocalisingCells<C>::Contribution;
    const std::uint64_t cells_count = triangle_size(n);
    const std::uint64_t per_cell = multiply_add(terms, sizeof(Contribution), sizeof(std::uint64_t));
    const std::uint64_t bytes = multiply_add(
        multiply_add(n, n), terms * (sizeof(Place) + sizeof(C)),
        multiply_add(cells_count, per_cell));
    if (!fits_positions(n) || bytes > limit) {
        return too_large("A localizing matrix of the moment matrix with identifier " +
                             std::to_string(level_sets.monomials.front().moment_matrix_id()),
                         n, bytes, limit);
    }
    const auto& generating_set = level_sets.monomials;
    const std::vector<M> adjoints = adjoints_of(generating_set, n);
    const std::string constraint_text = log::enabled(log::Level::Trace) ? text(constraint) : std::string();
    EntryTable<M> entries(rewriting.active());
    LocalisingCells<C> cells;
    cells.reserve(cells_count, cells_count * constraint.terms().size());
    LazyAdjoint<M> adjoint;
    cancel::Poller poller;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::optional<Polynomial<M, C>> left;  // adjoint(G[i]) * constraint, the same for the whole row
        for (std::uint64_t j = i; j < n; ++j) {
            if (poller.step(terms)) return cancel::cancelled();  // a cell costs about one unit per term
            log_relaxation(log::Level::Trace, [&] {
                return "Rewriting " + adjoints[i].text() + " * " + constraint_text + " * " +
                       generating_set[j].text() + ", before inserting it to the localizing matrix.";
            });
            if (!left) {
                auto row_factor = multiply(adjoints[i], constraint);
                if (!row_factor) return row_factor.error();
                left = std::move(row_factor).value();
            }
            auto product = multiply(*left, generating_set[j]);
            if (!product) return product.error();
            auto rewritten = rewriting.apply(product.value());
            if (!rewritten) return rewritten.error();
            const Polynomial<M, C>& p = rewritten.value();
            log_relaxation(log::Level::Trace,
                   [&] { return "Adding the rewritten polynomial " + text(p) + " to the localizing matrix."; });
            for (const auto& [m, coefficient] : p.terms()) {
                const std::uint64_t h = MonomialIndex<M>::hash(m);
                adjoint.reset(m, rewriting);
                Code code = 0;
                if (auto error = entries.get_mut(KeyView<M>::of(m), h, adjoint, code)) return *error;
                if (code != EntryTable<M>::kAbsent) {
                    cells.add(code, false, coefficient);
                    continue;
                }
                std::optional<Canonical<M>> canonical;
                if (const auto entry = moment_matrix.find(m)) {
                    canonical = Canonical<M>{m, false, moment_matrix.is_real(*entry)};
                } else {
                    canonical = moment_matrix.get_canonical_of_adjoint(adjoint.monomial());
                }
                if (!canonical)
                    return value_error("Couldn't find the monomial " + m.text() + " in the moment matrix index.");
                const Code created = entries.create(KeyView<M>::of(canonical->monomial),
                                                    canonical->via_adjoint ? adjoint.hash() : h,
                                                    !canonical->real);
                cells.add(created | (canonical->via_adjoint ? kAdjointForm : 0), true, coefficient);
            }
            cells.close_cell();
        }
    }
    auto [keys, has_adjoint] = entries.take();
    return assemble<M, C>(n, std::move(keys), has_adjoint, cells);
}


}  // namespace quarvine::detail
