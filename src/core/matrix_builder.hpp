// The pieces the relaxation builder fills matrices with: the rewriting step,
// the word product into a reused monomial, and the table of entries with its
// get_mut lookup.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "matrix_assembly.hpp"
#include "monomial_index.hpp"
#include "rewriting.hpp"

namespace quarvine::detail {

// Rewriting with one strategy and rule set; a monomial is left alone (no
// work at all) when the strategy is None or there are no rules.
template <class M>
class Rewriting {
public:
    Rewriting(RewritingStrategy strategy, const RuleSet<M>& rules)
        : strategy_(strategy), rules_(&rules), active_(strategy != RewritingStrategy::None && !rules.empty()) {}

    // False when every monomial is left as it is.
    [[nodiscard]] bool active() const noexcept { return active_; }
    [[nodiscard]] RewritingStrategy strategy() const noexcept { return strategy_; }
    [[nodiscard]] const RuleSet<M>& rules() const noexcept { return *rules_; }

    [[nodiscard]] std::optional<Error> apply(M& m) const {
        if (!active_) return std::nullopt;
        return rewrite_in_place(m, strategy_, *rules_);
    }
    // For m = a · b with b in normal form (non-commutative monomials): no
    // occurrence of a rule starts inside b, and `a_starts`
    // (factor_starts(a)) tells what starts in a.
    [[nodiscard]] std::optional<Error> apply_to_product(M& m, const M& a,
                                                        std::span<const std::uint32_t> a_starts) const {
        if (!active_) return std::nullopt;
        cancel::Poller poller;
        const std::size_t degree = a.degree();
        const KnownStarts known{a_starts, static_cast<std::uint32_t>(std::min<std::size_t>(degree, UINT32_MAX))};
        return detail::rewrite_in_place(m, strategy_, *rules_, poller, known);
    }
    [[nodiscard]] Result<M> apply(const M& m) const { return rewrite(m, strategy_, *rules_); }
    template <class C>
    [[nodiscard]] Result<Polynomial<M, C>> apply(Polynomial<M, C> p) const {
        return rewrite(std::move(p), strategy_, *rules_);
    }

private:
    RewritingStrategy strategy_;
    const RuleSet<M>* rules_;
    bool active_;
};

// out := a · b, the monomial product; the error is the product's.
template <class M>
[[nodiscard]] std::optional<Error> product_into(M& out, const M& a, const M& b) {
    auto product = multiply(a, b);
    if (!product) return product.error();
    out = std::move(product).value();
    return std::nullopt;
}

// Words are joined directly when neither is the identity and the junction
// operators share their index; everything else takes the checked product.
[[nodiscard]] inline std::optional<Error> product_into(NonCommutativeMonomial& out, const NonCommutativeMonomial& a,
                                                       const NonCommutativeMonomial& b) {
    const auto& left = a.word();
    const auto& right = b.word();
    if (left.empty() || right.empty() || left.back().moment_matrix_id() != right.front().moment_matrix_id()) {
        auto product = multiply(a, b);
        if (!product) return product.error();
        out = std::move(product).value();
        return std::nullopt;
    }
    NonCommutativeMonomial::Word word;
    word.reserve(left.size() + right.size());
    word.append(left.begin(), left.end());
    const bool merge = left.back() == right.front() && right.front().projector();
    word.append(right.begin() + (merge ? 1 : 0), right.end());
    out = NonCommutativeMonomial(std::move(word), a.moment_matrix_id());
    return std::nullopt;
}

// The rewritten adjoint of a monomial, computed when first needed.
template <class M>
class LazyAdjoint {
public:
    // Starts over for `m`, which must stay in place until the next reset.
    void reset(const M& m, const Rewriting<M>& rewriting) noexcept {
        of_ = &m;
        rewriting_ = &rewriting;
        ready_ = false;
    }
    [[nodiscard]] std::optional<Error> compute() {
        if (ready_) return std::nullopt;
        monomial_ = of_->adjoint();
        if (auto error = rewriting_->apply(monomial_)) return error;
        hash_ = MonomialIndex<M>::hash(monomial_);
        ready_ = true;
        return std::nullopt;
    }
    [[nodiscard]] const M& monomial() const noexcept { return monomial_; }
    [[nodiscard]] KeyView<M> view() const noexcept { return KeyView<M>::of(monomial_); }
    [[nodiscard]] std::uint64_t hash() const noexcept { return hash_; }

private:
    const M* of_ = nullptr;
    const Rewriting<M>* rewriting_ = nullptr;
    M monomial_;
    std::uint64_t hash_ = 0;
    bool ready_ = false;
};

// The entries of a matrix under construction, numbered in order of creation:
// a hash index over their keys and, per entry, whether it has an adjoint
// position map.
//
// With `remember_aliases`, a monomial found through its rewritten adjoint is
// remembered with what it found, so that meeting it again costs one lookup
// instead of a rewriting. That answer never changes: a monomial whose
// rewritten adjoint is a key never becomes a key itself.
//
// With exact hashes (use_exact_hashes), keys and aliases share one index
// that reads no keys and holds each one's code, so that any monomial met
// again costs one probe; the keys are kept beside it for the finished matrix.
template <class M>
class EntryTable {
public:
    static constexpr Code kAbsent = ~Code{0};

