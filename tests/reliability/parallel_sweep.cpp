#include "tests/reliability/parallel_sweep.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace brindle::reliability {

namespace {
constexpr size_t kKeptFailures = 20;
constexpr size_t kChunk = 8;  // runs a worker takes at a time
// Every reset and every switch of exact mode drops the emulator's translations, and the emulator
// does not reuse the space they took: a board grows by some 100 KB a run, and one that has run about
// 9,000 of these sweep runs fills the translation buffer (1 GB) and crashes the emulator. A fresh
// board every few hundred runs keeps a worker small; building one costs about a millisecond.
constexpr size_t kRunsPerBoard = 400;
}  // namespace

unsigned sweep_workers() {
    if (const char* env = std::getenv("BRINDLE_SWEEP_WORKERS")) {
        const long n = std::strtol(env, nullptr, 10);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

SweepTotals parallel_sweep(const std::string& elf, size_t n, const std::function<RunResult(SweepBoard&, size_t)>& job,
                           const std::function<std::string(size_t)>& label) {
    const auto t0 = std::chrono::steady_clock::now();
    SweepTotals total;
    total.workers = static_cast<unsigned>(std::min<size_t>(sweep_workers(), std::max<size_t>(n, 1)));
    std::atomic<size_t> next{0};
    std::mutex mu;
    std::map<size_t, std::string> failures;  // by run, so the report does not depend on scheduling

    auto work = [&] {
        SweepTotals mine;
        std::map<size_t, std::string> my_failures;
        auto sb = std::make_unique<SweepBoard>(elf);
        size_t on_board = 0;
        for (;;) {
            const size_t from = next.fetch_add(kChunk);
            if (from >= n) break;
            for (size_t i = from; i < std::min(n, from + kChunk); ++i) {
                if (++on_board > kRunsPerBoard) {
                    sb = std::make_unique<SweepBoard>(elf);
                    on_board = 1;
                }
                RunResult r;
                try {
                    r = job(*sb, i);
                } catch (const std::exception& e) {
                    r.failures.push_back(e.what());
                    sb = std::make_unique<SweepBoard>(elf);  // start the next run from a new board
                    on_board = 0;
                }
                ++mine.runs;
                ++mine.by_kind[static_cast<int>(r.kind)];
                mine.latched += r.latched;
                if (!r.outcome.empty()) ++mine.outcomes[r.outcome];
                mine.stack_low = std::min(mine.stack_low, r.stack_low);
                if (!r.failures.empty()) {
                    ++mine.failed_runs;
                    if (my_failures.size() < kKeptFailures) {
                        std::string text = label(i) + ":";
                        for (size_t f = 0; f < r.failures.size() && f < 4; ++f) text += "\n    " + r.failures[f];
                        my_failures.emplace(i, std::move(text));
                    }
                }
            }
        }
        std::lock_guard lock(mu);
        total.runs += mine.runs;
        total.failed_runs += mine.failed_runs;
        for (int k = 0; k < 3; ++k) total.by_kind[k] += mine.by_kind[k];
        total.latched += mine.latched;
        for (const auto& [what, count] : mine.outcomes) total.outcomes[what] += count;
        total.stack_low = std::min(total.stack_low, mine.stack_low);
        failures.merge(my_failures);
    };
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < total.workers; ++w) threads.emplace_back(work);
    for (auto& t : threads) t.join();
    for (auto& [i, text] : failures) {
        if (total.first_failures.size() >= kKeptFailures) break;
        total.first_failures.push_back(text);
    }
    total.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return total;
}

}  // namespace brindle::reliability
