// The impulse and magnitude response of what lies between a reference (the
// played channel, --main) and what came back (--corr), over a whole stream:
// their cross-spectrum divided by the reference's own power spectrum, bin by
// bin, so the reference's spectrum (white, brown or band-passed noise, or
// any sound that covers the band) is divided out and the delay is kept:
// impulse index d is d samples late.
//
// Both spectra are summed over Hann-windowed segments of 4L samples (L the
// impulse's length) overlapping by half (FFTW, planned under
// fftw_planner_mutex); each tap d is divided by the windows' overlap at lag
// d (0.66 at the longest, L - 1), which white noise meets exactly. Bins
// where the reference has no power read 0. One object per stream, any one
// thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// The longest impulse measured: the segments are four times as long, and
// with its sums and transforms a meter then takes about 16 MB (the longest
// window would take 240 MB).
constexpr std::uint64_t MAX_RESPONSE_SAMPLES = 65536;

class ResponseMeter {
public:
    // length: samples of impulse response (delays 0 .. length - 1), >= 1.
    explicit ResponseMeter(std::uint64_t length, std::uint64_t piece = 0);
    ~ResponseMeter();
    ResponseMeter(const ResponseMeter &) = delete;
    ResponseMeter &operator=(const ResponseMeter &) = delete;

    // n more samples of both, in time order, at one rate. Allocates nothing
    // while n stays within piece (the constructor's), as a feeder's blocks do.
    void add(const double *reference, const double *returned, std::uint64_t n);

    // The impulse response from everything added: length values, all 0
    // when the reference was silent. Ends the stream: add nothing after.
    std::vector<double> finish();

    // The impulse response from everything added so far, the segment under
    // way as it stands; the stream goes on. Allocates.
    std::vector<double> impulse();

    // Forget everything added: a fresh measurement.
    void clear();

    std::uint64_t length() const { return length_; }

private:
    void take_block();
    // The spectra of the segment that starts the pending samples, silence
    // past them, added to cross and power.
    void accumulate(std::vector<double> &cross, std::vector<double> &power);
    std::vector<double> divide(const std::vector<double> &cross_sum, const std::vector<double> &auto_sum);

    std::uint64_t length_;     // L
    std::uint64_t size_;       // segment and transform length: a power of two >= 4L
    std::uint64_t hop_;        // samples from one segment to the next: size / 2
    std::vector<double> reference_;  // pending samples, the next segment first
    std::vector<double> returned_;
    std::vector<double> cross_;      // sum of conj(X) Y, interleaved re/im per bin
    std::vector<double> auto_;       // sum of |X|^2 per bin
    std::vector<double> window_;     // Hann, size_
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

// samples as a mono WAV file of 32-bit floats at rate Hz, ready to write
// (little-endian, as WAV is). Pure.
QByteArray float_wav(const std::vector<double> &samples, int rate);
