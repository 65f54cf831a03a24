#include "audio/tuner_feed.h"

#include "audio/rate_conversion.h"
#include "engine/readout.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double LOWEST_A4_HZ = 390.0;
constexpr double HIGHEST_A4_HZ = 490.0;
constexpr float FULL_SCALE_F = static_cast<float>(FULL_SCALE);
// The feeder's look at the rings: a block is 21 ms even at 48000 Hz.
constexpr auto FEED_POLL = std::chrono::microseconds(AUDIO_POLL_US);
constexpr int MAIN = 0;  // the intake's channels
constexpr int CORR = 1;

float finite_sample(float x)
{
    // A NaN or infinity would stay in the decayed sums for good.
    return std::isfinite(x) ? std::clamp(x, -MAX_INPUT_SAMPLE, MAX_INPUT_SAMPLE) : 0.0f;
}

}  // namespace

bool tuner_rate_supported(double host_rate)
{
    return host_rate >= MIN_TUNER_HOST_RATE && host_rate <= MAX_SERVER_RATE && host_rate == std::floor(host_rate);
}

TunerFeed::TunerFeed(int host_rate)
    : engine_(engine_config(DEFAULT_SAMPLE_RATE)), intake_(DEFAULT_SAMPLE_RATE, 2, host_rate)
{
    engine_.set_intake_rate(host_rate);
    engine_.start();
}

TunerFeed::~TunerFeed()
{
    stop();
    engine_.stop();
}

void TunerFeed::start()
{
    // Nothing writes now (the host calls no run() between deactivate and
    // activate): what is left is from before, and would join the new sound.
    ring_skip(in_main_, RingReader::consumer, ring_fill(in_main_, RingReader::consumer));
    ring_skip(in_corr_, RingReader::consumer, ring_fill(in_corr_, RingReader::consumer));
    intake_.begin(intake_.server_rate());
    engine_.set_intake_rate(intake_.server_rate());
    {
        MutexLock lock(feed_mutex_);
        stopping_ = false;
    }
    feeder_ = start_named_thread("orvel-lv2-feed", [this] { feed_main(); });
}

void TunerFeed::stop()
{
    if (!feeder_.joinable())
        return;
    {
        MutexLock lock(feed_mutex_);
        stopping_ = true;
    }
    feed_stop_.broadcast();
    feeder_.join();
}

void TunerFeed::process(const float *in_1, const float *in_2, std::uint32_t nframes)
{
    if (in_2 == nullptr)
        in_2 = in_1;
    for (std::uint32_t f = 0; f < nframes; f++) {
        // Both rings move together, so the two channels stay paired: a frame
        // is kept in both or dropped from both.
        if (ring_free(in_main_, RingReader::consumer) == 0 || ring_free(in_corr_, RingReader::consumer) == 0) {
            dropped_groups_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        ring_push(in_main_, static_cast<double>(finite_sample(in_1[f]) * FULL_SCALE_F));
        ring_push(in_corr_, static_cast<double>(finite_sample(in_2[f]) * FULL_SCALE_F));
    }
}

void TunerFeed::set_reference_a4(double hz)
{
    if (!std::isfinite(hz))
        return;
    engine_.set_reference_a4(std::clamp(hz, LOWEST_A4_HZ, HIGHEST_A4_HZ));
}

bool TunerFeed::latest(TunerReading &out) const
{
    const std::uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before % 2 != 0)
        return false;
    // Acquire on each field: a value of a newer write brings that write's
    // odd sequence with it, so the second look below sees the change.
    TunerReading reading;
    reading.fundamental_hz = fundamental_hz_.load(std::memory_order_acquire);
    reading.key = key_.load(std::memory_order_acquire);
    reading.cents = cents_.load(std::memory_order_acquire);
    reading.level = level_.load(std::memory_order_acquire);
    reading.note_hz = note_hz_.load(std::memory_order_acquire);
    reading.delay_ms = delay_ms_.load(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) != before)
        return false;
    out = reading;
    return true;
}

void TunerFeed::publish(const TunerReading &reading)
{
    const std::uint32_t sequence = sequence_.load(std::memory_order_relaxed);
    sequence_.store(sequence + 1, std::memory_order_relaxed);
    // Release on each field: whoever reads a new value also sees the odd
    // sequence stored before it.
    fundamental_hz_.store(reading.fundamental_hz, std::memory_order_release);
    key_.store(reading.key, std::memory_order_release);
    cents_.store(reading.cents, std::memory_order_release);
    level_.store(reading.level, std::memory_order_release);
    note_hz_.store(reading.note_hz, std::memory_order_release);
    delay_ms_.store(reading.delay_ms, std::memory_order_release);
    sequence_.store(sequence + 2, std::memory_order_release);
}

void TunerFeed::publish_newest_row()
{
    const std::uint64_t completed = engine_.job_counts().completed;
    if (completed == rows_published_)
        return;
    rows_published_ = completed;
    TunerReading reading;
    bool found = false;
    engine_.read_results([&](const ResultView &view) {
        const std::uint64_t seq = view.newest_final();
        if (!view.row_final(seq))
            return;
        found = true;
        const FundamentalReading &fundamental = view.fundamental(seq);
        if (fundamental.found) {
            reading.fundamental_hz = static_cast<float>(fundamental.hz);
            reading.key = static_cast<float>(fundamental.note);
            reading.cents = static_cast<float>(fundamental.cents);
        }
        const PitchClassPeak *peaks = view.pitch_classes(seq);
        const PitchClassPeak &strongest = peaks[strongest_pitch_class(peaks)];
        reading.level = static_cast<float>(strongest.level);
        // The read-out's own test for silence: it shows no note there.
        if (!row_note_reading(peaks, engine_.band_freq()).note.isEmpty())
            reading.note_hz = static_cast<float>(engine_.band_freq()[static_cast<std::uint64_t>(strongest.band)]);
        const CorrelationPeak &peak = view.correlation_peak(seq);
        const CorrelationStats stats = stats_of_extremes(peak, view.window_size);
        if (stats.max_found)
            reading.delay_ms = static_cast<float>(delay_ms(stats.lmax, engine_.sample_rate()));
    });
    if (found)
        publish(reading);
}

void TunerFeed::feed_main()
{
    for (;;) {
        // The engine counts a block it has no room for as skipped; the rings
        // are emptied either way, so the analysis stays on recent sound.
        for (;;) {
            const std::uint32_t need = intake_.frames_for_block();
            if (std::min(ring_fill(in_main_, RingReader::consumer), ring_fill(in_corr_, RingReader::consumer)) < need)
                break;
            ring_pop_block(in_main_, RingReader::consumer, intake_.frame_room(MAIN), need);
            ring_pop_block(in_corr_, RingReader::consumer, intake_.frame_room(CORR), need);
            intake_.take(need);
            if (!intake_.block_ready())
                continue;
            engine_.accept_block(intake_.block(MAIN), intake_.block(CORR),
                                 ServerBlock{intake_.span(MAIN), intake_.span(CORR), intake_.span_frames()});
            intake_.next_block();
        }
        publish_newest_row();
        MutexLock lock(feed_mutex_);
        if (stopping_)
            return;
        feed_stop_.wait_for(feed_mutex_, FEED_POLL);
        if (stopping_)
            return;
    }
}
