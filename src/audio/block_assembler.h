// The block assembler: the first stage of the analysis pipeline, one thread.
// It takes the server's frames from the four rings of its SampleExchange,
// brings them to the engine rate through its BlockIntake (one anti-alias
// resampler for the four, so they stay in step), forms the six analysis
// channels and hands the engine each block of 1024 samples of the main and
// the correlated channel, with the server's frames of the same span for what
// is measured at the server's rate (Engine::accept_block). The stream
// begins afresh whenever the exchange restarts (its generation moves on),
// at the exchange's rate, and on restart_stream.
//
// The exchange's ring_mutex guards the assembler's ring readers (the input
// rings' consumer and the output rings' tap), its waiting flag and what the
// next block still needs.
#pragma once

#include "audio/rate_conversion.h"
#include "engine/engine.h"
#include "audio/block_intake.h"

#include <cstdint>
#include <thread>
#include <vector>

// The four channels the rings carry, as the resampler takes them.
enum BaseChannel : int {
    BASE_INPUT_0 = 0,
    BASE_INPUT_1 = 1,
    BASE_OUTPUT_0 = 2,
    BASE_OUTPUT_1 = 3,
    BASE_COUNT = 4,
};

class BlockAssembler {
public:
    BlockAssembler(Engine &engine, SampleExchange &exchange);
    ~BlockAssembler() { stop(); }
    BlockAssembler(const BlockAssembler &) = delete;
    BlockAssembler &operator=(const BlockAssembler &) = delete;

    // Start the thread ("orvel-assembler"); stop ends and joins it.
    void start();
    void stop() EXCLUDES(exchange_.ring_mutex);

    // True while the assembler waits for the frames of a whole block on
    // every ring: every block it could take has become a job (or a skipped
    // block).
    bool waiting() const REQUIRES(exchange_.ring_mutex) { return waiting_; }

    // Tells the lock checks that the caller, holding its exchange's
    // ring_mutex under the exchange's own name, holds the one named here.
    void holds_ring_mutex() const ASSERT_CAPABILITY(exchange_.ring_mutex) {}

    // Whether the frames of a whole block wait on every ring for the assembler.
    bool block_ready() const REQUIRES(exchange_.ring_mutex);

    // Drop the frames the assembler has not yet taken from the input rings,
    // and as many from its tap on the output rings so the two stay paired.
    // Any thread but the real-time one; takes ring_mutex and broadcasts.
    void flush_input_rings() EXCLUDES(exchange_.ring_mutex);

    // Caller holds ring_mutex: pass the tap over the samples whose input
    // partner the real-time side dropped.
    void skip_unpaired_tap_samples() REQUIRES(exchange_.ring_mutex);

    // Without the thread (a paced feeder, which fills the rings itself):
    // assemble the block that waits on every ring and hand it to the engine
    // on the calling thread; false when none waits.
    bool assemble_waiting_block() EXCLUDES(exchange_.ring_mutex);

    // Frames a stream at the exchange's rate needs from its start to complete
    // its first `blocks` blocks (BlockIntake::frames_to_complete). While no
    // other thread begins a stream.
    std::uint64_t frames_to_complete(std::uint64_t blocks) const { return intake_.frames_to_complete(blocks); }

    // Begin the stream afresh, as after a restart of the exchange: the part
    // of a block taken so far and the resampler's memory forgotten. Only
    // while nothing assembles (no thread, between a paced feeder's sources).
    void restart_stream() EXCLUDES(exchange_.ring_mutex);

    // Silent frames a paced feeder adds at the end of a source so that every
    // block whose span lies inside the frames fed so far completes: the
    // resampler's look-ahead past the last of them. 0 when none is owed.
    // The feeder's thread, with no thread assembling.
    std::uint64_t end_of_source_frames() EXCLUDES(exchange_.ring_mutex);

private:
    void run();
    void hand_to_engine();
    const double *channel(AnalysisChannel channel, const double *(BlockIntake::*part)(int) const, std::uint32_t length,
                          double *room) const;
    void choose_channels();
    void follow_exchange() EXCLUDES(exchange_.ring_mutex);
    std::uint32_t frames_missing() const REQUIRES(exchange_.ring_mutex);
    std::uint32_t frames_waiting() const REQUIRES(exchange_.ring_mutex);
    std::uint32_t tap_fill() const REQUIRES(exchange_.ring_mutex);
    bool generator_to_wake() const REQUIRES(exchange_.ring_mutex);
    void wake_after_tap_moved(bool wake_generator) EXCLUDES(exchange_.ring_mutex);
    void take_frames(std::uint32_t n) REQUIRES(exchange_.ring_mutex);
    void skip_tap(std::uint32_t n) REQUIRES(exchange_.ring_mutex);
    void note_next_block_need() EXCLUDES(exchange_.ring_mutex);

    Engine &engine_;
    SampleExchange &exchange_;
    bool waiting_ GUARDED_BY(exchange_.ring_mutex) = false;
    bool stopping_ GUARDED_BY(exchange_.ring_mutex) = false;
    // Server frames the next block still needs from the rings.
    std::uint32_t frames_for_block_ GUARDED_BY(exchange_.ring_mutex) = BLOCK_LEN;

    // ---- the assembling thread only ----
    std::uint32_t generation_ = 0;  // the exchange's generation the stream began at
    BlockIntake intake_;            // the four base channels to the engine rate
    AnalysisChannel main_ = CHANNEL_INPUT_0;  // the channels of the block under way
    AnalysisChannel corr_ = CHANNEL_INPUT_0;
    double chan_block_[CHANNEL_COUNT][BLOCK_LEN] = {};  // room for the latest block's sums
    std::vector<double> server_main_;  // the latest block's span of the main channel, server frames
    std::vector<double> server_corr_;  // and of the correlated one
    std::thread thread_;
};
