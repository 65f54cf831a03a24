// The anti-alias resampler: tones through it compared with the same tones
// sampled at the output's times, tones above the band measured after it,
// the stream against resample_literal for several ways of splitting the
// input and both widths of vector, masked calls against the whole stream,
// and the design's own figures.
#include "engine/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Pair {
    int in;   // Hz
    int out;  // Hz
    int L;    // out / gcd, by hand
    int M;    // in / gcd
};

// Both widths of vector: eight doubles where this machine has AVX-512 (four
// otherwise, when the two are the same kernels), and four.
constexpr Resampler::Vectors VECTORS[] = {Resampler::Vectors::widest, Resampler::Vectors::four_lanes};

// Every pair the tests run. 44100 and 16000 share 100; 44056 = 8 * 5507
// (a prime) shares 8 with 16000 and 48000 and 2 with 22050, so its L with
// those (2000, 6000, 11025) goes past 2048 for the last two: interpolated.
constexpr Pair PAIRS[] = {
    {48000, 16000, 1, 3},     {48000, 8000, 1, 6},        {48000, 24000, 1, 2},     {44100, 16000, 160, 441},
    {44100, 48000, 160, 147}, {96000, 16000, 1, 6},       {192000, 8000, 1, 24},    {22050, 48000, 320, 147},
    {44056, 16000, 2000, 5507}, {44056, 22050, 11025, 22028}, {44056, 48000, 6000, 5507},
};

constexpr int CHANNELS = Resampler::MAX_CHANNELS;
constexpr std::uint32_t CALL_FRAMES = 256;
// Outputs measured once the start-up (outputs reading the silence before
// frame 0) is over: at least 9 cycles of the lowest passband tone below
// (0.01 f_low, 22050 -> 48000).
constexpr std::uint64_t STEADY_OUTPUTS = 2048;
// The product's figures: passband flat to +-0.1 dB, stopband 80 dB down.
constexpr double PASSBAND_DB = 0.1;
constexpr double STOPBAND_DB = 80.0;

using Channels = std::vector<std::vector<double>>;

std::string name(const Pair &p)
{
    return std::to_string(p.in) + " -> " + std::to_string(p.out) + " Hz";
}

double f_low(const Pair &p)
{
    return std::min(p.in, p.out);
}

// The splits of the input into process() calls: one frame at a time, a
// prime, the calls' largest, and an irregular cycle that goes past
// CALL_FRAMES (process() then takes it in pieces).
const std::vector<std::vector<std::uint32_t>> &chunkings()
{
    static const std::vector<std::vector<std::uint32_t>> splits = {
        {1}, {7}, {CALL_FRAMES}, {3, 300, 1, 256, 17, 1000, 64}};
    return splits;
}

// Outputs a masked call did not compute, in what stream() returns.
constexpr double SKIPPED = std::numeric_limits<double>::infinity();

// Feeds input (one vector per channel, of equal length) through r in calls
// of the chunk sizes (cycled) and returns each channel's outputs. Every
// call's outputs land in buffers of max_output(n) + 1 filled with NaN: past
// what the call returns nothing may be written. With masks (cycled, one a
// call) the channels left out get null pointers, and SKIPPED in place of
// their outputs.
Channels stream(Resampler &r, const Channels &input, const std::vector<std::uint32_t> &chunks,
                const std::vector<std::uint32_t> &masks = {})
{
    const std::size_t channels = input.size();
    const std::size_t frames = input[0].size();
    Channels output(channels);
    std::size_t at = 0;
    for (std::size_t call = 0; at < frames; call++) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunks[call % chunks.size()], frames - at));
        const std::uint32_t room = r.max_output(n) + 1;
        Channels out(channels, std::vector<double>(room, std::numeric_limits<double>::quiet_NaN()));
        const std::uint32_t mask = masks.empty() ? Resampler::ALL_CHANNELS : masks[call % masks.size()];
        std::vector<const double *> in_ptrs;
        std::vector<double *> out_ptrs;
        for (std::size_t c = 0; c < channels; c++) {
            in_ptrs.push_back(input[c].data() + at);
            out_ptrs.push_back((mask & (1u << c)) ? out[c].data() : nullptr);
        }
        const std::uint64_t before_in = r.frames_in();
        const std::uint64_t before_out = r.samples_out();
        const std::uint32_t made = masks.empty() ? r.process(in_ptrs.data(), n, out_ptrs.data())
                                                 : r.process(in_ptrs.data(), n, out_ptrs.data(), mask);
        EXPECT_LE(made, r.max_output(n));
        EXPECT_EQ(r.frames_in(), before_in + n);
        EXPECT_EQ(r.samples_out(), before_out + made);
        for (std::size_t c = 0; c < channels; c++) {
            if (out_ptrs[c] == nullptr) {
                output[c].insert(output[c].end(), made, SKIPPED);
                continue;
            }
            for (std::uint32_t i = made; i < room; i++)
                EXPECT_TRUE(std::isnan(out[c][i])) << "written past the outputs made, channel " << c << ", entry " << i;
            output[c].insert(output[c].end(), out[c].begin(), out[c].begin() + made);
        }
        at += n;
    }
    return output;
}

