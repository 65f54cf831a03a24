#include "engine/resampler.h"

#include "engine/fft_plans.h"
#include "engine/vector_clones.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The band edges, as fractions of the lower rate: a tone below PASSBAND
// keeps its level, one above STOPBAND (whose alias or image would fall below
// PASSBAND) is removed. The sinc is cut midway.
constexpr double PASSBAND_FRACTION = 0.45;
constexpr double STOPBAND_FRACTION = 0.55;
constexpr double CUTOFF_FRACTION = 0.5 * (PASSBAND_FRACTION + STOPBAND_FRACTION);

// 80 dB is required; the Kaiser formulas land within a dB or two of their
// aim, and the rest is margin for the interpolation between phases.
constexpr double DESIGN_ATTENUATION_DB = 100.0;

// Kaiser's empirical formulas for a window design of attenuation A dB and
// transition width dF (cycles per sample): beta = 0.1102 (A - 8.7) above
// 50 dB, span = (A - 7.95) / (14.36 dF) samples.
constexpr double KAISER_BETA_SLOPE = 0.1102;
constexpr double KAISER_BETA_OFFSET_DB = 8.7;
constexpr double KAISER_SPAN_OFFSET_DB = 7.95;
constexpr double KAISER_SPAN_SLOPE = 14.36;

// The look-ahead is rounded up to a multiple of this: the taps (2 H) a
// whole number of vectors of four.
constexpr std::int64_t LOOKAHEAD_MULTIPLE = 2;

// The measurement's grid: at least this many FFT points per knot. The
// response's lobes are (knot rate / knots) wide, so a lobe's top lies at
// most 1/8 lobe from a grid point (0.7 dB under it). The grid's largest
// REFINE_CANDIDATES peaks are then evaluated directly, REFINE_STEPS points
// per bin either side.
constexpr std::size_t GRID_PER_KNOT = 4;
constexpr std::size_t REFINE_CANDIDATES = 8;
constexpr int REFINE_STEPS = 8;
// Interpolated tables are measured up to 1.5 knot rates: the first image of
// the straight-line interpolation, the largest, lies around one.
constexpr double INTERPOLATED_TOP = 1.5;
// The direct evaluation's rotation is restarted from std::cos and std::sin
// this often, so its rounding never builds up over a long prototype.
constexpr std::size_t ROTATION_RESEED = 512;

// The ratio out / in in lowest terms: L outputs for every M input frames.
struct Ratio {
    std::int64_t L;
    std::int64_t M;
};

Ratio reduced(int in_rate, int out_rate)
{
    const int g = std::gcd(in_rate, out_rate);
    return {out_rate / g, in_rate / g};
}

// sin(pi x) / (pi x), exactly 0 at the non-zero integers so that the taps of
// an upsampler's integer times are exactly 0 and 1.
double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    if (x == std::nearbyint(x))
        return 0.0;
    // Reduced to -1 .. 1 first: pi x itself would round.
    const double r = x - 2.0 * std::nearbyint(0.5 * x);
    return std::sin(M_PI * r) / (M_PI * x);
}

// The modified Bessel function of the first kind, order 0, by its series
// (every term positive, so no cancellation).
double bessel_i0(double x)
{
    const double q = 0.25 * x * x;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; term > sum * std::numeric_limits<double>::epsilon(); k++) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

}  // namespace

