// Turns the cells of a matrix under construction into a finished MomentMatrix:
// entries sorted by key, positions laid out per entry in (row, column) order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "key_order.hpp"
#include "moment_matrix.hpp"
#include "trivial_vector.hpp"

namespace quarvine::detail {

// What an upper-triangle cell records about one monomial met there: its
// entry id, shifted left by one, and a form bit that is set when the
// monomial is the adjoint form of the entry's key. The monomial itself
// stands at the cell's position (i, j); its adjoint at the mirrored (j, i).
using Code = std::uint32_t;
inline constexpr Code kAdjointForm = 1;

[[nodiscard]] constexpr std::uint32_t entry_of(Code code) noexcept { return code >> 1; }
[[nodiscard]] constexpr Code code_of(std::uint32_t entry, bool adjoint_form) noexcept {
    return entry << 1 | Code{adjoint_form};
}

// The index of the upper-triangle cell (r, c), r <= c, of an n × n matrix
// whose triangle is stored row by row.
[[nodiscard]] constexpr std::uint64_t triangle_index(std::uint64_t n, std::uint64_t r, std::uint64_t c) noexcept {
    return r * n - r * (r - 1) / 2 + (c - r);
}
[[nodiscard]] constexpr std::uint64_t triangle_size(std::uint64_t n) noexcept { return n * (n + 1) / 2; }

// A moment-matrix cell holds exactly one code with coefficient 1. Writing a
// position twice overwrites it, so the diagonal of a real entry is stored
// once while an entry with an adjoint map gets it in both maps.
template <class C>
class MomentCells {
public:
    using Handle = Code;
    static constexpr bool kRepeats = false;  // no position is written twice into one map
    static constexpr bool kUnitCoefficients = true;  // so none is stored

    explicit MomentCells(TrivialVector<Code> codes) : codes_(std::move(codes)) {}

    // Each cell sends a value to its position and one to its mirror.
    [[nodiscard]] static std::uint64_t values_at_most(std::uint64_t n) noexcept { return 2 * triangle_size(n); }

    [[nodiscard]] Handle handle(std::uint64_t cell) const noexcept { return codes_[cell]; }

    template <class Emit>
    void upper(Handle code, bool diagonal, const TrivialVector<std::uint8_t>& has_adjoint, Emit&& emit) const {
        emit(code, false, C{1.0}, true);
        if (diagonal && has_adjoint[entry_of(code)] != 0) emit(code, true, C{1.0}, true);
    }
    template <class Emit>
    void mirror(Handle code, Emit&& emit) const {
        emit(code, true, C{1.0}, true);
    }

    void renumber(const TrivialVector<std::uint32_t>& rank) {
        for (Code& code : codes_) code = code_of(rank[entry_of(code)], (code & kAdjointForm) != 0);
    }
    // Frees the cells, once their values are written.
    void release() noexcept { codes_ = TrivialVector<Code>(); }

private:
    TrivialVector<Code> codes_;
};

// A localising-matrix cell holds the terms of its rewritten polynomial, each
// with the code of its entry. A coefficient is added to what a position
// already holds (an absent position counts as 0), except the first
// coefficients of an entry, recorded where the entry was created, which are
// stored as they are.
template <class C>
class LocalisingCells {
public:
    struct Contribution {
        Code code;
        std::uint32_t created;  // 1 for the contribution that created the entry
        C coefficient;
    };
    struct Handle {
        std::uint64_t begin;
        std::uint64_t end;
    };
    static constexpr bool kRepeats = true;
    static constexpr bool kUnitCoefficients = false;

    LocalisingCells() { cell_ends_.push_back(0); }

    void reserve(std::uint64_t cells, std::uint64_t contributions) {
        cell_ends_.reserve(cells + 1);
        contributions_.reserve(contributions);
    }
    void add(Code code, bool created, C coefficient) {
        contributions_.push_back(Contribution{code, std::uint32_t{created}, coefficient});
    }
    void close_cell() { cell_ends_.push_back(contributions_.size()); }

