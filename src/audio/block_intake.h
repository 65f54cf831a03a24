// The intake's conversion, written once for the window, orvel-analyze and
// the plug-in: frames at the server's rate (or a file's, or a host's) in,
// blocks of BLOCK_LEN engine samples out, through one anti-alias resampler
// for all channels (engine/resampler.h: the same filter, so they stay in
// step), each block with its span of the frames it was made from.
//
// Time: engine sample j of the stream stands for frame j * server rate /
// engine rate of the stream (the resampler adds no delay). Block b spans
// engine samples 1024 b .. 1024 b + 1023 and the frames from ceil(1024 b r)
// up to ceil(1024 (b + 1) r), r = server rate / engine rate.
//
// No threads, no locks: one thread at a time uses it. Allocates only when
// it begins a stream at a new rate.
#pragma once

#include "engine/engine_types.h"
#include "engine/resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

class BlockIntake {
public:
    // Server frames through the resampler per call: a block's frames come
    // in several pieces at the highest rates.
    static constexpr std::uint32_t PIECE = 4096;

    BlockIntake(int engine_rate, int channels, int server_rate);

    // Begin a new stream at server_rate: what was taken is forgotten, the
    // resampler's memory too; a new rate builds a new resampler.
    void begin(int server_rate);

    int server_rate() const { return server_rate_; }
    int engine_rate() const { return engine_rate_; }
    int channels() const { return channels_; }

    // Frames still to come before the next block is complete.
    std::uint32_t frames_for_block() const;

    // Where the next frames of channel c go (room() of them at most), then
    // take(n) takes n of every channel and runs them through the resampler.
    // Only the channels in mask (bit 1 << c) get engine samples from these
    // frames; the others' samples for them are left as they were. Every
    // channel's frames are kept and the resampler's memory of each advances,
    // so a channel asked for again is right from its next sample. When the
    // resampler upsamples, a frame can complete samples of the next block
    // too: then every channel is computed, whatever the mask.
    double *frame_room(int c) { return frames_[c].data() + frames_held_; }
    std::uint32_t room() const { return static_cast<std::uint32_t>(frames_[0].size()) - frames_held_; }
    void take(std::uint32_t n, std::uint32_t mask = Resampler::ALL_CHANNELS);

    // Whether a whole block is complete; then its BLOCK_LEN engine samples
    // of channel c, and its span: span_frames() frames of channel c.
    bool block_ready() const { return samples_held_ >= BLOCK_LEN; }
    const double *block(int c) const { return samples_[c].data(); }
    const double *span(int c) const { return frames_[c].data(); }
    std::uint32_t span_frames() const;
    // Done with the block: on to the next.
    void next_block();

    // Blocks completed in the stream so far.
    std::uint64_t blocks() const { return blocks_; }

    // Frames a stream needs from its start to complete its first `blocks`
    // blocks: their spans and the resampler's look-ahead past them.
    std::uint64_t frames_to_complete(std::uint64_t blocks) const;

    // Silent frames to add at the end of a source so that every block whose
    // span lies inside the frames fed so far (those taken, and waiting more
    // not yet taken) completes: the resampler's look-ahead past the last.
    // 0 when none is owed.
    std::uint64_t end_of_source_frames(std::uint64_t waiting) const;

private:
    std::uint64_t span_end(std::uint64_t block) const;  // the frame after block's span

    const int engine_rate_;                     // Hz
    const int channels_;
    int server_rate_ = 0;                       // Hz of the stream
    std::unique_ptr<Resampler> resampler_;      // all channels to the engine rate
    std::vector<double> frames_[Resampler::MAX_CHANNELS];   // frames from the current block's span on
    std::uint32_t frames_held_ = 0;             // of them
    std::uint64_t frames_base_ = 0;             // stream frame of frames_[c][0]
    std::vector<double> samples_[Resampler::MAX_CHANNELS];  // engine samples from the current block on
    std::uint32_t samples_held_ = 0;            // of them
    std::uint64_t blocks_ = 0;                  // blocks completed since the stream began
};
