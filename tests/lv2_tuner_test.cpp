// The LV2 plug-in "Orvel Tuner" as a host sees it: installed into a prefix
// of the test's own, found through LV2_PATH by lilv (and by lv2ls), its
// Turtle checked, and run by a small lilv host on sine tones, a rendered note
// and a delayed noise, paced as a host's real-time thread would be.
#include "audio/tuner_feed.h"
#include "support/allocation_count.h"
#include "support/child_process.h"
#include "support/white_noise.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const char TUNER_URI[] = "https://orvel.org/plugins/tuner";
constexpr double TWO_PI = 6.283185307179586;
constexpr std::uint32_t PERIOD = 256;  // frames per run(), as a JACK server's period
// Far more sound than any reading needs, for a loaded machine or a
// sanitizer build: a reading that never comes fails here, not by a hang.
constexpr double SOUND_LIMIT_SECONDS = 60.0;

// The prefix the bundle is installed into, once for all tests: a cmake
// --install of the plug-in's component, as a packager's would be.
class InstalledBundle : public ::testing::Environment {
public:
    void SetUp() override
    {
        prefix = std::filesystem::temp_directory_path() / ("orvel-lv2-" + std::to_string(getpid()));
        const ChildResult install = run_child(ORVEL_CMAKE, {"--install", ORVEL_BUILD_DIR, "--prefix",
                                                            prefix.string(), "--component", "lv2"},
                                              {}, 60000);
        ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
        lv2_path = (prefix / "lib" / "lv2").string();
        setenv("LV2_PATH", lv2_path.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(prefix); }

    static inline std::filesystem::path prefix;
    static inline std::string lv2_path;
};

const auto *const BUNDLE_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new InstalledBundle);

// A program of the LV2 tools by its full name, from PATH.
std::string tool(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return name;
}

std::string bundle_dir()
{
    return InstalledBundle::lv2_path + "/orvel-tuner.lv2";
}

TEST(Lv2Bundle, InstalledWhereHostsLookAndListedByLv2ls)
{
    for (const char *file : {"manifest.ttl", "orvel-tuner.ttl", "orvel-tuner.so"})
        EXPECT_TRUE(std::filesystem::is_regular_file(bundle_dir() + "/" + file)) << file;
    const std::vector<std::string> env = {"LV2_PATH=" + InstalledBundle::lv2_path};
    const ChildResult uris = run_child(tool("lv2ls"), {}, env);
    ASSERT_EQ(uris.exit_status, 0) << uris.err;
    EXPECT_EQ(uris.out, std::string(TUNER_URI) + "\n");
    const ChildResult names = run_child(tool("lv2ls"), {"-n"}, env);
    EXPECT_EQ(names.out, "Orvel Tuner\n");
}

TEST(Lv2Bundle, TurtleParsesAndValidatesAgainstLv2)
{
    for (const char *file : {"manifest.ttl", "orvel-tuner.ttl"}) {
        const std::string path = bundle_dir() + "/" + file;
        const ChildResult parsed = run_child(tool("serdi"), {"-q", "-i", "turtle", "-o", "ntriples", path}, {});
        EXPECT_EQ(parsed.exit_status, 0) << file << ": " << parsed.err;
        EXPECT_FALSE(parsed.out.empty()) << file;
    }
    // lv2_validate checks the ports' classes and properties against the
    // installed LV2 vocabularies; it warns on stderr for what it cannot find.
    const ChildResult valid = run_child(
        tool("lv2_validate"), {bundle_dir() + "/manifest.ttl", bundle_dir() + "/orvel-tuner.ttl"}, {}, 60000);
    EXPECT_EQ(valid.exit_status, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.err.find("error"), std::string::npos) << valid.err;
}

TEST(Lv2Bundle, RunsAtEveryWholeHostRateInItsRange)
{
    const std::map<double, bool> cases = {
        {48000.0, true}, {44100.0, true}, {96000.0, true}, {192000.0, true}, {384000.0, true}, {8000.0, true},
        {7999.0, false}, {384001.0, false}, {0.0, false}, {-48000.0, false}, {44100.5, false},
    };
    for (const auto &[rate, runs] : cases)
        EXPECT_EQ(tuner_rate_supported(rate), runs) << rate;
}