// cos(2 pi hz t + phase) at t = frames / rate, the cycles reduced before
// the multiplication by 2 pi so long signals keep their precision.
double tone(double hz, double phase, double frames, double rate)
{
    const double cycles = hz * frames / rate;
    return std::cos(2.0 * M_PI * (cycles - std::floor(cycles)) + phase);
}

// Tones of the given frequencies (Hz) and phases, one per channel, long
// enough for r to make outputs 0 .. count - 1.
Channels tones(const Resampler &r, const std::vector<double> &hz, const std::vector<double> &phase, std::uint64_t count)
{
    const std::uint64_t frames = r.input_needed(count);
    Channels input(hz.size(), std::vector<double>(frames));
    for (std::size_t c = 0; c < hz.size(); c++) {
        for (std::uint64_t n = 0; n < frames; n++)
            input[c][n] = tone(hz[c], phase[c], static_cast<double>(n), r.in_rate());
    }
    return input;
}

// The first output whose whole span lies in the signal: t_k >= H.
std::uint64_t first_steady(const Resampler &r)
{
    const ResamplerDesign &d = r.design();
    return static_cast<std::uint64_t>(std::ceil(d.lookahead_frames * d.L / d.M)) + 1;
}

Channels random_input(std::size_t channels, std::size_t frames, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Channels input(channels, std::vector<double>(frames));
    for (std::vector<double> &channel : input) {
        for (double &v : channel)
            v = dist(rng);
    }
    return input;
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

}  // namespace

// Four tones up to the passband's edge, one per channel, against the same
// tones at the output's times t_k = k / out_rate: level within the
// product's 0.1 dB, phase within 1e-4 rad (a frame's misalignment would
// turn the lowest tone by at least 2.6e-3 rad, at 192000 -> 8000), and
// what is left after the exact tone is taken away (ripple, and an
// upsampler's images from 0.55 f_low up) at least 80 dB down.
TEST(Resampler, PassbandTonesKeepLevelAndPhase)
{
    const std::vector<double> fractions = {0.01, 0.13, 0.3, 0.45};
    const std::vector<double> phases = {0.3, 1.1, 2.0, 2.9};
    for (const Pair &p : PAIRS) {
        SCOPED_TRACE(name(p));
        Resampler r(p.in, p.out, CHANNELS, CALL_FRAMES);
        std::vector<double> hz;
        for (const double f : fractions)
            hz.push_back(f * f_low(p));
        const std::uint64_t first = first_steady(r);
        const Channels output = stream(r, tones(r, hz, phases, first + STEADY_OUTPUTS), {CALL_FRAMES});
        for (int c = 0; c < CHANNELS; c++) {
            SCOPED_TRACE(std::to_string(hz[c]) + " Hz");
            ASSERT_GE(output[c].size(), first + STEADY_OUTPUTS);
            // Least squares y = a cos + b sin of the expected phase: the
            // tone came out as hypot(a, b) cos(theta + atan2(-b, a)).
            double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0, residual = 0;
            for (std::uint64_t k = first; k < first + STEADY_OUTPUTS; k++) {
                const double y = output[c][k];
                const double co = tone(hz[c], phases[c], static_cast<double>(k), p.out);
                const double si = tone(hz[c], phases[c] - 0.5 * M_PI, static_cast<double>(k), p.out);
                cc += co * co;
                ss += si * si;
                cs += co * si;
                yc += y * co;
                ys += y * si;
                residual += (y - co) * (y - co);
            }
            const double det = cc * ss - cs * cs;
            const double a = (yc * ss - ys * cs) / det;
            const double b = (ys * cc - yc * cs) / det;
            EXPECT_NEAR(db(std::hypot(a, b)), 0.0, PASSBAND_DB);
            EXPECT_NEAR(std::atan2(-b, a), 0.0, 1e-4);
            const double residual_rms = std::sqrt(residual / STEADY_OUTPUTS);
            EXPECT_LT(db(residual_rms / std::sqrt(0.5)), -STOPBAND_DB);
        }
    }
}

