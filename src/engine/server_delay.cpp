#include "engine/server_delay.h"

#include "engine/engine_types.h"
#include "engine/fine_delay.h"

#include <algorithm>
#include <cmath>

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
    for (std::uint32_t f = 0; f < n; f++) {
        const std::size_t at = (written_ + f) % size;
        main_[at] = main[f];
        corr_[at] = corr[f];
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
    for (std::uint32_t f = 0; f < n; f++) {
        const std::int64_t at = first + f;
        out[f] = at < 0 ? 0.0 : ring[static_cast<std::size_t>(at % size)];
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

LagRange fine_lag_range(std::int64_t centre, double ratio)
{
    const std::int64_t half = kept_half(ratio);
    return {std::max<std::int64_t>(0, centre - half), std::max<std::int64_t>(0, centre + half)};
}

void server_lags(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out)
{
    // One dot product per lag over contiguous frames: the compiler
    // vectorises it, summing in its own order.
    for (std::int64_t lag = lags.first; lag <= lags.last; lag++) {
        const double *main = main_span + (lags.last - lag);
        double sum = 0.0;
        for (std::uint32_t t = 0; t < n; t++)
            sum += corr[t] * main[t];
        out[lag - lags.first] = sum;
    }
}

void server_lags_literal(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out)
{
    const std::int64_t count = lags.last - lags.first + 1;
    std::fill(out, out + count, 0.0);
    for (std::uint32_t t = 0; t < n; t++)
        for (std::int64_t j = 0; j < count; j++)
            out[j] += corr[t] * main_span[t + static_cast<std::uint32_t>(lags.last - lags.first - j)];
}

LagRange FinePeakSum::range_for(std::int64_t centre, double ratio) const
{
    const std::int64_t half = inner_half(ratio);
    const std::int64_t first = std::max<std::int64_t>(0, centre - half);
    if (kept_ && lags_.first <= first && centre + half <= lags_.last)
        return lags_;
    return fine_lag_range(centre, ratio);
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
