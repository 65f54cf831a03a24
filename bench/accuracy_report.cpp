// The figures of docs/accuracy.md: steady sines and delayed noise through
// the server's intake into the real pipeline at every engine rate, read off
// the rows as the window's read-outs show them. Prints the whole document
// (scripts/accuracy.sh writes it to docs/accuracy.md). Each rate runs in a
// process of its own.
#include "accuracy_offline.h"
#include "audio/analysis.h"
#include "engine/block_result.h"
#include "engine/pitch.h"
#include "engine/resampler.h"
#include "support/engine_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr int TONES = 60;            // per rate
// The count of sequence numbers newest_rows looks back over. Delay reads reuse it, so each delay
// also contributes up to three readings.
constexpr int ROWS_PER_TONE = 3;     // the newest rows, each a job of its own phase
constexpr float AMPLITUDE = 0.5f;
// The fractional part of the golden ratio. Adding it once per tone makes the offsets within a
// semitone low-discrepancy, so no two neighbouring tones share a similar offset.
constexpr double GOLDEN = 0.6180339887498949;

// Feeds `frames` server frames of the two inputs at the pace of the jobs.
template <typename Input>
void feed(Analysis &analysis, std::uint64_t frames, Input input)
{
    // Both buffers hold one paced period, and each pass sends a whole period. When frames is not a
    // multiple of it the last pass runs past: frames 1000 with period 256 feeds four passes, 1024
    // frames.
    const std::uint32_t period = analysis.paced_period();
    std::vector<float> io_1(period), io_2(period);
    for (std::uint64_t done = 0; done < frames; done += period) {
        // The generator gets the frame index counted from the start of this feed. It can compute
        // its phase from that index alone, and it writes both inputs by reference.
        for (std::uint32_t f = 0; f < period; f++)
            input(done + f, io_1[f], io_2[f]);
        analysis.feed_paced(io_1.data(), io_2.data(), period, analysis.engine.job_limit());
    }
}

// Enough frames for a window of fresh sound and a few jobs more.
std::uint64_t frames_for_window(const Engine &engine)
{
    // Server frames per engine sample, by integer division: a 48000 Hz server and a 16000 Hz
    // engine give 3. A rate that does not divide the server's truncates.
    const std::uint64_t div = DEFAULT_SERVER_RATE / static_cast<std::uint64_t>(engine.sample_rate());
    // A full window of engine samples plus ROWS_PER_TONE + 1 blocks, converted to server frames.
    // With window W, block B and div 3 that is (W + 4B) * 3 frames, one block more than the rows
    // read back.
    return (engine.window_size() + (ROWS_PER_TONE + 1) * BLOCK_LEN) * div;
}

std::vector<BlockResult> newest_rows(Analysis &analysis, int count)
{
    // Waits until the work the fed frames started has finished, so the rows read next reflect all
    // of them.
    analysis.wait_for_analysis();
    std::vector<BlockResult> rows;
    analysis.engine.read_results([&](const ResultView &view) {
        // Walks the `count` sequence numbers just below view.completed, oldest first. Rows that
        // are not final are skipped, so fewer than `count` rows can come back.
        for (std::uint64_t seq = view.completed - static_cast<std::uint64_t>(count); seq < view.completed; seq++) {
            if (view.row_final(seq))
                rows.push_back(row_result(view, seq, analysis.engine));
        }
    });
    return rows;
}

double median(std::vector<double> v)
{
    // NaN for an empty list, which the report prints as nan rather than indexing an empty vector.
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // The vector is taken by value, so sorting leaves the caller's copy alone. For an even size
    // this is the upper middle, not an average: {1, 2, 3, 4} gives 3.
    return v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    // The largest absolute error, or NaN when there are none.
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}