// A host of lilv's: the plug-in found in the world LV2_PATH names, its ports
// connected by symbol, run a period at a time at the pace of real time.
class LilvHost {
public:
    explicit LilvHost(double rate) : rate_(rate)
    {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode *uri = lilv_new_uri(world_, TUNER_URI);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (plugin_ == nullptr)
            return;
        instance_ = lilv_plugin_instantiate(plugin_, rate, nullptr);
        if (instance_ == nullptr)
            return;
        for (const char *symbol : {"in", "in_delay", "out"}) {
            audio_[symbol].assign(PERIOD, 0.0f);
            connect(symbol, audio_[symbol].data());
        }
        controls_["a4"] = 440.0f;
        for (const char *symbol : {"a4", "fundamental_hz", "key", "cents", "level", "note_hz", "delay_ms"})
            connect(symbol, &controls_[symbol]);
        lilv_instance_activate(instance_);
    }
    ~LilvHost()
    {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    LilvHost(const LilvHost &) = delete;
    LilvHost &operator=(const LilvHost &) = delete;

    const LilvPlugin *plugin() const { return plugin_; }
    LilvInstance *instance() const { return instance_; }
    float &control(const std::string &symbol) { return controls_.at(symbol); }
    // Leaves the optional input unconnected, as a host with nothing for it.
    void disconnect(const char *symbol) { connect(symbol, nullptr); }

    // Runs periods of signal(frame) into "in" and delayed(frame) into
    // "in_delay", paced to the rate, until done() holds after a period
    // (true) or SOUND_LIMIT_SECONDS of sound went by (false).
    bool run_until(const std::function<float(std::uint64_t)> &signal, const std::function<float(std::uint64_t)> &delayed,
                   const std::function<bool()> &done)
    {
        auto next = std::chrono::steady_clock::now();
        const auto period = std::chrono::duration<double>(PERIOD / rate_);
        while (static_cast<double>(frame_) < SOUND_LIMIT_SECONDS * rate_) {
            for (std::uint32_t f = 0; f < PERIOD; f++) {
                audio_["in"][f] = signal(frame_ + f);
                audio_["in_delay"][f] = delayed ? delayed(frame_ + f) : 0.0f;
            }
            frame_ += PERIOD;
            lilv_instance_run(instance_, PERIOD);
            if (done())
                return true;
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
        return false;
    }

    // More of the same sound for seconds, so that the reading stems from a
    // window that holds nothing else.
    void run_for(double seconds, const std::function<float(std::uint64_t)> &signal,
                 const std::function<float(std::uint64_t)> &delayed = {})
    {
        const std::uint64_t end = frame_ + static_cast<std::uint64_t>(seconds * rate_);
        run_until(signal, delayed, [&] { return frame_ >= end; });
    }

    std::string reading()
    {
        return "fundamental " + std::to_string(control("fundamental_hz")) + " Hz, key " + std::to_string(control("key"))
            + ", cents " + std::to_string(control("cents")) + ", level " + std::to_string(control("level")) + ", note "
            + std::to_string(control("note_hz")) + " Hz, delay " + std::to_string(control("delay_ms")) + " ms";
    }

private:
    void connect(const char *symbol, void *data)
    {
        LilvNode *name = lilv_new_string(world_, symbol);
        const LilvPort *port = lilv_plugin_get_port_by_symbol(plugin_, name);
        lilv_node_free(name);
        ASSERT_NE(port, nullptr) << symbol;
        lilv_instance_connect_port(instance_, lilv_port_get_index(plugin_, port), data);
    }

    const double rate_;
    LilvWorld *world_ = nullptr;
    const LilvPlugin *plugin_ = nullptr;
    LilvInstance *instance_ = nullptr;
    std::map<std::string, std::vector<float>> audio_;
    std::map<std::string, float> controls_;
    std::uint64_t frame_ = 0;
};

std::function<float(std::uint64_t)> sine(double hz, double rate)
{
    return [=](std::uint64_t frame) {
        return static_cast<float>(0.5 * std::sin(TWO_PI * hz * static_cast<double>(frame) / rate));
    };
}

// A plucked string's note: partials at whole multiples of hz, the nth at
// 1/n of the first, all dying away slowly, and a few cycles of attack.
std::function<float(std::uint64_t)> rendered_note(double hz, double rate)
{
    return [=](std::uint64_t frame) {
        const double t = static_cast<double>(frame) / rate;
        const double envelope = std::min(1.0, t * hz / 4.0) * std::exp(-t / 8.0);
        double sum = 0.0;
        for (int n = 1; n <= 8; n++)
            sum += std::sin(TWO_PI * hz * n * t) / n;
        return static_cast<float>(0.25 * envelope * sum);
    };
}

TEST(Lv2Host, PluginComesFromTheInstalledBundle)
{
    LilvHost host(48000.0);
    ASSERT_NE(host.plugin(), nullptr);
    const LilvNode *library = lilv_plugin_get_library_uri(host.plugin());
    char *path = lilv_file_uri_parse(lilv_node_as_uri(library), nullptr);
    EXPECT_EQ(std::string(path), bundle_dir() + "/orvel-tuner.so");
    lilv_free(path);
    LilvNode *name = lilv_plugin_get_name(host.plugin());
    EXPECT_STREQ(lilv_node_as_string(name), "Orvel Tuner");
    lilv_node_free(name);
}

TEST(Lv2Host, RefusesARateItCannotAnalyse)
{
    LilvHost host(7000.0);
    ASSERT_NE(host.plugin(), nullptr);
    EXPECT_EQ(host.instance(), nullptr);
}

struct ToneCase {
    const char *what;
    double rate;     // the host's, Hz
    double a4;       // the control input, Hz
    double hz;       // the tone's fundamental
    bool rendered;   // a note with partials instead of a sine
    double key;      // expected MIDI key
    double note_hz;  // expected note read-out, on the grid at 440 Hz
    double note_cents;  // how far the read-out may wander from it
};

TEST(Lv2Host, ReadsTonesOnTheGrid)
{
    // A note's key and cents follow the reference: 442 Hz with A4 at 442 is
    // the A, 0 cents off. The note read-out names the grid's band, which
    // lies where it lies at 440 (its Hz is the band's own).
    const ToneCase cases[] = {
        {"440 Hz sine", 48000.0, 440.0, 440.0, false, 69.0, 440.0, 3.0},
        {"440 Hz sine at 44100 Hz", 44100.0, 440.0, 440.0, false, 69.0, 440.0, 3.0},
        {"A3 note, 220 Hz", 48000.0, 440.0, 220.0, true, 57.0, 220.0, 10.0},
        {"442 Hz sine with A4 at 442", 48000.0, 442.0, 442.0, false, 69.0, 440.0, 3.0},
    };
    for (const ToneCase &tone : cases) {
        SCOPED_TRACE(tone.what);
        LilvHost host(tone.rate);
        ASSERT_NE(host.instance(), nullptr);
        host.control("a4") = static_cast<float>(tone.a4);
        const auto signal = tone.rendered ? rendered_note(tone.hz, tone.rate) : sine(tone.hz, tone.rate);
        ASSERT_TRUE(host.run_until(signal, {}, [&] { return host.control("key") == tone.key; })) << host.reading();
        host.run_for(1.0, signal);
        EXPECT_NEAR(host.control("fundamental_hz"), tone.hz, 0.005) << host.reading();
        EXPECT_EQ(host.control("key"), tone.key) << host.reading();
        EXPECT_NEAR(host.control("cents"), 0.0, 0.5) << host.reading();
        EXPECT_GE(host.control("level"), 1.0) << host.reading();
        // The strongest pitch class's band wanders by a few steps of the grid
        // (0.39 cents each) from block to block, as the window shows it; more
        // where the partials of a dying note share the pitch class.
        EXPECT_NEAR(1200.0 * std::log2(host.control("note_hz") / tone.note_hz), 0.0, tone.note_cents) << host.reading();
    }
}

TEST(Lv2Host, SilenceShowsNoNote)
{
    LilvHost host(48000.0);
    ASSERT_NE(host.instance(), nullptr);
    host.disconnect("in_delay");
    const auto silence = [](std::uint64_t) { return 0.0f; };
    // A row comes once the first block is analysed; silence leaves every
    // pitch class at the floor, so the level is measured but no note shows.
    ASSERT_TRUE(host.run_until(silence, {}, [&] { return host.control("level") != 0.0f; })) << host.reading();
    EXPECT_EQ(host.control("fundamental_hz"), 0.0f) << host.reading();
    EXPECT_EQ(host.control("key"), -1.0f) << host.reading();
    EXPECT_EQ(host.control("note_hz"), 0.0f) << host.reading();
}

TEST(Lv2Host, DelayOfTheSecondInput)
{
    // 480 frames at 48000 Hz are 10 ms: 160 samples at the engine's 16000 Hz.
    constexpr std::uint64_t DELAY_FRAMES = 480;
    LilvHost host(48000.0);
    ASSERT_NE(host.instance(), nullptr);
    const auto noise = [](std::uint64_t frame) { return white_noise(frame); };
    const auto delayed = [](std::uint64_t frame) { return frame < DELAY_FRAMES ? 0.0f : white_noise(frame - DELAY_FRAMES); };
    ASSERT_TRUE(host.run_until(noise, delayed, [&] { return std::fabs(host.control("delay_ms") - 10.0f) < 0.01f; }))
        << host.reading();
}

TEST(Lv2Host, RunAllocatesNothing)
{
    LilvHost host(48000.0);
    ASSERT_NE(host.instance(), nullptr);
    const auto signal = rendered_note(220.0, 48000.0);
    // Counted on this thread only: the host's real-time thread. The feeder
    // and the engine allocate on their own threads meanwhile, as they may.
    // The first periods count too: the plug-in may not put off its
    // allocations to the first run(). Then a second of readings coming in.
    count_allocations_here(true);
    const std::uint64_t before = allocations_counted();
    const bool read = host.run_until(signal, {}, [&] { return host.control("key") == 57.0f; });
    host.run_for(1.0, signal);
    const std::uint64_t during = allocations_counted() - before;
    count_allocations_here(false);
    EXPECT_TRUE(read) << host.reading();
    EXPECT_EQ(during, 0u);
}

}  // namespace