ResamplerDesign design_resampler(int in_rate, int out_rate)
{
    ResamplerDesign d;
    d.in_rate = in_rate;
    d.out_rate = out_rate;
    const Ratio ratio = reduced(in_rate, out_rate);
    d.L = static_cast<int>(ratio.L);
    d.M = static_cast<int>(ratio.M);
    const double f_low = std::min(in_rate, out_rate);
    if (in_rate == out_rate) {
        // A copy: everything up to Nyquist passes, nothing can alias.
        d.passband_hz = d.stopband_hz = d.cutoff_hz = 0.5 * f_low;
        return d;
    }
    d.passband_hz = PASSBAND_FRACTION * f_low;
    d.stopband_hz = STOPBAND_FRACTION * f_low;
    d.cutoff_hz = CUTOFF_FRACTION * f_low;
    d.design_attenuation_db = DESIGN_ATTENUATION_DB;
    d.kaiser_beta = KAISER_BETA_SLOPE * (DESIGN_ATTENUATION_DB - KAISER_BETA_OFFSET_DB);

    // In input frames: the transition's width in cycles per frame, and the span.
    const double transition = (STOPBAND_FRACTION - PASSBAND_FRACTION) * f_low / in_rate;
    const double span = (DESIGN_ATTENUATION_DB - KAISER_SPAN_OFFSET_DB) / (KAISER_SPAN_SLOPE * transition);
    std::int64_t h = static_cast<std::int64_t>(std::ceil(0.5 * span));
    h = (h + LOOKAHEAD_MULTIPLE - 1) / LOOKAHEAD_MULTIPLE * LOOKAHEAD_MULTIPLE;
    d.lookahead_frames = static_cast<double>(h);
    d.taps_per_phase = static_cast<int>(2 * h);
    d.interpolated = d.L > Resampler::MAX_PHASES;
    d.phases = d.interpolated ? Resampler::MAX_PHASES : d.L;

    // The knots at tau = j / phases - H frames, 0 at both ends (the support
    // is open), computed for the first half and mirrored: exactly symmetric,
    // exactly linear phase.
    const std::int64_t phases = d.phases;
    const std::int64_t centre = h * phases;
    const std::size_t knots = static_cast<std::size_t>(2 * centre + 1);
    d.prototype.assign(knots, 0.0);
    const double width = 2.0 * d.cutoff_hz / in_rate;  // the sinc's bandwidth, cycles per frame, both sides
    const double window_scale = 1.0 / bessel_i0(d.kaiser_beta);
    for (std::int64_t j = 1; j <= centre; j++) {
        const double tau = static_cast<double>(j - centre) / static_cast<double>(phases);
        const double u = tau / static_cast<double>(h);
        const double window = bessel_i0(d.kaiser_beta * std::sqrt(std::max(0.0, 1.0 - u * u))) * window_scale;
        d.prototype[static_cast<std::size_t>(j)] = width * sinc(width * tau) * window;
    }
    for (std::int64_t j = centre + 1; j < 2 * centre; j++)
        d.prototype[static_cast<std::size_t>(j)] = d.prototype[static_cast<std::size_t>(2 * centre - j)];

    // Each phase (residue class mod phases) to a sum of 1. Class p and class
    // phases - p are each other's mirror: both take the sum of the lower,
    // added in index order, so the mirror stays exact.
    std::vector<double> sums(static_cast<std::size_t>(phases), 0.0);
    for (std::int64_t p = 0; p <= phases / 2; p++) {
        double sum = 0.0;
        for (std::int64_t j = p; j < static_cast<std::int64_t>(knots); j += phases)
            sum += d.prototype[static_cast<std::size_t>(j)];
        sums[static_cast<std::size_t>(p)] = sum;
        sums[static_cast<std::size_t>((phases - p) % phases)] = sum;
    }
    for (std::size_t j = 0; j < knots; j++)
        d.prototype[j] /= sums[j % static_cast<std::size_t>(phases)];
    return d;
}

double resampler_gain(const ResamplerDesign &d, double hz)
{
    if (d.prototype.empty())
        return 1.0;
    // Symmetric about its centre: a cosine sum, each term a rotation of the
    // last (complex multiply), restarted now and then from the library.
    const std::size_t centre = d.prototype.size() / 2;
    const double knot_rate = static_cast<double>(d.phases) * d.in_rate;
    const double theta = 2.0 * M_PI * hz / knot_rate;
    const double step_c = std::cos(theta);
    const double step_s = std::sin(theta);
    double sum = d.prototype[centre];
    double c = 1.0;
    double s = 0.0;
    for (std::size_t m = 1; m <= centre; m++) {
        if (m % ROTATION_RESEED == 0) {
            c = std::cos(theta * static_cast<double>(m));
            s = std::sin(theta * static_cast<double>(m));
        } else {
            const double next_c = c * step_c - s * step_s;
            s = s * step_c + c * step_s;
            c = next_c;
        }
        sum += 2.0 * d.prototype[centre + m] * c;
    }
    double gain = std::fabs(sum) / d.phases;
    // Straight lines between knots: the knots' response times sinc^2 of the
    // frequency in knot rates.
    if (d.interpolated) {
        const double droop = sinc(hz / knot_rate);
        gain *= droop * droop;
    }
    return gain;
}

