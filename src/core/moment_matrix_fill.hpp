// The moment matrix filled from its staged rows: the upper triangle row by
// row, each cell looked up in (or added to) the table of entries.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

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

// The moment matrix of a generating set of n monomials from its rows (see
// moment_rows.hpp and packed_words.hpp) and their table of entries, the first
// form met of a moment becoming its key. A failure while staging is reported
// after the cells before it; a table that outgrows `limit` bytes stops the
// fill.
template <class M, class C, class Rows, class Table>
[[nodiscard]] Result<MomentMatrix<M, C>> fill_moment_matrix(std::uint8_t index, std::uint64_t n, Rows& rows,
                                                            Table& entries, std::uint64_t limit) {
    constexpr bool kComplex = is_complex_v<C>;
    TrivialVector<Code> codes(triangle_size(n));
    std::size_t next_check = 1024;
    cancel::Poller poller;
    std::uint64_t cell = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::optional<Error> failure;
        const std::uint64_t end = rows.stage(i, poller, failure);
        for (std::uint64_t j = i; j < end; ++j) {
            Code code = 0;
            bool created = false;
            if constexpr (PackedRows<Rows>) {
                code = entries.find_or_create(rows.word(j - i), rows.adjoint_word(j - i), rows.hash(j - i), kComplex,
                                              created);
            } else if constexpr (CanonicalRows<Rows>) {
                code = entries.find_or_create_canonical(rows.view(j - i), rows.hash(j - i), rows.flipped(j - i),
                                                        kComplex && !rows.self_adjoint(j - i), created);
            } else {
                const KeyView<M> m = rows.view(j - i);
                const std::uint64_t hash = rows.hash(j - i);
                auto& adjoint = rows.adjoint(j - i);
                if (auto error = entries.get_mut(m, hash, adjoint, code)) return *error;
                created = code == EntryTable<M>::kAbsent;
                if (created) code = entries.create(m, hash, kComplex && !(adjoint.view() == m));
            }
            if (created && entries.size() == next_check) {
                next_check *= 2;
                const auto bytes = multiply_add(next_check, kEntryBytes, moment_matrix_bytes<C>(n));
                if (bytes > limit) return too_large(moment_matrix_name(index), n, bytes, limit);
            }
            codes[cell++] = code;
        }
        if (failure) return *std::move(failure);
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
