// The fine delay's figures for docs/accuracy.md: noise delayed by exact
// fractions of a sample (tests/support/fractional_delay.h) correlated by the
// engine as its workers do, and the MAX extreme's fine delay read by each
// estimator. Deterministic (fixed seeds); prints a Markdown table, and the
// time one estimate takes.
//
//     fine_delay_report [-d DECAY] [-b BLOCKS]
//
// -d is the decay choice as orvel-analyze's (default 2, 1/16), -b the blocks
// correlated before the reading (default 48).
#include "engine/engine.h"
#include "engine/fine_delay.h"
#include "engine/readout.h"
#include "siggen/filter_design.h"
#include "support/fractional_delay.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Source {
    const char *name;
    double snr_db;   // noise on the delayed channel; 0 for none
    int centre;      // band-pass centre in Hz; 0 for white noise
    int width;
};

const Source SOURCES[] = {
    {"white", 0.0, 0, 0},
    {"white, 20 dB SNR", 20.0, 0, 0},
    {"band-pass 1000 Hz, 500 Hz wide", 0.0, 1000, 500},
    {"band-pass 3000 Hz, 2000 Hz wide, 20 dB SNR", 20.0, 3000, 2000},
};

const int RATES[] = {48000, 16000};
const double DELAYS[] = {37.25, 100.5, 480.125};
constexpr std::uint64_t SEED = 31;

struct Errors {
    double last[2];   // the last block's error, per method
    double worst[2];  // the worst of the last blocks, per method
};

// The MAX extreme's fine delay by both methods after each of the last
// `watched` blocks.
Errors measure(int rate, double delay, const Source &source, int decay, std::uint64_t blocks)
{
    Engine engine(engine_config(rate));
    engine.set_decay_choice(decay);
    const std::uint64_t needed = engine.window_size() + BLOCK_LEN * (blocks + 1);
    std::size_t length = 1;
    while (length < needed)
        length *= 2;
    FilterDesign design{};
    if (source.centre != 0)
        design = design_filter(source.centre, source.width, 0, rate);
    DelayedNoise noise = delayed_noise(length, delay, SEED, source.centre != 0 ? design.kernel : nullptr,
                                       source.centre != 0 ? BP_KERNEL_LEN : 0);
    if (source.snr_db != 0.0)
        add_noise(noise.delayed, source.snr_db, SEED + 1);
    Errors errors{{0, 0}, {0, 0}};
    constexpr std::uint64_t WATCHED = 16;
    correlate_blocks(engine, noise.direct, noise.delayed, 0, blocks - WATCHED);
    for (std::uint64_t b = blocks - WATCHED; b < blocks; b++) {
        correlate_blocks(engine, noise.direct, noise.delayed, b, 1);
        engine.read_results([&](const ResultView &view) {
            const IndexExtremes found = index_extremes(view.correlation_sum, 0, view.window_size - 1);
            for (int m = 0; m < 2; m++) {
                const FineMethod method = m == 0 ? FineMethod::parabolic : FineMethod::phase_slope;
                const double error =
                    fine_delay(view.correlation_sum, view.window_size, found.imax, 1.0, method) - delay;
                errors.last[m] = error;
                errors.worst[m] = std::max(errors.worst[m], std::fabs(error));
            }
        });
    }
    return errors;
}

// Microseconds one estimate takes, on a white-noise correlation.
double microseconds_per_estimate(FineMethod method)
{
    Engine engine(engine_config(48000));
    const DelayedNoise noise = delayed_noise(1 << 16, 480.125, SEED);
    correlate_blocks(engine, noise.direct, noise.delayed, 0, 1);
    double us = 0.0;
    engine.read_results([&](const ResultView &view) {
        const IndexExtremes found = index_extremes(view.correlation_sum, 0, view.window_size - 1);
        constexpr int RUNS = 20000;
        volatile double sink = 0.0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < RUNS; r++)
            sink = sink + fine_delay(view.correlation_sum, view.window_size, found.imax, 1.0, method);
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        us = took.count() / RUNS;
    });
    return us;
}

}  // namespace

int main(int argc, char **argv)
{
    int decay = 2;
    std::uint64_t blocks = 48;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-d") == 0)
            decay = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "-b") == 0)
            blocks = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (blocks < 17) {
        std::fprintf(stderr, "fine_delay_report: -b must be at least 17\n");
        return 2;
    }
    std::printf("Decay choice %d, %llu blocks; error in samples of the last block, and the worst of the last 16.\n\n",
                decay, static_cast<unsigned long long>(blocks));
    std::printf("| Rate | Delay | Source | Parabolic, last | worst | Phase slope, last | worst |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const int rate : RATES) {
        for (const Source &source : SOURCES) {
            for (const double delay : DELAYS) {
                const Errors e = measure(rate, delay, source, decay, blocks);
                std::printf("| %d | %.3f | %s | %+.4f | %.4f | %+.4f | %.4f |\n", rate, delay, source.name, e.last[0],
                            e.worst[0], e.last[1], e.worst[1]);
                std::fflush(stdout);
            }
        }
    }
    std::printf("\nOne estimate: parabolic %.2f us, phase slope %.2f us.\n",
                microseconds_per_estimate(FineMethod::parabolic), microseconds_per_estimate(FineMethod::phase_slope));
    return 0;
}
