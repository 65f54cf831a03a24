/*
 * Picks the loop's two JACK ports from the engine's channels and reads the round trip from the
 * newest final correlation row, turning its fine delay from engine samples into server frames.
 */
#include "audio/round_trip.h"

#include "engine/engine.h"

JackPort loop_output_port(int main_channel)
{
    return main_channel == CHANNEL_OUTPUT_1 ? PORT_OUTPUT_2 : PORT_OUTPUT_1;
}

JackPort loop_input_port(int corr_channel)
{
    return corr_channel == CHANNEL_INPUT_1 ? PORT_INPUT_2 : PORT_INPUT_1;
}

RoundTrip measure_round_trip(const Engine &engine, const JackClient &jack)
{
    RoundTrip trip{false, 0.0, jack.port_latency(loop_input_port(engine.corr_channel())),
                   jack.port_latency(loop_output_port(engine.main_channel()))};
    // The fine delay was measured at the intake's rate and given in engine
    // samples: back to frames.
    const double frames_per_sample = static_cast<double>(engine.intake_rate()) / engine.sample_rate();
    engine.read_results([&](const ResultView &view) {
        if (view.completed == 0 || !view.row_final(view.newest_final()))
            return;
        const CorrelationPeak &peak = view.correlation_peak(view.newest_final());
        trip.found = peak.max_value > 0.0;
        // With an intake rate of 48000 Hz and an engine rate of 8000 Hz, each sample is 6 frames,
        // so a fine_max of 10.5 reads as 63 frames.
        trip.frames = peak.fine_max * frames_per_sample;
    });
    return trip;
}
