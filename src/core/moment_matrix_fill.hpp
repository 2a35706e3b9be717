// The moment matrix filled from its staged rows: the upper triangle row by
// row, each cell looked up in (or added to) the table of entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "build_limits.hpp"
#include "cancel.hpp"
#include "matrix_builder.hpp"

namespace quarvine::detail {

// Rows that stage each cell in its canonical form (WordRows): one probe finds
// or creates its entry.
template <class Rows>
concept CanonicalRows = requires(const Rows& rows, std::uint64_t offset) {
    rows.flipped(offset);
    rows.self_adjoint(offset);
};

// Rows of packed words (PackedWordRows), whose table (PackedWordTable) finds
// or creates an entry from a cell's word and its adjoint's.
template <class Rows>
concept PackedRows = requires(const Rows& rows, std::uint64_t offset) { rows.adjoint_word(offset); };

// Cells of a row staged at a time: their staged words and prefetched table
// slots stay in the cache until they are looked up.
inline constexpr std::uint64_t kStagedCells = 512;

// The moment matrix of a generating set of n monomials from its rows (see
// moment_rows.hpp and packed_words.hpp) and their table of entries, the first
// form met of a moment becoming its key; each row is staged and looked up
// `staged_cells` cells at a time. A failure while staging is reported after
// the cells before it; a table that outgrows `limit` bytes stops the fill.
template <class M, class C, class Rows, class Table>
[[nodiscard]] Result<MomentMatrix<M, C>> fill_moment_matrix(std::uint8_t index, std::uint64_t n, Rows& rows,
                                                            Table& entries, std::uint64_t limit,
                                                            std::uint64_t staged_cells = kStagedCells) {
    constexpr bool kComplex = is_complex_v<C>;
    TrivialVector<Code> codes(triangle_size(n));
    std::size_t next_check = 1024;
    cancel::Poller poller;
    std::vector<std::uint64_t> unmet;  // of the cells staged: the offsets of those not yet met in their form
    if constexpr (!PackedRows<Rows> && !CanonicalRows<Rows>) unmet.reserve(std::min(n, staged_cells));
    std::uint64_t row_cell = 0;  // the cell (i, i)
    // Records the code of cell (i, i + offset); fails when the table outgrows the limit.
    const auto record = [&](std::uint64_t offset, Code code, bool created) -> std::optional<Error> {
        codes[row_cell + offset] = code;
        if (created && entries.size() == next_check) {
            next_check *= 2;
            const auto bytes = multiply_add(next_check, kEntryBytes, moment_matrix_bytes(n));
            if (bytes > limit) return too_large(moment_matrix_name(index), n, bytes, limit);
        }
        return std::nullopt;
    };
    // Looks up the staged cells (i, i + first) … (i, i + end − 1) of the row.
    const auto look_up = [&](std::uint64_t first, std::uint64_t end) -> std::optional<Error> {
        if constexpr (PackedRows<Rows> || CanonicalRows<Rows>) {
            for (std::uint64_t k = first; k < end; ++k) {
                bool created = false;
                Code code = 0;
                if constexpr (PackedRows<Rows>) {
                    code = entries.find_or_create(rows.word(k), rows.adjoint_word(k), rows.hash(k), kComplex, created);
                } else {
                    code = entries.find_or_create_canonical(rows.view(k), rows.hash(k), rows.flipped(k),
                                                            kComplex && !rows.self_adjoint(k), created);
                }
                if (auto error = record(k, code, created)) return error;
            }
        } else {
            // A cell met before in its form takes one (prefetched) probe. The
            // others need their rewritten adjoints, which are all computed
            // before any is looked up, so that those probes are prefetched
            // too. A cell left unmet then goes through the whole lookup in
            // column order (finding its own form first, in case a cell before
            // it in the row created it). An adjoint that fails to compute is
            // computed again there, so the failure comes at its own cell.
            unmet.clear();
            for (std::uint64_t k = first; k < end; ++k) {
                const Code code = entries.find_met([&] { return rows.view(k); }, rows.hash(k));
                if (code == EntryTable<M>::kAbsent) {
                    unmet.push_back(k);
                } else {
                    codes[row_cell + k] = code;
                }
            }
            for (const std::uint64_t k : unmet) {
                auto& adjoint = rows.adjoint(k);
                if (adjoint.compute()) break;
                entries.prefetch(adjoint.hash());
            }
            for (const std::uint64_t k : unmet) {
                const KeyView<M> m = rows.view(k);
                auto& adjoint = rows.adjoint(k);
                Code code = 0;
                if (auto error = entries.get_mut(m, rows.hash(k), adjoint, code)) return error;
                const bool created = code == EntryTable<M>::kAbsent;
                if (created) code = entries.create(m, rows.hash(k), kComplex && !(adjoint.view() == m));
                if (auto error = record(k, code, created)) return error;
            }
        }
        return std::nullopt;
    };
    for (std::uint64_t i = 0; i < n; row_cell += n - i, ++i) {
        for (std::uint64_t from = i; from < n; from += staged_cells) {
            std::optional<Error> failure;
            const std::uint64_t end = rows.stage(i, from, std::min(n, from + staged_cells), poller, failure) - i;
            if (auto error = look_up(from - i, end)) return *error;
            if (failure) return *std::move(failure);
        }
    }
    MomentCells<C> cells(std::move(codes));
    if constexpr (PackedRows<Rows>) {
        auto taken = entries.take(poller);
        if (!taken) return cancel::cancelled();
        return assemble<M, C>(n, std::move(taken->keys), std::move(taken->order), taken->has_adjoint, cells);
    } else {
        auto [keys, has_adjoint] = entries.take();
        return assemble<M, C>(n, std::move(keys), has_adjoint, cells);
    }
}

}  // namespace quarvine::detail
