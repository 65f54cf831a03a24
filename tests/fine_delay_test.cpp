// The delay between whole samples: noise delayed by exact fractions of a
// sample (an FFT phase turn, tests/support/fractional_delay.h) correlated by
// the engine's own stages, and the estimators on peaks worked out by hand.
#include "engine/engine.h"
#include "engine/fine_delay.h"
#include "engine/readout.h"
#include "siggen/filter_design.h"
#include "support/fractional_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t SEED = 31;
constexpr std::uint64_t BLOCKS = 48;

enum class Sound { white, noisy, band_pass, inverted };

struct Reading {
    double row;   // the fine delay the fold noted for the job's row
    double box;   // the statistics box's, from the sum as it stands
};

// The newest job's fine delay (MAX's, MIN's for an inverted copy) after
// BLOCKS blocks of sound at rate with decay choice decay.
Reading read_fine_delay(int rate, double delay, Sound sound, int decay)
{
    Engine engine(engine_config(rate));
    engine.set_decay_choice(decay);
    std::size_t length = 1;
    while (length < engine.window_size() + BLOCK_LEN * BLOCKS)
        length *= 2;
    // The generator's band-pass at its centre and width sliders' values.
    const FilterDesign design = design_filter(1000, 500, 0, rate);
    DelayedNoise noise = sound == Sound::band_pass ? delayed_noise(length, delay, SEED, design.kernel, BP_KERNEL_LEN)
                                                   : delayed_noise(length, delay, SEED);
    if (sound == Sound::noisy)
        add_noise(noise.delayed, 20.0, SEED + 1);
    if (sound == Sound::inverted) {
        for (double &v : noise.delayed)
            v = -v;
    }
    correlate_blocks(engine, noise.direct, noise.delayed, 0, BLOCKS);
    Reading reading{};
    engine.read_results([&](const ResultView &view) {
        const CorrelationPeak &peak = view.correlation_peak(BLOCKS - 1);
        const CorrelationStats stats = correlation_stats(view.correlation_sum, {0, view.window_size - 1}, view.window_size);
        reading.row = sound == Sound::inverted ? peak.fine_min : peak.fine_max;
        reading.box = sound == Sound::inverted ? stats.fine_lmin : stats.fine_lmax;
    });
    return reading;
}

}  // namespace

// The targets: white noise within a hundredth of a sample, also from one
// block alone (decay OFF); with noise 20 dB below it on the delayed channel,
// and band-passed by the generator's filter (1000 Hz, 500 Hz wide), within
// 0.05 once the decay has steadied the sum (1/16). At 16000 Hz the delays
// are in engine samples. The fold's reading (rows, orvel-analyze) and the
// box's are the same number.
TEST(FineDelay, FractionalDelaysOfNoiseReadToTheirTargets)
{
    const struct {
        Sound sound;
        const char *name;
        int decay;
        double tolerance;
    } sounds[] = {
        {Sound::white, "white, one block", 0, 0.01},
        {Sound::white, "white, decay 1/16", 2, 0.01},
        {Sound::inverted, "white inverted (MIN)", 2, 0.01},
        {Sound::noisy, "white, 20 dB SNR", 2, 0.05},
        {Sound::band_pass, "band-passed", 2, 0.05},
    };
    for (const int rate : {48000, 16000}) {
        for (const double delay : {37.25, 100.5, 480.125}) {
            for (const auto &s : sounds) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(delay) + " samples, " + s.name);
                const Reading reading = read_fine_delay(rate, delay, s.sound, s.decay);
                EXPECT_NEAR(reading.row, delay, s.tolerance);
                EXPECT_EQ(reading.box, reading.row);
            }
        }
    }
}

// By hand: a symmetric peak sits on its whole sample; one at either end of
// the window, or with no curve, keeps its whole delay; the MIN side reads
// the trough. Index i is a delay of 8 - i here.
TEST(FineDelay, WholeDelaysAndEdges)
{
    const struct {
        const char *name;
        std::vector<double> sum;
        std::uint64_t index;
        double sign;
        double expected;
    } cases[] = {
        {"symmetric", {0, 1, 4, 9, 4, 1, 0, 0, 0}, 3, 1.0, 5.0},
        {"symmetric trough", {0, 0, 0, -1, -4, -9, -4, -1, 0}, 5, -1.0, 3.0},
        {"longest delay, at the edge", {9, 4, 1, 0, 0, 0, 0, 0, 0}, 0, 1.0, 8.0},
        {"delay 0, at the edge", {0, 0, 0, 0, 0, 0, 1, 4, 9}, 8, 1.0, 0.0},
        {"flat", {0, 0, 0, 5, 5, 5, 0, 0, 0}, 4, 1.0, 4.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const FineMethod method : {FineMethod::parabolic, FineMethod::phase_slope})
            EXPECT_NEAR(fine_delay(c.sum.data(), c.sum.size(), c.index, c.sign, method), c.expected, 1e-9);
    }
}

// The parabola through the samples of a sinc peaked 0.3 after its middle
// reads its vertex short of 0.3; the bias correction gives 0.3 back.
// Samples of a sinc peaked at 0.3: sinc(j - 0.3) at delays j.
TEST(FineDelay, ParabolaAndItsSincCorrection)
{
    EXPECT_DOUBLE_EQ(parabola_vertex(1.0, 2.0, 1.0), 0.0);
    // y = -(x - 0.25)^2: -1.5625, -0.0625, -0.5625.
    EXPECT_DOUBLE_EQ(parabola_vertex(-1.5625, -0.0625, -0.5625), 0.25);
    EXPECT_EQ(parabola_vertex(1.0, 1.0, 1.0), 0.0);

    const auto sinc = [](double x) { return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x); };
    std::vector<double> sum(9);
    for (int i = 0; i < 9; i++)
        sum[static_cast<std::size_t>(i)] = sinc((8 - i) - 4.3);  // delay 8 - i
    const double raw = 4.0 + parabola_vertex(sum[5], sum[4], sum[3]);
    EXPECT_LT(raw, 4.29);
    EXPECT_NEAR(fine_delay(sum.data(), sum.size(), 4, 1.0, FineMethod::parabolic), 4.3, 1e-9);
}
