// Logging facade: levels, targets and a single process-wide sink.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace quarvine::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace target {
inline constexpr std::string_view sdp_relaxation = "quarvine::relaxations::sdp_relaxation";
inline constexpr std::string_view polynomial = "quarvine::polynomials::polynomial";
inline constexpr std::string_view merge_btreemaps = "quarvine::polynomials::utils::merge_btreemaps";
}  // namespace target

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    const char* file;
    std::uint32_t line;
};

using Sink = void (*)(const Record&);
// Whether the sink would do anything with a record of this level and target;
// records it would drop unseen are then not even formatted.
using Interest = bool (*)(Level, std::string_view target) noexcept;

namespace detail {
inline Sink sink = nullptr;
inline Interest interest = nullptr;
inline Level max_level = Level::Error;
inline bool active = false;  // a sink is installed
}  // namespace detail

// Installs the sink that receives every record at or below `max_level` that
// `interest` (when given) accepts.
inline void install(Sink sink, Level max_level, Interest interest = nullptr) noexcept {
    detail::sink = sink;
    detail::interest = interest;
    detail::max_level = max_level;
    detail::active = sink != nullptr;
}

[[nodiscard]] inline bool enabled(Level level) noexcept {
    return detail::active && level <= detail::max_level;
}

// Formats and sends a record, but only if it passes the level test and the
// sink's interest: `make_message` runs after both.
template <class MakeMessage>
inline void emit(Level level, std::string_view target, MakeMessage&& make_message,
                 std::source_location where = std::source_location::current()) {
    if (!enabled(level) || (detail::interest != nullptr && !detail::interest(level, target))) return;
    const std::string message = make_message();
    detail::sink(Record{level, target, message, where.file_name(), where.line()});
}

}  // namespace quarvine::log