struct PitchErrors {
    // Indexed by floor(log2(hz / LOWEST_TONE)) capped at 6, so the last bucket also takes anything
    // further up. The tone's true frequency chooses the bucket, not the read-out.
    std::vector<double> by_octave[7];   // |cents| from 55 Hz up, an octave each
    // Indexed by floor(offset / 10) capped at 4. Offsets run from 0 to 50 cents, so an offset of
    // exactly 50 lands in the last bucket.
    std::vector<double> by_offset[5];   // |cents| by the tone's distance from the grid, 10 cents each
    std::vector<double> all;
};

// Steady sines spread over the octaves and over the semitone: the read-out's
// error in cents.
PitchErrors pitch_errors(Analysis &analysis)
{
    const int sample_rate = analysis.engine.sample_rate();
    PitchErrors errors;
    // Tones stop at HIGHEST_TONE or 0.4 times the engine rate, whichever is lower. At an engine
    // rate of 8000 Hz the limit is 3200 Hz.
    const double top = std::min(HIGHEST_TONE, 0.4 * sample_rate);
    for (int t = 0; t < TONES; t++) {
        // Low-discrepancy spread: every octave and every offset get their share.
        const double u = std::fmod(0.5 + t * GOLDEN, 1.0);
        // The centre of slot t out of TONES equal logarithmic slots from LOWEST_TONE to top,
        // shifted by (u - 0.5) / 12 octave, at most 50 cents either way. At u = 0.5 there is no
        // shift.
        const double hz = LOWEST_TONE * std::pow(top / LOWEST_TONE, (t + 0.5) / TONES) * std::pow(2.0, (u - 0.5) / 12.0);
        // Each tone starts from a restarted analysis, so the rows read back come from this tone's
        // frames and not the previous one's.
        analysis.restart_analysis();
        // The start phase comes from u too, so the tones do not all begin at the same point of the
        // cycle.
        const double phase = 2.0 * std::numbers::pi * u;
        feed(analysis, frames_for_window(analysis.engine), [&](std::uint64_t frame, float &in_1, float &in_2) {
            // The phase comes from the absolute frame index in double precision, so no rounding
            // builds up over the feed. Input 2 stays silent.
            in_1 = AMPLITUDE * static_cast<float>(std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(frame) / DEFAULT_SERVER_RATE + phase));
            in_2 = 0.0f;
        });
        const double semitones = 12.0 * std::log2(hz / 440.0);
        // The distance in cents from the nearest tempered semitone around A440, from 0 to 50. For
        // 446 Hz, semitones is about 0.2345, giving 23.45 cents and offset bucket 2.
        const double off_grid = std::fabs(semitones - std::round(semitones)) * 100.0;
        for (const BlockResult &row : newest_rows(analysis, ROWS_PER_TONE)) {
            // The absolute error in cents between the read-out and the true tone. Reading 441 Hz
            // for a 440 Hz tone gives about 3.93 cents.
            const double cents = std::fabs(1200.0 * std::log2(row.note.hz.toDouble() / hz));
            errors.all.push_back(cents);
            errors.by_octave[std::min(6, static_cast<int>(std::log2(hz / LOWEST_TONE)))].push_back(cents);
            errors.by_offset[std::min(4, static_cast<int>(off_grid / 10.0))].push_back(cents);
        }
    }
    return errors;
}

struct DelayErrors {
    // The reads whose delay matched exactly.
    int exact = 0;
    int reads = 0;
    // The largest absolute difference, in engine samples, over all reads.
    long worst_samples = 0;
};