    explicit EntryTable(bool remember_aliases = false) : remember_aliases_(remember_aliases) {}

    [[nodiscard]] std::size_t size() const noexcept { return has_adjoint_.size(); }
    [[nodiscard]] bool has_adjoint(std::uint32_t entry) const noexcept { return has_adjoint_[entry] != 0; }
    // Every hash given from now on tells its monomial apart: in its upper 32
    // bits when those of the packing it mixes are up to 32, else in full
    // (see NormalFormRows::exact_hash_bits). Call before the first entry.
    void use_exact_hashes(unsigned packed_bits) noexcept {
        exact_ = packed_bits <= 32 ? Exact::Tags : Exact::WholeHashes;
        index_.keep_no_keys();
        whole_.keep_no_keys();
    }
    void prefetch(std::uint64_t hash) const noexcept {
        if (exact_ == Exact::WholeHashes) {
            whole_.prefetch(hash);
        } else {
            index_.prefetch(hash);
        }
    }

    // The first half of the entry lookup: the code of m, the monomial that
    // `view_of()` gives, when it is a key (in the key form) or a remembered
    // alias, else kAbsent. With exact hashes, m is never asked for.
    template <class ViewOf>
    [[nodiscard]] Code find_met(ViewOf&& view_of, std::uint64_t hash) const {
        if (exact_ == Exact::Tags) return index_.find_if(hash, [](Code) { return true; });
        if (exact_ == Exact::WholeHashes) return whole_.find_if(hash, [](Code) { return true; });
        const KeyView<M> m = view_of();
        if (const auto id = index_.find(m, hash); id != MonomialIndex<M>::kAbsent) return code_of(id, false);
        if (remember_aliases_) {
            if (const auto alias = aliases_.find(m, hash); alias != MonomialIndex<M>::kAbsent)
                return alias_codes_[alias];
        }
        return kAbsent;
    }

    // The entry lookup: `m` keyed itself gives its entry in the key form;
    // otherwise the rewritten adjoint of `m` (from `adjoint`, a LazyAdjoint),
    // when it is a key, gives its entry in the adjoint
    // form. `code` is kAbsent when neither is a key. Rewriting errors are
    // returned.
    template <class Adjoint>
    [[nodiscard]] std::optional<Error> get_mut(KeyView<M> m, std::uint64_t hash, Adjoint& adjoint, Code& code) {
        code = find_met([&] { return m; }, hash);
        if (code != kAbsent) return std::nullopt;
        if (auto error = adjoint.compute()) return error;
        if (exact_ == Exact::No) {
            const auto id = index_.find(adjoint.view(), adjoint.hash());
            if (id == MonomialIndex<M>::kAbsent) return std::nullopt;
            code = code_of(id, true);
            if (remember_aliases_) {
                aliases_.insert(m, hash);
                alias_codes_.push_back(code);
            }
        } else if (exact_ == Exact::Tags) {
            code = find_adjoint_key(index_, hash, adjoint.hash());
        } else {
            code = find_adjoint_key(whole_, hash, adjoint.hash());
        }
        return std::nullopt;
    }