ResamplerFigures measure_resampler(const ResamplerDesign &d)
{
    ResamplerFigures figures;
    if (d.prototype.empty()) {
        figures.stopband_attenuation_db = std::numeric_limits<double>::infinity();
        figures.highest_hz = 0.5 * d.in_rate;
        return figures;
    }
    const std::size_t knots = d.prototype.size();
    std::size_t size = 1;
    while (size < GRID_PER_KNOT * knots)
        size *= 2;
    double *real = fftw_alloc_real(size);
    fftw_complex *spectrum = fftw_alloc_complex(size / 2 + 1);
    fftw_plan plan;
    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), real, spectrum, FFTW_ESTIMATE);
    }
    std::fill(real, real + size, 0.0);
    std::copy(d.prototype.begin(), d.prototype.end(), real);
    fftw_execute(plan);

    const double knot_rate = static_cast<double>(d.phases) * d.in_rate;
    const double bin_hz = knot_rate / static_cast<double>(size);
    figures.highest_hz = d.interpolated ? INTERPOLATED_TOP * knot_rate : 0.5 * knot_rate;
    // The knots' gain at a bin, periodic in the knot rate; then the
    // interpolation's droop, at most 1.
    const auto knots_gain = [&](std::size_t bin) {
        std::size_t folded = bin % size;
        if (folded > size / 2)
            folded = size - folded;
        return std::hypot(spectrum[folded][0], spectrum[folded][1]) / d.phases;
    };
    const auto droop = [&](std::size_t bin) {
        if (!d.interpolated)
            return 1.0;
        const double s = sinc(static_cast<double>(bin) / static_cast<double>(size));
        return s * s;
    };
    const auto grid_gain = [&](std::size_t bin) { return knots_gain(bin) * droop(bin); };
    const auto ripple_db = [](double gain) { return std::fabs(20.0 * std::log10(gain)); };

    std::size_t worst_pass = 0;
    double worst_ripple = 0.0;
    const auto last_pass = static_cast<std::size_t>(d.passband_hz / bin_hz);
    for (std::size_t b = 0; b <= last_pass; b++) {
        const double r = ripple_db(grid_gain(b));
        if (r > worst_ripple) {
            worst_ripple = r;
            worst_pass = b;
        }
    }
    // The largest peaks of the stopband, largest first (gain 0: none yet).
    struct Peak {
        double gain;
        std::size_t bin;
    };
    std::array<Peak, REFINE_CANDIDATES> peaks{};
    const auto first_stop = static_cast<std::size_t>(std::ceil(d.stopband_hz / bin_hz));
    const auto last_stop = static_cast<std::size_t>(figures.highest_hz / bin_hz);
    for (std::size_t b = first_stop; b <= last_stop; b++) {
        // Most bins lie far below the peaks kept: they are let go before the
        // droop's sine is computed.
        const double floor = peaks.back().gain;
        if (knots_gain(b) <= floor)
            continue;
        const double g = grid_gain(b);
        if (g <= floor || (b > first_stop && grid_gain(b - 1) > g) || (b < last_stop && grid_gain(b + 1) > g))
            continue;
        std::size_t i = peaks.size() - 1;
        for (; i > 0 && peaks[i - 1].gain < g; i--)
            peaks[i] = peaks[i - 1];
        peaks[i] = {g, b};
    }
    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        fftw_destroy_plan(plan);
    }
    fftw_free(real);
    fftw_free(spectrum);

    // The band edges themselves, where the passband droops most and the
    // stopband is often highest; then between the grid's points, within each
    // band.
    worst_ripple = std::max(worst_ripple, ripple_db(resampler_gain(d, d.passband_hz)));
    double worst_gain = resampler_gain(d, d.stopband_hz);
    double worst_hz = d.stopband_hz;
    for (int i = -REFINE_STEPS; i <= REFINE_STEPS; i++) {
        const double offset = static_cast<double>(i) / REFINE_STEPS * bin_hz;
        const double pass_hz = static_cast<double>(worst_pass) * bin_hz + offset;
        if (pass_hz >= 0.0 && pass_hz <= d.passband_hz)
            worst_ripple = std::max(worst_ripple, ripple_db(resampler_gain(d, pass_hz)));
        for (const Peak &peak : peaks) {
            const double stop_hz = static_cast<double>(peak.bin) * bin_hz + offset;
            if (peak.gain == 0.0 || stop_hz < d.stopband_hz || stop_hz > figures.highest_hz)
                continue;
            const double g = resampler_gain(d, stop_hz);
            if (g > worst_gain) {
                worst_gain = g;
                worst_hz = stop_hz;
            }
        }
    }
    figures.passband_ripple_db = worst_ripple;
    figures.stopband_attenuation_db = -20.0 * std::log10(worst_gain);
    figures.worst_stopband_hz = worst_hz;
    return figures;
}

// ---- the stream ---------------------------------------------------------------

// The kernels round as written: the compiler would otherwise fuse a
// multiply into its add wherever the entry's target has FMA (AVX-512 does,
// AVX2 alone and SSE2 do not), and the widths and machines would round
// apart.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

// Four doubles: one AVX2 register, two SSE2 ones, the vectors of the
// VECTOR_CLONES entries. Eight: one AVX-512 register, only in entries built
// for AVX-512 alone: elsewhere a vector that wide is lowered through
// memory, ten times slower. Every kernel below is inlined into its entry:
// no vector crosses a call. Each lane of either width adds the same terms
// in the same order, unfused, so every entry rounds alike: the same bits on
// any machine.
using Four = double __attribute__((vector_size(32)));
using Eight = double __attribute__((vector_size(64)));

template <typename V>
constexpr std::uint32_t width = sizeof(V) / sizeof(double);

// Channels a kernel carries at once: each coefficient loaded serves both.
// With a third, the accumulators would spill out of AVX2's sixteen
// registers.
constexpr int CHANNELS_AT_ONCE = 2;

// The decimator's pass: BLOCKS vectors of consecutive outputs per channel,
// 2 x 4 accumulators. Each window of input it loads serves all the blocks.
constexpr int BLOCKS = 4;

// ---- integer decimation (L = 1): outputs side by side ----
//
// Output k weighs frames k M .. k M + T - 1 of the history, tap i frame
// k M + i. Kept as M streams, stream r holding frames r, r + M, r + 2M ..,
// tap m M + r of output k is entry k + m of stream r: consecutive outputs
// read consecutive entries, so a vector of outputs takes one load per tap
// and nothing is summed across lanes. Each output's sum runs over the
// streams in order, each stream's taps in order, whatever the pass or the
// width: the same bits for any split of the input, mask or machine.
//
// The prototype's symmetry is not used: (x[a] + x[b]) h halves the
// multiplies but not the additions, which bound this loop, and the pair's
// sum differs from block to block, so a window loaded could no longer
// serve them all.

struct Streams {
    const double *taps;       // stream r's taps from taps + r * taps_stride
    std::size_t taps_stride;  // doubles per stream of taps
    std::size_t stride;       // doubles per stream of history
    std::uint32_t T;          // taps
    std::uint32_t M;          // streams
};