// Downsamplers: tones from 0.55 f_low (whose alias would land at 0.45 f_low)
// up to the input's Nyquist, among them f_low itself (aliased to 0 Hz): the
// output's RMS over the steady stretch at least 80 dB under the input's.
TEST(Resampler, StopbandTonesAreRemoved)
{
    for (const Pair &p : PAIRS) {
        if (p.out >= p.in)
            continue;
        SCOPED_TRACE(name(p));
        const double low = 0.55 * f_low(p);
        const double nyquist = 0.5 * p.in;
        const std::vector<double> hz = {low,
                                        1.01 * low,
                                        std::min(f_low(p), 0.999 * nyquist),
                                        low + 0.25 * (nyquist - low),
                                        low + 0.5 * (nyquist - low),
                                        low + 0.75 * (nyquist - low),
                                        0.99 * nyquist,
                                        0.999 * nyquist};
        for (std::size_t group = 0; group < hz.size(); group += CHANNELS) {
            Resampler r(p.in, p.out, CHANNELS, CALL_FRAMES);
            const std::vector<double> these(hz.begin() + static_cast<std::ptrdiff_t>(group),
                                            hz.begin() + static_cast<std::ptrdiff_t>(group + CHANNELS));
            const std::vector<double> phases = {0.7, 0.2, 1.9, 2.4};
            const std::uint64_t first = first_steady(r);
            const Channels output = stream(r, tones(r, these, phases, first + STEADY_OUTPUTS), {CALL_FRAMES});
            for (int c = 0; c < CHANNELS; c++) {
                double sum = 0;
                for (std::uint64_t k = first; k < first + STEADY_OUTPUTS; k++)
                    sum += output[c][k] * output[c][k];
                const double rms = std::sqrt(sum / STEADY_OUTPUTS);
                EXPECT_LT(db(rms / std::sqrt(0.5)), -STOPBAND_DB) << these[c] << " Hz";
            }
        }
    }
}

// Each phase's taps sum to 1 (two of them blended, when interpolated): a
// constant comes out as that constant, to rounding, once the start-up's
// silence has left the span.
TEST(Resampler, ConstantStaysConstant)
{
    for (const Pair &p : PAIRS) {
        SCOPED_TRACE(name(p));
        Resampler r(p.in, p.out, 1, CALL_FRAMES);
        const std::uint64_t first = first_steady(r);
        const Channels input(1, std::vector<double>(r.input_needed(first + STEADY_OUTPUTS), 1.0));
        const Channels output = stream(r, input, {CALL_FRAMES});
        for (std::uint64_t k = first; k < first + STEADY_OUTPUTS; k++)
            ASSERT_NEAR(output[0][k], 1.0, 1e-13) << "output " << k;
    }
}

// The stream against the definition on the same noise, for every split of
// the input and both widths of vector: history and phase kept across calls,
// the silence before frame 0, the four channels in lockstep. The sums run
// in another order (stream by stream, or four partial sums, against frame
// by frame), so they agree to rounding: T * 1.1e-16 * sum |tap| stays under
// 1e-12 for the longest filter here (1540 taps) on a signal within +-1.
// Every split and either width gives the same bits.
TEST(Resampler, MatchesLiteralForEveryChunking)
{
    std::vector<Pair> pairs(std::begin(PAIRS), std::end(PAIRS));
    pairs.push_back({48000, 48000, 1, 1});
    std::uint32_t seed = 11;
    for (const Pair &p : pairs) {
        SCOPED_TRACE(name(p));
        const ResamplerDesign d = design_resampler(p.in, p.out);
        // 300 outputs at least, and every row of the table read: a whole
        // cycle of M frames for the exact tables.
        const auto frames = static_cast<std::size_t>(std::max<double>(
            6000.0, 300.0 * d.M / d.L + 2.0 * d.lookahead_frames));
        const Channels input = random_input(CHANNELS, frames, seed++);
        Channels first_split;
        Channels literal(CHANNELS);
        for (const Resampler::Vectors vectors : VECTORS) {
            for (const std::vector<std::uint32_t> &chunks : chunkings()) {
                Resampler r(p.in, p.out, CHANNELS, CALL_FRAMES, vectors);
                SCOPED_TRACE(std::to_string(r.lanes()) + " lanes, chunks of " + std::to_string(chunks[0]) +
                             (chunks.size() > 1 ? ", ..." : ""));
                const Channels output = stream(r, input, chunks);
                ASSERT_GT(output[0].size(), 0u);
                if (first_split.empty()) {
                    first_split = output;
                    for (int c = 0; c < CHANNELS; c++)
                        literal[c] = resample_literal(input[c], p.in, p.out, output[c].size());
                }
                ASSERT_EQ(output, first_split);
                for (int c = 0; c < CHANNELS; c++) {
                    for (std::size_t k = 0; k < output[c].size(); k++)
                        ASSERT_NEAR(output[c][k], literal[c][k], 1e-12) << "channel " << c << ", output " << k;
                }
            }
        }
    }
}

