// One job's lags at the default windows (7168 at 16000 Hz, 24576 at 48000 Hz)
// and the largest (786432, 16 s at 48000 Hz): the literal block-by-block
// convolution against the spectral path, on the same noise. Then the fold of
// a job's lags into the sum, which holds the results lock, at the default
// windows: its scan with the two fine delays it notes, and those alone.
#include "engine/correlation.h"
#include "engine/engine.h"
#include "engine/fine_delay.h"
#include "engine/readout.h"
#include "engine/work_queue.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

struct Job {
    std::vector<double> samples;
    std::vector<double> reference = std::vector<double>(1024);
    std::vector<double> product;
    explicit Job(std::uint64_t window) : samples(window + 1024), product(window + 2048)
    {
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (double &v : samples)
            v = dist(rng);
        for (double &v : reference)
            v = dist(rng);
    }
};

template <void (*correlate)(const double *, const double *, double *, std::uint64_t)>
void BM_correlate(benchmark::State &state)
{
    const auto window = static_cast<std::uint64_t>(state.range(0));
    Job job(window);
    for (auto _ : state) {
        correlate(job.samples.data(), job.reference.data(), job.product.data(), window);
        benchmark::DoNotOptimize(job.product.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_correlate<correlate_literal>)->Arg(7168)->Arg(24576)->Arg(786432)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_correlate<correlate_spectral>)->Arg(7168)->Arg(24576)->Arg(786432)->Unit(benchmark::kMicrosecond);

// An engine that is never started, and a job whose reference is its history
// 100 samples late: a correlation with one clear peak, as a loop gives.
struct FoldRig {
    explicit FoldRig(int rate) : engine(engine_config(rate)), job(engine.new_job())
    {
        const std::uint64_t n = engine.input_history_length();
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (std::uint64_t i = 0; i < n; i++)
            job->samples[i] = dist(rng);
        for (std::uint64_t t = 0; t < 1024; t++)
            job->reference[1023 - t] = job->samples[engine.window_size() + t - 100];
        engine.compute_lags(job);
    }
    ~FoldRig() { engine.free_job(job); }

    Engine engine;
    AnalysisJob *job;
};

void BM_fold_lags(benchmark::State &state)
{
    FoldRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state)
        rig.engine.fold_lags(rig.job);
}
BENCHMARK(BM_fold_lags)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);

void BM_fine_delays(benchmark::State &state)
{
    FoldRig rig(static_cast<int>(state.range(0)));
    rig.engine.fold_lags(rig.job);
    std::vector<double> sum;
    rig.engine.read_results([&](const ResultView &view) { sum.assign(view.correlation_sum, view.correlation_sum + view.window_size); });
    const IndexExtremes found = index_extremes(sum.data(), 0, sum.size() - 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fine_delay(sum.data(), sum.size(), found.imax, 1.0));
        benchmark::DoNotOptimize(fine_delay(sum.data(), sum.size(), found.imin, -1.0));
    }
}
BENCHMARK(BM_fine_delays)->Arg(16000)->Arg(48000)->Unit(benchmark::kMicrosecond);

// What the spectrum page's tick spends on the response it draws: a second
// of blocks taken in (their segments' transforms) and the impulse, at the
// default windows. The workers' share is a copy of each block.
void BM_response_tick(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    FoldRig rig(rate);
    rig.engine.measure_response();
    const int blocks_per_second = rate / 1024 + 1;
    for (auto _ : state) {
        for (int b = 0; b < blocks_per_second; b++)
            rig.engine.feed_response(rig.job);
        benchmark::DoNotOptimize(rig.engine.impulse_response());
    }
}
BENCHMARK(BM_response_tick)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
