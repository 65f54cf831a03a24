#include "engine/response.h"

#include "engine/fft_plans.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Bins with less of the reference's power than this share of its strongest
// carry nothing to divide by.
constexpr double POWER_FLOOR = 1e-12;
constexpr int BANDS_PER_OCTAVE = 24;
constexpr double BAND_CENTRE_HZ = 1000.0;   // band k's centre is 1000 * 2^(k / 24) Hz

std::uint64_t power_of_two_at_least(std::uint64_t n)
{
    std::uint64_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

fftw_plan plan(void *p)
{
    return static_cast<fftw_plan>(p);
}

// The sum of a Hann window times itself shifted by a share u of its length
// (0 <= u < 1), over the sum of its square: 1 at u = 0, 0.90 at 1/8, 0.66
// at 1/4 (the longest lag kept).
double hann_overlap(double u)
{
    return ((1.0 - u) * (2.0 + std::cos(2.0 * M_PI * u)) + 3.0 / (2.0 * M_PI) * std::sin(2.0 * M_PI * u)) / 3.0;
}

}  // namespace

ResponseMeter::ResponseMeter(std::uint64_t length, std::uint64_t piece)
    : length_(std::max<std::uint64_t>(length, 1)),
      size_(power_of_two_at_least(4 * length_)),
      hop_(size_ / 2),
      cross_(2 * (size_ / 2 + 1), 0.0),
      auto_(size_ / 2 + 1, 0.0),
      window_(size_),
      real_(fftw_alloc_real(size_)),
      spectrum_(fftw_alloc_complex(size_ / 2 + 1)),
      block_(fftw_alloc_complex(size_ / 2 + 1))
{
    reference_.reserve(size_ + piece);
    returned_.reserve(size_ + piece);
    // Hann, periodic: halves that overlap by half sum to one.
    for (std::uint64_t i = 0; i < size_; i++)
        window_[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(size_));
    const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    const int n = static_cast<int>(size_);
    forward_ = fftw_plan_dft_r2c_1d(n, real_, spectrum_, FFTW_ESTIMATE);
    inverse_ = fftw_plan_dft_c2r_1d(n, spectrum_, real_, FFTW_ESTIMATE);
}

ResponseMeter::~ResponseMeter()
{
    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        fftw_destroy_plan(plan(inverse_));
        fftw_destroy_plan(plan(forward_));
    }
    fftw_free(block_);
    fftw_free(spectrum_);
    fftw_free(real_);
}

void ResponseMeter::add(const double *reference, const double *returned, std::uint64_t n)
{
    reference_.insert(reference_.end(), reference, reference + n);
    returned_.insert(returned_.end(), returned, returned + n);
    while (reference_.size() >= size_)
        take_block();
}

void ResponseMeter::take_block()
{
    accumulate(cross_, auto_);
    reference_.erase(reference_.begin(), reference_.begin() + static_cast<std::ptrdiff_t>(hop_));
    returned_.erase(returned_.begin(), returned_.begin() + static_cast<std::ptrdiff_t>(hop_));
}

void ResponseMeter::accumulate(std::vector<double> &cross, std::vector<double> &power)
{
    // Both windowed alike: for a path shorter than the window, what comes
    // back in a segment is the path applied to what went in, but for the
    // share of a delay in the window's length. Past the samples there, the
    // segment is silence.
    const std::uint64_t bins = size_ / 2 + 1;
    const std::uint64_t have = std::min<std::uint64_t>(reference_.size(), size_);
    std::memset(real_, 0, size_ * sizeof(double));
    for (std::uint64_t i = 0; i < have; i++)
        real_[i] = reference_[i] * window_[i];
    fftw_execute_dft_r2c(plan(forward_), real_, block_);
    for (std::uint64_t i = 0; i < have; i++)
        real_[i] = returned_[i] * window_[i];
    fftw_execute_dft_r2c(plan(forward_), real_, spectrum_);
    for (std::uint64_t k = 0; k < bins; k++) {
        const double xr = block_[k][0];
        const double xi = block_[k][1];
        cross[2 * k] += xr * spectrum_[k][0] + xi * spectrum_[k][1];
        cross[2 * k + 1] += xr * spectrum_[k][1] - xi * spectrum_[k][0];
        power[k] += xr * xr + xi * xi;
    }
}

std::vector<double> ResponseMeter::finish()
{
    // The last piece, shorter than a segment, padded with silence.
    if (!reference_.empty())
        accumulate(cross_, auto_);
    reference_.clear();
    returned_.clear();
    return divide(cross_, auto_);
}

std::vector<double> ResponseMeter::impulse()
{
    // With the segment under way as it stands, without keeping it.
    std::vector<double> cross = cross_;
    std::vector<double> power = auto_;
    if (!reference_.empty())
        accumulate(cross, power);
    return divide(cross, power);
}

void ResponseMeter::clear()
{
    reference_.clear();
    returned_.clear();
    std::fill(cross_.begin(), cross_.end(), 0.0);
    std::fill(auto_.begin(), auto_.end(), 0.0);
}