// Entries `from` .. `to` - 1 of one stream (from the pass's first output)
// into blocks B0 .. B1 - 1: entry i is tap i - W b of block b.
template <typename V, int NC, int NB, int B0, int B1>
__attribute__((always_inline)) inline void stream_span(V (&acc)[NC][NB], const double *taps, const double *const *s,
                                                       std::uint32_t from, std::uint32_t to)
{
    constexpr std::uint32_t W = width<V>;
    for (std::uint32_t i = from; i < to; i++) {
        V x[NC];
#pragma GCC unroll 2
        for (int c = 0; c < NC; c++)
            std::memcpy(&x[c], s[c] + i, sizeof x[c]);
#pragma GCC unroll 4
        for (int b = B0; b < B1; b++) {
            const double h = taps[i - W * b];
#pragma GCC unroll 2
            for (int c = 0; c < NC; c++)
                acc[c][b] += h * x[c];
        }
    }
}

// All of a stream's `rows` taps into NB blocks: block b begins W b entries
// later, so the first and last entries serve fewer blocks. Exact ranges
// rather than zero taps: a block never reads what its outputs do not weigh
// (past the newest frame, it may be anything). Needs rows >= W (NB - 1).
template <typename V, int NC, int NB, int... B>
__attribute__((always_inline)) inline void stream_taps(V (&acc)[NC][NB], const double *taps, std::uint32_t rows,
                                                       const double *const *s, std::integer_sequence<int, B...>)
{
    constexpr std::uint32_t W = width<V>;
    (stream_span<V, NC, NB, 0, B + 1>(acc, taps, s, W * B, W * (B + 1)), ...);
    stream_span<V, NC, NB, 0, NB>(acc, taps, s, W * (NB - 1), rows);
    (stream_span<V, NC, NB, B + 1, NB>(acc, taps, s, rows + W * B, rows + W * (B + 1)), ...);
}

// Outputs k .. k + n - 1 (n <= NB W) of NC channels; the lanes past n are
// computed from whatever lies there and not stored.
template <typename V, int NC, int NB>
__attribute__((always_inline)) inline void decimate_pass(const Streams &d, const double *const *history,
                                                         std::uint32_t k, std::uint32_t n, double *const *out)
{
    constexpr std::uint32_t W = width<V>;
    V acc[NC][NB] = {};
    for (std::uint32_t r = 0; r < d.M; r++) {
        const double *s[NC];
        for (int c = 0; c < NC; c++)
            s[c] = history[c] + r * d.stride + k;
        const std::uint32_t rows = (d.T - r + d.M - 1) / d.M;
        stream_taps<V, NC, NB>(acc, d.taps + r * d.taps_stride, rows, s, std::make_integer_sequence<int, NB - 1>());
    }
    for (int c = 0; c < NC; c++) {
        for (std::uint32_t at = 0, b = 0; at < n; at += W, b++)
            std::memcpy(out[c] + k + at, &acc[c][b], std::min(W, n - at) * sizeof(double));
    }
}

template <typename V, int NC>
__attribute__((always_inline)) inline void decimate_channels(const Streams &d, const double *const *history,
                                                             std::uint32_t count, double *const *out)
{
    constexpr std::uint32_t W = width<V>;
    std::uint32_t k = 0;
    for (; k + BLOCKS * W <= count; k += BLOCKS * W)
        decimate_pass<V, NC, BLOCKS>(d, history, k, BLOCKS * W, out);
    // The rest in as few vectors as hold it.
    static_assert(BLOCKS == 4, "the rest takes 1 .. 4 blocks");
    const std::uint32_t rest = count - k;
    switch ((rest + W - 1) / W) {
    case 1:
        decimate_pass<V, NC, 1>(d, history, k, rest, out);
        break;
    case 2:
        decimate_pass<V, NC, 2>(d, history, k, rest, out);
        break;
    case 3:
        decimate_pass<V, NC, 3>(d, history, k, rest, out);
        break;
    case 4:
        decimate_pass<V, NC, 4>(d, history, k, rest, out);
        break;
    default:
        break;
    }
}

// count outputs of the channels whose streams begin at history[0 ..
// channels - 1], from entry 0 of each stream.
template <typename V>
__attribute__((always_inline)) inline void decimate(const Streams &d, const double *const *history, int channels,
                                                    std::uint32_t count, double *const *out)
{
    int c = 0;
    for (; c + CHANNELS_AT_ONCE <= channels; c += CHANNELS_AT_ONCE)
        decimate_channels<V, CHANNELS_AT_ONCE>(d, history + c, count, out + c);
    if (c < channels)
        decimate_channels<V, 1>(d, history + c, count, out + c);
}

VECTOR_CLONES
void decimate_four(const Streams &d, const double *const *history, int channels, std::uint32_t count,
                   double *const *out)
{
    decimate<Four>(d, history, channels, count, out);
}

__attribute__((target("avx512f"))) void decimate_eight(const Streams &d, const double *const *history, int channels,
                                                       std::uint32_t count, double *const *out)
{
    decimate<Eight>(d, history, channels, count, out);
}

