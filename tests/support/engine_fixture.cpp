/*
 * Drives an analysis from a test thread in place of the sound server and the generator, then waits
 * for it to settle. ServerStandIn::run handles one period per pass: it tops up the output rings,
 * wakes a waiting assembler, optionally holds back, exchanges input frames and records what was
 * played. run_blocks repeats run until the count of blocks turned into jobs has grown. The wait
 * functions check the assembler under the ring mutex, then let the engine wait on its job counts
 * until one deadline.
 */
#include "support/engine_fixture.h"


#include <algorithm>
#include <thread>
#include <utility>

std::unique_ptr<Analysis> start_test_analysis(int rate, std::int64_t window_request, int workers)
{
    return start_analysis(engine_config(rate, window_request, workers));
}

void ServerStandIn::run(std::uint64_t frames)
{
    // One period per channel, reused each pass; the same buffers go to exchange and are then kept
    // as the played sound.
    std::vector<float> io_1(period);
    std::vector<float> io_2(period);
    // Set only on the first call, so real-time pacing spans every later call to run.
    if (frame_ == 0)
        started_ = std::chrono::steady_clock::now();
    // done steps by period, so frames that are not a multiple round up: 300 frames with period 256
    // runs two periods, 512 frames.
    for (std::uint64_t done = 0; done < frames; done += period) {
        // Frame frame_ is due frame_ / rate seconds after the start, multiplied before dividing to
        // keep microseconds: at 48000 Hz frame 4800 waits until 100000 us after started_.
        if (real_time)
            std::this_thread::sleep_until(started_ + std::chrono::microseconds(frame_ * 1000000 / static_cast<std::uint64_t>(analysis_.exchange.server_rate())));
        // Keep about two blocks ahead of playback, respecting both readers.
        generated_ += analysis_.top_up_outputs(generated_, [this](std::uint64_t k) {
            return std::pair{output_0(k), output_1(k)};
        });
        {
            // As a generator does after each frame: a waiting assembler may
            // have lacked only these.
            MutexLock lock(analysis_.exchange.ring_mutex);
            // Broadcast while holding ring_mutex, so an assembler between checking the ring and
            // waiting cannot miss it.
            analysis_.exchange.ring_changed.broadcast();
        }
        if (keep_pace || max_jobs_in_flight != 0)
            analysis_.wait_for_feed_turn(keep_pace, max_jobs_in_flight);
        for (std::uint32_t f = 0; f < period; f++) {
            io_1[f] = input_0(frame_ + f);
            io_2[f] = input_1(frame_ + f);
        }
        // With the gate shut nothing reaches the exchange and silence is recorded as played.
        if (gate == nullptr || gate->pass()) {
            analysis_.exchange.exchange(io_1.data(), io_2.data(), period);
        } else {
            std::fill(io_1.begin(), io_1.end(), 0.0f);
            std::fill(io_2.begin(), io_2.end(), 0.0f);
        }
        analysis_.wake_assembler_if_block();
        if (keep_played) {
            played_0_.insert(played_0_.end(), io_1.begin(), io_1.end());
            played_1_.insert(played_1_.end(), io_2.begin(), io_2.end());
        }
        // Advances even while the gate is shut, so input_0 and input_1 still see those frames as
        // gone by.
        frame_ += period;
    }
}

void ServerStandIn::run_blocks(std::uint64_t blocks)
{
    // Waits, rechecking every 5 ms, until the assembler is idle with no whole block, then counts
    // blocks made as submitted plus skipped jobs.
    const auto made = [this] {
        // Once the assembler is idle with no block ready, every block it made
        // is counted.
        {
            MutexLock lock(analysis_.exchange.ring_mutex);
            analysis_.assembler.holds_ring_mutex();
            while (analysis_.assembler.block_ready() || !analysis_.assembler.waiting())
                analysis_.exchange.ring_changed.wait_for(analysis_.exchange.ring_mutex, std::chrono::milliseconds(5));
        }
        const JobCounts counts = analysis_.engine.job_counts();
        return counts.submitted + counts.skipped;
    };
    // Relative to what is made now: with 7 made and blocks 3, periods run until 10 are made.
    const std::uint64_t target = made() + blocks;
    while (made() < target)
        run(period);
}

bool wait_for_jobs(Engine &engine, const std::function<bool(const JobCounts &)> &done, int timeout_ms)
{
    return engine.wait_for_jobs(done, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

bool wait_for_completed(Engine &engine, std::uint64_t count, int timeout_ms)
{
    return wait_for_jobs(engine, [count](const JobCounts &counts) { return counts.completed >= count; }, timeout_ms);
}

bool wait_for_quiet(Analysis &analysis, int timeout_ms)
{
    // One deadline for every retry and for the engine's own wait, so the whole call is bounded by
    // timeout_ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The assembler idle with no whole block left, then every job done;
        // a block that arrives meanwhile starts the look over.
        bool idle;
        {
            MutexLock lock(analysis.exchange.ring_mutex);
            analysis.assembler.holds_ring_mutex();
            idle = analysis.assembler.waiting() && !analysis.assembler.block_ready();
        }
        // Jobs are awaited only once the assembler looks idle; the check under the mutex is
        // repeated afterwards because a block may have arrived while the jobs finished.
        if (idle && analysis.engine.wait_for_jobs([](const JobCounts &c) { return c.completed == c.submitted; }, deadline)) {
            MutexLock lock(analysis.exchange.ring_mutex);
            analysis.assembler.holds_ring_mutex();
            if (analysis.assembler.waiting() && !analysis.assembler.block_ready())
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short sleep before looking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
