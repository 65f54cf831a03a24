// The LV2 plug-in "Orvel Tuner": the engine's tuner read-outs on a host's
// audio, with no widgets and no JACK. The host's run() only hands the sound
// over and picks up the newest reading (audio/tuner_feed.h); the analysis
// runs on the feed's and the engine's own threads.
#include "audio/tuner_feed.h"

#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#define ORVEL_TUNER_URI "https://orvel.org/plugins/tuner"

namespace {

// The port indices of orvel-tuner.ttl.
enum TunerPort : std::uint32_t {
    PORT_IN_1,            // audio: the analysed sound
    PORT_IN_2,            // audio, optional: correlated against input 1 for the delay
    PORT_OUT,             // audio: input 1 passed on, so the plug-in can sit in a track
    PORT_A4,              // control in: the reference A4, Hz
    PORT_FUNDAMENTAL_HZ,  // control outs, as TunerReading
    PORT_KEY,
    PORT_CENTS,
    PORT_LEVEL,
    PORT_NOTE_HZ,
    PORT_DELAY_MS,
    PORT_COUNT,
};

struct TunerInstance {
    explicit TunerInstance(int rate) : feed(rate) {}

    TunerFeed feed;
    void *ports[PORT_COUNT] = {};  // the host's buffers, as connect_port gave them
    TunerReading shown;            // what the outputs show until a newer reading is complete
};

float *float_port(TunerInstance *tuner, TunerPort port)
{
    return static_cast<float *>(tuner->ports[port]);
}

LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *)
{
    if (!tuner_rate_supported(rate))
        return nullptr;
    // Nothing may be thrown into the host, which is C.
    try {
        return new TunerInstance(static_cast<int>(rate));
    } catch (const std::exception &) {
        return nullptr;
    }
}

void connect_port(LV2_Handle handle, std::uint32_t port, void *data)
{
    if (port < PORT_COUNT)
        static_cast<TunerInstance *>(handle)->ports[port] = data;
}

void activate(LV2_Handle handle)
{
    // A feeder that cannot start leaves the outputs as they are: the host
    // goes on, and nothing is thrown into it.
    try {
        static_cast<TunerInstance *>(handle)->feed.start();
    } catch (const std::exception &) {
    }
}

// The host's real-time thread: no allocation, no lock, nobody woken.
void run(LV2_Handle handle, std::uint32_t frames)
{
    auto *tuner = static_cast<TunerInstance *>(handle);
    const float *in_1 = float_port(tuner, PORT_IN_1);
    if (const float *a4 = float_port(tuner, PORT_A4))
        tuner->feed.set_reference_a4(*a4);
    if (in_1 != nullptr)
        tuner->feed.process(in_1, float_port(tuner, PORT_IN_2), frames);
    if (float *out = float_port(tuner, PORT_OUT); out != nullptr && out != in_1) {
        if (in_1 != nullptr)
            std::memcpy(out, in_1, frames * sizeof(float));
        else
            std::memset(out, 0, frames * sizeof(float));
    }
    // A reading half written keeps the one before for another period.
    tuner->feed.latest(tuner->shown);
    const TunerReading &shown = tuner->shown;
    const std::pair<TunerPort, float> outputs[] = {
        {PORT_FUNDAMENTAL_HZ, shown.fundamental_hz}, {PORT_KEY, shown.key},         {PORT_CENTS, shown.cents},
        {PORT_LEVEL, shown.level},                   {PORT_NOTE_HZ, shown.note_hz}, {PORT_DELAY_MS, shown.delay_ms},
    };
    for (const auto &[port, value] : outputs) {
        if (float *out = float_port(tuner, port))
            *out = value;
    }
}

void deactivate(LV2_Handle handle)
{
    static_cast<TunerInstance *>(handle)->feed.stop();
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<TunerInstance *>(handle);
}

const void *extension_data(const char *)
{
    return nullptr;
}

const LV2_Descriptor DESCRIPTOR = {
    ORVEL_TUNER_URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data,
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(std::uint32_t index)
{
    return index == 0 ? &DESCRIPTOR : nullptr;
}
