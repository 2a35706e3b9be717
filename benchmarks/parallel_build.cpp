// Does a two-thread moment-matrix build pay? Each large problem's moment
// matrix is filled as the library fills it (one thread) and with the rows
// staged one row ahead by a second thread (pipelined_rows.hpp), and the two
// are timed and compared with the library's own result.
//
//   cmake -S . -B build/bench -DQUARVINE_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench -j2 --target parallel_build && build/bench/parallel_build
//
// Only the fill is timed (the rows, their lookups and the assembly of the
// matrix; preparing normal forms included): the generating set comes from one
// full build beforehand, which also gives the reference matrix. Every run of
// both variants is checked against it. Wall times are the best and the median
// of the runs (one and two threads alternate); CPU time is the process's, so
// it counts both threads, as the median over the runs. "staging" is the CPU
// time of staging every row with no lookups, as a share of the one-thread
// fill: the most a second thread can take off the calling thread. A first
// argument keeps the problems whose name contains it; `--runs N` sets the
// runs (default 5).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "memory.hpp"
#include "moment_rows.hpp"
#include "normal_form_rows.hpp"
#include "pipelined_rows.hpp"
#include "relaxation_problems.hpp"
#include "sdp_relaxation.hpp"

namespace {

using namespace quarvine;
using namespace quarvine::benchmarks;
using Matrix = MomentMatrix<NM, double>;

enum class Variant { one_thread, two_threads, staging_only };

// Calls use(std::type_identity<Rows>{}, args...) with the rows class the
// relaxation builder chooses for the generating set and the arguments of its
// constructor before the table; `forms` keeps the normal forms alive.
// `rows_name` tells which class it is.
template <class Use>
auto with_rows(const std::vector<NM>& generating_set, const std::vector<NM>& adjoints,
               const detail::Rewriting<NM>& rewriting, std::optional<detail::NormalForms>& forms,
               const char*& rows_name, Use&& use) {
    if (!rewriting.active()) {
        rows_name = "words";
        return use(std::type_identity<detail::WordRows>{}, generating_set, adjoints);
    }
    if (generating_set.size() >= detail::kNormalFormsFrom) {
        forms = detail::NormalForms::prepare(rewriting.rules(), generating_set);
        if (forms) {
            rows_name = "normal forms";
            return use(std::type_identity<detail::NormalFormRows>{}, *forms, generating_set, adjoints, rewriting);
        }
    }
    rows_name = "monomials";
    return use(std::type_identity<detail::MonomialRows<NM>>{}, generating_set, adjoints, rewriting);
}

// The moment matrix of a generating set, filled with one or two threads;
// staging only stages every row, with no lookups, and gives an error.
template <Variant kVariant>
Result<Matrix> build(std::uint8_t index, const std::vector<NM>& generating_set, const detail::Rewriting<NM>& rewriting,
                     const char*& rows_name) {
    const std::uint64_t n = generating_set.size();
    const std::vector<NM> adjoints = detail::adjoints_of(generating_set, n);
    detail::EntryTable<NM> entries(rewriting.active());
    std::optional<detail::NormalForms> forms;
    return with_rows(generating_set, adjoints, rewriting, forms, rows_name,
                     [&]<class Rows>(std::type_identity<Rows>, const auto&... args) -> Result<Matrix> {
                         if constexpr (kVariant == Variant::two_threads) {
                             PipelinedRows<NM, Rows> rows(n, entries, args...);
                             return detail::fill_moment_matrix<NM, double>(index, n, rows, entries,
                                                                           memory::available());
                         } else if constexpr (kVariant == Variant::one_thread) {
                             Rows rows(args..., entries);
                             return detail::fill_moment_matrix<NM, double>(index, n, rows, entries,
                                                                           memory::available());
                         } else {
                             Rows rows(args..., entries);
                             cancel::Poller poller;
                             std::optional<Error> failure;
                             for (std::uint64_t i = 0; i < n && !failure; ++i) (void)rows.stage(i, i, n, poller, failure);
                             return failure ? *failure : Error{Error::Kind::Internal, "staged only"};
                         }
                     });
}

double process_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing {
    std::vector<double> wall, cpu;

    [[nodiscard]] static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t half = values.size() / 2;
        return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
    }
    [[nodiscard]] double best_wall() const { return *std::min_element(wall.begin(), wall.end()); }
    [[nodiscard]] double median_wall() const { return median(wall); }
    [[nodiscard]] double median_cpu() const { return median(cpu); }
};

