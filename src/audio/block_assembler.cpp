#include "audio/block_assembler.h"

#include <algorithm>
#include <chrono>
#include <cstring>

BlockAssembler::BlockAssembler(Engine &engine, SampleExchange &exchange)
    : engine_(engine),
      exchange_(exchange),
      generation_(exchange.rate_generation()),
      intake_(engine.sample_rate(), BASE_COUNT, exchange.server_rate())
{
    engine_.set_intake_rate(intake_.server_rate());
    note_next_block_need();
}

// The stream begins afresh at every restart of the exchange; only a new rate
// builds a new resampler.
void BlockAssembler::follow_exchange()
{
    const std::uint32_t generation = exchange_.rate_generation();
    if (generation == generation_)
        return;
    restart_stream();
}

void BlockAssembler::restart_stream()
{
    generation_ = exchange_.rate_generation();
    intake_.begin(exchange_.server_rate());
    engine_.set_intake_rate(intake_.server_rate());
    note_next_block_need();
}

void BlockAssembler::note_next_block_need()
{
    const std::uint32_t need = intake_.frames_for_block();
    MutexLock lock(exchange_.ring_mutex);
    frames_for_block_ = need;
}

namespace {

// The base channels an analysis channel is made of, as a resampler mask.
std::uint32_t base_mask(AnalysisChannel channel)
{
    switch (channel) {
    case CHANNEL_INPUT_0: return 1u << BASE_INPUT_0;
    case CHANNEL_INPUT_1: return 1u << BASE_INPUT_1;
    case CHANNEL_INPUT_SUM: return 1u << BASE_INPUT_0 | 1u << BASE_INPUT_1;
    case CHANNEL_OUTPUT_0: return 1u << BASE_OUTPUT_0;
    case CHANNEL_OUTPUT_1: return 1u << BASE_OUTPUT_1;
    case CHANNEL_OUTPUT_SUM: return 1u << BASE_OUTPUT_0 | 1u << BASE_OUTPUT_1;
    default: return 0;
    }
}

// The base channel of a channel that is not a sum.
int base_of(AnalysisChannel channel)
{
    switch (channel) {
    case CHANNEL_INPUT_1: return BASE_INPUT_1;
    case CHANNEL_OUTPUT_0: return BASE_OUTPUT_0;
    case CHANNEL_OUTPUT_1: return BASE_OUTPUT_1;
    default: return BASE_INPUT_0;
    }
}

}  // namespace

// The channels the next block hands on, chosen as its frames are taken: only
// theirs are brought to the engine rate (the others' resampler history
// still follows, so a channel chosen later is right from its first block).
void BlockAssembler::choose_channels()
{
    main_ = engine_.main_channel();
    corr_ = engine_.corr_channel();
}

// Frames waiting on all four rings.
std::uint32_t BlockAssembler::frames_waiting() const
{
    return std::min({tap_fill(), ring_fill(exchange_.in_ring_0, RingReader::consumer),
                     ring_fill(exchange_.in_ring_1, RingReader::consumer)});
}

// How many frames the four rings still lack for a block; 0 when it is there.
std::uint32_t BlockAssembler::frames_missing() const
{
    const std::uint32_t fill = frames_waiting();
    return fill >= frames_for_block_ ? 0 : frames_for_block_ - fill;
}

std::uint32_t BlockAssembler::tap_fill() const
{
    return std::min(ring_fill(exchange_.out_ring_0, RingReader::tap), ring_fill(exchange_.out_ring_1, RingReader::tap));
}

// After the tap moved: whether it moved far enough for a waiting generator.
bool BlockAssembler::generator_to_wake() const
{
    const std::uint32_t wanted = exchange_.generator_wants_tap_room;
    return wanted != 0 && std::min(ring_free(exchange_.out_ring_0, RingReader::tap),
                                   ring_free(exchange_.out_ring_1, RingReader::tap)) >= wanted;
}

// After the tap moved, outside ring_mutex: the generator, if it waited for
// room behind the tap, and the feeders.
void BlockAssembler::wake_after_tap_moved(bool wake_generator)
{
    exchange_.ring_changed.broadcast();
    if (wake_generator)
        exchange_.tap_moved.broadcast();
}

bool BlockAssembler::block_ready() const
{
    return frames_missing() == 0;
}

// Under ring_mutex: only the four copies.
void BlockAssembler::take_frames(std::uint32_t n)
{
    ring_pop_block(exchange_.in_ring_0, RingReader::consumer, intake_.frame_room(BASE_INPUT_0), n);
    ring_pop_block(exchange_.in_ring_1, RingReader::consumer, intake_.frame_room(BASE_INPUT_1), n);
    ring_pop_block(exchange_.out_ring_0, RingReader::tap, intake_.frame_room(BASE_OUTPUT_0), n);
    ring_pop_block(exchange_.out_ring_1, RingReader::tap, intake_.frame_room(BASE_OUTPUT_1), n);
}

void BlockAssembler::skip_tap(std::uint32_t n)
{
    ring_skip(exchange_.out_ring_0, RingReader::tap, n);
    ring_skip(exchange_.out_ring_1, RingReader::tap, n);
}

