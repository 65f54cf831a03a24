// The fine delay at the server's rate, piece by piece: the lags against the
// plain loop, the kept frames and what is gone, and the decayed sums that
// follow a peak; the whole path is held to its figures in intake_test.
#include "engine/engine_types.h"
#include "engine/fine_delay.h"
#include "engine/server_delay.h"
#include "support/white_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

std::vector<double> noise(std::size_t n, std::uint64_t seed)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; i++)
        v[i] = white_noise(seed * 1000003 + i);
    return v;
}

}  // namespace

// The vectors of lags sum each lag over the frames in order, as the plain
// loop does; a clone may fuse multiplies and adds, so they agree to a few
// rounding errors of the largest sum. Counts that fill no vector, several,
// and some over are all met. The span after the last lag's frames holds a
// NaN that no lag may read.
TEST(ServerLags, FastPathMatchesThePlainLoop)
{
    constexpr std::uint32_t N = 3072;
    const std::vector<double> corr = noise(N, 1);
    for (const std::int64_t count : {1, 5, 8, 31, 32, 33, 71, 155}) {
        SCOPED_TRACE(count);
        const LagRange lags{40, 40 + count - 1};
        std::vector<double> main = noise(N + static_cast<std::size_t>(count) - 1, 2);
        main.push_back(std::numeric_limits<double>::quiet_NaN());
        std::vector<double> fast(static_cast<std::size_t>(count));
        std::vector<double> plain(static_cast<std::size_t>(count));
        server_lags(corr.data(), N, main.data(), lags, fast.data());
        server_lags_literal(corr.data(), N, main.data(), lags, plain.data());
        for (std::size_t j = 0; j < plain.size(); j++) {
            ASSERT_TRUE(std::isfinite(fast[j])) << j;
            EXPECT_NEAR(fast[j], plain[j], 1e-12 * N) << j;
        }
    }
}

// Lag L correlates the block with the main channel L frames earlier: noise
// 57 frames late peaks at lag 57 with the block's own energy.
TEST(ServerLags, PeakAtTheDelayOfTheMainChannel)
{
    constexpr std::uint32_t N = 2048;
    constexpr std::int64_t DELAY = 57;
    const std::vector<double> source = noise(N + 200, 3);
    const LagRange lags{50, 64};
    // corr[t] is the source at t; main_span[i] the source at t - last + i.
    std::vector<double> corr(source.begin() + 100, source.begin() + 100 + N);
    std::vector<double> main(source.begin() + 100 - lags.last + DELAY,
                             source.begin() + 100 - lags.last + DELAY + N + (lags.last - lags.first));
    std::vector<double> out(static_cast<std::size_t>(lags.last - lags.first + 1));
    server_lags(corr.data(), N, main.data(), lags, out.data());
    double energy = 0.0;
    for (double x : corr)
        energy += x * x;
    std::size_t best = 0;
    for (std::size_t j = 1; j < out.size(); j++)
        if (out[j] > out[best])
            best = j;
    EXPECT_EQ(static_cast<std::int64_t>(best) + lags.first, DELAY);
    EXPECT_NEAR(out[best], energy, 1e-9 * energy);
}

