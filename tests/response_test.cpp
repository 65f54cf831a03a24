// The impulse and magnitude response of known filters, measured from white
// and from coloured noise: the reference's own spectrum divided out, the
// delay kept.
#include "engine/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int RATE = 16000;
constexpr std::uint64_t SAMPLES = 5 * RATE;
constexpr std::uint64_t LENGTH = 2048;   // impulse samples kept

std::vector<double> white(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(n);
    for (double &v : x)
        v = normal(rng);
    return x;
}

// y[n] = (1 - a) x[n] + a y[n - 1]: |H| = (1 - a) / |1 - a e^(-i w)|.
std::vector<double> one_pole(const std::vector<double> &x, double a)
{
    std::vector<double> y(x.size());
    double last = 0.0;
    for (std::size_t n = 0; n < x.size(); n++)
        y[n] = last = (1.0 - a) * x[n] + a * last;
    return y;
}

// Fed in pieces of an odd size, as a stream arrives.
std::vector<double> measure(const std::vector<double> &reference, const std::vector<double> &returned)
{
    ResponseMeter meter(LENGTH);
    constexpr std::uint64_t PIECE = 777;
    for (std::uint64_t at = 0; at < reference.size(); at += PIECE) {
        const std::uint64_t n = std::min<std::uint64_t>(PIECE, reference.size() - at);
        meter.add(reference.data() + at, returned.data() + at, n);
    }
    return meter.finish();
}

}  // namespace

// A direct path and an echo at half its level 50 samples after it: the
// impulse peaks there, 1 and 0.5 within 2 %, and nothing else reaches a
// fiftieth. The same from brown-ish noise (white through a one-pole
// low-pass), whose spectrum falls 30 dB across the band: divided out, it
// reads the same. A direct path 1500 samples late (of 2048 kept), where the
// segments' windows overlap by 0.79 only, reads its level all the same.
TEST(Response, DirectPathAndEchoFromWhiteAndColouredNoise)
{
    const std::vector<double> noise = white(SAMPLES, 7);
    for (const std::size_t direct : {100, 1500}) {
        for (const bool coloured : {false, true}) {
            SCOPED_TRACE(std::to_string(direct) + (coloured ? " coloured" : " white"));
            const std::size_t echo = direct + 50;
            const std::vector<double> x = coloured ? one_pole(noise, 0.95) : noise;
            std::vector<double> y(x.size(), 0.0);
            for (std::size_t n = echo; n < x.size(); n++)
                y[n] = x[n - direct] + 0.5 * x[n - echo];
            const std::vector<double> h = measure(x, y);
            ASSERT_EQ(h.size(), LENGTH);
            EXPECT_NEAR(h[direct], 1.0, 0.02);
            EXPECT_NEAR(h[echo] / h[direct], 0.5, 0.01);
            double others = 0.0;
            for (std::uint64_t d = 0; d < LENGTH; d++) {
                if (d != direct && d != echo)
                    others = std::max(others, std::fabs(h[d]));
            }
            RecordProperty(std::to_string(direct) + (coloured ? " coloured" : " white"),
                           std::to_string(h[direct]) + " " + std::to_string(h[echo]) + " others " + std::to_string(others));
            EXPECT_LT(others, 0.02);
        }
    }
}

// A one-pole low-pass: the magnitude in 1/24-octave bands within 0.5 dB of
// the filter's from 100 Hz to 0.4 times the rate.
TEST(Response, OnePoleLowPassMagnitude)
{
    constexpr double A = 0.7;
    const std::vector<double> x = white(SAMPLES, 8);
    const std::vector<ResponsePoint> points = magnitude_response(measure(x, one_pole(x, A)), RATE);
    int checked = 0;
    for (const ResponsePoint &p : points) {
        if (p.hz < 100.0 || p.hz > 0.4 * RATE)
            continue;
        const double w = 2.0 * M_PI * p.hz / RATE;
        const double expected = 20.0 * std::log10((1.0 - A) / std::abs(1.0 - A * std::polar(1.0, -w)));
        EXPECT_NEAR(p.db, expected, 0.5) << p.hz << " Hz";
        checked++;
    }
    // 100 Hz .. 6400 Hz is six octaves.
    EXPECT_GE(checked, 6 * 24);
    EXPECT_TRUE(magnitude_csv(points).startsWith(QStringLiteral("hz,db\n")));
}

// Nothing played, nothing to divide: the impulse is all zeros.
TEST(Response, SilentReferenceGivesZeros)
{
    const std::vector<double> silence(SAMPLES, 0.0);
    const std::vector<double> h = measure(silence, white(SAMPLES, 9));
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](double v) { return v == 0.0; }));
}