// A mask that changes from call to call, so that the channels computed come
// in pairs, alone, three or none: every output computed is the unmasked
// stream's, to the bit, and the others are not written (null pointers). A
// channel's history advances while it is left out, so one selected again
// is right at once. The kernels' kinds: integer decimation (two of them),
// exact rows, interpolated rows, upsampling, and the copy.
TEST(Resampler, MaskedChannelsMatchTheWholeStream)
{
    const Pair pairs[] = {{48000, 16000, 1, 3},         {192000, 8000, 1, 24},   {44100, 16000, 160, 441},
                          {44056, 22050, 11025, 22028}, {22050, 48000, 320, 147}, {48000, 48000, 1, 1}};
    // Seven, prime: an output every M calls (of one frame) still meets them all.
    const std::vector<std::uint32_t> masks = {0b1111, 0b0101, 0b1010, 0b0001, 0b0000, 0b1110, 0b0110};
    const Channels input = random_input(CHANNELS, 9000, 31);
    for (const Pair &p : pairs) {
        SCOPED_TRACE(name(p));
        Resampler whole(p.in, p.out, CHANNELS, CALL_FRAMES);
        const Channels expected = stream(whole, input, {CALL_FRAMES});
        for (const Resampler::Vectors vectors : VECTORS) {
            for (const std::vector<std::uint32_t> &chunks : chunkings()) {
                Resampler r(p.in, p.out, CHANNELS, CALL_FRAMES, vectors);
                SCOPED_TRACE(std::to_string(r.lanes()) + " lanes, chunks of " + std::to_string(chunks[0]) +
                             (chunks.size() > 1 ? ", ..." : ""));
                const Channels output = stream(r, input, chunks, masks);
                for (int c = 0; c < CHANNELS; c++) {
                    ASSERT_EQ(output[c].size(), expected[c].size());
                    std::size_t computed = 0;
                    for (std::size_t k = 0; k < output[c].size(); k++) {
                        if (output[c][k] == SKIPPED)
                            continue;
                        computed++;
                        ASSERT_EQ(output[c][k], expected[c][k]) << "channel " << c << ", output " << k;
                    }
                    // Each channel both left out and computed again.
                    EXPECT_GT(computed, 0u) << "channel " << c;
                    EXPECT_LT(computed, output[c].size()) << "channel " << c;
                }
            }
        }
    }
}

// Equal rates: a copy, bit for bit, nothing withheld, into separate
// arrays or in place.
TEST(Resampler, EqualRatesCopyBitForBit)
{
    Resampler r(48000, 48000, CHANNELS, CALL_FRAMES);
    EXPECT_TRUE(r.identity());
    EXPECT_EQ(r.design().taps_per_phase, 0);
    EXPECT_EQ(r.design().lookahead_frames, 0.0);
    EXPECT_EQ(r.input_needed(5), 5u);
    EXPECT_EQ(r.max_output(300), 300u);
    const Channels input = random_input(CHANNELS, 3000, 5);
    for (const std::vector<std::uint32_t> &chunks : chunkings()) {
        r.reset();
        EXPECT_EQ(stream(r, input, chunks), input);
    }
    Channels in_place = input;
    std::vector<double *> ptrs;
    for (std::vector<double> &channel : in_place)
        ptrs.push_back(channel.data());
    EXPECT_EQ(r.process(ptrs.data(), 3000, ptrs.data()), 3000u);
    EXPECT_EQ(in_place, input);
}

