// Rewriting with realistic substitution rules over every word of a large generating set, timed
// against the plain rendering of the rules (sorted per call, every rule tried at every position).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../tests/core/rewriting_reference.hpp"
#include "rewriting.hpp"

namespace quarvine {
namespace {

using NM = NonCommutativeMonomial;
using Op = NonCommutativeOperator;
using Rules = SubstitutionRules<NM>;

// An empty list gives the identity rather than an empty word, so rules that map to 1 and rules
// that map to a word are built the same way.
NM word_of(std::initializer_list<Op> ops) {
    return ops.size() == 0 ? NM::identity(0) : NM(NM::Word(ops), 0);
}

// One party: its operators, each a projector (P·P = P) or a Hermitian
// operator squaring to the identity (U·U = 1).
struct Party {
    // Shared by every operator of the party; the projectors come first, then the unitaries.
    char32_t label;
    unsigned projectors;
    unsigned unitaries;
};

struct Scenario {
    std::string name;
    std::vector<Op> operators;
    Rules rules;
    unsigned max_length;
};

// Operators of different parties commute (a later party's operator moves to
// the right); projectors are idempotent; unitaries square to the identity.
Scenario scenario(std::string name, std::vector<Party> parties, unsigned max_length) {
    // The index runs on across parties, so every operator of the scenario gets its own index. Each
    // operator gets one squaring rule, and each pair of operators from two different parties gets
    // one commutation rule. For example, two parties of four unitaries give 8 squaring rules and
    // 4·4 = 16 commutation rules, 24 in all.
    Scenario s{std::move(name), {}, {}, max_length};
    std::vector<std::vector<Op>> by_party;
    std::uint8_t index = 0;
    for (const Party& party : parties) {
        by_party.emplace_back();
        for (unsigned i = 0; i < party.projectors + party.unitaries; ++i) {
            const bool projector = i < party.projectors;
            const Op op = Op::make(index++, party.label, false, true, projector, 0);
            by_party.back().push_back(op);
            s.operators.push_back(op);
            s.rules.push_back({word_of({op, op}), projector ? word_of({op}) : NM::identity(0)});
        }
    }
    // Only pairs with earlier < later are visited, so each pair of parties adds rules in one
    // direction only: y·x → x·y, never the reverse.
    for (std::size_t earlier = 0; earlier < by_party.size(); ++earlier)
        for (std::size_t later = earlier + 1; later < by_party.size(); ++later)
            for (const Op& x : by_party[earlier])
                for (const Op& y : by_party[later]) s.rules.push_back({word_of({y, x}), word_of({x, y})});
    // Both RuleSet::prepare and the plain rendering receive this sorted list.
    std::sort(s.rules.begin(), s.rules.end());
    return s;
}

// Every word of length 1 to `max_length` over `alphabet`, as lists of operators.
std::vector<NM> all_words(const std::vector<Op>& alphabet, unsigned max_length) {
    // For each length, counts through `digits` like an odometer in base alphabet.size(), with the
    // last digit turning fastest, so there are k + k² + … + k^max_length words. Nine operators up
    // to length 6 give 9 + 81 + 729 + 6561 + 59049 + 531441 = 597870 words.
    std::vector<NM> words;
    std::vector<std::size_t> digits;
    for (unsigned length = 1; length <= max_length; ++length) {
        digits.assign(length, 0);
        while (true) {
            NM::Word ops;
            for (const std::size_t d : digits) ops.push_back(alphabet[d]);
            words.emplace_back(std::move(ops), 0);
            // Carry: bump the digit left of i, and where it reaches the alphabet size, reset it
            // and move one place left. Once the carry runs past the first digit, i is 0 and every
            // word of this length has been produced.
            std::size_t i = length;
            while (i > 0 && ++digits[i - 1] == alphabet.size()) digits[--i] = 0;
            if (i == 0) break;
        }
    }
    return words;
}

// The CPU time of this thread, in seconds: steadier than wall time on a
// machine shared with other work.
double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Best of `repeats` CPU times of `body`.
template <class Body>
double best_time(int repeats, Body&& body) {
    // The first run always replaces this start value; with no repeats it is what gets returned.
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const double start = cpu_seconds();
        body();
        best = std::min(best, cpu_seconds() - start);
    }
    return best;
}

void run(const Scenario& s, int repeats, bool with_reference) {
    const std::vector<NM> words = all_words(s.operators, s.max_length);
    std::printf("\n%s: %zu operators, %zu rules, %zu words of length 1 to %u\n", s.name.c_str(),
                s.operators.size(), s.rules.size(), words.size(), s.max_length);

    RuleSet<NM> set;
    // Timed on its own; `set` keeps the rule set of the last repeat for the rewriting below.
    const double prepare = best_time(repeats, [&] { set = RuleSet<NM>::prepare(s.rules).value(); });

    std::vector<NM> rewritten(words.size());
    // Each word is copied before it is rewritten, so `words` stays unrewritten for the reference
    // check. A true result from rewrite_in_place ends the benchmark.
    const double indexed = best_time(repeats, [&] {
        for (std::size_t i = 0; i < words.size(); ++i) {
            rewritten[i] = words[i];
            if (rewrite_in_place(rewritten[i], RewritingStrategy::Greedy, set)) std::abort();
        }
    });
    // Words already in normal form: the scan that finds no rule.
    std::vector<NM> again(rewritten.size());
    const double settled = best_time(repeats, [&] {
        for (std::size_t i = 0; i < rewritten.size(); ++i) {
            again[i] = rewritten[i];
            if (rewrite_in_place(again[i], RewritingStrategy::Greedy, set)) std::abort();
        }
    });
    if (again != rewritten) std::printf("  normal forms changed when rewritten again!\n");
    // The copies alone, to subtract from both.
    const double copying = best_time(repeats, [&] {
        for (std::size_t i = 0; i < words.size(); ++i) again[i] = words[i];
    });

    std::size_t distinct = 0;
    {
        // Sorted on a copy, so `rewritten` keeps the same order as `words` for the comparison with
        // the reference.
        std::vector<NM> sorted = rewritten;
        std::sort(sorted.begin(), sorted.end());
        distinct = static_cast<std::size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    }
    const double n = static_cast<double>(words.size());
    std::printf("  prepare the rule set once         %10.1f us\n", prepare * 1e6);
    std::printf("  rewrite every word (indexed)      %10.1f ns/word  (%.3f s; copies take %.1f ns/word)\n",
                (indexed - copying) / n * 1e9, indexed, copying / n * 1e9);
    std::printf("  rewrite normal forms (no rule)    %10.1f ns/word\n", (settled - copying) / n * 1e9);
    std::printf("  distinct normal forms             %10zu\n", distinct);
    if (!with_reference) return;

    // `applied` is summed over every word through the pointer. Unlike the timings above, the plain
    // rendering runs only once.
    std::uint64_t applied = 0;
    std::size_t mismatches = 0;
    const double start = cpu_seconds();
    for (std::size_t i = 0; i < words.size(); ++i) {
        auto plain = reference::rewrite(words[i], s.rules, 100000, &applied);
        mismatches += !plain.ok() || !(plain.value() == rewritten[i]);
    }
    const double reference_time = cpu_seconds() - start;
    std::printf("  rules applied                     %10llu  (%.2f per word)\n",
                static_cast<unsigned long long>(applied), static_cast<double>(applied) / n);
    // The count of rules applied comes from the plain rendering, not from the indexed rewriting.
    std::printf("  indexed time per rule applied     %10.1f ns\n", (indexed - copying) / static_cast<double>(applied) * 1e9);
    std::printf("  plain rendering                   %10.1f ns/word  (%.1f times slower)\n",
                reference_time / n * 1e9, reference_time / (indexed - copying));
    std::printf("  results differing from it         %10zu\n", mismatches);
}

}  // namespace
}  // namespace quarvine

int main(int argc, char** argv) {
    using quarvine::Party;
    // `--quick` means one repeat per timing and words of length at most 4 (3 for the last
    // scenario).
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int repeats = quick ? 1 : 5;
    const unsigned longest = quick ? 4 : 6;
    std::printf("Greedy rewriting of every word of a generating set; best of %d runs, in CPU time.\n", repeats);
    run(quarvine::scenario("three parties of three projectors", {{U'A', 3, 0}, {U'B', 3, 0}, {U'C', 3, 0}}, longest),
        repeats, true);
    run(quarvine::scenario("two parties of four operators squaring to 1", {{U'A', 0, 4}, {U'B', 0, 4}}, longest),
        repeats, true);
    // This scenario has twelve operators, more than the others, so its words are one shorter.
    run(quarvine::scenario("three parties of two projectors and two unitaries",
                           {{U'A', 2, 2}, {U'B', 2, 2}, {U'C', 2, 2}}, longest - 1),
        repeats, true);
    return 0;
}