// Frames are kept from the newest back as far as the window and the slack
// need; before the stream is silence, past what was written or overwritten
// is refused, and a new epoch refuses the old positions.
TEST(ServerHistory, KeepsTheWindowAndRefusesWhatIsGone)
{
    ServerHistory history;
    history.configure(48000, 16000, BLOCK_LEN, 0);  // a block's window: a few blocks of frames kept
    const std::uint64_t epoch = history.epoch();
    std::vector<double> frames(3 * BLOCK_LEN);
    for (std::size_t f = 0; f < frames.size(); f++)
        frames[f] = static_cast<double>(f + 1);
    std::uint64_t written = 0;
    for (int block = 0; block < 8; block++) {
        EXPECT_EQ(history.append(frames.data(), frames.data(), static_cast<std::uint32_t>(frames.size())), written);
        written += frames.size();
        for (double &x : frames)
            x += static_cast<double>(frames.size());
    }
    std::vector<double> out(10);
    // The newest ten frames.
    ASSERT_TRUE(history.copy_main(static_cast<std::int64_t>(written) - 10, 10, epoch, out.data()));
    EXPECT_EQ(out.front(), static_cast<double>(written - 9));
    EXPECT_EQ(out.back(), static_cast<double>(written));
    // Not yet written, overwritten long ago, another epoch.
    EXPECT_FALSE(history.copy_main(static_cast<std::int64_t>(written) - 5, 10, epoch, out.data()));
    EXPECT_FALSE(history.copy_corr(0, 10, epoch, out.data()));
    EXPECT_FALSE(history.copy_main(static_cast<std::int64_t>(written) - 10, 10, epoch + 1, out.data()));

    // A fresh stream: before its first frame is silence.
    history.configure(48000, 16000, BLOCK_LEN, 0);
    EXPECT_NE(history.epoch(), epoch);
    history.append(frames.data(), frames.data(), 4);
    ASSERT_TRUE(history.copy_corr(-3, 5, history.epoch(), out.data()));
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 5),
              (std::vector<double>{0.0, 0.0, 0.0, frames[0], frames[1]}));
}

// The sum keeps its range while the engine's peak moves about it by a
// sample, folding with the decay; a peak that moves further starts a new
// range afresh; and a fractional delay in the kept lags reads to a small
// fraction of a frame.
TEST(FinePeakSum, FollowsThePeakAndReadsBetweenFrames)
{
    constexpr double RATIO = 3.0;
    FinePeakSum sum;
    const LagRange first = sum.plan(300, RATIO);
    EXPECT_LE(first.first, 300 - 3 - FINE_HALF_WIDTH - 1);
    EXPECT_GE(first.last, 300 + 3 + FINE_HALF_WIDTH + 1);
    EXPECT_EQ(sum.plan(303, RATIO), first);  // a sample away: the same lags
    EXPECT_EQ(sum.plan(297, RATIO), first);
    const LagRange moved = sum.plan(330, RATIO);
    EXPECT_NE(moved, first);

    // Lags of a peak 300.4 frames late, as band-limited noise makes them: a
    // sinc about the delay.
    constexpr double DELAY = 300.4;
    const auto peak_lags = [&](LagRange range, double scale) {
        std::vector<double> lags;
        for (std::int64_t lag = range.first; lag <= range.last; lag++) {
            const double x = M_PI * (static_cast<double>(lag) - DELAY);
            lags.push_back(scale * std::sin(x) / x);
        }
        return lags;
    };
    FinePeakSum folded;
    const LagRange range = folded.plan(300, RATIO);
    folded.fold(range, peak_lags(range, 1.0).data(), 0.5);
    EXPECT_TRUE(folded.covers(range));
    folded.fold(range, peak_lags(range, 1.0).data(), 0.5);
    EXPECT_NEAR(folded.fine_delay_frames(300, RATIO, 1.0), DELAY, 1e-3);
    // The same range folded again with decay 0.5: the sum is 1.5 times one.
    const std::vector<double> one = peak_lags(range, 1.0);
    const std::vector<double> one_and_half = peak_lags(range, 1.5);
    FinePeakSum check;
    check.plan(300, RATIO);
    check.fold(range, one.data(), 0.5);
    check.fold(range, one.data(), 0.5);
    FinePeakSum reference;
    reference.plan(300, RATIO);
    reference.fold(range, one_and_half.data(), 0.5);
    EXPECT_NEAR(check.fine_delay_frames(300, RATIO, 1.0), reference.fine_delay_frames(300, RATIO, 1.0), 1e-12);

    // A clear (Reset) forgets the sum; a job planned before is not folded in.
    const std::uint64_t cleared = folded.clears();
    folded.clear();
    EXPECT_FALSE(folded.planned_for(cleared));
    EXPECT_FALSE(folded.covers(range));
    // Nothing kept: the whole delay of the centre.
    EXPECT_EQ(folded.fine_delay_frames(300, RATIO, 1.0), 300.0);
}