// ---- any other ratio: rows against the input, several at once ----
//
// One output weighs T consecutive frames of the history with one row (two,
// interpolated). The frames are taken four at a time from a history that
// starts at a multiple of four: lane j sums the frames congruent to j
// (modulo 4), so the order of every sum is set by the frames' numbers, not
// by the split of the input. A group of JOBS rows shares each vector of
// input loaded; it spans a few more frames than one row, and the rows are
// padded with zeros to reach them.

constexpr std::uint32_t GRID = width<Four>;

// Rows a group holds: 2 channels x 4 rows of accumulators, the most AVX2's
// sixteen registers keep.
constexpr int JOBS = 4;

struct Rows {
    const double *table;      // row p's tap 0 at table + p * stride + pad
    std::size_t stride;       // doubles per row
    std::size_t pad;          // zeros either side of a row
    std::uint32_t T;          // taps
    std::int64_t floor_step;  // whole frames per output
    std::uint64_t rem_step;   // and 1/L frames
    std::uint64_t L;          // fractions of a frame the walk counts in
    std::uint64_t phases;     // rows per frame (one more row kept when interpolated)
    bool interpolated;
};

struct Job {
    const double *row;  // tap 0 (zeros before and after)
    std::int64_t base;  // the history index of its first frame
};

// Lane j with lane j + 2, then the two: the one order of both kernels.
__attribute__((always_inline)) inline double lanes_sum(double l0, double l1, double l2, double l3)
{
    return (l0 + l2) + (l1 + l3);
}

// The JOBS dot products of NC channels, into dots[j][0 .. NC - 1]. Bases
// ascend; from the first's vector to the last's end every row reads within
// its zeros.
template <int NC>
__attribute__((always_inline)) inline void group_dots(const Job (&jobs)[JOBS], std::uint32_t T,
                                                      const double *const *x, double (&dots)[JOBS][CHANNELS_AT_ONCE])
{
    const std::int64_t from = jobs[0].base - jobs[0].base % GRID;
    const std::int64_t to = jobs[JOBS - 1].base + T;
    Four acc[JOBS][NC] = {};
    for (std::int64_t f = from; f < to; f += GRID) {
        Four v[NC];
#pragma GCC unroll 2
        for (int c = 0; c < NC; c++)
            std::memcpy(&v[c], x[c] + f, sizeof v[c]);
#pragma GCC unroll 4
        for (int j = 0; j < JOBS; j++) {
            Four h;
            std::memcpy(&h, jobs[j].row + (f - jobs[j].base), sizeof h);
#pragma GCC unroll 2
            for (int c = 0; c < NC; c++)
                acc[j][c] += h * v[c];
        }
    }
    for (int j = 0; j < JOBS; j++) {
        for (int c = 0; c < NC; c++)
            dots[j][c] = lanes_sum(acc[j][c][0], acc[j][c][1], acc[j][c][2], acc[j][c][3]);
    }
}

// The same for two channels in vectors of eight: channel 0's four frames in
// the low half, channel 1's in the high, each row's four taps in both. The
// same lanes, the same sums, half the instructions.
__attribute__((always_inline)) inline void group_dots_paired(const Job (&jobs)[JOBS], std::uint32_t T,
                                                             const double *const *x,
                                                             double (&dots)[JOBS][CHANNELS_AT_ONCE])
{
    const std::int64_t from = jobs[0].base - jobs[0].base % GRID;
    const std::int64_t to = jobs[JOBS - 1].base + T;
    Eight acc[JOBS] = {};
    for (std::int64_t f = from; f < to; f += GRID) {
        Four low, high;
        std::memcpy(&low, x[0] + f, sizeof low);
        std::memcpy(&high, x[1] + f, sizeof high);
        const Eight v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#pragma GCC unroll 4
        for (int j = 0; j < JOBS; j++) {
            Four h;
            std::memcpy(&h, jobs[j].row + (f - jobs[j].base), sizeof h);
            acc[j] += __builtin_shufflevector(h, h, 0, 1, 2, 3, 0, 1, 2, 3) * v;
        }
    }
    for (int j = 0; j < JOBS; j++) {
        dots[j][0] = lanes_sum(acc[j][0], acc[j][1], acc[j][2], acc[j][3]);
        dots[j][1] = lanes_sum(acc[j][4], acc[j][5], acc[j][6], acc[j][7]);
    }
}

