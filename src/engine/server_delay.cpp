#include "engine/server_delay.h"

#include "engine/engine_types.h"
#include "engine/fine_delay.h"
#include "engine/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lags either side of the centre the fine delay may need: the extreme
// anywhere within a sample of the centre, and its neighbourhood.
std::int64_t inner_half(double ratio)
{
    return static_cast<std::int64_t>(std::ceil(ratio)) + FINE_HALF_WIDTH + 1;
}

// What a new sum keeps: the inner lags, and room for the centre to move by a
// sample and FINE_PEAK_SLACK frames more before it starts again.
std::int64_t kept_half(double ratio)
{
    return inner_half(ratio) + static_cast<std::int64_t>(std::ceil(ratio)) + FINE_PEAK_SLACK;
}

}  // namespace

void ServerHistory::configure(int rate, int engine_rate, std::uint64_t window, std::uint64_t slack_blocks)
{
    rate_ = rate;
    ratio_ = static_cast<double>(rate) / engine_rate;
    epoch_++;
    written_ = 0;
    const double engine_samples = static_cast<double>(window + BLOCK_LEN * (slack_blocks + 2));
    const auto size = static_cast<std::size_t>(std::ceil(engine_samples * ratio_)) + 2 * kept_half(ratio_) + 64;
    main_.assign(size, 0.0);
    corr_.assign(size, 0.0);
}

std::uint64_t ServerHistory::append(const double *main, const double *corr, std::uint32_t n)
{
    const std::uint64_t first = written_;
    const std::size_t size = main_.size();
    for (std::uint32_t f = 0; f < n;) {
        const std::size_t at = (written_ + f) % size;
        const std::uint32_t piece = std::min<std::uint32_t>(n - f, static_cast<std::uint32_t>(size - at));
        std::memcpy(main_.data() + at, main + f, piece * sizeof(double));
        std::memcpy(corr_.data() + at, corr + f, piece * sizeof(double));
        f += piece;
    }
    written_ += n;
    return first;
}

bool ServerHistory::copy(const std::vector<double> &ring, std::int64_t first, std::uint32_t n, std::uint64_t epoch,
                         double *out) const
{
    const auto size = static_cast<std::int64_t>(ring.size());
    const auto written = static_cast<std::int64_t>(written_);
    if (epoch != epoch_ || size == 0 || first + n > written || (first >= 0 && first < written - size))
        return false;
    // Before the stream began there was silence.
    std::uint32_t f = 0;
    for (; f < n && first + f < 0; f++)
        out[f] = 0.0;
    while (f < n) {
        const auto at = static_cast<std::size_t>((first + f) % size);
        const std::uint32_t piece = std::min<std::uint32_t>(n - f, static_cast<std::uint32_t>(ring.size() - at));
        std::memcpy(out + f, ring.data() + at, piece * sizeof(double));
        f += piece;
    }
    return true;
}

bool ServerHistory::copy_main(std::int64_t first, std::uint32_t n, std::uint64_t epoch, double *out) const
{
    return copy(main_, first, n, epoch, out);
}

bool ServerHistory::copy_corr(std::int64_t first, std::uint32_t n, std::uint64_t epoch, double *out) const
{
    return copy(corr_, first, n, epoch, out);
}

std::int64_t max_fine_lags(double ratio)
{
    return 2 * kept_half(ratio) + 1;
}

LagRange fine_lag_range(std::int64_t centre, double ratio)
{
    const std::int64_t half = kept_half(ratio);
    return {std::max<std::int64_t>(0, centre - half), std::max<std::int64_t>(0, centre + half)};
}