void BlockAssembler::skip_unpaired_tap_samples()
{
    if (const std::uint32_t n = exchange_.take_unpaired_tap_samples())
        skip_tap(n);
}

void BlockAssembler::flush_input_rings()
{
    bool wake_generator;
    {
        MutexLock lock(exchange_.ring_mutex);
        skip_unpaired_tap_samples();
        // The real-time side may be between its two pushes of a frame: take
        // whole frames only, so the two inputs and the tap stay in step.
        const std::uint32_t n = std::min(ring_fill(exchange_.in_ring_0, RingReader::consumer),
                                         ring_fill(exchange_.in_ring_1, RingReader::consumer));
        ring_skip(exchange_.in_ring_0, RingReader::consumer, n);
        ring_skip(exchange_.in_ring_1, RingReader::consumer, n);
        skip_tap(n);
        wake_generator = generator_to_wake();
    }
    wake_after_tap_moved(wake_generator);
}

void BlockAssembler::start()
{
    thread_ = start_named_thread("orvel-assembler", [this] { run(); });
}

void BlockAssembler::stop()
{
    if (!thread_.joinable())
        return;
    {
        MutexLock lock(exchange_.ring_mutex);
        stopping_ = true;
    }
    exchange_.ring_changed.broadcast();
    thread_.join();
}

void BlockAssembler::run()
{
    for (;;) {
        follow_exchange();
        bool wake_generator;
        std::uint32_t n;
        {
            MutexLock lock(exchange_.ring_mutex);
            bool restarted = false;
            for (;;) {
                if (stopping_)
                    return;
                if (exchange_.rate_generation() != generation_) {
                    restarted = true;
                    break;
                }
                skip_unpaired_tap_samples();
                const std::uint32_t missing = frames_missing();
                if (missing == 0)
                    break;
                if (!waiting_) {
                    // Whoever feeds blocks at the pace of the jobs learns at
                    // once that this block's job is made.
                    waiting_ = true;
                    exchange_.ring_changed.broadcast();
                }
                exchange_.assembler_waits_for_tap = tap_fill() < frames_for_block_;
                exchange_.ring_changed.wait_for(exchange_.ring_mutex, std::chrono::microseconds(exchange_.poll_us(missing)));
            }
            if (restarted)
                continue;
            exchange_.assembler_waits_for_tap = false;
            waiting_ = false;
            n = frames_for_block_;
            take_frames(n);
            wake_generator = generator_to_wake();
        }
        wake_after_tap_moved(wake_generator);
        // The resampler's work, outside the lock.
        choose_channels();
        intake_.take(n, base_mask(main_) | base_mask(corr_));
        hand_to_engine();
        note_next_block_need();
    }
}

bool BlockAssembler::assemble_waiting_block()
{
    follow_exchange();
    bool wake_generator;
    std::uint32_t n;
    {
        MutexLock lock(exchange_.ring_mutex);
        skip_unpaired_tap_samples();
        if (frames_missing() != 0)
            return false;
        n = frames_for_block_;
        take_frames(n);
        wake_generator = generator_to_wake();
    }
    wake_after_tap_moved(wake_generator);
    choose_channels();
    intake_.take(n, base_mask(main_) | base_mask(corr_));
    hand_to_engine();
    note_next_block_need();
    return true;
}

std::uint64_t BlockAssembler::end_of_source_frames()
{
    follow_exchange();
    std::uint32_t waiting;
    {
        MutexLock lock(exchange_.ring_mutex);
        waiting = frames_waiting();
    }
    return intake_.end_of_source_frames(waiting);
}

void BlockAssembler::hand_to_engine()
{
    if (!intake_.block_ready())
        return;
    const std::uint32_t span = intake_.span_frames();
    if (!engine_.analysis_frozen()) {
        server_main_.resize(span);
        server_corr_.resize(span);
        engine_.accept_block(channel(main_, &BlockIntake::block, BLOCK_LEN, chan_block_[main_]),
                             channel(corr_, &BlockIntake::block, BLOCK_LEN, chan_block_[corr_]),
                             ServerBlock{channel(main_, &BlockIntake::span, span, server_main_.data()),
                                         channel(corr_, &BlockIntake::span, span, server_corr_.data()), span});
    }
    intake_.next_block();
}

// One analysis channel of the block, at the engine rate (part is
// BlockIntake::block, length BLOCK_LEN) or at the server's (span, the
// span's frames): a base channel as the intake holds it, a sum made in room.
const double *BlockAssembler::channel(AnalysisChannel channel, const double *(BlockIntake::*part)(int) const,
                                      std::uint32_t length, double *room) const
{
    const auto sum = [&](int a, int b) {
        const double *first = (intake_.*part)(a);
        const double *second = (intake_.*part)(b);
        for (std::uint32_t k = 0; k < length; k++)
            room[k] = second[k] + first[k];
        return room;
    };
    switch (channel) {
    case CHANNEL_INPUT_SUM: return sum(BASE_INPUT_0, BASE_INPUT_1);
    case CHANNEL_OUTPUT_SUM: return sum(BASE_OUTPUT_0, BASE_OUTPUT_1);
    default: return (intake_.*part)(base_of(channel));
    }
}
