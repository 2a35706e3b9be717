// A value or an error text: how every fallible core operation reports failure.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quarvine {

struct Error {
    enum class Kind {
        Value,     // invalid input: reported to Python as ValueError
        Internal,  // a broken invariant that no valid input reaches
        Cancelled, // stopped by the host's cancellation check (see cancel.hpp)
    };
    Kind kind = Kind::Value;
    std::string message;
};

[[nodiscard]] inline Error value_error(std::string message) {
    return Error{Error::Kind::Value, std::move(message)};
}

[[nodiscard]] inline Error internal_error(std::string message) {
    return Error{Error::Kind::Internal, std::move(message)};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

}  // namespace quarvine
