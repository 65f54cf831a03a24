// The round trip of a loop from one of Orvel's outputs back into one of its
// inputs (a cable, or a client that passes its input on), for a recording
// program's latency compensation: the delay the correlation's MAX reads, in
// server frames to a thousandth, beside the latency JACK reports for the two
// ports. Their difference is what JACK does not know of: the extra
// loop-back latency of the sound card and the cable and, for a loop
// through another client, the period that the server adds to break the
// cycle. Orvel adds nothing of its own at any engine rate: it plays each
// frame in the period it records its partner in, and measures at the
// server's rate.
#pragma once

#include "audio/jack_client.h"

class Engine;

struct RoundTrip {
    bool found;             // the newest final row has a MAX (something was correlated)
    double frames;          // its fine delay in server frames
    LatencyRange capture;   // JACK's capture latency of the correlated channel's input port
    LatencyRange playback;  // JACK's playback latency of the main channel's output port
};

// The ports of a loop measured with main (an output channel) against corr
// (an input channel): the output that main plays and the input that corr
// hears; the first of each where the channel is a sum or another kind.
JackPort loop_output_port(int main_channel);
JackPort loop_input_port(int corr_channel);

// The round trip as the newest final row reads it, and the latencies of the
// ports the engine's channels name. Main thread (the JACK client's);
// takes the engine's results lock briefly. Not found before the first row,
// or where the row has no MAX.
RoundTrip measure_round_trip(const Engine &engine, const JackClient &jack);
