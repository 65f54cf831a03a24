/*
 * Turns correlation sums and pitch measurements into the texts the read-outs show.
 * correlation_stats finds the greatest and smallest values in a zoomed index range, adds their
 * fine delays and hands them to stats_of_extremes; max_reading and min_reading then turn the stats
 * into decibel, sample, millisecond and distance texts through delay_reading. The note read-outs
 * name the strongest pitch class of a row, or a found fundamental, with its frequency and
 * deviation.
 */
#include "engine/readout.h"

#include "engine/fine_delay.h"
#include "engine/number_text.h"
#include "engine/pitch.h"

#include <algorithm>
#include <cmath>

namespace {

// ln(10): dB = 10 * ln(x) / ln(10).
constexpr double LN_10 = 2.302585092994046;
constexpr int DEVIATION_DECIMALS = 3;
// The fine delay's texts: a thousandth of a sample is 0.02 us and 7 um at
// 48000 Hz; the ms and mm keep 0.1 us and 0.1 mm, five thousandths there.
constexpr int FINE_SAMPLE_DECIMALS = 3;
constexpr int FINE_MS_DECIMALS = 4;
constexpr int FINE_MM_DECIMALS = 1;
constexpr double SOUND_MM_PER_S = 340000.0;  // 340 m/s, as the metres

}  // namespace

// Both extremes start at first and the scan runs from first + 1 to last, so first must not exceed
// last, and a one-element range reports first for both.
IndexExtremes index_extremes(const double *values, std::uint64_t first, std::uint64_t last)
{
    IndexExtremes found{first, first};
    for (std::uint64_t i = first + 1; i <= last; i++)
        take_extreme_index(found, values, i);
    return found;
}

CorrelationStats stats_of_extremes(const CorrelationPeak &peak, std::uint64_t window_size)
{
    CorrelationStats stats;
    stats.imax = peak.imax;
    stats.imin = peak.imin;
    // a and b never fall below 1, so scale is at least 1: a maximum of 0.4 and a minimum of -2.5
    // give a = 1, b = 2.5 and scale 2.5.
    stats.a = peak.max_value >= 1.0 ? peak.max_value : 1.0;
    stats.b = peak.min_value <= -1.0 ? -peak.min_value : 1.0;
    stats.scale = std::max(stats.a, stats.b);
    stats.lmax = delay_of_index(peak.imax, window_size);
    stats.lmin = delay_of_index(peak.imin, window_size);
    stats.fine_lmax = peak.fine_max;
    stats.fine_lmin = peak.fine_min;
    stats.lnear = 0;
    stats.lfar = delay_of_index(0, window_size);
    stats.length = window_size;
    // A maximum counts as found only above 0 and a minimum only below 0, whatever the floors put
    // into a and b.
    stats.max_found = peak.max_value > 0.0;
    stats.min_found = peak.min_value < 0.0;
    return stats;
}

// The stats cover only the zoomed range: its ends set lnear and lfar, and first 10, last 19 gives
// length 10.
CorrelationStats correlation_stats(const double *sum, ZoomRange window,
                                   std::uint64_t window_size)
{
    const IndexExtremes found = index_extremes(sum, window.first, window.last);
    const CorrelationPeak peak{sum[found.imax],
                               sum[found.imin],
                               found.imax,
                               found.imin,
                               fine_delay(sum, window_size, found.imax, 1.0),
                               fine_delay(sum, window_size, found.imin, -1.0)};
    CorrelationStats stats = stats_of_extremes(peak, window_size);
    stats.lnear = delay_of_index(window.last, window_size);
    stats.lfar = delay_of_index(window.first, window_size);
    stats.length = window.last + 1 - window.first;
    return stats;
}

double delay_ms(std::uint64_t samples, int rate)
{
    // Integer division truncates to hundredths of a millisecond: 100 samples at 48000 Hz give
    // 10000000 / 48000 = 208, read as 2.08 ms.
    return static_cast<int>(samples * 100000 / static_cast<std::uint64_t>(rate)) / 100.0;
}

double delay_metres(std::uint64_t samples, int rate)
{
    // 34000 cm/s: sound at 340 m/s, kept in centimetres.
    return static_cast<int>(samples * 34000 / static_cast<std::uint64_t>(rate)) / 100.0;
}

double decibels(double ratio)
{
    // A ratio of 1 reads 0 dB, and since a and b are at least 1 the readings never go negative.
    return std::log(ratio) * 10.0 / LN_10;
}

namespace {

// value rounded to decimals places, in full: "37.250", never "-0.000".
QString rounded_text(double value, int decimals)
{
    const double unit = std::pow(10.0, decimals);
    return QString::number(std::round(value * unit) / unit + 0.0, 'f', decimals);
}

}  // namespace

DelayReading delay_reading(double extreme, std::uint64_t delay, double fine, int rate)
{
    // QString::arg's default for a double: six significant digits.
    return {true,
            QString::number(decibels(extreme)),
            delay,
            cut_number_text(delay_ms(delay, rate)),
            cut_number_text(delay_metres(delay, rate)),
            rounded_text(fine, FINE_SAMPLE_DECIMALS),
            rounded_text(fine * 1000.0 / rate, FINE_MS_DECIMALS),
            rounded_text(fine * SOUND_MM_PER_S / rate, FINE_MM_DECIMALS)};
}

DelayReading max_reading(const CorrelationStats &stats, int rate)
{
    // Without a positive maximum the reading is the default DelayReading.
    return stats.max_found ? delay_reading(stats.a, stats.lmax, stats.fine_lmax, rate) : DelayReading{};
}

DelayReading min_reading(const CorrelationStats &stats, int rate)
{
    return stats.min_found ? delay_reading(stats.b, stats.lmin, stats.fine_lmin, rate) : DelayReading{};
}

NoteReading note_reading(std::int64_t band, const double *freqs)
{
    // band indexes freqs directly, so it must lie within that table.
    return {note_name(note_of_band(band)), millihertz_text(freqs[band]),
            QString::number(band_deviation(band), 'f', DEVIATION_DECIMALS)};
}

FundamentalText fundamental_text(const FundamentalReading &reading)
{
    if (!reading.found)
        return {};
    // Adding 0.0 turns a rounded -0.0 into 0.0.
    const double cents = std::round(reading.cents * 10.0) / 10.0 + 0.0;
    return {note_name(reading.note), millihertz_text(reading.hz), QString::number(cents, 'f', 1), QString::number(reading.note)};
}

int strongest_pitch_class(const PitchClassPeak *row)
{
    int m = 0;
    // The comparison is strict, so among equal levels the lowest pitch class wins.
    for (int l = 1; l < PITCH_CLASS_COUNT; l++) {
        if (row[l].level > row[m].level)
            m = l;
    }
    return m;
}

NoteReading row_note_reading(const PitchClassPeak *row, const double *freqs)
{
    const PitchClassPeak &strongest = row[strongest_pitch_class(row)];
    // Silence stores the floor level in every group, which the decay sums
    // alike: every pitch class then has the same flat "peak", and the top
    // group's note would be named.
    double weakest = strongest.level;
    for (int l = 0; l < PITCH_CLASS_COUNT; l++)
        weakest = std::min(weakest, row[l].level);
    // Written as negations, these tests also turn away NaN levels.
    if (!(strongest.level > weakest) || !(strongest.level >= MEASURED_LEVEL))
        return {};
    return note_reading(static_cast<std::int64_t>(strongest.band), freqs);
}