// One timed fill; false when it failed or differs from the reference.
template <Variant kVariant>
bool timed_build(std::uint8_t index, const std::vector<NM>& generating_set, const detail::Rewriting<NM>& rewriting,
                 const Matrix& reference, Timing& timing, const char*& rows_name) {
    const double wall = wall_seconds();
    const double cpu = process_seconds();
    const auto matrix = build<kVariant>(index, generating_set, rewriting, rows_name);
    timing.cpu.push_back(process_seconds() - cpu);
    timing.wall.push_back(wall_seconds() - wall);
    if constexpr (kVariant == Variant::staging_only) return true;
    if (!matrix) {
        std::printf("  the %s build failed: %s\n", kVariant == Variant::two_threads ? "two-thread" : "one-thread",
                    matrix.error().message.c_str());
        return false;
    }
    return matrix.value() == reference;
}

void print_load(const char* when) {
    double load[3] = {};
    if (getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void run(const std::string& name, RewritingStrategy strategy, const std::function<RelaxationProblem<NM, double>()>& make,
         int runs) {
    SdpRelaxation<NM, double> relaxation(strategy);
    if (const auto error = set_relaxation(relaxation, make())) {
        std::printf("%-28s failed: %s\n", name.c_str(), error->message.c_str());
        return;
    }
    const auto& [index, generating_set] = *relaxation.generating_sets().begin();
    const Matrix& reference = relaxation.moment_matrices().at(index);
    const detail::Rewriting<NM> rewriting(relaxation.substitution_strategy(), relaxation.rules());
    Timing one, two, staging;
    bool identical = true;
    const char* rows_name = "";
    for (int r = 0; r < runs; ++r) {
        identical = timed_build<Variant::one_thread>(index, generating_set, rewriting, reference, one, rows_name) &&
                    identical;
        identical = timed_build<Variant::two_threads>(index, generating_set, rewriting, reference, two, rows_name) &&
                    identical;
        (void)timed_build<Variant::staging_only>(index, generating_set, rewriting, reference, staging, rows_name);
    }
    std::printf("%-28s %-12s %6zu %9zu %8.1f %8.1f %8.1f %8.1f %8.1f %8.1f %6.2f %6.2f %7.0f%%  %s\n", name.c_str(),
                rows_name,
                static_cast<std::size_t>(reference.size()), static_cast<std::size_t>(reference.entry_count()),
                1e3 * one.best_wall(), 1e3 * one.median_wall(), 1e3 * one.median_cpu(), 1e3 * two.best_wall(),
                1e3 * two.median_wall(), 1e3 * two.median_cpu(), one.best_wall() / two.best_wall(),
                one.median_wall() / two.median_wall(), 100 * staging.median_cpu() / one.median_cpu(),
                identical ? "yes" : "NO");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string filter;
    int runs = 5;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--runs" && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else {
            filter = arg;
        }
    }
    print_load("before");
    std::printf("%-28s %-12s %6s %9s %26s %26s %13s\n", "", "", "", "", "---- one thread (ms) ----",
                "---- two threads (ms) ----", "-- speed-up --");
    std::printf("%-28s %-12s %6s %9s %8s %8s %8s %8s %8s %8s %6s %6s %8s  %s\n", "problem", "rows", "size",
                "moments", "best", "median", "cpu", "best", "median", "cpu", "best", "median", "staging", "identical");
    const auto keep = [&](const std::string& name) { return name.find(filter) != std::string::npos; };
    for (const int n : {12, 14, 16}) {
        const std::string name = std::to_string(n) + " Hermitian, level 3";
        if (keep(name)) run(name, RewritingStrategy::None, [=] { return hermitian(n, 3); }, runs);
    }
    for (const auto& [settings, level] : {std::pair{3, 6}, std::pair{3, 7}, std::pair{5, 4}, std::pair{6, 4}}) {
        const std::string name = bell_name(settings, static_cast<std::uint8_t>(level));
        if (keep(name))
            run(name, RewritingStrategy::Greedy,
                [=] { return bell(settings, static_cast<std::uint8_t>(level)); }, runs);
    }
    print_load("after");
    return 0;
}
