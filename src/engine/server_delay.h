// What is measured in time at the rate the sound came in at (the server's,
// or a file's): the correlation's peak between whole samples. The engine's
// own correlation runs at the engine rate, after the intake's resampler; it
// finds the peak's whole sample, and this finds where the peak lies between
// the server's frames, from the server's frames of the main and the
// correlated channel.
//
//   ServerHistory  the two channels' frames as the blocks brought them: the
//                  feeder appends, the correlation workers read older parts
//   FinePeakSum    around one extreme (MAX or MIN) of the engine's sum, the
//                  correlation at the server's frames for the lags near it,
//                  decayed as correlation_sum is, job by job
//
// Plain objects: the engine guards the history with its server_mutex_ and
// the sums with results_mutex_.
#pragma once

#include <cstdint>
#include <vector>

// Lags either side of the centre a FinePeakSum keeps, beyond the fine
// delay's own neighbourhood: room for the engine's peak to wander by a
// sample or two without the sum starting again.
constexpr int FINE_PEAK_SLACK = 4;

class ServerHistory {
public:
    // Forget everything and make room for frames at rate (Hz) feeding an
    // engine of engine_rate with a window of window engine samples, kept
    // while the feeder runs up to slack_blocks blocks ahead of the oldest
    // reader. Allocates. Moves the epoch on: positions from before no longer
    // read.
    void configure(int rate, int engine_rate, std::uint64_t window, std::uint64_t slack_blocks);

    // Feeder: n frames of both channels; returns the stream position of the
    // first. Overwrites the oldest when full.
    std::uint64_t append(const double *main, const double *corr, std::uint32_t n);

    // Copies of frames from stream position first on (first may lie before
    // the stream: silence there): false when some are gone (overwritten),
    // not yet written, or of another epoch.
    bool copy_main(std::int64_t first, std::uint32_t n, std::uint64_t epoch, double *out) const;
    bool copy_corr(std::int64_t first, std::uint32_t n, std::uint64_t epoch, double *out) const;

    std::uint64_t epoch() const { return epoch_; }
    int rate() const { return rate_; }
    // Server frames per engine sample.
    double ratio() const { return ratio_; }

private:
    bool copy(const std::vector<double> &ring, std::int64_t first, std::uint32_t n, std::uint64_t epoch, double *out) const;

    int rate_ = 0;               // Hz
    double ratio_ = 1.0;         // rate / engine rate
    std::uint64_t epoch_ = 0;    // moved on by configure
    std::uint64_t written_ = 0;  // frames appended since configure
    std::vector<double> main_;   // ring of main-channel frames, ring units
    std::vector<double> corr_;   // ring of correlated-channel frames
};

// The lags (in frames) a FinePeakSum keeps about centre at ratio frames per
// engine sample: the fine delay's neighbourhood of the peak anywhere within
// a sample of centre, and FINE_PEAK_SLACK beyond. Never below 0.
struct LagRange {
    std::int64_t first;  // smallest lag, frames
    std::int64_t last;   // largest lag

    bool operator==(const LagRange &) const = default;
};
LagRange fine_lag_range(std::int64_t centre, double ratio);
// The most lags such a range holds at ratio.
std::int64_t max_fine_lags(double ratio);

// One job's part in the fine peaks, planned in job order as the job is
// folded, its lags measured by any thread, folded in job order once more.
struct FinePlan {
    static constexpr int MAX = 0;   // the sides, by index
    static constexpr int MIN = 1;
    bool measured[2];        // the side has an extreme to refine
    bool present[2];         // its frames were still there to measure
    std::int64_t centre[2];  // the engine's whole-sample extreme, in frames
    LagRange range[2];       // the lags measured about it
    std::uint64_t cleared[2];  // the sum's clears when it was planned
    double decay;            // the fold's decay for the job
    double ratio;            // frames per engine sample
};

// c(L) = sum over t of corr[t] * main_span[t + last - L] for L = first ..
// last (out[L - first]): the correlation of n frames of the correlated
// channel with the main channel L frames earlier. main_span holds the main
// frames from L = last's start on: n + last - first of them. Pure.
void server_lags(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out);
// The same by the plain double loop in the other order, for the tests.
void server_lags_literal(const double *corr, std::uint32_t n, const double *main_span, LagRange lags, double *out);

class FinePeakSum {
public:
    // Whether lags fits the sum as it stands (same range): then fold adds to
    // it; otherwise fold starts it afresh.
    bool covers(LagRange lags) const { return kept_ && lags == lags_; }
    // The range to measure around centre: the one planned last while it
    // still holds centre's neighbourhood, else a new one, which it plans.
    // In job order, ahead of the folds: they meet the same ranges in the
    // same order, so a range planned again is one the sum still holds.
    LagRange plan(std::int64_t centre, double ratio);

    // Fold one job's lags (values for range) in: sum * decay + lags, or the
    // lags alone where the range is new. A non-finite value becomes 0.
    void fold(LagRange range, const double *lags, double decay);

    // The fine delay in frames of the extreme of sign (+1 greatest, -1
    // smallest) within a sample (ratio frames) of centre, to a fraction of
    // a frame (fine_delay.h's estimator); centre itself when nothing is kept.
    // Allocates nothing.
    double fine_delay_frames(std::int64_t centre, double ratio, double sign);

    // Forget the sum and the plan (Reset, a new stream). Jobs planned before
    // are not folded in after (planned_for).
    void clear()
    {
        kept_ = false;
        planned_ = false;
        clears_++;
    }
    // Whether a job planned when clears() said cleared is folded in.
    bool planned_for(std::uint64_t cleared) const { return cleared == clears_; }
    std::uint64_t clears() const { return clears_; }
    // Forget the sum only: the frames of a job were gone.
    void drop() { kept_ = false; }

private:
    std::uint64_t clears_ = 0;  // times cleared
    bool planned_ = false;
    LagRange plan_{0, 0};   // the range planned last
    bool kept_ = false;
    LagRange lags_{0, 0};
    std::vector<double> sum_;       // decayed correlation for lags_.first .. lags_.last
    std::vector<double> reversed_;  // sum_ from the largest lag down, for fine_delay
};
