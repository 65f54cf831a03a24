#include "audio/rate_conversion.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double INPUT_SCALE = FULL_SCALE;
constexpr std::uint32_t CHUNK = 256;  // frames converted at a time, on the stack

float finite_or_zero(float x)
{
    // A NaN or infinity would stay in the decayed sums for good; a sample of
    // 1e30 would make one in the resampler's sums already.
    return std::isfinite(x) ? std::clamp(x, -MAX_INPUT_SAMPLE, MAX_INPUT_SAMPLE) : 0.0f;
}

// n input frames into ring, in ring units.
void push_input(SampleRing &ring, const float *in, std::uint32_t n)
{
    double chunk[CHUNK];
    for (std::uint32_t done = 0; done < n; done += CHUNK) {
        const std::uint32_t m = std::min(CHUNK, n - done);
        for (std::uint32_t f = 0; f < m; f++)
            chunk[f] = static_cast<double>(finite_or_zero(in[done + f]) * static_cast<float>(INPUT_SCALE));
        ring_push_block(ring, chunk, m);
    }
}

// n frames from ring's playback into out.
void pop_output(SampleRing &ring, float *out, std::uint32_t n)
{
    double chunk[CHUNK];
    for (std::uint32_t done = 0; done < n; done += CHUNK) {
        const std::uint32_t m = std::min(CHUNK, n - done);
        ring_pop_block(ring, RingReader::consumer, chunk, m);
        for (std::uint32_t f = 0; f < m; f++)
            out[done + f] = static_cast<float>(chunk[f] / FULL_SCALE);
    }
}

}  // namespace

SampleExchange::SampleExchange(int server_rate)
    : in_ring_0{}, in_ring_1{}, out_ring_0{}, out_ring_1{}, server_rate_(server_rate)
{
}

// The assembler pairs the k-th input frame with the k-th output frame it
// taps; a measured delay is only true while that pairing holds. A frame
// recorded while playback ran dry has no tapped partner (the silence never
// entered a ring), so it is dropped as well. A frame dropped for a full ring
// leaves its partner in the tap, which the assembler then passes over. The
// rings are looked at once a period: what the generator adds meanwhile
// plays in the next one.
void SampleExchange::exchange(float *io_1, float *io_2, std::uint32_t nframes)
{
    if (period_frames_.load(std::memory_order_relaxed) != nframes)
        period_frames_.store(nframes, std::memory_order_relaxed);
    const std::uint32_t played = std::min({nframes, ring_fill(out_ring_0, RingReader::consumer),
                                           ring_fill(out_ring_1, RingReader::consumer)});
    const std::uint32_t kept = std::min({played, ring_free(in_ring_0, RingReader::consumer),
                                         ring_free(in_ring_1, RingReader::consumer)});
    // The inputs first: the buffers then take what to play.
    push_input(in_ring_0, io_1, kept);
    push_input(in_ring_1, io_2, kept);
    if (played != kept) {
        dropped_groups_.fetch_add(played - kept, std::memory_order_relaxed);
        unpaired_tap_samples_.fetch_add(played - kept, std::memory_order_relaxed);
    }
    if (nframes != played)
        dry_groups_.fetch_add(nframes - played, std::memory_order_relaxed);
    pop_output(out_ring_0, io_1, played);
    pop_output(out_ring_1, io_2, played);
    // A dry ring plays silence rather than a stale sample.
    std::fill(io_1 + played, io_1 + nframes, 0.0f);
    std::fill(io_2 + played, io_2 + nframes, 0.0f);
}

std::uint32_t SampleExchange::take_unpaired_tap_samples()
{
    return unpaired_tap_samples_.exchange(0, std::memory_order_relaxed);
}

void SampleExchange::restart(int server_rate)
{
    {
        MutexLock lock(ring_mutex);
        take_unpaired_tap_samples();
        for (SampleRing *ring : {&in_ring_0, &in_ring_1})
            ring_skip(*ring, RingReader::consumer, ring_fill(*ring, RingReader::consumer));
        // What the generator queued was made for the rate before; played at a
        // new one it would sound at another pitch.
        for (SampleRing *ring : {&out_ring_0, &out_ring_1}) {
            ring_skip(*ring, RingReader::consumer, ring_fill(*ring, RingReader::consumer));
            ring_catch_up(*ring, RingReader::tap, RingReader::consumer);
        }
        if (server_rate != 0)
            server_rate_.store(server_rate, std::memory_order_release);
        rate_generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    ring_changed.broadcast();
    tap_moved.broadcast();
}

long SampleExchange::poll_us(std::uint32_t missing) const
{
    // What is missing comes a server period at a time: a shorter wait would
    // only wake the waiter to find it not yet come.
    const std::uint64_t frames = std::max<std::uint64_t>(missing, period_frames_.load(std::memory_order_relaxed));
    const auto us = static_cast<long>(frames * 1000000 / static_cast<std::uint64_t>(server_rate()));
    return std::clamp(us, AUDIO_POLL_US_SHORTEST, AUDIO_POLL_US_LONGEST);
}

std::uint32_t SampleExchange::output_lead(std::uint32_t frame_len) const
{
    const auto by_time = static_cast<std::uint32_t>(std::ceil(OUTPUT_LEAD_SECONDS * server_rate()));
    const std::uint32_t by_period = frame_len + 2 * period_frames_.load(std::memory_order_relaxed);
    return std::min(std::max(by_time, by_period), RING_SIZE - 1);
}
