// Helpers shared by the core unit tests: operator factories, a reference word
// hash written from its definition, a capture of log records, and scoped
// cancellation checks and memory limits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "cancel.hpp"
#include "log.hpp"
#include "memory.hpp"
#include "operator.hpp"
#include "polynomial.hpp"

namespace quarvine {

// Readable failure output for the core values.
template <class Family>
void PrintTo(const Operator<Family>& op, std::ostream* os) {
    *os << op.text() << " @" << int{op.moment_matrix_id()};
}
inline void PrintTo(const CommutativeMonomial& m, std::ostream* os) {
    *os << m.text() << " @" << int{m.moment_matrix_id()};
}
inline void PrintTo(const NonCommutativeMonomial& m, std::ostream* os) {
    *os << m.text() << " @" << int{m.moment_matrix_id()};
}
inline void PrintTo(const Complex& c, std::ostream* os) { *os << number_text(c); }
template <class M, class C>
void PrintTo(const Polynomial<M, C>& p, std::ostream* os) {
    *os << text(p);
}

}  // namespace quarvine

namespace quarvine::test {

struct Flags {
    bool adjoint = false;       // conjugated / dagger
    bool self_adjoint = false;  // real / Hermitian
    bool projector = false;
    std::uint8_t moment_matrix_id = 0;
};

[[nodiscard]] inline CommutativeOperator cvar(char32_t label, std::uint8_t index, Flags f = {}) {
    return CommutativeOperator::make(index, label, f.adjoint, f.self_adjoint, f.projector, f.moment_matrix_id);
}

[[nodiscard]] inline NonCommutativeOperator ncop(char32_t label, std::uint8_t index, Flags f = {}) {
    return NonCommutativeOperator::make(index, label, f.adjoint, f.self_adjoint, f.projector, f.moment_matrix_id);
}

// A projector is always self-adjoint, as the generators create it.
[[nodiscard]] inline Flags projector_at(std::uint8_t moment_matrix_id = 0) {
    return Flags{.adjoint = false, .self_adjoint = true, .projector = true, .moment_matrix_id = moment_matrix_id};
}

[[nodiscard]] inline Flags at(std::uint8_t moment_matrix_id) {
    return Flags{.moment_matrix_id = moment_matrix_id};
}

// The value of a successful result; records a failure (and returns a
// default value) otherwise.
template <class T>
T ok(const Result<T>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
    return r.ok() ? r.value() : T{};
}

template <class T>
std::string printed(const T& value) {
    if constexpr (requires { value.text(); }) {
        return value.text();
    } else if constexpr (requires { text(value); }) {
        return text(value);
    } else {
        return ::testing::PrintToString(value);
    }
}

// Checks that `r` failed as invalid input with exactly `message`.
template <class T>
void expect_value_error(const Result<T>& r, const std::string& message) {
    ASSERT_FALSE(r.ok()) << "no error, got " << printed(r.value());
    EXPECT_EQ(r.error().kind, Error::Kind::Value);
    EXPECT_EQ(r.error().message, message);
}

// h = (h + v) * 0xf1357aea2e62a9c5 per value, then a left rotation by 26 bits.
[[nodiscard]] inline std::uint64_t reference_word_hash(std::initializer_list<std::uint64_t> values) {
    std::uint64_t h = 0;
    for (std::uint64_t v : values) h = (h + v) * 0xf1357aea2e62a9c5ULL;
    return (h << 26) | (h >> 38);
}

// Installs, while alive, a cancellation check that asks to stop from its
// `stop_at`-th call on, and counts the calls.
class CancelAt {
public:
    explicit CancelAt(std::uint64_t stop_at) {
        state() = {0, stop_at};
        cancel::install(&CancelAt::check);
    }
    ~CancelAt() { cancel::install(nullptr); }
    CancelAt(const CancelAt&) = delete;
    CancelAt& operator=(const CancelAt&) = delete;

    [[nodiscard]] std::uint64_t calls() const { return state().calls; }

private:
    struct State {
        std::uint64_t calls;
        std::uint64_t stop_at;
    };
    static State& state() {
        static State s{};
        return s;
    }
    static bool check() noexcept { return ++state().calls >= state().stop_at; }
};

// Sets the core's memory limit while alive; the physical memory afterwards.
class MemoryLimit {
public:
    explicit MemoryLimit(std::size_t bytes) { memory::set_limit(bytes); }
    ~MemoryLimit() { memory::set_limit(0); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;
};

struct CapturedRecord {
    log::Level level;
    std::string target;
    std::string message;
};

// Installs a sink that keeps every record (trace included) while alive.
class LogCapture {
public:
    LogCapture() {
        records().clear();
        log::install(&LogCapture::sink, log::Level::Trace);
    }
    ~LogCapture() { log::install(nullptr, log::Level::Error); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] const std::vector<CapturedRecord>& captured() const { return records(); }
    [[nodiscard]] std::size_t count(log::Level level) const {
        std::size_t n = 0;
        for (const auto& r : records()) n += r.level == level;
        return n;
    }
    void clear() { records().clear(); }

private:
    static std::vector<CapturedRecord>& records() {
        static std::vector<CapturedRecord> all;
        return all;
    }
    static void sink(const log::Record& record) {
        records().push_back({record.level, std::string(record.target), std::string(record.message)});
    }
};

}  // namespace quarvine::test