    // Each term sends a value to its position and one to its mirror.
    [[nodiscard]] std::uint64_t values_at_most(std::uint64_t /*n*/) const noexcept {
        return 2 * std::uint64_t{contributions_.size()};
    }

    [[nodiscard]] Handle handle(std::uint64_t cell) const noexcept {
        return Handle{cell_ends_[cell], cell_ends_[cell + 1]};
    }

    template <class Emit>
    void upper(Handle h, bool /*diagonal*/, const TrivialVector<std::uint8_t>& /*has_adjoint*/, Emit&& emit) const {
        for (auto t = h.begin; t != h.end; ++t) {
            const auto& c = contributions_[t];
            emit(c.code, false, c.coefficient, c.created != 0);
        }
    }
    // On the diagonal a term is recorded once, so mirrors are only asked for
    // cells off the diagonal.
    template <class Emit>
    void mirror(Handle h, Emit&& emit) const {
        for (auto t = h.begin; t != h.end; ++t) {
            const auto& c = contributions_[t];
            emit(c.code, true, conjugate(c.coefficient), c.created != 0);
        }
    }

    void renumber(const TrivialVector<std::uint32_t>& rank) {
        for (auto& c : contributions_) c.code = code_of(rank[entry_of(c.code)], (c.code & kAdjointForm) != 0);
    }
    void release() noexcept {
        contributions_ = TrivialVector<Contribution>();
        cell_ends_ = TrivialVector<std::uint64_t>();
    }

private:
    TrivialVector<Contribution> contributions_;
    TrivialVector<std::uint64_t> cell_ends_;
};

// Visits every position of the n × n matrix row by row, column by column,
// calling `visit_upper(handle, r, c)` for c >= r and `visit_mirror(handle, r,
// c)` for c < r (the handle being that of the cell (c, r)). Rows are taken in
// blocks whose mirrored handles are gathered first, so the column walk over
// the triangle reads contiguous memory. Polls `poller` once per row; false
// when it asks to stop.
template <class Cells, class VisitUpper, class VisitMirror>
[[nodiscard]] bool for_each_position(const Cells& cells, std::uint64_t n, cancel::Poller& poller,
                                     VisitUpper&& visit_upper, VisitMirror&& visit_mirror) {
    constexpr std::uint64_t kBlock = 32;
    TrivialVector<typename Cells::Handle> gathered;
    for (std::uint64_t first = 0; first < n; first += kBlock) {
        const std::uint64_t rows = std::min(kBlock, n - first);
        gathered.resize(rows * first);
        for (std::uint64_t c = 0; c < first; ++c) {
            const std::uint64_t base = triangle_index(n, c, first);
            for (std::uint64_t b = 0; b < rows; ++b) gathered[b * first + c] = cells.handle(base + b);
        }
        for (std::uint64_t b = 0; b < rows; ++b) {
            const std::uint64_t r = first + b;
            if (poller.step(n)) return false;
            for (std::uint64_t c = 0; c < first; ++c) visit_mirror(gathered[b * first + c], r, c);
            for (std::uint64_t c = first; c < r; ++c) visit_mirror(cells.handle(triangle_index(n, c, r)), r, c);
            const std::uint64_t row_start = triangle_index(n, r, r);
            for (std::uint64_t c = r; c < n; ++c) visit_upper(cells.handle(row_start + (c - r)), r, c);
        }
    }
    return true;
}

// A moment matrix that may have this many positions or more writes them in
// two passes (see write_grouped): below it, the places and the cursors stay
// in the cache and one pass is cheaper.
inline constexpr std::uint64_t kGroupedFrom = std::uint64_t{1} << 21;

// A position packed with a tag (a map's number within its group) into the 8
// bytes of a Place: the row and the column take 21 bits each, the tag the
// other 22.
inline constexpr unsigned kCoordinateBits = 21;
inline constexpr unsigned kTagBits = 64 - 2 * kCoordinateBits;
inline constexpr std::uint64_t kGroupedRowsBelow = std::uint64_t{1} << kCoordinateBits;

[[nodiscard]] constexpr std::uint64_t packed_place(std::uint64_t r, std::uint64_t c) noexcept {
    return (r << kCoordinateBits | c) << kTagBits;
}
[[nodiscard]] constexpr Place unpacked_place(std::uint64_t packed) noexcept {
    constexpr std::uint64_t kCoordinate = (std::uint64_t{1} << kCoordinateBits) - 1;
    return Place{static_cast<std::uint32_t>(packed >> (kTagBits + kCoordinateBits)),
                 static_cast<std::uint32_t>(packed >> kTagBits & kCoordinate)};
}

// Writes every position of an n × n matrix whose cells hold one code each
// (no position repeats, no coefficients; n below kGroupedRowsBelow) into
// `places`, sized here, in (row, column) order per map, and leaves in
// `ends[map]` (zero on entry) where each map's positions end: they start
// where the previous map's end. `visit_cells(emit)` visits the values in any
// order, `visit_values(at, emit)` in the order of their positions, as
// assemble_counted does; false when it was stopped.
//
// Writing each position straight to its map misses the cache once per
// position when the places outgrow it, and so does counting each map's
// positions first. Here the maps are split into at most 2^11 groups of
// consecutive maps, whose positions are counted in counters that stay in the
// cache. A first pass appends each position, tagged with its map's number
// within the group, to its group's range: the groups' current lines (128 KB)
// stay in the cache. A second pass takes the groups one by one, copies the
// group's range aside, counts its maps' positions and writes each position
// to its map, within that range. Both passes keep the visiting order, so the
// positions of a map stay in (row, column) order.
template <class Count, class VisitCells, class VisitValues, class MapOf>
[[nodiscard]] bool write_grouped(std::uint64_t maps, VisitCells&& visit_cells, VisitValues&& visit_values,
                                 MapOf&& map_of, TrivialVector<Count>& ends, TrivialVector<Place>& places) {
    constexpr int kGroupBits = 11;
    static_assert(33 - kGroupBits <= kTagBits, "2^33 maps (two per entry) need tags this wide");
    const int shift = std::max(0, static_cast<int>(std::bit_width(maps)) - kGroupBits);
    const std::uint64_t tag_mask = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t groups = (maps >> shift) + 1;

    TrivialVector<Count> group_start(groups + 1);
    const auto count = [&](Code code, bool mirror, const auto&, bool) {
        ++group_start[(map_of(code, mirror) >> shift) + 1];
    };
    if (!visit_cells(count)) return false;
    std::partial_sum(group_start.begin(), group_start.end(), group_start.begin());
    places.resize(group_start.back());

    TrivialVector<Count> group_end(group_start);
    std::uint64_t position = 0;
    const auto at = [&](std::uint64_t r, std::uint64_t c) { position = packed_place(r, c); };
    const auto append = [&](Code code, bool mirror, const auto&, bool) {
        const std::uint64_t map = map_of(code, mirror);
        places[group_end[map >> shift]++] = std::bit_cast<Place>(position | (map & tag_mask));
    };
    if (!visit_values(at, append)) return false;

    TrivialVector<Place> group;
    for (std::uint64_t g = 0; (g << shift) < maps; ++g) {
        const std::uint64_t first_map = g << shift;
        const std::uint64_t end_map = std::min(first_map + tag_mask + 1, maps);
        group.clear();
        group.append(places.data() + group_start[g], places.data() + group_start[g + 1]);
        for (const Place p : group) ++ends[first_map | (std::bit_cast<std::uint64_t>(p) & tag_mask)];
        Count start = group_start[g];
        for (std::uint64_t map = first_map; map < end_map; ++map) {
            const Count count_of_map = ends[map];
            ends[map] = start;
            start += count_of_map;
        }
        for (const Place p : group) {
            const auto packed = std::bit_cast<std::uint64_t>(p);
            places[ends[first_map | (packed & tag_mask)]++] = unpacked_place(packed);
        }
    }
    return true;
}

// Builds the finished matrix from the entries' keys and adjoint flags (in
// id order), the ids in key order (`order`, empty when the sort was
// cancelled) and the cells that refer to them, which it uses up. Fails only
// when the host's cancellation check fires.
//
// The values are counted per map, and then written through one cursor per
// map, in `Count` integers (32 bits whenever the values fit). A map is an
// entry's position map or its adjoint map; when no entry has an adjoint map,
// as in every real matrix, the maps are numbered one per entry. The counts
// and cursors are read and written at random, so keeping them small keeps
// them in cache. A moment matrix that may have `grouped_from` positions or
// more counts and writes them in groups (write_grouped).
template <class Count, class M, class C, class Cells>
[[nodiscard]] Result<MomentMatrix<M, C>> assemble_counted(std::uint64_t n, FlatKeys<M> keys,
                                                          TrivialVector<std::uint32_t> order,
                                                          const TrivialVector<std::uint8_t>& has_adjoint,
                                                          Cells& cells,
                                                          std::uint64_t grouped_from = kGroupedFrom) {
    cancel::Poller poller;
    const std::size_t entries = keys.size();
    if (order.size() != entries) return cancel::cancelled();
    TrivialVector<std::uint8_t> sorted_adjoint(entries);
    {
        TrivialVector<std::uint32_t> rank(entries);
        for (std::uint32_t r = 0; r < entries; ++r) {
            rank[order[r]] = r;
            sorted_adjoint[r] = has_adjoint[order[r]];
        }
        cells.renumber(rank);
    }
    const std::uint64_t maps_per_entry = quarvine::maps_per_entry(sorted_adjoint);

    // The map that a code sends a value to.
    const auto map_of = [&](Code code, bool mirror) -> std::uint64_t {
        const std::uint32_t entry = entry_of(code);
        if (maps_per_entry == 1) return entry;
        const bool adjoint_map = sorted_adjoint[entry] != 0 && (((code & kAdjointForm) != 0) != mirror);
        return 2 * std::uint64_t{entry} + (adjoint_map ? 1 : 0);
    };
    // Every value to `emit`, cell by cell. False when the host's
    // cancellation check fires.
    const auto visit_cells = [&](auto&& emit) {
        for (std::uint64_t r = 0, cell = 0; r < n; ++r) {
            if (poller.step(n - r)) return false;
            for (std::uint64_t c = r; c < n; ++c, ++cell) {
                const auto h = cells.handle(cell);
                cells.upper(h, c == r, sorted_adjoint, emit);
                if (c != r) cells.mirror(h, emit);
            }
        }
        return true;
    };
    // Every position in (row, column) order: `at(r, c)` and then its values
    // to `emit`.
    const auto visit_values = [&](auto&& at, auto&& emit) {
        return for_each_position(
            cells, n, poller,
            [&](const auto& h, std::uint64_t r, std::uint64_t c) {
                at(r, c);
                cells.upper(h, r == c, sorted_adjoint, emit);
            },
            [&](const auto& h, std::uint64_t r, std::uint64_t c) {
                at(r, c);
                cells.mirror(h, emit);
            });
    };

    // Per map, where its positions start (starts[map], the total last) and
    // a cursor moving from there to where they end: the starts themselves
    // when no position repeats. The grouped write leaves only the ends.
    const std::uint64_t maps = maps_per_entry * entries;
    TrivialVector<Count> starts(maps + 1);
    TrivialVector<Count> separate;
    TrivialVector<Count>& cursor = Cells::kRepeats ? separate : starts;
    TrivialVector<Place> places;
    TrivialVector<C> coefficients;
    bool grouped = false;
    if constexpr (!Cells::kRepeats && Cells::kUnitCoefficients) {
        grouped = cells.values_at_most(n) >= grouped_from && n < kGroupedRowsBelow;
    }
    bool repeated = false;
    if (grouped) {
        if (!write_grouped(maps, visit_cells, visit_values, map_of, cursor, places)) return cancel::cancelled();
    } else {
        // Count the values sent to each map (positions written twice are
        // counted twice and squeezed out below) into starts[map + 1].
        const auto count = [&](Code code, bool mirror, const C&, bool) { ++starts[map_of(code, mirror) + 1]; };
        if (!visit_cells(count)) return cancel::cancelled();
        std::partial_sum(starts.begin(), starts.end(), starts.begin());
        places.resize(starts.back());
        if constexpr (!Cells::kUnitCoefficients) coefficients.resize(starts.back());
        if constexpr (Cells::kRepeats) separate.append(starts.begin(), starts.end() - 1);
        std::uint32_t row = 0;
        std::uint32_t column = 0;
        const auto at = [&](std::uint64_t r, std::uint64_t c) {
            row = static_cast<std::uint32_t>(r);
            column = static_cast<std::uint32_t>(c);
        };
        const auto write = [&](Code code, bool mirror, const C& value, bool set) {
            const std::uint64_t map = map_of(code, mirror);
            Count& next = cursor[map];
            if constexpr (Cells::kRepeats) {
                if (next != starts[map] && places[next - 1] == Place{row, column}) {
                    C& last = coefficients[next - 1];
                    last = set ? value : last + value;
                    repeated = true;
                    return;
                }
            }
            places[next] = Place{row, column};
            if constexpr (!Cells::kUnitCoefficients) coefficients[next] = set ? value : C{} + value;
            ++next;
        };
        if (!visit_values(at, write)) return cancel::cancelled();
    }
    cells.release();  // before the bounds take their memory

    // The matrix's bounds: where each map starts, and the end. Gaps left by
    // positions written more than once are closed on the way.
    TrivialVector<std::uint64_t> bounds(maps + 1);
    std::uint64_t kept = 0;
    for (std::uint64_t map = 0; map < maps; ++map) {
        bounds[map] = kept;
        const std::uint64_t end = cursor[map];
        if (repeated) {  // only cells that repeat positions, whose starts stay apart from the cursors
            for (std::uint64_t t = starts[map]; t != end; ++t, ++kept) {
                places[kept] = places[t];
                if constexpr (!Cells::kUnitCoefficients) coefficients[kept] = coefficients[t];
            }
        } else {
            kept = end;
        }
    }
    bounds.back() = kept;
    if (repeated) {
        places.resize(kept);
        places.shrink_to_fit();
        coefficients.resize(Cells::kUnitCoefficients ? 0 : kept);
        coefficients.shrink_to_fit();
    }
    return MomentMatrix<M, C>(n, std::move(keys), std::move(order), std::move(bounds), std::move(sorted_adjoint),
                              std::move(places), std::move(coefficients));
}

template <class M, class C, class Cells>
[[nodiscard]] Result<MomentMatrix<M, C>> assemble(std::uint64_t n, FlatKeys<M> keys,
                                                  TrivialVector<std::uint32_t> order,
                                                  const TrivialVector<std::uint8_t>& has_adjoint, Cells& cells) {
    if (cells.values_at_most(n) <= UINT32_MAX) {
        return assemble_counted<std::uint32_t, M, C>(n, std::move(keys), std::move(order), has_adjoint, cells);
    }
    return assemble_counted<std::uint64_t, M, C>(n, std::move(keys), std::move(order), has_adjoint, cells);
}

// The same, the keys sorted here.
template <class M, class C, class Cells>
[[nodiscard]] Result<MomentMatrix<M, C>> assemble(std::uint64_t n, FlatKeys<M> keys,
                                                  const TrivialVector<std::uint8_t>& has_adjoint, Cells& cells) {
    cancel::Poller poller;
    TrivialVector<std::uint32_t> order = sorted_order(keys, &poller);
    return assemble<M, C>(n, std::move(keys), std::move(order), has_adjoint, cells);
}

}  // namespace quarvine::detail
