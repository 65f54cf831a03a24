// The intake from the server's rate to the engine's, end to end through the
// paced intake: what lies above half the engine rate does not reach the
// analysis, what lies below reaches it flat, and what is measured in time
// (the fine delay, the response) is measured at the server's rate, so it
// holds at every engine rate.
#include "audio/analysis.h"
#include "audio/block_assembler.h"
#include "engine/engine.h"
#include "engine/readout.h"
#include "engine/response.h"
#include "support/fractional_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr double AMPLITUDE = 0.5;

// Feeds frames of both inputs (a function of the frame) through a paced
// analysis, then (with finish) the look-ahead's silence, and waits for
// every row. Main is input 1, correlated input 2.
void feed(Analysis &analysis, std::uint64_t frames, const std::function<float(std::uint64_t, int)> &input,
          bool finish = true, const std::function<void()> &every_period = {})
{
    Engine &engine = analysis.engine;
    engine.set_main_channel(CHANNEL_INPUT_0);
    engine.set_corr_channel(CHANNEL_INPUT_1);
    const std::uint32_t period = analysis.paced_period();
    std::vector<float> io_1(period), io_2(period);
    for (std::uint64_t done = 0; done < frames; done += period) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(period, frames - done));
        for (std::uint32_t f = 0; f < n; f++) {
            io_1[f] = input(done + f, 0);
            io_2[f] = input(done + f, 1);
        }
        analysis.feed_paced(io_1.data(), io_2.data(), n, engine.job_limit());
        if (every_period)
            every_period();
    }
    if (finish)
        analysis.finish_source(engine.job_limit());
    analysis.wait_for_analysis();
}

// The RMS of the main channel's history (the window and the block before
// it), as the engine keeps it, relative to full scale.
double history_rms(const Engine &engine)
{
    double sum = 0.0;
    std::uint64_t n = 0;
    engine.read_results([&](const ResultView &view) {
        for (std::uint64_t i = 0; i < view.input_history_length; i++)
            sum += view.input_history[i] * view.input_history[i];
        n = view.input_history_length;
    });
    return std::sqrt(sum / static_cast<double>(n)) / FULL_SCALE;
}

double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

}  // namespace

// Sines between 0.55 times the engine rate and the server's Nyquist reach
// the engine at least 80 dB down (the resampler's stopband is near 99 dB),
// and a sine at 0.45 times the engine rate comes through within 0.1 dB.
// Beside a quiet A4 (40 dB below the loud sine) the note read-out and the
// fundamental name the A4: nothing names a note for the loud sine. The
// averaging the intake once did let a 12 kHz sine through at -r 16000 only
// 9.5 dB down, as a 4000 Hz tone that the tuner read as key 107.
TEST(Intake, NothingAboveHalfTheEngineRateReachesTheAnalysis)
{
    const struct {
        int server;
        int engine;
        std::vector<double> stopband;  // Hz
    } cases[] = {
        {48000, 8000, {4400.0, 6100.0, 12000.0, 23900.0}},
        {48000, 16000, {8800.0, 12000.0, 17500.0, 23900.0}},
        {48000, 24000, {13200.0, 17000.0, 23900.0}},
        {44100, 16000, {8800.0, 12000.0, 21900.0}},
        {96000, 48000, {26400.0, 36000.0, 47900.0}},
        {192000, 12000, {6600.0, 30000.0, 95000.0}},
    };
    constexpr double QUIET = 0.01;  // the A4's amplitude against the loud sine's
    constexpr double A4 = 440.0;
    const double full = AMPLITUDE / std::sqrt(2.0);
    for (const auto &c : cases) {
        struct Heard {
            double level;  // the history's RMS against the loud sine's
            NoteReading note;
            FundamentalReading fundamental;
        };
        const auto hear = [&](double hz, double quiet) {
            const std::unique_ptr<Analysis> analysis =
                start_analysis(engine_config(c.engine), Intake::paced, c.server);
            // The tone goes on past the last block: the look-ahead of its
            // end would hear the tone stop.
            const std::uint64_t frames =
                analysis->assembler.frames_to_complete(analysis->engine.window_size() / BLOCK_LEN + 4);
            const auto sound = [&](std::uint64_t f, int) {
                const double t = static_cast<double>(f) / c.server;
                return static_cast<float>(AMPLITUDE * (std::sin(2.0 * M_PI * hz * t) + quiet * std::sin(2.0 * M_PI * A4 * t)));
            };
            feed(*analysis, frames, sound, false);
            Heard heard{history_rms(analysis->engine) / full, {}, {}};
            analysis->engine.read_results([&](const ResultView &view) {
                heard.note = row_note_reading(view.pitch_classes(view.newest_final()), analysis->engine.band_freq());
                heard.fundamental = view.fundamental(view.newest_final());
            });
            return heard;
        };
        SCOPED_TRACE(testing::Message() << c.server << " Hz to " << c.engine << " Hz");
        EXPECT_NEAR(db(hear(0.45 * c.engine, 0.0).level), 0.0, 0.1);
        for (const double hz : c.stopband) {
            SCOPED_TRACE(testing::Message() << hz << " Hz");
            const double level = db(hear(hz, 0.0).level);
            RecordProperty(std::to_string(c.server) + " to " + std::to_string(c.engine) + " at " + std::to_string(hz),
                           std::to_string(level) + " dB");
            EXPECT_LE(level, -80.0);
            const Heard beside_a4 = hear(hz, QUIET);
            EXPECT_EQ(beside_a4.note.note.toStdString(), "A5");
            EXPECT_TRUE(beside_a4.fundamental.found);
            EXPECT_EQ(beside_a4.fundamental.note, 69);
        }
    }
}

