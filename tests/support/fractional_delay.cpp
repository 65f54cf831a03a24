/*
 * Builds test signals with an exactly known delay and runs correlation jobs by hand. delayed_noise
 * draws Gaussian noise, takes its real FFT, optionally multiplies it by a kernel's spectrum, then
 * inverts it twice: once unchanged and once with each bin turned by a phase linear in delay.
 * add_noise adds Gaussian noise scaled to a wanted SNR, and correlate_blocks fills engine jobs
 * from two signals and runs the lag computation and fold on the calling thread.
 */
#include "support/fractional_delay.h"

#include "engine/engine.h"
#include "engine/fft_plans.h"
#include "engine/work_queue.h"

#include <fftw3.h>

#include <algorithm>

#include <cmath>
#include <random>

DelayedNoise delayed_noise(std::size_t length, double delay, std::uint64_t seed, const double *kernel,
                           std::size_t taps)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const std::size_t bins = length / 2 + 1;
    double *real = fftw_alloc_real(length);
    fftw_complex *spectrum = fftw_alloc_complex(bins);
    fftw_complex *response = fftw_alloc_complex(bins);
    fftw_plan forward;
    fftw_plan inverse;
    {
        // FFTW's planner is not thread-safe, so planning and plan destruction share the engine's
        // planner mutex; executing plans needs no lock.
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        forward = fftw_plan_dft_r2c_1d(static_cast<int>(length), real, spectrum, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(static_cast<int>(length), spectrum, real, FFTW_ESTIMATE);
    }

    if (kernel != nullptr) {
        // The kernel is zero-padded to length; taps beyond length are dropped.
        for (std::size_t i = 0; i < length; i++)
            real[i] = i < taps ? kernel[i] : 0.0;
        fftw_execute(forward);
        for (std::size_t k = 0; k < bins; k++) {
            response[k][0] = spectrum[k][0];
            response[k][1] = spectrum[k][1];
        }
    }
    for (std::size_t i = 0; i < length; i++)
        real[i] = normal(rng);
    fftw_execute(forward);
    spectrum[bins - 1][0] = spectrum[bins - 1][1] = 0.0;
    if (kernel != nullptr) {
        for (std::size_t k = 0; k < bins; k++) {
            // Complex multiplication per bin is circular convolution with the kernel.
            const double re = spectrum[k][0] * response[k][0] - spectrum[k][1] * response[k][1];
            const double im = spectrum[k][0] * response[k][1] + spectrum[k][1] * response[k][0];
            spectrum[k][0] = re;
            spectrum[k][1] = im;
        }
    }
    DelayedNoise out;
    // FFTW's complex-to-real transform overwrites its input, so the spectrum is copied before the
    // first inverse.
    std::vector<double> kept(2 * bins);
    for (std::size_t k = 0; k < bins; k++) {
        kept[2 * k] = spectrum[k][0];
        kept[2 * k + 1] = spectrum[k][1];
    }
    // FFTW transforms are unnormalised: forward then inverse multiplies by length.
    const double scale = 1.0 / static_cast<double>(length);
    fftw_execute(inverse);
    out.direct.assign(real, real + length);
    for (std::size_t k = 0; k < bins; k++) {
        // Bin k turns by -2 pi k delay / length: with length 8 and delay 0.5, bin 2 turns by -pi /
        // 4.
        const double phase = -2.0 * M_PI * static_cast<double>(k) * delay / static_cast<double>(length);
        const double c = std::cos(phase);
        const double s = std::sin(phase);
        spectrum[k][0] = kept[2 * k] * c - kept[2 * k + 1] * s;
        spectrum[k][1] = kept[2 * k] * s + kept[2 * k + 1] * c;
    }
    fftw_execute(inverse);
    out.delayed.assign(real, real + length);
    for (std::size_t i = 0; i < length; i++) {
        out.direct[i] *= scale;
        out.delayed[i] *= scale;
    }
    {
        const std::lock_guard<std::mutex> lock(fftw_planner_mutex());
        fftw_destroy_plan(inverse);
        fftw_destroy_plan(forward);
    }
    fftw_free(response);
    fftw_free(spectrum);
    fftw_free(real);
    return out;
}

void add_noise(std::vector<double> &signal, double snr_db, std::uint64_t seed)
{
    double power = 0.0;
    for (const double v : signal)
        power += v * v;
    power /= static_cast<double>(signal.size());
    std::mt19937_64 rng(seed);
    // Standard deviation is the square root of power times 10^(-snr/10): power 1 at 20 dB gives
    // variance 0.01, deviation 0.1.
    std::normal_distribution<double> normal(0.0, std::sqrt(power * std::pow(10.0, -snr_db / 10.0)));
    for (double &v : signal)
        v += normal(rng);
}

void correlate_blocks(Engine &engine, const std::vector<double> &main, const std::vector<double> &corr,
                      std::uint64_t first, std::uint64_t blocks)
{
    const std::uint64_t w = engine.window_size();
    for (std::uint64_t b = first; b < first + blocks; b++) {
        AnalysisJob *job = engine.new_job();
        job->seq = b;
        // With w 4096 and BLOCK_LEN 1024, block 2 copies main[2048..7167] and takes
        // corr[6144..7167] as the reference.
        const std::uint64_t start = b * BLOCK_LEN;
        std::copy(main.begin() + static_cast<std::ptrdiff_t>(start),
                  main.begin() + static_cast<std::ptrdiff_t>(start + w + BLOCK_LEN), job->samples);
        // The reference is stored time-reversed.
        for (std::uint64_t t = 0; t < BLOCK_LEN; t++)
            job->reference[BLOCK_LEN - 1 - t] = corr[start + w + t];
        // Lags are computed, then folded into the results, then the job is handed back.
        engine.compute_lags(job);
        engine.fold_lags(job);
        engine.free_job(job);
    }
}
