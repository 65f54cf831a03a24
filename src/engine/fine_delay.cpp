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

// cos and sin of pi k j / BINS for j = -M .. M, made once.
struct PhaseTable {
    std::array<std::array<double, TAPS>, BINS> c{};
    std::array<std::array<double, TAPS>, BINS> s{};
    PhaseTable()
    {
        for (int k = 1; k < TOP_BIN; k++) {
            for (int j = -M; j <= M; j++) {
                const double phase = M_PI * k * j / BINS;
                c[k][j + M] = std::cos(phase);
                s[k][j + M] = std::sin(phase);
            }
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

// Hann window of half-width M + 1 at t, zero beyond.
double hann(double t)
{
    if (std::fabs(t) >= M + 1)
        return 0.0;
    const double c = std::cos(M_PI * t / (2.0 * (M + 1)));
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
        for (int j = -M; j <= M; j++)
            w[j + M] = present[j + M] ? hann(j - offset) * g[j + M] : 0.0;
        double num = 0.0;
        double den = 0.0;
        for (int k = 1; k < TOP_BIN; k++) {
            double re = 0.0;
            double im = 0.0;
            for (int t = 0; t < TAPS; t++) {
                re += w[t] * table.c[k][t];
                im -= w[t] * table.s[k][t];
            }
            const double omega = M_PI * k / BINS;
            // Turned back by the estimate; what phase is left is the error.
            const double cr = std::cos(omega * offset);
            const double ci = std::sin(omega * offset);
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
