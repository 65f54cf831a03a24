// The server side of the sample rings: the four rings between the sound
// server's real-time thread, the generator and the block assembler, all at
// the server's rate. The conversion to the engine rate is the assembler's
// (an anti-alias resampler, engine/resampler.h), off the real-time thread.
// One SampleExchange per analysis.
//
//   in_ring_0/1   exchange (writer) -> block assembler (consumer)
//   out_ring_0/1  generator (writer) -> exchange (consumer: playback)
//                                    -> block assembler (tap)
//
// exchange() takes no lock and wakes nobody: a woken thread could take the
// real-time thread's processor, and a lock holder stalled elsewhere would
// make the server wait. The generator and the assembler look at the rings
// again when what they miss should have come (poll_us). ring_mutex guards
// the assembler's side of the rings (the input rings' consumer and the output
// rings' tap) and is what the generator, the assembler and the feeders wait
// on. The generator and the assembler wake each other only when the other
// waits for just that (the flags below): what they miss comes mostly from the
// real-time thread, so a broadcast on every frame and block would only wake
// them early, several times for each frame or block they wait for.
#pragma once

#include "audio/sample_ring.h"
#include "engine/engine_types.h"
#include "engine/mutex.h"

#include <atomic>
#include <cstdint>

// Input beyond this many times full scale (+120 dBFS: no microphone or file
// comes near) is clamped here, so that every later sum of products over the
// longest window stays finite in double, and one wild sample cannot end the
// analysis.
constexpr float MAX_INPUT_SAMPLE = 1048576.0f;
// A fixed look every few milliseconds, for waiters that cannot tell what
// they miss: far below the slack of a block (21 ms even at 48000 Hz).
constexpr long AUDIO_POLL_US = 5000;
constexpr long AUDIO_POLL_US_SHORTEST = 1000;
constexpr long AUDIO_POLL_US_LONGEST = 100000;
// What the generator keeps queued ahead of playback, in seconds: what a ring
// of 5120 held at 48000 Hz, short enough that a new setting is heard at once.
constexpr double OUTPUT_LEAD_SECONDS = 5119.0 / 48000.0;

class SampleExchange {
public:
    // server_rate: the rate the rings run at until the next restart (Hz,
    // MIN_SERVER_RATE .. MAX_SERVER_RATE).
    explicit SampleExchange(int server_rate = DEFAULT_SERVER_RATE);
    SampleExchange(const SampleExchange &) = delete;
    SampleExchange &operator=(const SampleExchange &) = delete;

    // Real-time thread, once per server period. io_1 / io_2 hold the nframes
    // samples just received; on return they hold the samples to play, taken
    // from the output rings frame for frame; a dry output ring plays silence
    // and moves no index. Input frames stay paired with the output frames the
    // assembler taps: a frame recorded while playback ran dry is dropped, and
    // one dropped for a full input ring leaves one tap frame unpaired
    // (take_unpaired_tap_samples). Non-finite input counts as 0, input beyond
    // MAX_INPUT_SAMPLE as that bound. Takes no lock, allocates nothing,
    // wakes nobody.
    void exchange(float *io_1, float *io_2, std::uint32_t nframes);

    // Tap samples whose input partner was dropped since the last call, for
    // the tap's owner (the assembler, under ring_mutex) to pass over. Any
    // thread.
    std::uint32_t take_unpaired_tap_samples();

    // Frames played as silence because an output ring ran dry (the generator
    // was late), and input frames dropped for a full input ring (the
    // assembler was late), since the exchange was made. Any thread;
    // relaxed: counts for the soak, ordered with nothing.
    std::uint64_t dry_groups() const { return dry_groups_.load(std::memory_order_relaxed); }
    std::uint64_t dropped_groups() const { return dropped_groups_.load(std::memory_order_relaxed); }

    // Start the exchange afresh at server_rate (0: the rate it had), as at
    // start-up: every ring emptied for all its readers, the unpaired count
    // forgotten, and the generation moved on, so that the generator and the
    // assembler, which see it, begin afresh (at the new rate). The next input frame then pairs with the next frame
    // played, as the first one did. Only while exchange() cannot run (no
    // active client, or the callback held at the rate gate); takes
    // ring_mutex and wakes the waiters.
    void restart(int server_rate = 0) EXCLUDES(ring_mutex);

    // How long a waiter for `missing` server frames, or room for them, may
    // sleep before it looks at the rings again: until they should have come
    // (a server period at least, since they come a period at a time), at
    // least AUDIO_POLL_US_SHORTEST and at most AUDIO_POLL_US_LONGEST. It
    // then wakes about once a block or frame instead of every few
    // milliseconds; a broadcast still wakes it at once. Any thread.
    long poll_us(std::uint32_t missing) const;

    // The rings' rate in Hz, and a count that moves on with every restart. Any thread; acquire: a reader that sees a generation
    // sees the rings restart left for it.
    int server_rate() const { return server_rate_.load(std::memory_order_acquire); }
    std::uint32_t rate_generation() const { return rate_generation_.load(std::memory_order_acquire); }

    // Frames the generator keeps queued ahead of playback at the current
    // rate and period: OUTPUT_LEAD_SECONDS, and room for two periods beyond
    // the frame it is making. Any thread.
    std::uint32_t output_lead(std::uint32_t frame_len) const;

    SampleRing in_ring_0;   // input_1 ("INPUT 0"), server frames
    SampleRing in_ring_1;   // input_2 ("INPUT 1")
    SampleRing out_ring_0;  // generator output for output_1 ("OUTPUT 0")
    SampleRing out_ring_1;  // generator output for output_2 ("OUTPUT 1")

    Mutex ring_mutex;
    // The assembler and the feeders wait here; broadcast whenever one of
    // them may go on, by the generator only while assembler_waits_for_tap.
    CondVar ring_changed;
    // The generator waits here: broadcast by the assembler once the tap has
    // moved far enough for generator_wants_tap_room, and by restart.
    CondVar tap_moved;
    // Set by each before it waits: the room behind the tap on both output
    // rings that the generator waits for (0: it waits for none), and whether
    // the assembler waits for tap samples.
    std::uint32_t generator_wants_tap_room GUARDED_BY(ring_mutex) = 0;
    bool assembler_waits_for_tap GUARDED_BY(ring_mutex) = false;

private:
    std::atomic<int> server_rate_;                  // Hz; written by restart only
    std::atomic<std::uint32_t> rate_generation_{0};  // moved on by every restart

    // Written by the real-time thread, taken by the assembler. Relaxed: the
    // count carries no data with it, and the tap it concerns is read under
    // its own index ordering.
    std::atomic<std::uint32_t> unpaired_tap_samples_{0};
    std::atomic<std::uint64_t> dry_groups_{0};      // see dry_groups()
    std::atomic<std::uint64_t> dropped_groups_{0};  // see dropped_groups()
    // Frames of the latest server period, for poll_us. Relaxed: a hint.
    std::atomic<std::uint32_t> period_frames_{0};
};
