#include "audio/analysis.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t SERVER_PERIOD = 256;

}  // namespace

Analysis::Analysis(const EngineConfig &config, int server_rate)
    : engine(config), exchange(server_rate), assembler(engine, exchange)
{
}

Analysis::~Analysis()
{
    stop();
}

void Analysis::start(Intake intake)
{
    if (started_)
        return;
    started_ = true;
    intake_ = intake;
    // The engine's stages wait on their empty queues before the first block.
    engine.start();
    if (intake_ == Intake::server)
        assembler.start();
}

void Analysis::stop()
{
    assembler.stop();
    engine.stop();
}

void Analysis::reset()
{
    engine.reset_history_and_correlation();
    assembler.flush_input_rings();
}

std::uint32_t Analysis::paced_period() const
{
    return SERVER_PERIOD;
}

bool Analysis::input_block_waits() const
{
    assembler.holds_ring_mutex();
    return assembler.block_ready();
}

void Analysis::wait_for_feed_turn(bool keep_pace, std::uint64_t max_jobs_in_flight)
{
    // A paced feeder assembled what it fed: no block waits, and every one
    // has made its job.
    if (intake_ == Intake::server) {
        // A block the assembler has taken counts only once its job is made:
        // wait for the assembler to be idle again before counting jobs.
        MutexLock lock(exchange.ring_mutex);
        assembler.holds_ring_mutex();
        while ((keep_pace && input_block_waits()) || (max_jobs_in_flight != 0 && !assembler.waiting()))
            exchange.ring_changed.wait_for(exchange.ring_mutex, std::chrono::microseconds(AUDIO_POLL_US));
    }
    // Nothing is fed meanwhile, so the assembler stays idle while jobs complete.
    if (max_jobs_in_flight != 0)
        engine.wait_until_in_flight_below(max_jobs_in_flight);
}

void Analysis::wake_assembler_if_block()
{
    MutexLock lock(exchange.ring_mutex);
    if (input_block_waits())
        exchange.ring_changed.broadcast();
}

void Analysis::feed_paced(float *io_1, float *io_2, std::uint32_t nframes, std::uint64_t max_jobs_in_flight)
{
    top_up_outputs(0, [](std::uint64_t) { return std::pair{0.0, 0.0}; });
    wait_for_feed_turn(true, max_jobs_in_flight);
    exchange.exchange(io_1, io_2, nframes);
    if (intake_ == Intake::server) {
        wake_assembler_if_block();
        return;
    }
    while (assembler.assemble_waiting_block()) {
    }
}

void Analysis::finish_source(std::uint64_t max_jobs_in_flight)
{
    if (intake_ != Intake::paced)
        return;
    std::vector<float> silence_1(SERVER_PERIOD);
    std::vector<float> silence_2(SERVER_PERIOD);
    while (const std::uint64_t owed = assembler.end_of_source_frames()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(owed, SERVER_PERIOD));
        // The feed overwrites them with what it played.
        std::fill(silence_1.begin(), silence_1.end(), 0.0f);
        std::fill(silence_2.begin(), silence_2.end(), 0.0f);
        feed_paced(silence_1.data(), silence_2.data(), n, max_jobs_in_flight);
    }
}

void Analysis::wait_for_analysis()
{
    wait_for_feed_turn(true, 0);
    if (intake_ == Intake::server) {
        MutexLock lock(exchange.ring_mutex);
        assembler.holds_ring_mutex();
        while (!assembler.waiting())
            exchange.ring_changed.wait_for(exchange.ring_mutex, std::chrono::microseconds(AUDIO_POLL_US));
    }
    engine.wait_until_all_completed();
}

void Analysis::restart_analysis(int server_rate)
{
    reset();
    engine.clear_rows();
    // A new generation begins the assembler's thread afresh; a paced feeder
    // is the assembler, and begins it itself.
    exchange.restart(server_rate);
    if (intake_ == Intake::paced)
        assembler.restart_stream();
}

std::unique_ptr<Analysis> start_analysis(const EngineConfig &config, Intake intake, int server_rate)
{
    auto analysis = std::make_unique<Analysis>(config, server_rate);
    analysis->start(intake);
    return analysis;
}