// Noise on input 1 and the same noise later on input 2, correlated with it:
// MAX should read the delay in engine samples.
DelayErrors delay_errors(Analysis &analysis)
{
    const int sample_rate = analysis.engine.sample_rate();
    const std::uint64_t window_size = analysis.engine.window_size();
    const std::uint64_t div = DEFAULT_SERVER_RATE / static_cast<std::uint64_t>(sample_rate);
    DelayErrors errors;
    // A fixed seed makes the noise, and with it the figures, the same on every run. One generator
    // serves every delay, so each delay gets a different stretch of noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-AMPLITUDE, AMPLITUDE);
    // Delays in engine samples. The last, the window less one block, sits near the end of the
    // range the correlation covers.
    for (std::uint64_t samples : {std::uint64_t{1}, std::uint64_t{37}, std::uint64_t{480}, window_size / 3, window_size - BLOCK_LEN}) {
        analysis.restart_analysis();
        // Converted to server frames: 37 engine samples at div 3 is 111 frames.
        const std::uint64_t delay = samples * div;
        // A ring of `delay` slots. Each slot is read before it is overwritten, which yields the
        // value written exactly `delay` frames earlier, and zeros during the first `delay` frames.
        std::vector<float> played(delay, 0.0f);
        // The extra `delay` frames let the window fill with sound that input 2 carries too, after
        // its initial zeros.
        feed(analysis, frames_for_window(analysis.engine) + delay, [&](std::uint64_t frame, float &in_1, float &in_2) {
            const float now = noise(rng);
            in_2 = played[frame % played.size()];   // what input 1 had `delay` frames ago
            played[frame % played.size()] = now;
            in_1 = now;
        });
        for (const BlockResult &row : newest_rows(analysis, ROWS_PER_TONE)) {
            // MAX is a delay of input 2 behind input 1, counted back from the newest sample.
            const long error = static_cast<long>(row.max.samples) - static_cast<long>(samples);
            errors.reads++;
            errors.exact += error == 0;
            errors.worst_samples = std::max(errors.worst_samples, std::labs(error));
        }
    }
    return errors;
}

// A pure tone also answers on the triangle's third and fifth harmonics: the
// strip's level a twelfth and a seventeenth below, against the tone's own.
void harmonic_answers(Analysis &analysis, double &third, double &fifth)
{
    analysis.restart_analysis();
    // A steady 1320 Hz sine at phase zero on input 1, with input 2 silent.
    feed(analysis, frames_for_window(analysis.engine), [](std::uint64_t frame, float &in_1, float &in_2) {
        in_1 = AMPLITUDE * static_cast<float>(std::cos(2.0 * std::numbers::pi * 1320.0 * static_cast<double>(frame) / DEFAULT_SERVER_RATE));
        in_2 = 0.0f;
    });
    // Only the last row that is final among the newest one is used.
    const BlockResult row = newest_rows(analysis, 1).back();
    // 1320 Hz is E; 440 Hz (A, pitch class 0) is a twelfth below, 264 Hz
    // (near C, pitch class 3) a seventeenth.
    third = row.pitch_classes[0] / row.pitch_classes[7];
    fifth = row.pitch_classes[3] / row.pitch_classes[7];
}

