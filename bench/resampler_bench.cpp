// The resampler's stream, four channels of noise in calls of 256 frames (a
// period of the sound server) and of 3072 (the frames of one analysis
// block of 1024 samples at 48000 -> 16000, as the intake makes them), at
// the sound server's usual rates down to the analysis rates; two of the
// four channels computed (a mask); vectors of four doubles on any machine
// (as where there is no AVX-512); and libsoxr on the same input and calls,
// for comparison: double planar io, its high quality (20 bits) asked for
// the same band (passband to 0.9 and stopband from 1.1 of the output's
// Nyquist), one thread. Items are input frames; "realtime" is seconds of
// input per second of wall time. Our rows also carry the design: taps per
// output, look-ahead in input frames, measured ripple and attenuation in dB.
#include "engine/resampler.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int CHANNELS = Resampler::MAX_CHANNELS;
// Input cycled through: a second at the highest rate, so the caches see a
// stream rather than one chunk again and again.
constexpr std::size_t INPUT_FRAMES = 192000;
// Two of the four: the two inputs of the analysis, say.
constexpr std::uint32_t TWO_OF_FOUR = 0b0011;
// soxr's band edges as fractions of the output's Nyquist: ours, 0.45 and
// 0.55 of the output rate.
constexpr double SOXR_PASSBAND_END = 0.9;
constexpr double SOXR_STOPBAND_BEGIN = 1.1;

struct Signal {
    std::vector<std::vector<double>> channels;
    std::vector<std::vector<double>> out;
    // room: outputs one call may make.
    explicit Signal(std::size_t room)
        : channels(CHANNELS, std::vector<double>(INPUT_FRAMES)), out(CHANNELS, std::vector<double>(room))
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (std::vector<double> &channel : channels) {
            for (double &v : channel)
                v = dist(rng);
        }
    }
    // The chunk's pointers at frame at.
    void point(std::size_t at, const double **in, double **o)
    {
        for (int c = 0; c < CHANNELS; c++) {
            in[c] = channels[c].data() + at;
            o[c] = out[c].data();
        }
    }
};

// frames: input frames the resampler took.
void report(benchmark::State &state, int in_rate, std::uint64_t frames)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / in_rate, benchmark::Counter::kIsRate);
}

// Arguments: in_rate, out_rate, frames per call; mask: the channels computed.
void run_resampler(benchmark::State &state, std::uint32_t mask, Resampler::Vectors vectors)
{
    const int in_rate = static_cast<int>(state.range(0));
    const int out_rate = static_cast<int>(state.range(1));
    const auto chunk = static_cast<std::uint32_t>(state.range(2));
    Resampler r(in_rate, out_rate, CHANNELS, chunk, vectors);
    Signal signal(r.max_output(chunk));
    const double *in[CHANNELS];
    double *out[CHANNELS];
    std::size_t at = 0;
    for (auto _ : state) {
        signal.point(at, in, out);
        benchmark::DoNotOptimize(r.process(in, chunk, out, mask));
        benchmark::ClobberMemory();
        at = at + 2 * chunk <= INPUT_FRAMES ? at + chunk : 0;
    }
    report(state, in_rate, r.frames_in());
    const ResamplerFigures figures = measure_resampler(r.design());
    state.counters["lanes"] = r.lanes();
    state.counters["taps"] = r.design().taps_per_phase;
    state.counters["lookahead"] = r.design().lookahead_frames;
    state.counters["ripple_dB"] = figures.passband_ripple_db;
    state.counters["atten_dB"] = figures.stopband_attenuation_db;
}

void BM_resampler(benchmark::State &state)
{
    run_resampler(state, Resampler::ALL_CHANNELS, Resampler::Vectors::widest);
}

void BM_resampler_two_of_four(benchmark::State &state)
{
    run_resampler(state, TWO_OF_FOUR, Resampler::Vectors::widest);
}

void BM_resampler_four_lanes(benchmark::State &state)
{
    run_resampler(state, Resampler::ALL_CHANNELS, Resampler::Vectors::four_lanes);
}

void BM_soxr(benchmark::State &state)
{
    const int in_rate = static_cast<int>(state.range(0));
    const int out_rate = static_cast<int>(state.range(1));
    const auto chunk = static_cast<std::size_t>(state.range(2));
    // Room for more than one call's input: soxr may hand out what it held.
    Signal signal(4 * chunk);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_S, SOXR_FLOAT64_S);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    quality.passband_end = SOXR_PASSBAND_END;
    quality.stopband_begin = SOXR_STOPBAND_BEGIN;
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(in_rate, out_rate, CHANNELS, &error, &io, &quality, &runtime);
    if (soxr == nullptr) {
        // Refused: its defaults instead, as the label says.
        quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
        soxr = soxr_create(in_rate, out_rate, CHANNELS, &error, &io, &quality, &runtime);
        state.SetLabel("soxr default band");
    }
    if (soxr == nullptr) {
        state.SkipWithError(error);
        return;
    }
    const double *in[CHANNELS];
    double *out[CHANNELS];
    std::size_t at = 0;
    std::uint64_t taken = 0;
    for (auto _ : state) {
        signal.point(at, in, out);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(soxr, in, chunk, &used, out, signal.out[0].size(), &made);
        taken += used;
        benchmark::DoNotOptimize(made);
        benchmark::ClobberMemory();
        at = at + 2 * chunk <= INPUT_FRAMES ? at + chunk : 0;
    }
    report(state, in_rate, taken);
    soxr_delete(soxr);
}

void rates(benchmark::internal::Benchmark *b)
{
    for (const std::int64_t chunk : {256, 3072}) {
        for (const auto &[in, out] : {std::pair{48000, 16000}, {44100, 16000}, {96000, 16000}, {192000, 8000}})
            b->Args({in, out, chunk});
    }
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_resampler)->Apply(rates);
BENCHMARK(BM_resampler_two_of_four)->Apply(rates);
BENCHMARK(BM_resampler_four_lanes)->Apply(rates);
BENCHMARK(BM_soxr)->Apply(rates);

}  // namespace