namespace {

using Lanes = double __attribute__((vector_size(64)));
constexpr std::int64_t LANES = 8;

// Sums for GROUPS * LANES lags from lag last - k on: GROUPS independent
// vectors, so that no multiply-add waits on the one before it.
template <int GROUPS>
inline void lag_groups(const double *corr, std::uint32_t n, const double *main, std::int64_t k, std::int64_t count,
                       double *out)
{
    Lanes sum[GROUPS] = {};
    for (std::uint32_t t = 0; t < n; t++) {
        const double c = corr[t];
        for (int g = 0; g < GROUPS; g++) {
            Lanes m;
            std::memcpy(&m, main + t + k + g * LANES, sizeof m);
            sum[g] += c * m;
        }
    }
    for (int g = 0; g < GROUPS; g++)
        for (std::int64_t l = 0; l < LANES; l++)
            out[count - 1 - (k + g * LANES + l)] = sum[g][l];
}

// Lags a vector of LANES at a time, several vectors at once, each sum over
// every frame: no lag's sum is reordered (each runs over the frames in
// order, as the literal loop's does), but a clone may fuse its multiplies
// and adds. Internal, as the clones' resolver must be for Clang.
VECTOR_CLONES
void vector_lags(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out)
{
    constexpr int GROUPS = 4;
    const std::int64_t count = lags.last - lags.first + 1;
    std::int64_t k = 0;  // lag last - k
    for (; k + GROUPS * LANES <= count; k += GROUPS * LANES)
        lag_groups<GROUPS>(corr, n, main_span, k, count, out);
    for (; k + LANES <= count; k += LANES)
        lag_groups<1>(corr, n, main_span, k, count, out);
    if (k == count)
        return;
    if (count >= LANES) {
        // The last few in a vector of their own, which measures some lags
        // again: the same sums in the same order.
        lag_groups<1>(corr, n, main_span, count - LANES, count, out);
        return;
    }
    for (; k < count; k++) {
        double sum = 0.0;
        for (std::uint32_t t = 0; t < n; t++)
            sum += corr[t] * main_span[t + k];
        out[count - 1 - k] = sum;
    }
}

}  // namespace

void server_lags(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out)
{
    vector_lags(corr, n, main_span, lags, out);
}

void server_lags_literal(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out)
{
    const std::int64_t count = lags.last - lags.first + 1;
    std::fill(out, out + count, 0.0);
    for (std::uint32_t t = 0; t < n; t++)
        for (std::int64_t j = 0; j < count; j++)
            out[j] += corr[t] * main_span[t + static_cast<std::uint32_t>(lags.last - lags.first - j)];
}

LagRange FinePeakSum::plan(std::int64_t centre, double ratio)
{
    const std::int64_t half = inner_half(ratio);
    const std::int64_t first = std::max<std::int64_t>(0, centre - half);
    if (!planned_ || first < plan_.first || centre + half > plan_.last)
        plan_ = fine_lag_range(centre, ratio);
    planned_ = true;
    return plan_;
}

void FinePeakSum::fold(LagRange range, const double *lags, double decay)
{
    const auto count = static_cast<std::size_t>(range.last - range.first + 1);
    const bool adds = covers(range);
    sum_.resize(count);
    reversed_.resize(count);
    for (std::size_t j = 0; j < count; j++) {
        const double v = adds ? sum_[j] * decay + lags[j] : lags[j];
        sum_[j] = std::isfinite(v) ? v : 0.0;
    }
    lags_ = range;
    kept_ = true;
}

double FinePeakSum::fine_delay_frames(std::int64_t centre, double ratio, double sign)
{
    if (!kept_)
        return static_cast<double>(centre);
    // fine_delay reads a sum whose index i is a delay of length - 1 - i, as
    // correlation_sum's: the kept lags turned round.
    const auto length = static_cast<std::uint64_t>(sum_.size());
    double *rev = reversed_.data();
    for (std::uint64_t i = 0; i < length; i++)
        rev[i] = sum_[length - 1 - i];
    const auto reach = static_cast<std::int64_t>(std::ceil(ratio));
    const std::int64_t lo = std::max(lags_.first, centre - reach);
    const std::int64_t hi = std::min(lags_.last, centre + reach);
    if (lo > hi)
        return static_cast<double>(centre);
    // From the largest lag down, as the engine's scan meets them: the first
    // of equals wins.
    std::uint64_t best = static_cast<std::uint64_t>(lags_.last - hi);
    for (std::int64_t lag = hi; lag >= lo; lag--) {
        const auto i = static_cast<std::uint64_t>(lags_.last - lag);
        if (sign * rev[i] > sign * rev[best])
            best = i;
    }
    return static_cast<double>(lags_.first) + fine_delay(rev, length, best, sign);
}