std::vector<double> ResponseMeter::divide(const std::vector<double> &cross_sum, const std::vector<double> &auto_sum)
{
    // H = S_xy / S_xx: what came back per unit of what went in, bin by bin,
    // so the reference's own spectrum is divided out.
    const std::uint64_t bins = size_ / 2 + 1;
    const double strongest = *std::max_element(auto_sum.begin(), auto_sum.end());
    for (std::uint64_t k = 0; k < bins; k++) {
        if (!(auto_sum[k] > POWER_FLOOR * strongest)) {
            spectrum_[k][0] = spectrum_[k][1] = 0.0;
            continue;
        }
        spectrum_[k][0] = cross_sum[2 * k] / auto_sum[k];
        spectrum_[k][1] = cross_sum[2 * k + 1] / auto_sum[k];
    }
    fftw_execute_dft_c2r(plan(inverse_), spectrum_, real_);
    // A tap d samples late met the windows only where two of them overlap
    // at lag d: it is given back its level.
    std::vector<double> impulse(length_);
    for (std::uint64_t d = 0; d < length_; d++)
        impulse[d] = real_[d] / static_cast<double>(size_) / hann_overlap(static_cast<double>(d) / static_cast<double>(size_));
    return impulse;
}

std::vector<ResponsePoint> magnitude_response(const std::vector<double> &impulse, int rate)
{
    const std::uint64_t size = power_of_two_at_least(2 * std::max<std::size_t>(impulse.size(), 1));
    const std::uint64_t bins = size / 2 + 1;
    double *real = fftw_alloc_real(size);
    fftw_complex *spectrum = fftw_alloc_complex(bins);
    fftw_plan forward;
    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), real, spectrum, FFTW_ESTIMATE);
    }
    std::memset(real, 0, size * sizeof(double));
    std::copy(impulse.begin(), impulse.end(), real);
    fftw_execute(forward);

    // Bands whose lower edge lies above the first bin and whose centre lies
    // below half the rate; a band narrower than a bin takes the bin nearest
    // its centre.
    const double bin_hz = static_cast<double>(rate) / static_cast<double>(size);
    const double half_band = std::pow(2.0, 0.5 / BANDS_PER_OCTAVE);
    std::vector<ResponsePoint> points;
    int k = static_cast<int>(std::ceil(BANDS_PER_OCTAVE * std::log2(bin_hz * half_band / BAND_CENTRE_HZ)));
    for (;; k++) {
        const double centre = BAND_CENTRE_HZ * std::pow(2.0, static_cast<double>(k) / BANDS_PER_OCTAVE);
        if (centre >= rate / 2.0)
            break;
        auto lo = static_cast<std::uint64_t>(std::ceil(centre / half_band / bin_hz));
        auto hi = static_cast<std::uint64_t>(std::floor(centre * half_band / bin_hz));
        if (hi < lo)
            lo = hi = static_cast<std::uint64_t>(std::llround(centre / bin_hz));
        hi = std::min(hi, bins - 1);
        double power = 0.0;
        for (std::uint64_t b = lo; b <= hi; b++)
            power += spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1];
        power /= static_cast<double>(hi - lo + 1);
        points.push_back({centre, 10.0 * std::log10(power)});
    }

    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        fftw_destroy_plan(forward);
    }
    fftw_free(spectrum);
    fftw_free(real);
    return points;
}

QByteArray float_wav(const std::vector<double> &samples, int rate)
{
    constexpr std::uint32_t FMT_SIZE = 16;
    constexpr std::uint16_t IEEE_FLOAT = 3;
    constexpr std::uint16_t BITS = 32;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * sizeof(float));
    QByteArray wav;
    const auto u32 = [&wav](std::uint32_t v) {
        for (int i = 0; i < 4; i++)
            wav.append(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto u16 = [&wav](std::uint16_t v) {
        wav.append(static_cast<char>(v & 0xff));
        wav.append(static_cast<char>(v >> 8));
    };
    wav.append("RIFF");
    u32(4 + (8 + FMT_SIZE) + (8 + data_bytes));
    wav.append("WAVEfmt ");
    u32(FMT_SIZE);
    u16(IEEE_FLOAT);
    u16(1);
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate) * BITS / 8);
    u16(BITS / 8);
    u16(BITS);
    wav.append("data");
    u32(data_bytes);
    for (const double v : samples) {
        const float f = static_cast<float>(v);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        u32(bits);
    }
    return wav;
}

QString magnitude_csv(const std::vector<ResponsePoint> &points)
{
    QString csv = QStringLiteral("hz,db\n");
    // A band with no power at all has no dB: empty.
    for (const ResponsePoint &p : points)
        csv += QString::number(p.hz, 'f', 3) + u',' + (std::isfinite(p.db) ? QString::number(p.db, 'f', 3) : QString()) + u'\n';
    return csv;
}