// After reset() the same input gives the same outputs, to the bit, as a
// fresh resampler: no history, phase or count survives.
TEST(Resampler, ResetForgetsTheStream)
{
    const Pair pairs[] = {{48000, 16000, 1, 3}, {44100, 48000, 160, 147}, {44056, 22050, 11025, 22028}};
    for (const Pair &p : pairs) {
        SCOPED_TRACE(name(p));
        const Channels before = random_input(CHANNELS, 1234, 21);
        const Channels input = random_input(CHANNELS, 5000, 22);
        Resampler fresh(p.in, p.out, CHANNELS, CALL_FRAMES);
        const Channels expected = stream(fresh, input, {CALL_FRAMES});

        Resampler used(p.in, p.out, CHANNELS, CALL_FRAMES);
        stream(used, before, {100});
        used.reset();
        EXPECT_EQ(used.frames_in(), 0u);
        EXPECT_EQ(used.samples_out(), 0u);
        EXPECT_EQ(stream(used, input, {CALL_FRAMES}), expected);
    }
}

// input_needed by hand for output 0: at time 0 it weighs frames up to H, so
// it needs H + 1. Then, from several points of a stream: one frame short of
// input_needed(count) leaves fewer than count outputs; that frame completes
// them (more, upsampling, where outputs share their last frame), and every
// complete output has been handed out: the next still needs input.
TEST(Resampler, InputNeededIsExact)
{
    std::vector<Pair> pairs(std::begin(PAIRS), std::end(PAIRS));
    pairs.push_back({48000, 48000, 1, 1});
    for (const Pair &p : pairs) {
        SCOPED_TRACE(name(p));
        Resampler r(p.in, p.out, 1, CALL_FRAMES);
        const auto h = static_cast<std::uint64_t>(r.design().lookahead_frames);
        EXPECT_EQ(r.input_needed(0), 0u);
        EXPECT_EQ(r.input_needed(1), h + 1);
        std::vector<double> silence(1 << 16, 0.0);
        std::vector<double> out(r.max_output(static_cast<std::uint32_t>(silence.size())));
        const double *in = silence.data();
        double *o = out.data();
        for (const std::uint64_t count : {1u, 3u, 100u, 1000u, 1u}) {
            SCOPED_TRACE(std::to_string(count) + " outputs from output " + std::to_string(r.samples_out()));
            const std::uint64_t need = r.input_needed(count);
            ASSERT_GT(need, 0u);
            ASSERT_LE(need, silence.size());
            const std::uint64_t start = r.samples_out();
            r.process(&in, static_cast<std::uint32_t>(need - 1), &o);
            EXPECT_LT(r.samples_out() - start, count);
            r.process(&in, 1, &o);
            EXPECT_GE(r.samples_out() - start, count);
            EXPECT_GT(r.input_needed(1), 0u);
        }
    }
}