// count outputs of the channels whose histories are history[0 .. channels
// - 1]; the first output's first frame is history index base, at fraction
// rem / L. Eight: pairs of channels in vectors of eight.
template <bool EIGHT>
__attribute__((always_inline)) inline void convolve(const Rows &w, const double *const *history, int channels,
                                                    std::int64_t base, std::uint64_t rem, std::uint32_t count,
                                                    double *const *out)
{
    const int per_output = w.interpolated ? 2 : 1;
    const std::uint32_t outputs = JOBS / per_output;
    double blend[JOBS] = {};  // interpolated: the upper row's share
    for (std::uint32_t k = 0; k < count; k += outputs) {
        Job jobs[JOBS];
        const std::uint32_t made = std::min(outputs, count - k);
        for (std::uint32_t o = 0; o < made; o++) {
            if (!w.interpolated) {
                jobs[o] = {w.table + rem * w.stride + w.pad, base};
            } else {
                // Between rows q and q + 1, a of the way: exact integers
                // until the one division into a fraction.
                const std::uint64_t scaled = rem * w.phases;
                const std::uint64_t q = scaled / w.L;
                const std::uint64_t beyond = scaled % w.L;
                const double *row = w.table + q * w.stride + w.pad;
                jobs[2 * o] = {row, base};
                jobs[2 * o + 1] = {row + w.stride, base};
                blend[o] = static_cast<double>(beyond) / static_cast<double>(w.L);
            }
            base += w.floor_step;
            rem += w.rem_step;
            if (rem >= w.L) {
                rem -= w.L;
                base++;
            }
        }
        // A group's last outputs past count repeat the last made.
        for (std::uint32_t j = made * per_output; j < JOBS; j++)
            jobs[j] = jobs[j - per_output];

        for (int c = 0; c < channels; c += CHANNELS_AT_ONCE) {
            double dots[JOBS][CHANNELS_AT_ONCE];
            const int nc = std::min(CHANNELS_AT_ONCE, channels - c);
            if (nc == 1)
                group_dots<1>(jobs, w.T, history + c, dots);
            else if constexpr (EIGHT)
                group_dots_paired(jobs, w.T, history + c, dots);
            else
                group_dots<CHANNELS_AT_ONCE>(jobs, w.T, history + c, dots);
            for (int i = 0; i < nc; i++) {
                for (std::uint32_t o = 0; o < made; o++) {
                    if (!w.interpolated) {
                        out[c + i][k + o] = dots[o][i];
                    } else {
                        const double a = blend[o];
                        const double below = dots[2 * o][i];
                        out[c + i][k + o] = a == 0.0 ? below : (1.0 - a) * below + a * dots[2 * o + 1][i];
                    }
                }
            }
        }
    }
}

VECTOR_CLONES
void convolve_four(const Rows &w, const double *const *history, int channels, std::int64_t base, std::uint64_t rem,
                   std::uint32_t count, double *const *out)
{
    convolve<false>(w, history, channels, base, rem, count, out);
}

__attribute__((target("avx512f"))) void convolve_eight(const Rows &w, const double *const *history, int channels,
                                                       std::int64_t base, std::uint64_t rem, std::uint32_t count,
                                                       double *const *out)
{
    convolve<true>(w, history, channels, base, rem, count, out);
}

// x rounded down to a multiple of GRID, for negative x too.
std::int64_t grid_floor(std::int64_t x)
{
    const std::int64_t r = x % static_cast<std::int64_t>(GRID);
    return x - (r < 0 ? r + static_cast<std::int64_t>(GRID) : r);
}

// The history's channels start on this boundary: the general kernels' loads
// of input never straddle two cache lines.
constexpr std::size_t HISTORY_ALIGNMENT = sizeof(Four);  // bytes

}  // namespace

bool Resampler::accepts(int in_rate, int out_rate, int channels)
{
    return in_rate >= MIN_RATE && in_rate <= MAX_RATE && out_rate >= MIN_RATE && out_rate <= MAX_RATE &&
           channels >= 1 && channels <= MAX_CHANNELS;
}

Resampler::Resampler(int in_rate, int out_rate, int channels, std::uint32_t max_input, Vectors vectors)
    : channels_(channels), max_input_(std::max<std::uint32_t>(max_input, 1))
{
    if (!accepts(in_rate, out_rate, channels)) {
        throw std::invalid_argument("Resampler: " + std::to_string(in_rate) + " Hz to " + std::to_string(out_rate) +
                                    " Hz, " + std::to_string(channels) + " channels");
    }
    design_ = design_resampler(in_rate, out_rate);
    taps_ = static_cast<std::uint32_t>(design_.taps_per_phase);
    half_ = static_cast<std::int64_t>(design_.lookahead_frames);
    floor_step_ = design_.M / design_.L;
    rem_step_ = static_cast<std::uint64_t>(design_.M % design_.L);
    // Detection first: a static object's constructor may run before it has.
    __builtin_cpu_init();
    eight_lanes_ = vectors == Vectors::widest && __builtin_cpu_supports("avx512f");
    if (identity())
        return;

    // Row p, tap i: the weight of frame floor(t_k) - H + 1 + i for an output
    // at fraction p / phases, that frame lying tau = p / phases + H - 1 - i
    // frames before the output's time.
    const auto phases = static_cast<std::size_t>(design_.phases);
    const auto tap = [&](std::size_t p, std::size_t i) { return design_.prototype[p + (taps_ - 1 - i) * phases]; };
    const auto M = static_cast<std::size_t>(design_.M);
    // A stream's taps number about 64 (T is about 64 M); the decimator's
    // blocks need W (BLOCKS - 1), W up to 8.
    decimating_ = design_.L == 1 && taps_ / M >= width<Eight> * (BLOCKS - 1);
    if (decimating_) {
        table_stride_ = (taps_ + M - 1) / M;
        table_.assign(M * table_stride_, 0.0);
        for (std::size_t i = 0; i < taps_; i++)
            table_[(i % M) * table_stride_ + i / M] = tap(0, i);
        // A stream holds (T - 1 + max_input) / M entries at most, and a pass
        // reads up to BLOCKS vectors past the last output's taps.
        stream_stride_ = (taps_ + max_input_) / M + 2 + (BLOCKS + 1) * width<Eight>;
        stride_ = M * stream_stride_;
    } else {
        // A group's bases lie up to JOBS - 1 outputs apart, its vectors up to
        // GRID - 1 frames before the first and after the last.
        row_pad_ = (GRID - 1) + (JOBS - 1) * static_cast<std::size_t>(floor_step_ + 1);
        table_stride_ = taps_ + 2 * row_pad_;
        const std::size_t rows = phases + (design_.interpolated ? 1 : 0);
        table_.assign(rows * table_stride_, 0.0);
        for (std::size_t p = 0; p < rows; p++) {
            for (std::size_t i = 0; i < taps_; i++)
                table_[p * table_stride_ + row_pad_ + i] = tap(p, i);
        }
        // The history starts up to GRID - 1 frames early, holds T - 1 more
        // and a piece, and the last vector reads up to GRID - 1 past it.
        const std::size_t most = taps_ + max_input_ + 2 * GRID;
        stride_ = (most + GRID - 1) / GRID * GRID;
    }
    // Over by HISTORY_ALIGNMENT, to start the channels on its boundary
    // (stride_ keeps the later ones there).
    constexpr std::size_t spare = HISTORY_ALIGNMENT / sizeof(double);
    history_.assign(static_cast<std::size_t>(channels_) * stride_ + spare, 0.0);
    const auto address = reinterpret_cast<std::uintptr_t>(history_.data());
    history_at_ = (HISTORY_ALIGNMENT - address % HISTORY_ALIGNMENT) % HISTORY_ALIGNMENT / sizeof(double);
    reset();
}

