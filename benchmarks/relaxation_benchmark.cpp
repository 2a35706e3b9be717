// Relaxation builds of growing size: time per upper-triangle entry, memory per
// stored position and peak memory, for the problems a researcher builds.
//
//   cmake -S . -B build/bench -DQUARVINE_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench -j2 --target relaxation_benchmark && build/bench/relaxation_benchmark
//
// Each problem runs in a child process of its own, so its peak resident
// memory is its own. Times are the best of at least three builds, in CPU time
// of the building thread (page faults included), so that other work on the
// machine disturbs them little. The first build of a process also pays for
// memory the process has never touched, which on a virtual machine can cost
// milliseconds per megabyte (the host backs the pages at first touch). Later
// builds reuse the pages earlier ones freed, unless the guest has handed them
// back to the host in the meantime, as it does with pages free for a few
// seconds. "first ns/cell" shows that first build. Every build still has the
// kernel zero the pages of the large blocks it maps afresh, which counts as
// system time; "user" is the user-mode part of the best build, the builder's
// own work. Problems come in families of growing size; the "growth" columns
// divide a problem's time per cell (in all and in user mode) and bytes per
// position by those of the previous problem of its family, so a builder whose
// cost grows as the number of stored positions shows ratios near 1.
//
// An argument restricts the run to the problems whose name contains it;
// `--once` as a second argument builds each problem once (for profilers).
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "relaxation_problems.hpp"
#include "sdp_relaxation.hpp"

namespace {

using namespace quarvine;
using namespace quarvine::benchmarks;

template <class M, class C>
struct Case {
    std::string name;
    RewritingStrategy strategy;
    std::function<RelaxationProblem<M, C>()> make;
};

// CPU time of the calling thread, in user mode and in all.
struct ThreadTimes {
    double user = 0, total = 0;
};

ThreadTimes thread_times() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return {seconds(usage.ru_utime), static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec)};
}

// Bytes from malloc and in the large arrays' own mappings.
std::uint64_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd + detail::mapped_bytes();
}

// What one problem's child process reports to the parent.
struct Figures {
    bool ok = false;
    std::uint64_t size = 0, moments = 0, cells = 0, local_cells = 0;
    double milliseconds = 0, ns_per_cell = 0, user_ns_per_cell = 0, first_ns_per_cell = 0, bytes_per_position = 0,
           peak_mb = 0;
};

bool once = false;