TEST(Resampler, RefusesRatesAndChannelsOutOfRange)
{
    const struct {
        int in, out, channels;
        bool accepted;
    } cases[] = {
        {8000, 400000, 1, true},  {400000, 8000, 4, true}, {7999, 16000, 1, false}, {48000, 400001, 1, false},
        {48000, 16000, 0, false}, {48000, 16000, 5, false}, {-48000, 16000, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " + std::to_string(c.channels));
        EXPECT_EQ(Resampler::accepts(c.in, c.out, c.channels), c.accepted);
        if (!c.accepted) {
            EXPECT_THROW(Resampler(c.in, c.out, c.channels, CALL_FRAMES), std::invalid_argument);
        }
    }
}

namespace {

// A design by hand and by measurement: L / M as worked out, the exact table
// up to MAX_PHASES, a prototype exactly symmetric (linear phase) whose
// phases each sum to 1, and the measured figures within the product's:
// passband flat to 0.1 dB (asserted at the design's aim, 0.01), stopband
// 80 dB down.
void check_design(const Pair &p)
{
    SCOPED_TRACE(name(p));
    const ResamplerDesign d = design_resampler(p.in, p.out);
    EXPECT_EQ(d.L, p.L);
    EXPECT_EQ(d.M, p.M);
    EXPECT_EQ(d.interpolated, p.L > Resampler::MAX_PHASES);
    EXPECT_EQ(d.phases, d.interpolated ? Resampler::MAX_PHASES : p.L);
    EXPECT_EQ(d.taps_per_phase, 2 * static_cast<int>(d.lookahead_frames));
    EXPECT_EQ(d.passband_hz, 0.45 * f_low(p));
    EXPECT_EQ(d.stopband_hz, 0.55 * f_low(p));
    ASSERT_EQ(d.prototype.size(), static_cast<std::size_t>(d.taps_per_phase * d.phases + 1));
    for (std::size_t j = 0; j < d.prototype.size(); j++)
        ASSERT_EQ(d.prototype[j], d.prototype[d.prototype.size() - 1 - j]) << "knot " << j;
    for (int phase = 0; phase < d.phases; phase++) {
        double sum = 0;
        const auto step = static_cast<std::size_t>(d.phases);
        for (auto j = static_cast<std::size_t>(phase); j < d.prototype.size(); j += step)
            sum += d.prototype[j];
        ASSERT_NEAR(sum, 1.0, 1e-14) << "phase " << phase;
    }

    const ResamplerFigures f = measure_resampler(d);
    EXPECT_LT(f.passband_ripple_db, 0.01);
    EXPECT_GT(f.stopband_attenuation_db, STOPBAND_DB);
    EXPECT_GE(f.worst_stopband_hz, d.stopband_hz);
    // Every image of the zero-stuffed input, up to half of L times its rate;
    // interpolated, past the first image of the straight lines, the largest
    // (the k-th is smaller by sinc^2, 1 / k^2).
    EXPECT_GE(f.highest_hz, d.interpolated ? 1.5 * d.phases * p.in : 0.5 * d.L * p.in);
}

}  // namespace

TEST(ResamplerDesign, ExactTablesMeetTheBounds)
{
    for (const Pair &p : PAIRS) {
        if (p.L <= Resampler::MAX_PHASES)
            check_design(p);
    }
}

// MAX_PHASES knots per frame read between neighbours: measured as run, up
// past the first image of the straight lines, the error still leaves the
// stopband 80 dB down.
TEST(ResamplerDesign, InterpolatedTablesMeetTheBounds)
{
    for (const Pair &p : PAIRS) {
        if (p.L > Resampler::MAX_PHASES)
            check_design(p);
    }
}

// The measurement's direct evaluation, by hand: the 0 Hz gain is the sum
// of the taps per phase, 1; at the cut, half the lower rate, a windowed
// sinc is at half its passband gain (-6 dB), the window's tails balancing
// either side.
TEST(ResamplerDesign, GainAtZeroAndAtTheCut)
{
    for (const Pair &p : PAIRS) {
        SCOPED_TRACE(name(p));
        const ResamplerDesign d = design_resampler(p.in, p.out);
        EXPECT_NEAR(resampler_gain(d, 0.0), 1.0, 1e-14);
        EXPECT_NEAR(resampler_gain(d, d.cutoff_hz), 0.5, 1e-4);
    }
}

// The measurement on a filter known by hand: taps 0.95 at 0 and 0.025 at
// +-3 frames, H(w) = 0.95 + 0.05 cos 3w at w = 2 pi f / 48000. Taken as
// 48000 -> 24000 (passband to 10800 Hz, stopband from 13200), its worst
// points lie inside the bands, off the grid: a dip to 0.9 at 8000 Hz
// (-0.915 dB; 0.927 at the edge) and a peak of 1 at 16000 Hz (0 dB down).
TEST(ResamplerDesign, MeasurementReadsAFilterKnownByHand)
{
    ResamplerDesign d;
    d.in_rate = 48000;
    d.out_rate = 24000;
    d.L = 1;
    d.M = 2;
    d.phases = 1;
    d.taps_per_phase = 8;
    d.lookahead_frames = 4;
    d.passband_hz = 10800;
    d.stopband_hz = 13200;
    d.prototype = {0, 0.025, 0, 0, 0.95, 0, 0, 0.025, 0};
    EXPECT_NEAR(resampler_gain(d, 8000), 0.9, 1e-12);
    EXPECT_NEAR(resampler_gain(d, 16000), 1.0, 1e-12);

    const ResamplerFigures f = measure_resampler(d);
    EXPECT_NEAR(f.passband_ripple_db, -20.0 * std::log10(0.9), 1e-3);
    EXPECT_NEAR(f.stopband_attenuation_db, 0.0, 1e-3);
    EXPECT_NEAR(f.worst_stopband_hz, 16000, 100);
    EXPECT_EQ(f.highest_hz, 24000);
}