void Resampler::reset()
{
    frames_in_ = 0;
    samples_out_ = 0;
    next_floor_ = 0;
    next_rem_ = 0;
    if (identity()) {
        held_ = 0;
        return;
    }
    // Output 0 reads from frame 1 - H: the silence before the stream.
    first_ = decimating_ ? 1 - half_ : grid_floor(1 - half_);
    held_ = static_cast<std::uint64_t>(-first_);
    std::fill(history_.begin(), history_.end(), 0.0);
}

std::uint32_t Resampler::max_output(std::uint32_t n) const
{
    const auto L = static_cast<std::uint64_t>(design_.L);
    const auto M = static_cast<std::uint64_t>(design_.M);
    const std::uint64_t most = (n * L + M - 1) / M;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(most, std::numeric_limits<std::uint32_t>::max()));
}

std::uint64_t Resampler::input_needed(std::uint64_t count) const
{
    if (count == 0)
        return 0;
    // The last of them, output k, needs frames up to floor(k M / L) + H.
    const std::uint64_t k = samples_out_ + count - 1;
    const auto L = static_cast<std::uint64_t>(design_.L);
    const auto M = static_cast<std::uint64_t>(design_.M);
    const std::uint64_t whole = (k / L) * M + (k % L) * M / L;
    const std::uint64_t frames = whole + static_cast<std::uint64_t>(half_) + 1;
    return frames > frames_in_ ? frames - frames_in_ : 0;
}

std::uint32_t Resampler::process(const double *const *in, std::uint32_t n, double *const *out)
{
    return process(in, n, out, ALL_CHANNELS);
}

std::uint32_t Resampler::process(const double *const *in, std::uint32_t n, double *const *out, std::uint32_t mask)
{
    mask &= (1u << channels_) - 1;
    if (identity()) {
        // memmove: the caller may pass the same arrays for both.
        for (int c = 0; c < channels_; c++) {
            if (mask & (1u << c))
                std::memmove(out[c], in[c], n * sizeof(double));
        }
        frames_in_ += n;
        samples_out_ += n;
        return n;
    }
    const double *in_at[MAX_CHANNELS] = {};
    double *out_at[MAX_CHANNELS] = {};
    std::uint32_t made = 0;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t piece = std::min(n - done, max_input_);
        for (int c = 0; c < channels_; c++) {
            in_at[c] = in[c] + done;
            out_at[c] = (mask & (1u << c)) ? out[c] + made : nullptr;
        }
        made += process_piece(in_at, piece, out_at, mask);
        done += piece;
    }
    return made;
}

void Resampler::take_input(const double *const *in, std::uint32_t n)
{
    for (int c = 0; c < channels_; c++) {
        double *h = history_.data() + history_at_ + static_cast<std::size_t>(c) * stride_;
        if (!decimating_) {
            std::memcpy(h + held_, in[c], n * sizeof(double));
            // The last vector reads up to GRID - 1 past the newest frame and
            // weighs it by 0: zeros, not what earlier input left there (a
            // stale infinity times 0 is no 0).
            std::fill_n(h + held_ + n, GRID, 0.0);
            continue;
        }
        // Frame held_ + i to stream (held_ + i) % M, entry (held_ + i) / M:
        // the input read in order, as it streams in best.
        const auto M = static_cast<std::uint64_t>(design_.M);
        std::uint64_t r = held_ % M;
        double *s = h + r * stream_stride_ + held_ / M;
        const double *x = in[c];
        for (std::uint32_t i = 0; i < n; i++) {
            *s = x[i];
            s += stream_stride_;
            if (++r == M) {
                r = 0;
                s -= M * stream_stride_ - 1;
            }
        }
    }
    held_ += n;
}

