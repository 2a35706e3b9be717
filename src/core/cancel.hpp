// Cooperative cancellation: long core loops poll a check that the host sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "result.hpp"

namespace quarvine::cancel {

// Returns true when the running operation should stop. The host's check may
// record why (the binding layer leaves the pending Python exception set).
using Check = bool (*)() noexcept;

namespace detail {
inline Check check = nullptr;
}  // namespace detail

inline void install(Check check) noexcept { detail::check = check; }

[[nodiscard]] inline Error cancelled() { return Error{Error::Kind::Cancelled, "operation cancelled"}; }

// Counts steps and consults the check once every `kInterval` of them, so a
// hot loop pays one comparison per step.
class Poller {
public:
    static constexpr std::uint32_t kInterval = 4096;

    // True when the operation should stop; call once per unit of work, or
    // with the number of units a larger piece of work amounts to.
    [[nodiscard]] bool step(std::size_t units = 1) noexcept {
        if (countdown_ > units) {
            countdown_ -= static_cast<std::uint32_t>(units);
            return false;
        }
        countdown_ = kInterval;
        return detail::check != nullptr && detail::check();
    }

private:
    std::uint32_t countdown_ = kInterval;
};

}  // namespace quarvine::cancel
