// The analysis fed from a host's real-time thread, for the LV2 plug-in
// "Orvel Tuner": the host's frames are handed over through two sample rings
// to a feeding thread of the feed's own, which brings them to the engine
// rate through the intake's conversion (audio/block_intake.h), makes the
// engine's jobs and publishes the newest row's read-outs for the real-time
// side to pick up.
//
//   host's run() --process--> in_main_, in_corr_ (SampleRing, lock-free)
//     -> orvel-lv2-feed (BlockIntake, Engine::accept_block, then publish the newest row)
//     -> reading seqlock (atomics) --latest--> host's run()
//
// Threads: the engine's own (engine.h), started by the constructor, and
// orvel-lv2-feed, started by start() and joined by stop(). The host's
// real-time thread calls process(), set_reference_a4() and latest() only:
// they take no lock, allocate nothing and wake nobody (the feeder looks at
// the rings every few milliseconds instead).
#pragma once

#include "audio/block_intake.h"
#include "audio/sample_ring.h"
#include "engine/engine.h"
#include "engine/mutex.h"

#include <atomic>
#include <cstdint>
#include <thread>

// The read-outs the plug-in's control outputs show.
struct TunerReading {
    float fundamental_hz = 0.0f;  // the note being played, Hz (fine tuning included); 0 when none
    float key = -1.0f;            // its nearest note's MIDI key (69 = A at 440 Hz); -1 when none
    float cents = 0.0f;           // its deviation from that note, -50 .. 50; 0 when none
    float level = 0.0f;           // the strongest pitch class's tone level (no unit); 0 before any row
    float note_hz = 0.0f;         // the note read-out's Hz: that pitch class's band; 0 on silence
    float delay_ms = 0.0f;        // the strongest positive correlation's delay of input 2 behind input 1, ms
};

// Whether the plug-in runs at host_rate: a whole number of Hz from
// MIN_TUNER_HOST_RATE to MAX_SERVER_RATE. At any of them it analyses at
// DEFAULT_SAMPLE_RATE, so it reads the same at every host rate.
constexpr int MIN_TUNER_HOST_RATE = 8000;
bool tuner_rate_supported(double host_rate);

class TunerFeed {
public:
    // Builds the engine at DEFAULT_SAMPLE_RATE for frames at host_rate
    // (tuner_rate_supported) and starts its threads; not the feeder.
    explicit TunerFeed(int host_rate);
    ~TunerFeed();  // stop()s, then the engine joins its threads
    TunerFeed(const TunerFeed &) = delete;
    TunerFeed &operator=(const TunerFeed &) = delete;

    // Host's non-real-time thread (activate, deactivate). start() drops
    // whatever the rings still hold from before and starts the feeder
    // (std::system_error when the system gives no thread); stop() joins it. Neither may run beside process(). stop() is
    // idempotent.
    void start() EXCLUDES(feed_mutex_);
    void stop() EXCLUDES(feed_mutex_);

    // Real-time thread: nframes of input 1 (the analysed channel) and of
    // input 2 (correlated against it; null: input 1 again). A frame that
    // finds the rings full (the feeder fell behind) is dropped and counted.
    void process(const float *in_1, const float *in_2, std::uint32_t nframes);

    // Real-time thread, or any: the A the grid is tuned to, Hz, clamped to
    // 390 .. 490. An atomic store.
    void set_reference_a4(double hz);

    // Real-time thread, or any: the newest reading the feeder published, into
    // out. False, out untouched, while the feeder is writing one (the caller
    // keeps what it had and asks again next period).
    bool latest(TunerReading &out) const;

    // Frames dropped for full rings since construction. Any thread; relaxed.
    std::uint64_t dropped_groups() const { return dropped_groups_.load(std::memory_order_relaxed); }
    const Engine &engine() const { return engine_; }

private:
    void feed_main() EXCLUDES(feed_mutex_);
    void publish_newest_row();
    void publish(const TunerReading &reading);

    Engine engine_;

    // ---- the hand-over: real-time thread writes, feeder consumes ----
    SampleRing in_main_{};  // input 1, host frames, ring units
    SampleRing in_corr_{};  // input 2 (or input 1), host frames, ring units

    std::atomic<std::uint64_t> dropped_groups_{0};  // relaxed: a count, ordered with nothing

    // ---- the published reading, a seqlock: the feeder writes, run() reads ----
    // sequence_ is odd while the feeder writes; a reader that sees it odd,
    // or changed after reading the fields, keeps what it had. The fields are
    // stored with release and loaded with acquire (no fences, which
    // ThreadSanitizer cannot follow): a reader that sees one new field also
    // sees the odd sequence stored before it. Release on the closing store
    // brings the fields with the even sequence.
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<float> fundamental_hz_{0.0f};
    std::atomic<float> key_{-1.0f};
    std::atomic<float> cents_{0.0f};
    std::atomic<float> level_{0.0f};
    std::atomic<float> note_hz_{0.0f};
    std::atomic<float> delay_ms_{0.0f};

    // ---- feeder thread only ----
    BlockIntake intake_;                 // host frames to engine blocks
    std::uint64_t rows_published_ = 0;   // completed jobs when the feeder last published

    Mutex feed_mutex_;
    CondVar feed_stop_;                           // broadcast by stop()
    bool stopping_ GUARDED_BY(feed_mutex_) = false;
    std::thread feeder_;                          // the host's control thread alone
};
