// The memory limits that large requests and builds are checked against.
#include "memory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include "test_support.hpp"

namespace quarvine {
namespace {

// The largest size_t, which read_bytes returns for a missing file, a missing prefixed line, or the
// text max.
constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// A file with the given text, removed at the end of the test.
class TextFile {
public:
    // Every instance writes the same path, so a newer TextFile replaces the text of any one still
    // alive; each check below reads its file before the next is made.
    explicit TextFile(const std::string& text) : path_(testing::TempDir() + "quarvine_memory_test.txt") {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // read_bytes opens the path.
        std::ofstream(path_) << text;
    }
    ~TextFile() { std::remove(path_.c_str()); }
    [[nodiscard]] const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

TEST(Memory, ReadsTheNumberOfTheLineWithAPrefix) {
    const TextFile meminfo("MemTotal:       24000000 kB\nMemFree:  1 kB\nMemAvailable:   18000000 kB\nHugePages_Total: 0\n");
    // The number is scaled by the unit: 18000000 kB times 1024 gives 18432000000 bytes.
    EXPECT_EQ(memory::detail::read_bytes(meminfo.path(), "MemAvailable:", 1024), std::size_t{18000000} * 1024);
    EXPECT_EQ(memory::detail::read_bytes(meminfo.path(), "Missing:", 1024), kUnbounded);
    const TextFile group_limit("max\n");
    // With an empty prefix the first line is read, and a unit of 1 keeps the number as is.
    EXPECT_EQ(memory::detail::read_bytes(group_limit.path(), "", 1), kUnbounded);
    const TextFile group_used("123456\n");
    EXPECT_EQ(memory::detail::read_bytes(group_used.path(), "", 1), 123456u);
    EXPECT_EQ(memory::detail::read_bytes("/nonexistent/quarvine", "", 1), kUnbounded);
}

TEST(Memory, AvailableStaysWithinTheLimitAndFollowsAConfiguredOne) {
    EXPECT_GT(memory::available(), 0u);
    EXPECT_LE(memory::available(), memory::limit());
    // While this limit is set, available() returns it exactly.
    const test::MemoryLimit limit(12345);
    EXPECT_EQ(memory::available(), 12345u);
}

}  // namespace
}  // namespace quarvine