void Resampler::drop_history()
{
    // The history now starts at (or, on the grid, just before) the next
    // output's first frame. The filter spans more frames than one output
    // step, so that frame has arrived: fewer than T + GRID frames move.
    const std::int64_t next_first = next_floor_ - half_ + 1;
    const std::int64_t first = decimating_ ? next_first : grid_floor(next_first);
    const auto dropped = static_cast<std::uint64_t>(first - first_);
    held_ -= dropped;
    first_ = first;
    if (dropped == 0)
        return;
    for (int c = 0; c < channels_; c++) {
        double *h = history_.data() + history_at_ + static_cast<std::size_t>(c) * stride_;
        if (!decimating_) {
            std::memmove(h, h + dropped, held_ * sizeof(double));
            continue;
        }
        // Outputs step M frames: every stream moves by the outputs made.
        const auto M = static_cast<std::uint64_t>(design_.M);
        const std::uint64_t entries = (held_ + M - 1) / M;
        for (std::uint64_t r = 0; r < M; r++) {
            double *s = h + r * stream_stride_;
            std::memmove(s, s + dropped / M, entries * sizeof(double));
        }
    }
}

std::uint32_t Resampler::process_piece(const double *const *in, std::uint32_t n, double *const *out,
                                       std::uint32_t mask)
{
    take_input(in, n);
    frames_in_ += n;

    // The outputs whose last frame, floor(t_k) + H, has now arrived; the
    // walk stops at the first that still waits.
    const auto L = static_cast<std::uint64_t>(design_.L);
    const auto newest = static_cast<std::int64_t>(frames_in_) - 1;
    std::int64_t floor = next_floor_;
    std::uint64_t rem = next_rem_;
    std::uint32_t count = 0;
    while (floor + half_ <= newest) {
        count++;
        floor += floor_step_;
        rem += rem_step_;
        if (rem >= L) {
            rem -= L;
            floor++;
        }
    }
    if (count == 0)
        return 0;

    // Only the selected channels, packed.
    const double *history[MAX_CHANNELS];
    double *selected_out[MAX_CHANNELS];
    int selected = 0;
    for (int c = 0; c < channels_; c++) {
        if (mask & (1u << c)) {
            history[selected] = history_.data() + history_at_ + static_cast<std::size_t>(c) * stride_;
            selected_out[selected] = out[c];
            selected++;
        }
    }
    if (selected > 0) {
        if (decimating_) {
            // The history starts at output 0's first frame.
            const Streams streams{table_.data(), table_stride_, stream_stride_, taps_,
                                  static_cast<std::uint32_t>(design_.M)};
            if (eight_lanes_)
                decimate_eight(streams, history, selected, count, selected_out);
            else
                decimate_four(streams, history, selected, count, selected_out);
        } else {
            const std::int64_t base = next_floor_ - half_ + 1 - first_;
            const Rows rows{table_.data(),
                            table_stride_,
                            row_pad_,
                            taps_,
                            floor_step_,
                            rem_step_,
                            L,
                            static_cast<std::uint64_t>(design_.phases),
                            design_.interpolated};
            if (eight_lanes_)
                convolve_eight(rows, history, selected, base, next_rem_, count, selected_out);
            else
                convolve_four(rows, history, selected, base, next_rem_, count, selected_out);
        }
    }

    next_floor_ = floor;
    next_rem_ = rem;
    samples_out_ += count;
    drop_history();
    return count;
}

std::vector<double> resample_literal(const std::vector<double> &input, int in_rate, int out_rate, std::uint64_t count)
{
    std::vector<double> output(count, 0.0);
    if (in_rate == out_rate) {
        for (std::uint64_t k = 0; k < count && k < input.size(); k++)
            output[k] = input[k];
        return output;
    }
    const ResamplerDesign d = design_resampler(in_rate, out_rate);
    const std::int64_t L = d.L;
    const std::int64_t M = d.M;
    const auto h = static_cast<std::int64_t>(d.lookahead_frames);
    const std::int64_t phases = d.phases;
    const auto frames = static_cast<std::int64_t>(input.size());
    // The prototype at tau = num / L frames, num a whole number: knot
    // (tau + H) phases, between two knots when that is not whole.
    const auto weight = [&](std::int64_t num) {
        const std::int64_t u = num + h * L;
        if (u <= 0 || u >= 2 * h * L)
            return 0.0;
        const std::int64_t scaled = u * phases;
        const auto j = static_cast<std::size_t>(scaled / L);
        const std::int64_t beyond = scaled % L;
        if (beyond == 0)
            return d.prototype[j];
        const double a = static_cast<double>(beyond) / static_cast<double>(L);
        return (1.0 - a) * d.prototype[j] + a * d.prototype[j + 1];
    };
    for (std::uint64_t k = 0; k < count; k++) {
        // t_k = k M / L frames; every frame within H of it.
        const std::int64_t position = static_cast<std::int64_t>(k) * M;
        const std::int64_t whole = position / L;
        double sum = 0.0;
        for (std::int64_t n = whole - h; n <= whole + h; n++) {
            if (n >= 0 && n < frames)
                sum += input[static_cast<std::size_t>(n)] * weight(position - n * L);
        }
        output[k] = sum;
    }
    return output;
}
