#include "engine/fine_delay.h"

#include <array>
#include <cmath>

namespace {

constexpr int M = FINE_HALF_WIDTH;
constexpr int TAPS = 2 * M + 1;
// Frequencies pi k / BINS, k = 1 .. TOP_BIN - 1: as many as the neighbourhood
// has degrees of freedom; 0 carries no phase and pi only aliases.
constexpr int BINS = M;
// The top sixth is left out: there the window's own spread folds back over
// half the rate and bends the phase of full-band noise (0.003 samples at a
// quarter sample off, measured; none without it).
constexpr int TOP_BIN = BINS * 5 / 6;
// Moves below this are rounding: the read-outs show thousandths.
constexpr double SETTLED = 1e-7;
constexpr int MAX_STEPS = 8;
constexpr int BISECTIONS = 40;  // 2^-40 of the half sample searched

// The Hann window's angle per sample: half a turn over M + 1 samples.
constexpr double HANN_STEP = M_PI / (2.0 * (M + 1));

// cos and sin of pi k j / BINS for j = -M .. M, and of HANN_STEP j, made once.
struct PhaseTable {
    std::array<std::array<double, TAPS>, BINS> c{};
    std::array<std::array<double, TAPS>, BINS> s{};
    std::array<double, TAPS> hann_c{};
    std::array<double, TAPS> hann_s{};
    PhaseTable()
    {
        for (int k = 1; k < TOP_BIN; k++) {
            for (int j = -M; j <= M; j++) {
                const double phase = M_PI * k * j / BINS;
                c[k][j + M] = std::cos(phase);
                s[k][j + M] = std::sin(phase);
            }
        }
        for (int j = -M; j <= M; j++) {
            hann_c[j + M] = std::cos(HANN_STEP * j);
            hann_s[j + M] = std::sin(HANN_STEP * j);
        }
    }
};

const PhaseTable &phase_table()
{
    static const PhaseTable table;
    return table;
}

double sinc(double x)
{
    return x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

// The parabola's vertex for a sinc peaked at offset: what parabola_vertex
// reads where the peak is white noise's, band-limited at the rate.
double sinc_vertex(double offset)
{
    return parabola_vertex(sinc(-1.0 - offset), sinc(-offset), sinc(1.0 - offset));
}

// The offset whose sinc peak the parabola reads as vertex: sinc_vertex
// rises from -0.5 at -0.5 to 0.5 at 0.5.
double unbias_vertex(double vertex)
{
    double lo = -0.5;
    double hi = 0.5;
    for (int i = 0; i < BISECTIONS; i++) {
        const double mid = 0.5 * (lo + hi);
        if (sinc_vertex(mid) < vertex)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Hann window of half-width M + 1 at j - offset (|offset| < 1), zero beyond:
// cos(a (j - offset)) from the table's cos a j and sin a j and one turn by
// the offset, given as its cosine and sine.
double hann(const PhaseTable &table, int j, double offset, double turn_c, double turn_s)
{
    if (std::fabs(j - offset) >= M + 1)
        return 0.0;
    const double c = table.hann_c[j + M] * turn_c + table.hann_s[j + M] * turn_s;
    return c * c;
}

// The offset of the peak of g (taps j = -M .. M, present[j + M] where the
// window has that delay) by the cross-spectrum's phase slope, from start.
double phase_slope_offset(const double *g, const bool *present, double start)
{
    const PhaseTable &table = phase_table();
    double offset = start;
    double w[TAPS];
    for (int step = 0; step < MAX_STEPS; step++) {
        // Windowed symmetrically about the estimate: a peak symmetric about
        // the true delay then leaves a phase of -omega times the error alone.
        const double turn_c = std::cos(HANN_STEP * offset);
        const double turn_s = std::sin(HANN_STEP * offset);
        for (int j = -M; j <= M; j++)
            w[j + M] = present[j + M] ? hann(table, j, offset, turn_c, turn_s) * g[j + M] : 0.0;
        // cos and sin of omega * offset for each bin, turned on from the first.
        const double first_c = std::cos(M_PI / BINS * offset);
        const double first_s = std::sin(M_PI / BINS * offset);
        double cr = 1.0;
        double ci = 0.0;
        double num = 0.0;
        double den = 0.0;
        for (int k = 1; k < TOP_BIN; k++) {
            const double next_c = cr * first_c - ci * first_s;
            ci = ci * first_c + cr * first_s;
            cr = next_c;
            double re = 0.0;
            double im = 0.0;
            for (int t = 0; t < TAPS; t++) {
                re += w[t] * table.c[k][t];
                im -= w[t] * table.s[k][t];
            }
            const double omega = M_PI * k / BINS;
            // Turned back by the estimate; what phase is left is the error.
            const double rr = re * cr - im * ci;
            const double ri = re * ci + im * cr;
            const double power = re * re + im * im;
            if (rr == 0.0 || power == 0.0)
                continue;
            // atan, not atan2: a bin whose amplitude is negative (a window's
            // sidelobe) still says the same phase.
            const double theta = std::atan(ri / rr);
            num += power * omega * theta;
            den += power * omega * omega;
        }
        if (den == 0.0)
            return start;
        const double move = -num / den;
        offset += move;
        if (!(std::fabs(offset) < 1.0))
            return start;
        if (std::fabs(move) < SETTLED)
            break;
    }
    return offset;
}

}  // namespace

double parabola_vertex(double before, double peak, double after)
{
    const double curve = before - 2.0 * peak + after;
    if (!(curve < 0.0))
        return 0.0;
    const double vertex = 0.5 * (before - after) / curve;
    return vertex < -0.5 ? -0.5 : vertex > 0.5 ? 0.5 : vertex;
}

double fine_delay(const double *sum, std::uint64_t window_size, std::uint64_t index, double sign,
                  FineMethod method)
{
    const double whole = static_cast<double>(window_size - 1 - index);
    // Delay d + j is index - j.
    if (index == 0 || index + 1 >= window_size)
        return whole;
    double g[TAPS];
    bool present[TAPS];
    for (int j = -M; j <= M; j++) {
        const std::int64_t i = static_cast<std::int64_t>(index) - j;
        present[j + M] = i >= 0 && i < static_cast<std::int64_t>(window_size);
        g[j + M] = present[j + M] ? sign * sum[i] : 0.0;
    }
    const double vertex = parabola_vertex(g[M - 1], g[M], g[M + 1]);
    if (method == FineMethod::parabolic)
        return whole + unbias_vertex(vertex);
    return whole + phase_slope_offset(g, present, vertex);
}