int report(int rate, const std::string &folder)
{
    const std::unique_ptr<Analysis> analysis_owner = start_analysis(engine_config(rate, 0, 2), Intake::paced);
    Analysis &analysis = *analysis_owner;
    // Input 1 feeds the main channel and input 2 the correlation channel, matching io_1 and io_2
    // in feed.
    analysis.engine.set_main_channel(CHANNEL_INPUT_0);
    analysis.engine.set_corr_channel(CHANNEL_INPUT_1);
    const std::uint64_t window_size = analysis.engine.window_size();
    // All three measurements share one Analysis, and each restarts it before feeding, so their
    // order does not carry sound from one to the next.
    const PitchErrors pitch = pitch_errors(analysis);
    const DelayErrors delay = delay_errors(analysis);
    double third = 0.0, fifth = 0.0;
    harmonic_answers(analysis, third, fifth);
    int within_2 = 0;
    for (double c : pitch.all)
        within_2 += c <= 2.0;
    // Each rate runs in its own process, so its figures go to a file per rate in the shared
    // folder, which main reads back with print_lines. If the file cannot be opened, returning 1
    // marks the child as failed.
    std::FILE *summary = std::fopen((folder + "/summary-" + std::to_string(rate)).c_str(), "w");
    if (summary == nullptr)
        return 1;
    // The percentage is truncated by the cast: 179 of 180 prints 99 %.
    std::fprintf(summary, "| %d | %llu | %.2f | %.2f | %d %% | %d of %d | %ld | %.3f | %.3f |\n", rate,
                static_cast<unsigned long long>(window_size), median(pitch.all), worst(pitch.all),
                static_cast<int>(100.0 * within_2 / pitch.all.size()), delay.exact, delay.reads,
                delay.worst_samples, third, fifth);
    std::fclose(summary);
    // A detail file that cannot be opened is passed over without changing the return value.
    std::FILE *detail = std::fopen((folder + "/detail-" + std::to_string(rate)).c_str(), "w");
    if (detail != nullptr) {
        for (int o = 0; o < 7; o++) {
            // Octaves that got no tone at this rate leave no row in the table.
            if (!pitch.by_octave[o].empty())
                std::fprintf(detail, "| %d | %.0f to %.0f Hz | %.2f | %.2f | %zu |\n", rate, LOWEST_TONE * std::pow(2.0, o), LOWEST_TONE * std::pow(2.0, o + 1), median(pitch.by_octave[o]), worst(pitch.by_octave[o]), pitch.by_octave[o].size());
        }
        // Offset rows carry the "offset " prefix so print_lines can tell them apart from octave
        // rows in the same file.
        for (int b = 0; b < 5; b++)
            std::fprintf(detail, "offset | %d | %d to %d cents | %.2f | %.2f | %zu |\n", rate, 10 * b, 10 * b + 10, median(pitch.by_offset[b]), worst(pitch.by_offset[b]), pitch.by_offset[b].size());
        std::fclose(detail);
    }
    return 0;
}

// The lines of folder/name-RATE for every rate, those starting with prefix
// (which is cut off), in rate order.
void print_lines(const std::string &folder, const char *name, const char *prefix)
{
    // With an empty prefix every line except the "offset " ones is printed. With a prefix only the
    // lines that start with it are printed, with the prefix cut.
    const std::size_t cut = std::strlen(prefix);
    for (int rate : RATES) {
        std::FILE *file = std::fopen((folder + "/" + name + "-" + std::to_string(rate)).c_str(), "r");
        // A rate whose file is missing, for example because its child failed, adds no rows.
        if (file == nullptr)
            continue;
        // fgets splits a line longer than 511 characters into pieces, and each piece is checked on
        // its own.
        char line[512];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            const bool offset_line = std::strncmp(line, "offset ", 7) == 0;
            if (cut == 0 ? !offset_line : std::strncmp(line, prefix, cut) == 0)
                std::fputs(line + cut, stdout);
        }
        std::fclose(file);
    }
}

// The low notes, one sound font per child process, side by side.
bool low_notes(const std::string &folder, const std::string &renders)
{
    pid_t children[SOUNDFONT_COUNT];
    // All children are forked before any wait, so the sound fonts are processed at the same time.
    for (int font = 0; font < SOUNDFONT_COUNT; font++) {
        children[font] = fork();
        // The child leaves through _exit with offline_low_notes' result as its status, skipping
        // the exit handlers it inherited from the parent.
        if (children[font] == 0)
            _exit(offline_low_notes(font, folder, renders));
    }
    bool ok = true;
    for (pid_t child : children) {
        int child_status = 0;
        // Success needs a successful fork, a waitpid that returns this child, and a raw status of
        // 0, meaning a normal exit with code 0. A failed fork stores -1, and the check
        // short-circuits before waitpid.
        ok &= child > 0 && waitpid(child, &child_status, 0) == child && child_status == 0;
    }
    return ok;
}

}  // namespace

