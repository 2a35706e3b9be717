// The logging facade: a record passes the level test and then the sink's
// interest before its message is formatted.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"

namespace quarvine {
namespace {

std::vector<std::string> delivered;

void keep(const log::Record& record) { delivered.emplace_back(record.message); }

// Takes polynomial records at warn level and above, and every other target's.
bool interest(log::Level level, std::string_view target) noexcept {
    return target != log::target::polynomial || level <= log::Level::Warn;
}

TEST(Log, RecordsTheSinkDropsAreNotFormatted) {
    delivered.clear();
    log::install(&keep, log::Level::Debug, &interest);
    int formatted = 0;
    const auto message = [&](const char* text) {
        return [&formatted, text] {
            ++formatted;
            return std::string(text);
        };
    };
    log::emit(log::Level::Info, log::target::polynomial, message("dropped by interest"));
    log::emit(log::Level::Trace, log::target::sdp_relaxation, message("dropped by level"));
    log::emit(log::Level::Warn, log::target::polynomial, message("warn"));
    log::emit(log::Level::Debug, log::target::sdp_relaxation, message("debug"));
    log::install(nullptr, log::Level::Error);
    log::emit(log::Level::Error, log::target::sdp_relaxation, message("no sink"));

    EXPECT_EQ(formatted, 2);
    EXPECT_EQ(delivered, (std::vector<std::string>{"warn", "debug"}));
}

}  // namespace
}  // namespace quarvine