    // A new entry keyed by `key`; returns its code in the key form.
    Code create(KeyView<M> key, std::uint64_t hash, bool has_adjoint) {
        // Below 2^31 - 1 entries every code stays below kAbsent.
        if (size() >= (std::size_t{1} << 31) - 1) throw std::bad_alloc();
        const auto id = static_cast<std::uint32_t>(size());
        if (exact_ == Exact::No) {
            (void)index_.insert(key, hash);
        } else {
            if (exact_ == Exact::Tags) {
                index_.add(hash, code_of(id, false));
            } else {
                whole_.add(hash, code_of(id, false));
            }
            keys_.push_back(key);
        }
        has_adjoint_.push_back(has_adjoint ? 1 : 0);
        return code_of(id, false);
    }

    // The entry lookup without rewriting, for non-commutative words, in one
    // probe: the table holds each entry under the smaller of its key and the
    // key's adjoint (the canonical form), remembering which of the two the
    // key is. `canonical` is that form of the monomial met, `flipped` tells
    // whether the monomial is the adjoint of it, and `has_adjoint` what a new
    // entry gets. The code is that of get_mut, creating the entry (keyed by
    // the monomial met) when it is absent; `created` tells whether it was.
    Code find_or_create_canonical(KeyView<M> canonical, std::uint64_t hash, bool flipped, bool has_adjoint,
                                  bool& created) {
        auto id = index_.find(canonical, hash);
        created = id == MonomialIndex<M>::kAbsent;
        if (created) {
            id = static_cast<std::uint32_t>(entry_of(create(canonical, hash, has_adjoint)));
            if (flipped_.size() < id) flipped_.resize(id);
            flipped_.push_back(flipped ? 1 : 0);
        }
        return code_of(id, flipped != (flipped_[id] != 0));
    }

    // Hands the keys (without spare capacity) and adjoint flags over, in id
    // order, and releases the index.
    [[nodiscard]] std::pair<FlatKeys<M>, TrivialVector<std::uint8_t>> take() {
        FlatKeys<M> keys = exact_ == Exact::No ? index_.take_keys() : std::move(keys_);
        if constexpr (!M::OperatorType::is_commutative) {
            for (std::size_t id = 0; id < flipped_.size(); ++id) {  // canonical forms back to the keys met
                if (flipped_[id] == 0) continue;
                const auto elements = keys.mutable_elements(id);
                std::reverse(elements.begin(), elements.end());
                for (auto& e : elements) e = e.adjoint();
            }
        }
        flipped_ = TrivialVector<std::uint8_t>();
        keys.shrink_to_fit();
        index_ = MonomialIndex<M>();
        whole_ = MonomialIndex<M, WholeHashSlot>();
        aliases_ = MonomialIndex<M>();
        alias_codes_ = TrivialVector<Code>();
        return {std::move(keys), std::move(has_adjoint_)};
    }

private:
    enum class Exact : std::uint8_t { No, Tags, WholeHashes };

    // The code of the key whose hash is `adjoint_hash`, in the adjoint form,
    // or kAbsent; a monomial (of hash `hash`) so found becomes an alias. An
    // alias of the adjoint says nothing about it, so only keys (codes in the
    // key form) count.
    template <class Index>
    [[nodiscard]] Code find_adjoint_key(Index& index, std::uint64_t hash, std::uint64_t adjoint_hash) {
        const auto key = index.find_if(adjoint_hash, [](Code c) { return (c & kAdjointForm) == 0; });
        if (key == Index::kAbsent) return kAbsent;
        if (remember_aliases_) index.add(hash, key | kAdjointForm);
        return key | kAdjointForm;
    }

    // Without exact hashes, index_ holds the keys and aliases_ the aliases;
    // with them, the codes of both are in index_ (tags) or whole_ (whole
    // hashes) and the keys in keys_.
    Exact exact_ = Exact::No;
    MonomialIndex<M> index_;
    MonomialIndex<M, WholeHashSlot> whole_;
    FlatKeys<M> keys_;
    TrivialVector<std::uint8_t> has_adjoint_;
    TrivialVector<std::uint8_t> flipped_;  // per entry: stored as the adjoint of its key
    bool remember_aliases_;
    MonomialIndex<M> aliases_;  // monomials found through their adjoint, with
    TrivialVector<Code> alias_codes_;  // what they found
};

}  // namespace quarvine::detail