// With `--low-notes FOLDER`, only the low notes' section, its renders kept
// in FOLDER and used again: a quick measure while changing the fundamental.
// The intake's resampler for the usual server rates and every engine rate
// that is not the server's, as its design measures.
void print_resampler_figures()
{
    std::printf(
        "\n## The intake's resampler\n\n"
        "The server's frames (or a file's) reach the engine rate through a\n"
        "linear-phase polyphase FIR, a Kaiser-windowed sinc (`src/engine/resampler.h`),\n"
        "the same for all four channels, so they stay in step. Its output is\n"
        "aligned: engine sample k is the band-limited sound at frame k times the\n"
        "ratio, with no delay; a block waits instead for the look-ahead, the\n"
        "frames past its last sample the filter reaches. Flat to 0.45 times the\n"
        "lower of the two rates, and down from 0.55 times it to the server's\n"
        "Nyquist, as the design measures on a dense grid:\n\n"
        "| Server rate (Hz) | Engine rate (Hz) | Frames an output weighs | Look-ahead (frames) | Look-ahead (ms) | Passband ripple (dB) | Stopband (dB down) |\n"
        "|---|---|---|---|---|---|---|\n");
    // Each usual server rate is paired with every engine rate in RATES except its own.
    for (const int server : {44100, 48000, 88200, 96000, 192000}) {
        for (const int engine : RATES) {
            if (engine == server)
                continue;
            const ResamplerDesign design = design_resampler(server, engine);
            const ResamplerFigures figures = measure_resampler(design);
            // The look-ahead in ms is 1000 * frames / server rate: 48 frames at 48000 Hz prints
            // 1.00.
            std::printf("| %d | %d | %d | %.0f | %.2f | %.5f | %.1f |\n", server, engine, design.taps_per_phase,
                        design.lookahead_frames, 1000.0 * design.lookahead_frames / server,
                        figures.passband_ripple_db, figures.stopband_attenuation_db);
        }
    }
    std::printf("\nAt the server's own rate (`-r 48000` on a server at 48000 Hz) the\n"
                "intake passes the frames on as they are.\n");
}

