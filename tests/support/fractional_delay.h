// Noise and copies of it delayed by an exact fraction of a sample, for the
// tests and the report that hold the fine delay to its figures.
#pragma once

#include <cstdint>
#include <vector>

// length samples (a power of two) of white noise from seed, band-limited
// below half the rate (the top bin is left out: a fraction of a sample
// cannot shift it), and the same noise delayed by delay samples: both from
// one spectrum, the delayed one turned by exp(-i omega delay), so the shift
// is exact, circular over length. When kernel is given (taps entries, the
// generator's band-pass), both are filtered by it first, circularly.
struct DelayedNoise {
    std::vector<double> direct;
    std::vector<double> delayed;
};
DelayedNoise delayed_noise(std::size_t length, double delay, std::uint64_t seed, const double *kernel = nullptr,
                           std::size_t taps = 0);

// Independent white noise from seed added to signal, snr_db below its power.
void add_noise(std::vector<double> &signal, double snr_db, std::uint64_t seed);

class Engine;

// Plays a correlation worker on an engine that was not started: blocks jobs
// from block first on, job b (its number, so correlation_peak(b) is its
// row's) correlating corr's block b (samples W + 1024 b .. + 1023, W the
// engine's window) with main's history up to it, each folded with the
// engine's decay. main and corr hold at least
// W + 1024 (first + blocks) samples.
void correlate_blocks(Engine &engine, const std::vector<double> &main, const std::vector<double> &corr,
                      std::uint64_t first, std::uint64_t blocks);
