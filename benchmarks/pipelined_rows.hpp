// Moment-matrix rows staged one row ahead by a second thread, for measuring
// whether a two-thread build pays (the library itself starts no threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "moment_matrix_fill.hpp"

namespace quarvine::benchmarks {

// Wraps a rows class (WordRows, MonomialRows or NormalFormRows) with the same
// interface for fill_moment_matrix: a worker thread stages row i + 1 into one
// staging object while the calling thread looks up row i from the other.
//
// The two staging objects share nothing that the threads write: each has its
// own words, cells, stacks and scratch, so the lazily computed adjoints and
// words of row i (on the calling thread) never touch what row i + 1 is staged
// into. Their prefetches go to a private, empty table, since the real table is
// being written by the calling thread; the calling thread prefetches a row's
// slots in the real table when it takes the row over. Only the calling thread
// polls the fill's cancellation check (per row); the worker's own poller
// consults no check here, as the benchmark installs none.
template <class M, class Rows>
class PipelinedRows {
public:
    // `args` are the arguments of Rows's constructor before the table.
    template <class... Args>
    PipelinedRows(std::uint64_t n, const detail::EntryTable<M>& table, const Args&... args)
        : n_(n), table_(table), first_(args..., unshared_), second_(args..., unshared_) {
        worker_ = std::thread([this] { stage_all(); });
    }

    PipelinedRows(const PipelinedRows&) = delete;
    PipelinedRows& operator=(const PipelinedRows&) = delete;

    ~PipelinedRows() {
        stopping_.store(true);
        released_.store(n_ + 1, std::memory_order_release);  // wakes a waiting worker
        released_.notify_one();
        worker_.join();
    }

    // Takes row i over from the worker when its first cells are asked for
    // (rows come in order, each once) and lets the worker reuse the staging
    // object of row i − 1. The worker stages whole rows; a failure is passed
    // on with the cells where the staging stopped.
    [[nodiscard]] std::uint64_t stage(std::uint64_t i, std::uint64_t from, std::uint64_t to, cancel::Poller& poller,
                                      std::optional<Error>& failure) {
        if (from == i) {
            released_.store(i, std::memory_order_release);
            released_.notify_one();
            for (std::uint64_t staged = staged_.load(std::memory_order_acquire); staged <= i;
                 staged = staged_.load(std::memory_order_acquire))
                staged_.wait(staged, std::memory_order_acquire);
            current_ = &rows_of(i);
            if (poller.step(ends_[i % 2] - i)) {
                failure = cancel::cancelled();
                return i;
            }
        }
        const std::uint64_t end = std::min(ends_[i % 2], to);
        if (end < to && failures_[i % 2]) failure = std::move(failures_[i % 2]);
        for (std::uint64_t j = from; j < end; ++j) table_.prefetch(current_->hash(j - i));
        return end;
    }

    [[nodiscard]] KeyView<M> view(std::uint64_t offset) noexcept { return current_->view(offset); }
    [[nodiscard]] std::uint64_t hash(std::uint64_t offset) const noexcept { return current_->hash(offset); }
    [[nodiscard]] bool flipped(std::uint64_t offset) const noexcept
        requires detail::CanonicalRows<Rows>
    {
        return current_->flipped(offset);
    }
    [[nodiscard]] bool self_adjoint(std::uint64_t offset) const noexcept
        requires detail::CanonicalRows<Rows>
    {
        return current_->self_adjoint(offset);
    }
    [[nodiscard]] decltype(auto) adjoint(std::uint64_t offset) noexcept
        requires(!detail::CanonicalRows<Rows>)
    {
        return current_->adjoint(offset);
    }

private:
    [[nodiscard]] Rows& rows_of(std::uint64_t i) noexcept { return i % 2 == 0 ? first_ : second_; }

    // The worker: stages every row in order, row r once row r − 2 (in the
    // same staging object) is done with, and stops after a failed row.
    void stage_all() {
        cancel::Poller poller;
        for (std::uint64_t r = 0; r < n_; ++r) {
            for (std::uint64_t done = released_.load(std::memory_order_acquire); done + 1 < r;
                 done = released_.load(std::memory_order_acquire))
                released_.wait(done, std::memory_order_acquire);
            if (stopping_.load()) return;
            failures_[r % 2].reset();
            ends_[r % 2] = rows_of(r).stage(r, r, n_, poller, failures_[r % 2]);
            staged_.store(r + 1, std::memory_order_release);
            staged_.notify_one();
            if (ends_[r % 2] < n_) return;
        }
    }

    std::uint64_t n_;
    const detail::EntryTable<M>& table_;
    const detail::EntryTable<M> unshared_;  // empty: what the staging objects prefetch
    Rows first_;   // even rows
    Rows second_;  // odd rows
    Rows* current_ = nullptr;  // the row being looked up
    std::uint64_t ends_[2] = {};
    std::optional<Error> failures_[2];
    std::atomic<std::uint64_t> released_{0};  // rows the calling thread is done with
    std::atomic<std::uint64_t> staged_{0};    // rows the worker has staged
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

}  // namespace quarvine::benchmarks