// A lossless path of a whole or fractional number of frames, white noise on
// the main channel: whatever the engine rate, the fine delay reads the path
// within 0.005 frames and the response is flat within 0.1 dB up to 0.45
// times the engine rate. With the intake's old averaging, paths of 100 and
// 101 frames read -4.9 dB at 4-8 kHz and the fine delay 0.054 samples off
// at 16000 Hz.
TEST(Intake, LosslessPathReadsExactlyAtEveryEngineRate)
{
    constexpr int SERVER = 48000;
    constexpr std::size_t LENGTH = 1 << 18;  // 5.5 s, circular
    constexpr int DECAY_1_16 = 2;
    // Below, a 1/24-octave band holds too few of the meter's bins for a few
    // seconds of noise to settle within a tenth of a decibel.
    constexpr double LOWEST_HZ = 200.0;
    for (const int engine_rate : {8000, 16000, 24000, 48000}) {
        for (const double path : {99.0, 100.0, 101.0, 100.25}) {
            SCOPED_TRACE(testing::Message() << "-r " << engine_rate << ", " << path << " frames");
            const DelayedNoise noise = delayed_noise(LENGTH, path, 7 + static_cast<std::uint64_t>(4 * path));
            const std::unique_ptr<Analysis> analysis =
                start_analysis(engine_config(engine_rate), Intake::paced, SERVER);
            Engine &engine = analysis->engine;
            engine.set_decay_choice(DECAY_1_16);
            engine.measure_response();
            constexpr double SCALE = 0.1;  // noise of unit power to a tenth of full scale
            // The response is read as the window reads it, a few times a
            // second of sound, so that no block is left out of it.
            std::uint64_t periods = 0;
            const auto read_response = [&] {
                if (++periods % 64 == 0)
                    engine.impulse_response();
            };
            feed(*analysis, LENGTH, [&](std::uint64_t f, int channel) {
                return static_cast<float>(SCALE * (channel == 0 ? noise.direct[f] : noise.delayed[f]));
            }, true, read_response);

            CorrelationPeak peak{};
            engine.read_results([&](const ResultView &view) { peak = view.correlation_peak(view.newest_final()); });
            const double frames = peak.fine_max * SERVER / engine_rate;
            const std::string name = "-r " + std::to_string(engine_rate) + ", " + std::to_string(path) + " frames: ";
            RecordProperty(name + "fine delay", std::to_string(frames));
            EXPECT_NEAR(frames, path, 0.005);

            const std::vector<double> impulse = engine.impulse_response();
            ASSERT_EQ(engine.response_rate(), SERVER);
            int checked = 0;
            ResponsePoint worst{0.0, 0.0};
            for (const ResponsePoint &point : magnitude_response(impulse, engine.response_rate())) {
                if (point.hz < LOWEST_HZ || point.hz > 0.45 * engine_rate)
                    continue;
                if (std::fabs(point.db) > std::fabs(worst.db))
                    worst = point;
                checked++;
            }
            RecordProperty(name + "worst", std::to_string(worst.db) + " dB at " + std::to_string(worst.hz) + " Hz");
            EXPECT_LE(std::fabs(worst.db), 0.1) << worst.hz << " Hz";
            EXPECT_GT(checked, 24);
        }
    }
}
