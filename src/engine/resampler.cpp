#include "engine/resampler.h"

#include "engine/fft_plans.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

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

// The look-ahead is rounded up to a multiple of this, so the taps come in
// whole blocks of four for the vector units.
constexpr std::int64_t LOOKAHEAD_MULTIPLE = 2;

// Independent partial sums in the dot product, each a vector of four
// doubles: enough chains that the adder is never idle waiting on the last
// addition (its latency is four cycles, and it takes one or two a cycle).
constexpr std::uint32_t ACCUMULATORS = 4;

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

namespace {

// The compiler lowers the same source to each vector unit in the clones
// below. The clones are chosen by a resolver that runs while the program is
// loaded, before ThreadSanitizer is set up, which its instrumentation would
// crash.
#if defined(__SANITIZE_THREAD__)
#define VECTOR_CLONES
#else
#define VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// Four doubles: one AVX2 register, two SSE2 ones.
using Lanes = double __attribute__((vector_size(32)));
constexpr std::uint32_t LANES = 4;

// ACCUMULATORS independent sums of LANES lanes, so that no addition waits
// on the one before; the order of additions differs from
// resample_literal's (hence its tolerance). GCC fuses no multiply into its
// add here (ISO C++ mode), so every clone rounds alike: the same bits on
// any machine. Inlined into each clone: a vector this wide must not
// cross a call in the default one.
static_assert(ACCUMULATORS == 4, "the sums are added pairwise below");
__attribute__((always_inline)) inline double dot(const double *a, const double *b, std::uint32_t n)
{
    Lanes sums[ACCUMULATORS] = {};
    std::uint32_t i = 0;
    for (; i + ACCUMULATORS * LANES <= n; i += ACCUMULATORS * LANES) {
        for (std::uint32_t s = 0; s < ACCUMULATORS; s++) {
            Lanes x, y;
            std::memcpy(&x, a + i + s * LANES, sizeof x);
            std::memcpy(&y, b + i + s * LANES, sizeof y);
            sums[s] += x * y;
        }
    }
    for (; i + LANES <= n; i += LANES) {
        Lanes x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        sums[0] += x * y;
    }
    double rest = 0.0;
    for (; i < n; i++)
        rest += a[i] * b[i];
    const Lanes total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    return ((total[0] + total[1]) + (total[2] + total[3])) + rest;
}

// Where the outputs of one piece read, and what the walk between them is.
struct Walk {
    const double *table;      // the coefficient rows
    std::uint32_t taps;       // T
    std::int64_t floor_step;  // whole frames per output
    std::uint64_t rem_step;   // and 1/L frames
    std::uint64_t L;          // fractions of a frame the walk counts in
    std::uint64_t phases;     // rows per frame (one more row kept when interpolated)
    bool interpolated;
};

// count outputs of one channel; the first reads history[0 .. T - 1] at
// fraction rem / L.
VECTOR_CLONES
void convolve(const Walk &w, const double *history, std::uint64_t rem, std::uint32_t count, double *out)
{
    std::int64_t offset = 0;
    for (std::uint32_t k = 0; k < count; k++) {
        const double *x = history + offset;
        if (!w.interpolated) {
            out[k] = dot(w.table + rem * w.taps, x, w.taps);
        } else {
            // Between rows q and q + 1, a of the way: exact integers until
            // the one division into a fraction.
            const std::uint64_t scaled = rem * w.phases;
            const std::uint64_t q = scaled / w.L;
            const std::uint64_t beyond = scaled % w.L;
            const double *row = w.table + q * w.taps;
            const double below = dot(row, x, w.taps);
            if (beyond == 0) {
                out[k] = below;
            } else {
                const double a = static_cast<double>(beyond) / static_cast<double>(w.L);
                out[k] = (1.0 - a) * below + a * dot(row + w.taps, x, w.taps);
            }
        }
        offset += w.floor_step;
        rem += w.rem_step;
        if (rem >= w.L) {
            rem -= w.L;
            offset++;
        }
    }
}

}  // namespace

bool Resampler::accepts(int in_rate, int out_rate, int channels)
{
    return in_rate >= MIN_RATE && in_rate <= MAX_RATE && out_rate >= MIN_RATE && out_rate <= MAX_RATE &&
           channels >= 1 && channels <= MAX_CHANNELS;
}

Resampler::Resampler(int in_rate, int out_rate, int channels, std::uint32_t max_input)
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
    stride_ = 0;
    if (identity())
        return;

    // Row p, tap i: the weight of frame floor(t_k) - H + 1 + i for an output
    // at fraction p / phases, that frame lying tau = p / phases + H - 1 - i
    // frames before the output's time.
    const std::size_t rows = static_cast<std::size_t>(design_.phases) + (design_.interpolated ? 1 : 0);
    const auto phases = static_cast<std::size_t>(design_.phases);
    table_.resize(rows * taps_);
    for (std::size_t p = 0; p < rows; p++) {
        for (std::size_t i = 0; i < taps_; i++)
            table_[p * taps_ + i] = design_.prototype[p + (taps_ - 1 - i) * phases];
    }
    stride_ = taps_ + max_input_;
    history_.assign(static_cast<std::size_t>(channels_) * stride_, 0.0);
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
    held_ = static_cast<std::uint64_t>(half_ - 1);
    for (int c = 0; c < channels_; c++)
        std::fill_n(history_.begin() + static_cast<std::ptrdiff_t>(c * stride_), held_, 0.0);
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
    if (identity()) {
        // memmove: the caller may pass the same arrays for both.
        for (int c = 0; c < channels_; c++)
            std::memmove(out[c], in[c], n * sizeof(double));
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
            out_at[c] = out[c] + made;
        }
        made += process_piece(in_at, piece, out_at);
        done += piece;
    }
    return made;
}

std::uint32_t Resampler::process_piece(const double *const *in, std::uint32_t n, double *const *out)
{
    for (int c = 0; c < channels_; c++)
        std::memcpy(history_.data() + static_cast<std::size_t>(c) * stride_ + held_, in[c], n * sizeof(double));
    held_ += n;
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

    const Walk walk{table_.data(), taps_, floor_step_, rem_step_, L, static_cast<std::uint64_t>(design_.phases),
                    design_.interpolated};
    for (int c = 0; c < channels_; c++)
        convolve(walk, history_.data() + static_cast<std::size_t>(c) * stride_, next_rem_, count, out[c]);

    // The history now starts at the next output's first frame. The filter
    // spans more frames than one output step, so that frame has arrived:
    // fewer than T frames move.
    const auto dropped = static_cast<std::uint64_t>(floor - next_floor_);
    held_ -= dropped;
    for (int c = 0; c < channels_; c++) {
        double *h = history_.data() + static_cast<std::size_t>(c) * stride_;
        std::memmove(h, h + dropped, held_ * sizeof(double));
    }
    next_floor_ = floor;
    next_rem_ = rem;
    samples_out_ += count;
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
