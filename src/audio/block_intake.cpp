/*
 * Turns frames at a stream's rate into blocks of BLOCK_LEN engine samples, each with the stream
 * frames its span covers. Callers write frames through frame_room and take runs them through the
 * one resampler; once block_ready, block and span are read and next_block shifts both buffers
 * down. frames_base_ and blocks_ tie buffer positions to absolute stream frames, which span_end
 * uses to place each span.
 */
#include "audio/block_intake.h"

#include <algorithm>
#include <cstring>

BlockIntake::BlockIntake(int engine_rate, int channels, int server_rate) : engine_rate_(engine_rate), channels_(channels)
{
    begin(server_rate);
}

std::uint64_t BlockIntake::span_end(std::uint64_t block) const
{
    const ResamplerDesign &d = resampler_->design();
    // r = M / L exactly: the engine rate is L / M of the server's.
    const std::uint64_t samples = (block + 1) * BLOCK_LEN;
    const auto L = static_cast<std::uint64_t>(d.L);
    // Rounds up, which is the ceiling in the span formula: with M = 441 and L = 480, block 0 gives
    // 1024 * 441 / 480 = 940.8, so its span ends before frame 941.
    return (samples * static_cast<std::uint64_t>(d.M) + L - 1) / L;
}

void BlockIntake::begin(int server_rate)
{
    if (resampler_ == nullptr || server_rate != server_rate_) {
        server_rate_ = server_rate;
        resampler_ = std::make_unique<Resampler>(server_rate, engine_rate_, channels_, PIECE);
        // A block's span, the resampler's look-ahead beyond it, and a piece.
        const auto span = static_cast<std::size_t>(span_end(0)) + 1;
        const auto lookahead = static_cast<std::size_t>(resampler_->design().lookahead_frames) + 2;
        for (int c = 0; c < channels_; c++) {
            frames_[c].assign(span + lookahead + PIECE, 0.0);
            samples_[c].assign(BLOCK_LEN + resampler_->max_output(PIECE), 0.0);
        }
    } else {
        // Same rate: the buffers keep their size and only the filter's memory is cleared.
        resampler_->reset();
    }
    frames_held_ = 0;
    frames_base_ = 0;
    samples_held_ = 0;
    blocks_ = 0;
}

std::uint32_t BlockIntake::frames_for_block() const
{
    const std::uint64_t need = resampler_->input_needed(BLOCK_LEN - std::min(samples_held_, BLOCK_LEN));
    // Capped at room() so a caller never takes more than the buffers hold.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(need, room()));
}

void BlockIntake::take(std::uint32_t n, std::uint32_t mask)
{
    // Upsampling, what one call makes may run into the next block, which
    // may want other channels.
    if (resampler_->out_rate() > resampler_->in_rate())
        mask = Resampler::ALL_CHANNELS;
    for (std::uint32_t done = 0; done < n;) {
        const std::uint32_t piece = std::min(n - done, PIECE);
        const double *in[Resampler::MAX_CHANNELS];
        double *out[Resampler::MAX_CHANNELS];
        for (int c = 0; c < channels_; c++) {
            in[c] = frames_[c].data() + frames_held_ + done;
            out[c] = samples_[c].data() + samples_held_;
        }
        // Frames are read from frames_held_ onward, where the caller wrote them; frames_held_
        // moves only after the loop, so every piece's offset stays relative to the same start.
        samples_held_ += resampler_->process(in, piece, out, mask);
        done += piece;
    }
    frames_held_ += n;
}

std::uint32_t BlockIntake::span_frames() const
{
    return static_cast<std::uint32_t>(span_end(blocks_) - frames_base_);
}

void BlockIntake::next_block()
{
    const std::uint32_t span = span_frames();
    // What lies beyond the block is the next block's.
    for (int c = 0; c < channels_; c++) {
        // Only after block_ready: samples_held_ must be at least BLOCK_LEN, and frames_held_ at
        // least the span.
        std::memmove(samples_[c].data(), samples_[c].data() + BLOCK_LEN, (samples_held_ - BLOCK_LEN) * sizeof(double));
        std::memmove(frames_[c].data(), frames_[c].data() + span, (frames_held_ - span) * sizeof(double));
    }
    samples_held_ -= BLOCK_LEN;
    frames_held_ -= span;
    frames_base_ += span;
    blocks_++;
}

std::uint64_t BlockIntake::end_of_source_frames(std::uint64_t waiting) const
{
    const std::uint64_t fed = frames_base_ + frames_held_ + waiting;
    // While the current block's span reaches past every frame fed, that block is not owed a
    // completion.
    if (span_end(blocks_) > fed)
        return 0;
    const std::uint64_t need = resampler_->input_needed(BLOCK_LEN - std::min(samples_held_, BLOCK_LEN));
    return need > waiting ? need - waiting : 0;
}

std::uint64_t BlockIntake::frames_to_complete(std::uint64_t blocks) const
{
    if (blocks == 0)
        return 0;
    const ResamplerDesign &d = resampler_->design();
    // The last sample's time, the frame it lies in, and the look-ahead.
    const std::uint64_t last = blocks * BLOCK_LEN - 1;
    // E.g. with M = 441 and L = 480, one block gives 1023 * 441 / 480 + 1 = 940 + 1 = 941 frames
    // plus the look-ahead.
    return last * static_cast<std::uint64_t>(d.M) / static_cast<std::uint64_t>(d.L) + 1
         + static_cast<std::uint64_t>(d.lookahead_frames);
}