int main(int argc, char **argv)
{
    // The given folder serves as both the output folder and the render folder, and only the
    // low-notes section is printed.
    if (argc == 3 && std::strcmp(argv[1], "--low-notes") == 0) {
        const std::string renders = argv[2];
        if (!low_notes(renders, renders))
            return 1;
        print_low_notes(renders);
        return 0;
    }
    // Any other argument count is a usage error, with exit status 2.
    if (argc != 1) {
        std::fprintf(stderr, "usage: accuracy_report [--low-notes FOLDER]\n");
        return 2;
    }
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    char folder_template[] = "/tmp/orvel-accuracy-XXXXXX";
    const char *made = mkdtemp(folder_template);
    if (made == nullptr)
        return 1;
    const std::string folder = made;
    int status = 0;
    // Runs the work in a forked child and waits for it before returning, so children run one after
    // another, each with an engine of its own. Any failure sets status to 1, and the remaining
    // work still runs.
    auto in_child = [&status](auto work) {
        const pid_t child = fork();
        if (child == 0)
            _exit(work());
        int child_status = 0;
        if (child < 0 || waitpid(child, &child_status, 0) != child || child_status != 0)
            status = 1;
    };
    // Three children per rate: report, then offline_sines with false and with true. Each writes
    // its own files to the folder.
    for (int rate : RATES) {
        in_child([&] { return report(rate, folder); });
        in_child([&] { return offline_sines(rate, false, folder); });
        in_child([&] { return offline_sines(rate, true, folder); });
    }
    in_child([&] { return offline_notes(folder); });
    // The low notes' renders, noisy ones included, depend on the sound fonts
    // and fixed seeds alone: ORVEL_ACCURACY_RENDERS keeps them between runs.
    const char *kept = std::getenv("ORVEL_ACCURACY_RENDERS");
    // An empty ORVEL_ACCURACY_RENDERS counts as unset, so the renders go to the temporary folder.
    if (!low_notes(folder, kept != nullptr && *kept != '\0' ? kept : folder))
        status = 1;

    // The document is printed only after every child has finished writing. A failed child's rows
    // are simply missing, and the exit status reports the failure.
    std::printf(
        "# Accuracy\n\n"
        "Every figure here comes from `scripts/accuracy.sh`, which builds and runs\n"
        "`bench/accuracy_report.cpp`: steady sines and delayed noise go through the\n"
        "server's intake into the real pipeline (2 workers, the default window of\n"
        "half a second, no decay), and the figures are what the read-outs of the\n"
        "newest %d rows say, as the window shows them; the sections on both\n"
        "read-outs analyse one window at a time offline, as they say. Rerun it to\n"
        "check them.\n\n"
        "## Pitch and delay at each engine rate\n\n"
        "%d sines per rate, from %.0f Hz up to %.0f Hz or 0.4 times the engine\n"
        "rate, spread evenly over the octaves and over the semitone (up to 50\n"
        "cents off the tempered grid), at an amplitude of %.1f of full scale.\n"
        "The error is the read-out's frequency against the sine's, in cents\n"
        "(hundredths of a semitone); the grid itself is 1/256 of a semitone, 0.39\n"
        "cents. The delay is noise on input 1 and the same noise on input 2, 1,\n"
        "37, 480, a third of the window and the window less a block engine samples\n"
        "later, read as MAX in engine samples.\n\n",
        ROWS_PER_TONE, TONES, LOWEST_TONE, HIGHEST_TONE, AMPLITUDE);
    std::printf("| Engine rate (Hz) | Window | Median error (cents) | Worst error (cents) | Within 2 cents | Delays read exactly | Worst delay error (samples) | Level a twelfth below | Level a seventeenth below |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // The summary rows, rates in the order of RATES.
    print_lines(folder, "summary", "");
    print_resampler_figures();
    std::printf("\n## Pitch error by octave\n\n| Engine rate (Hz) | Tones | Median (cents) | Worst (cents) | Readings |\n|---|---|---|---|---|\n");
    print_lines(folder, "detail", "");
    std::printf("\n## Pitch error by distance from the tempered grid\n\n| Engine rate (Hz) | Off the grid by | Median (cents) | Worst (cents) | Readings |\n|---|---|---|---|---|\n");
    // The offset rows, with "offset " cut so each row starts with "| rate |".
    print_lines(folder, "detail", "offset ");
    print_offline(folder);
    print_low_notes(folder);
    std::printf(
        "\n## The note read-out's choice of group\n\n"
        "The first pass measures each semitone only at its tempered pitch, and a\n"
        "level's main lobe is only about 1 / T Hz wide either side for a window\n"
        "of T seconds (2 Hz at the default window: 3.5 cents at 1 kHz). A high\n"
        "tone off the grid meets every tempered pitch in a side lobe, and where\n"
        "one of its subharmonics (f / 3, f / 5, f / 7 ..., or a triangle harmonic\n"
        "folded back from half the rate) lies nearer a tempered pitch, the\n"
        "triangle's harmonics made that semitone win the first pass, and the\n"
        "read-out named a note a twelfth (1902 cents), two octaves and a major\n"
        "third (2786), two octaves and a minor seventh (3369) or more below; a\n"
        "side lobe two semitones away could win at lower pitches. Before the\n"
        "refinement the collector now measures the strongest group, its\n"
        "neighbours up to three semitones away and the pitches its triangle's\n"
        "harmonics answer to on windows of about 17 cycles, whose main lobe spans\n"
        "a semitone, and refines where the tone clearly is\n"
        "(`src/engine/refine_group.h`). The longer the window, the narrower its\n"
        "lobes and the weaker its side lobes, so the higher the harmonics that\n"
        "can win: at 16 s a tone missing every nearby pitch read five octaves\n"
        "low, answered by a group's 29th to 47th harmonic, so the harmonics\n"
        "looked at grow with the square root of the window, from the 21st at\n"
        "half a second to the 99th. A tone on the grid keeps its group and\n"
        "reads as before. The top group, with no neighbour above, now counts as a\n"
        "pitch-class peak, so a tone between it and the next A reads too. The\n"
        "grid ends at the highest A below half the engine rate: at 9600, 12000,\n"
        "24000 and 48000 Hz the note read-out cannot name a tone above it, which\n"
        "is why the sines stop at 3520 Hz.\n");
    std::printf("\n"
                "## Delay between whole samples\n"
                "\n"
                "The statistics box's `FINE MAX` and orvel-analyze's `fine_samples` read\n"
                "the correlation's peak between whole samples from the phase slope of the\n"
                "spectrum around it; docs/fine_delay.md has the tables and the script\n"
                "(`bench/fine_delay_report`, fixed seeds). Noise delayed by 37.25, 100.5\n"
                "and 480.125 samples at 48000 and 16000 Hz (engine samples): from one\n"
                "block, white noise within 0.0021 sample; with decay 1/16, white noise\n"
                "within 0.0001, with noise 20 dB below it on the delayed channel within\n"
                "0.0013, and the generator's band-passed noise within 0.0066. A parabola\n"
                "through the peak, corrected for a sinc's bias, does as well on white noise\n"
                "but reads band-passed noise 0.1 sample off. The JACK latency meters state\n"
                "about a thousandth of a sample with a good sound card: the same order.\n"
                "Where the intake converts, the fraction is read from the server's own\n"
                "frames around the engine's peak, so it holds at every engine rate: a\n"
                "loop of 1000 frames through a client on JACK's dummy driver reads\n"
                "1256.000 frames (the loop and the period the server adds to break the\n"
                "cycle; Orvel adds nothing) at `-r 16000` on servers at 44100, 48000,\n"
                "88200, 96000 and 192000 Hz, within 0.00002; a lossless path of 99, 100,\n"
                "101 and 100.25 frames reads within 0.0001 frames at `-r 8000`, 16000,\n"
                "24000 and 48000 (tests/intake_test.cpp); the reference file delayed by\n"
                "1234 frames (411.333 samples at `-r 16000`) reads 411.333 there (411.27\n"
                "when the intake averaged the server's frames) and 1234.000 at\n"
                "`-r 48000`.\n");
    std::printf(
        "\n## What this design cannot do\n\n"
        "- **Low tones in short windows.** The level (|c| + |s|) rises and falls\n"
        "  with the tone's phase across its main lobe, so its strongest sub-step\n"
        "  lies up to 0.44 / T Hz from the tone: at the default window a few\n"
        "  cents below 220 Hz, as the table by octave shows. A longer window\n"
        "  (`-w`) narrows the lobe and the error with it.\n"
        "- **Lower notes that are not there.** The level measures against a\n"
        "  triangle wave, whose third and fifth harmonics (1/9 and 1/25 of its\n"
        "  fundamental) answer to a tone a twelfth and a seventeenth above: a\n"
        "  pure tone shows weaker notes a twelfth and a seventeenth below it, at\n"
        "  the levels in the last two columns of the first table (a 1320 Hz sine,\n"
        "  the strip's A and C against its E). At a low sensitivity these are\n"
        "  recorded as MIDI notes too.\n"
        "- **Sound above half the engine rate.** The conversion from the server's\n"
        "  48000 Hz to the engine rate only averages groups of samples, which\n"
        "  hardly filters: a tone above half the engine rate folds back and reads\n"
        "  as a lower tone. Use the 48000 Hz engine rate for high sounds.\n"
        "- **Delays beyond the window.** The correlation covers delays from 0 to\n"
        "  the window less one sample; a longer loop reads wrong. Choose a window\n"
        "  (`-w`) longer than the delay.\n");
    // Removes the temporary folder through the shell, after everything has been printed. The path
    // is quoted so the shell passes it as one argument.
    std::string command = "rm -r '" + folder + "'";
    if (std::system(command.c_str()) != 0)
        status = 1;
    // 1 if any child, the low notes or the cleanup failed, otherwise 0.
    return status;
}