template <class M, class C>
Figures measure(const Case<M, C>& c) {
    Figures f;
    double best = 1e300;
    double best_user = 0;  // of the best build
    double first = 0;
    std::uint64_t retained = 0;
    SdpRelaxation<M, C> kept;
    for (int run = 0; run < (once ? 1 : 15); ++run) {
        kept = SdpRelaxation<M, C>(c.strategy);
        const std::uint64_t before = heap_in_use();
        auto problem = c.make();
        const ThreadTimes start = thread_times();
        const auto error = set_relaxation(kept, std::move(problem));
        const ThreadTimes end = thread_times();
        const double seconds = end.total - start.total;
        if (error) {
            std::printf("%-34s failed: %s\n", c.name.c_str(), error->message.c_str());
            return f;
        }
        retained = heap_in_use() - before;
        if (run == 0) first = seconds;
        if (seconds < best) {
            best = seconds;
            best_user = end.user - start.user;
        }
        if (run >= 2 && best * (run + 1) > 3.0) break;
    }
    std::uint64_t positions = 0;
    for (const auto& [index, m] : kept.moment_matrices()) {
        f.size = std::max(f.size, m.size());
        f.moments += m.entry_count();
        f.cells += m.size() * (m.size() + 1) / 2;
        positions += m.position_count();
    }
    for (const auto* all : {&kept.localising_moment_matrices_equalities(),
                            &kept.localising_moment_matrices_inequalities()}) {
        for (const auto& [index, list] : *all) {
            for (const auto& m : list) {
                f.local_cells += m.size() * (m.size() + 1) / 2;
                positions += m.position_count();
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.ok = true;
    f.milliseconds = best * 1e3;
    f.ns_per_cell = best * 1e9 / static_cast<double>(f.cells + f.local_cells);
    // The kernel splits a thread's time into user and system time by the
    // clock ticks it samples, too few in a short build.
    f.user_ns_per_cell = best < 0.1 ? 0 : best_user * 1e9 / static_cast<double>(f.cells + f.local_cells);
    f.first_ns_per_cell = first * 1e9 / static_cast<double>(f.cells + f.local_cells);
    f.bytes_per_position = static_cast<double>(retained) / static_cast<double>(positions);
    f.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return f;
}

const char* filter = nullptr;
Figures previous;  // of the family being run

void start_family(const char* title) {
    previous = Figures{};
    if (filter == nullptr) std::printf("%s\n", title);
}

void print(const std::string& name, const Figures& f) {
    const auto user = [](const Figures& g) {
        return g.user_ns_per_cell > 0 ? std::to_string(std::lround(g.user_ns_per_cell)) : std::string("-");
    };
    std::printf("  %-32s %6llu %9llu %10llu %9llu %10.1f %8.1f %6s %8.1f %7.1f %9.1f", name.c_str(),
                static_cast<unsigned long long>(f.size), static_cast<unsigned long long>(f.moments),
                static_cast<unsigned long long>(f.cells), static_cast<unsigned long long>(f.local_cells),
                f.milliseconds, f.ns_per_cell, user(f).c_str(), f.first_ns_per_cell, f.bytes_per_position, f.peak_mb);
    if (previous.ok) {
        std::printf("  x%5.2f", f.ns_per_cell / previous.ns_per_cell);
        if (f.user_ns_per_cell > 0 && previous.user_ns_per_cell > 0) {
            std::printf("  x%5.2f", f.user_ns_per_cell / previous.user_ns_per_cell);
        } else {
            std::printf("  %6s", "-");
        }
        std::printf("  x%5.2f", f.bytes_per_position / previous.bytes_per_position);
    }
    std::printf("\n");
}

// Runs one problem in a child process, which sends its figures back.
template <class M, class C>
void run_isolated(const Case<M, C>& c) {
    if (filter != nullptr && c.name.find(filter) == std::string::npos) return;
    std::fflush(stdout);
    int channel[2];
    if (pipe(channel) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Figures f = measure(c);
        std::fflush(stdout);
        if (write(channel[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    Figures f;
    const bool received = read(channel[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!received || !f.ok) return;
    print(c.name, f);
    previous = f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) filter = argv[1];
    if (argc > 2 && std::string(argv[2]) == "--once") once = true;
    std::printf("  %-32s %6s %9s %10s %9s %10s %8s %6s %8s %7s %9s  %-21s\n", "problem", "size", "moments",
                "mm cells", "loc cells", "build ms", "ns/cell", "user", "first", "B/pos", "peak MB",
                "growth ns, user, B");
    const auto bell_case = [](int settings, std::uint8_t level) {
        return Case<NM, double>{bell_name(settings, level), RewritingStrategy::Greedy,
                                [=] { return bell(settings, level); }};
    };
    start_family("Non-commutative, no rules: Hermitian operators at level 3");
    for (const int n : {4, 8, 10, 12, 14, 16, 18})
        run_isolated(Case<NM, double>{std::to_string(n) + " Hermitian, level 3", RewritingStrategy::None,
                                      [=] { return hermitian(n, 3); }});
    start_family("Non-commutative, no rules: 8 Hermitian operators by level");
    for (std::uint8_t level = 1; level <= 3; ++level)
        run_isolated(Case<NM, double>{"8 Hermitian, level " + std::to_string(level), RewritingStrategy::None,
                                      [=] { return hermitian(8, level); }});
    start_family("Projectors and commutation rules: CHSH by level");
    for (std::uint8_t level = 1; level <= 4; ++level) run_isolated(bell_case(2, level));
    start_family("Projectors and commutation rules: I3322 by level");
    for (std::uint8_t level = 3; level <= 8; ++level) run_isolated(bell_case(3, level));
    start_family("Projectors and commutation rules: more settings at level 4");
    for (const int settings : {3, 4, 5, 6, 7}) run_isolated(bell_case(settings, 4));
    start_family("Commutative with localising matrices: 6 real variables in a box by order");
    for (std::uint8_t order = 2; order <= 4; ++order)
        run_isolated(Case<CM, double>{"6 real, box constraints, order " + std::to_string(order),
                                      RewritingStrategy::None, [=] { return box(6, order); }});
    return 0;
}
