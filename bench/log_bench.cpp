// Cost of LOG_AT: a filtered statement must cost no more than the accessor call and one
// level comparison, and allocate nothing; a written one goes to a file and the console.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "log/Log.h"

namespace {

std::atomic<long> allocations{0};

}  // namespace

// Counts every allocation of the process. Kept out of line: g++ would otherwise pair the
// inlined malloc and free with new and delete and warn about a mismatch.
__attribute__((noinline)) void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) {
    return operator new(size);
}
__attribute__((noinline)) void operator delete(void* memory) noexcept {
    std::free(memory);
}
__attribute__((noinline)) void operator delete[](void* memory) noexcept {
    std::free(memory);
}
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
__attribute__((noinline)) void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

using corvane::log::LogLevel;

// Kept in memory so the compiler cannot fold the comparisons away.
volatile int debugLevel = corvane::log::Debug;
volatile int infoThreshold = corvane::log::Info;

bool BareComparison() {
    return debugLevel >= infoThreshold;
}

void FilteredStatement(int value, const std::string& text) {
    LOG_AT(static_cast<LogLevel>(debugLevel), "value {} text {}", value, text);
}

template <typename F>
double NanosecondsPerCall(long calls, F&& call) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        call(i);
    }
    const std::chrono::duration<double, std::nano> elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / static_cast<double>(calls);
}

void BM_BareLevelComparison(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(BareComparison());
    }
}
BENCHMARK(BM_BareLevelComparison);

void BM_FilteredLogAt(benchmark::State& state) {
    const std::string text = "a text long enough that building it would need the heap";
    FilteredStatement(0, text);  // creates the logger outside the measurement

    const long before = allocations.load();
    int value = 0;
    for (auto _ : state) {
        FilteredStatement(value++, text);
    }
    const long allocated = allocations.load() - before;
    state.counters["allocations_per_call"] = benchmark::Counter(
        static_cast<double>(allocated) / static_cast<double>(state.iterations()));

    // Both loops timed alike, for a ratio that does not depend on the machine.
    constexpr long kCalls = 20'000'000;
    const double filtered =
        NanosecondsPerCall(kCalls, [&](long i) { FilteredStatement(static_cast<int>(i), text); });
    const double bare =
        NanosecondsPerCall(kCalls, [](long) { benchmark::DoNotOptimize(BareComparison()); });
    state.counters["ratio_to_bare_comparison"] = benchmark::Counter(filtered / bare);
}
BENCHMARK(BM_FilteredLogAt);

// The console sink writes to standard output, which the report also uses: the statements'
// lines go to /dev/null while they are measured.
class StdoutSilenced {
public:
    StdoutSilenced() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~StdoutSilenced() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StdoutSilenced(const StdoutSilenced&) = delete;
    StdoutSilenced& operator=(const StdoutSilenced&) = delete;

private:
    int saved_ = -1;
};

void BM_WrittenLogAt(benchmark::State& state) {
    const StdoutSilenced silenced;
    const std::string text = "a text long enough that building it would need the heap";
    LOG_AT(corvane::log::Info, "opening the file {}", 0);

    const long before = allocations.load();
    int value = 0;
    for (auto _ : state) {
        LOG_AT(corvane::log::Info, "value {} text {}", value++, text);
    }
    state.counters["allocations_per_call"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrittenLogAt);

}  // namespace

int main(int argc, char** argv) {
    // Loggers read the environment when they are created, which happens below.
    std::string dir =
        (std::filesystem::temp_directory_path() / "corvane-log-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("KESTOR_LOGDIR", dir.c_str(), 1);
    unsetenv("KESTOR_LOG_LEVEL");
    unsetenv("KESTOR_VERBOSE");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
