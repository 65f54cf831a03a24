// The impulse and magnitude response of what lies between a reference (the
// played channel, --main) and what came back (--corr), over a whole stream:
// the cross-correlation of the two divided by the reference's own
// autocorrelation in frequency, so the reference's spectrum (white, brown or
// band-passed noise, or any sound that covers the band) is divided out and
// the delay is kept: impulse index d is d samples late.
//
// The correlations are summed over every sample, lags -L .. L for an
// impulse of length L, from 4L-point transforms (FFTW, planned under
// fftw_planner_mutex). For a path that is a filter of fewer than L samples
// the division is exact but for the ends of the lag range; bins where the
// reference has no power read 0. One object per stream, any one thread.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class ResponseMeter {
public:
    // length: samples of impulse response (delays 0 .. length - 1), >= 1.
    explicit ResponseMeter(std::uint64_t length);
    ~ResponseMeter();
    ResponseMeter(const ResponseMeter &) = delete;
    ResponseMeter &operator=(const ResponseMeter &) = delete;

    // n more samples of both, in time order, at one rate.
    void add(const double *reference, const double *returned, std::uint64_t n);

    // The impulse response from everything added: length values, all 0
    // when the reference was silent. Ends the stream: add nothing after.
    std::vector<double> finish();

private:
    void take_block();

    std::uint64_t length_;     // L
    std::uint64_t size_;       // transform length: a power of two >= 4L
    std::uint64_t hop_;        // reference samples per block: size - 2L
    std::vector<double> reference_;  // pending samples, the first L before the block
    std::vector<double> returned_;
    std::vector<double> cross_;      // sum of conj(X) Y, interleaved re/im per bin
    std::vector<double> auto_;       // sum of conj(X) X over the same spans
    double *real_;             // FFTW arrays, size_ and size_ / 2 + 1 bins
    double (*spectrum_)[2];
    double (*block_)[2];
    void *forward_;            // fftw_plan
    void *inverse_;
};

// One point of a magnitude response.
struct ResponsePoint {
    double hz;   // band centre
    double db;   // 20 log10 |H|, power-averaged over the band
};

// The magnitude of impulse (at rate Hz) in 1/24-octave bands, centres
// 1000 * 2^(k / 24) Hz from the lowest the impulse's length resolves up to
// half the rate. Pure but for FFTW's planner lock.
std::vector<ResponsePoint> magnitude_response(const std::vector<double> &impulse, int rate);

// "hz,db" and one line per point, 3 decimals.
QString magnitude_csv(const std::vector<ResponsePoint> &points);
