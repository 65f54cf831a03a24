// orvel-analyze: the analysis of the window run on sound files, with no
// display and no sound server. Each file streams through the server's intake
// at the pace of the analysis, and every block's result is printed as a JSON
// line (or a CSV row) in block order.
#include "audio/analysis.h"
#include "audio/impulse_file.h"
#include "audio/sound_file.h"
#include "engine/block_result.h"
#include "engine/command_line.h"
#include "engine/engine.h"
#include "engine/mutex.h"
#include "engine/scala_file.h"
#include "engine/temperament.h"

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int BAD_OPTION_STATUS = 1;
constexpr int BAD_FILE_STATUS = 2;
constexpr int WRITE_ERROR_STATUS = 3;
constexpr int MAX_DECAY_CHOICE = 6;   // "1/256", as the window's last choice
constexpr int MAX_JOBS = 64;          // files analysed at once, each with its own threads
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(500);

enum LongOption : int {
    OPTION_MAIN = FIRST_OWN_OPTION,
    OPTION_CORR,
    OPTION_CSV,
    OPTION_A4,
    OPTION_TEMPERAMENT,
    OPTION_TONIC,
    OPTION_FIELDS,
    OPTION_OUTPUT_DIR,
    OPTION_RESUME,
    OPTION_IMPULSE,
    OPTION_RESPONSE,
};

const std::vector<option> LONG_OPTIONS = {
    {"main", required_argument, nullptr, OPTION_MAIN},
    {"corr", required_argument, nullptr, OPTION_CORR},
    {"csv", no_argument, nullptr, OPTION_CSV},
    {"a4", required_argument, nullptr, OPTION_A4},
    {"temperament", required_argument, nullptr, OPTION_TEMPERAMENT},
    {"tonic", required_argument, nullptr, OPTION_TONIC},
    {"fields", required_argument, nullptr, OPTION_FIELDS},
    {"output-dir", required_argument, nullptr, OPTION_OUTPUT_DIR},
    {"resume", no_argument, nullptr, OPTION_RESUME},
    {"impulse", required_argument, nullptr, OPTION_IMPULSE},
    {"response", required_argument, nullptr, OPTION_RESPONSE},
};

const char USAGE[] =
    "Usage: orvel-analyze [-r rate] [-w window] [-n workers] [-d decay] [-j files] [--main CH]\n"
    "                     [--corr CH] [--a4 HZ] [--temperament NAME|FILE.scl] [--tonic NOTE]\n"
    "                     [--csv] [--fields LIST] [--output-dir DIR [--resume]]\n"
    "                     [--impulse IMPULSE.wav] [--response RESPONSE.csv] FILE...\n";

const char HELP_INTRO[] =
    "\n"
    "Runs Orvel's analysis on sound files (any format libsndfile reads) and prints\n"
    "one JSON object per analysed block of 1024 engine samples on standard output.\n"
    "\n";

constexpr int HELP_COLUMN = 16;  // where the help of each option starts

const char HELP_FIELDS[] =
    "\n"
    "Fields (the window's read-outs for the same sound):\n"
    "  file           the file as named on the command line\n"
    "  block          block number in the file, from 0\n"
    "  time           seconds of the file at the end of the block\n"
    "  note           the note read-out: the strongest pitch class's note, e.g. A5\n"
    "                 (440 Hz is A5 here; musicians and MIDI call it A4, key 69)\n"
    "  hz             its frequency in Hz on the 1/256-semitone grid, cut to 3 decimals\n"
    "  r              its deviation from the tempered note in semitones, -0.500 to 0.496\n"
    "                 (note, hz and r are null, CSV: empty, where nothing was measured:\n"
    "                 silence)\n"
    "  level          its tone level (no unit; 1 or more where a tone was measured)\n"
    "  fundamental    the note being played, also when its fundamental is weak or\n"
    "                 missing: note (e.g. A2), hz (cut to 3 decimals), cents (its\n"
    "                 deviation from that note as --a4, --temperament and --tonic\n"
    "                 place it, -50.0 to 50.0 in equal temperament) and key (that\n"
    "                 note's MIDI key number: 69 is the A at 440 Hz); null (CSV: four\n"
    "                 empty fields fundamental_note, fundamental_hz,\n"
    "                 fundamental_cents, fundamental_key, the last columns) for\n"
    "                 silence and noise\n"
    "  pitch_classes  the 12 pitch-class levels of the strip, pitch class 0 = A\n"
    "  max, min       the statistics box's MAX and MIN over the whole window: the\n"
    "                 strongest positive and negative correlation of --corr against\n"
    "                 --main, with db (dB, at least 0), samples (the delay of --corr\n"
    "                 behind --main in engine samples), fine_samples (the same\n"
    "                 between whole samples, to 3 decimals; CSV: max_fine_samples\n"
    "                 and min_fine_samples, the last columns), ms and m (at\n"
    "                 340 m/s), both cut to 2 decimals; null (CSV: empty) where\n"
    "                 nothing of that sign was correlated (silence, or nothing on\n"
    "                 --corr)\n"
    "  skipped        blocks skipped so far, only when some were (never while the\n"
    "                 analysis keeps pace with the file, as it does)\n"
    "\n"
    "A file enters at its own rate, as a server's frames do; one below 8000 Hz or\n"
    "above 384000 Hz is resampled to 48000 Hz first. A\n"
    "progress line goes to standard error when it is a terminal. A file that ends\n"
    "before its header said is analysed as far as it goes, with a warning on\n"
    "standard error (\"FILE: truncated: read 2.5 of 4.0 s\") and status 0.\n"
    "Exit status: 0; 1 after a bad option, with the usage; 2 when a file could not\n"
    "be read (the other files are analysed all the same); 3 when standard output\n"
    "could not be written (the analysis stops there).\n";

// The usage, then what the program does, its options and its fields.
std::string help_text()
{
    const std::string options = option_help_lines(
        {
            shared_option_help('r', "<rate>",
                               "engine rate in Hz: 8000, 9600, 12000, 16000, 24000, 48000 (default 16000)"),
            shared_option_help('w', "<window>"),
            shared_option_help('n'),
            {"-d <decay>", "decay selection: 0 = OFF (default), 1 = 1/8, 2 = 1/16, 3 = 1/32,\n"
                           "4 = 1/64, 5 = 1/128, 6 = 1/256"},
            {"-j <files>", "files analysed at once, each by an engine of its own, 1 to 64\n"
                           "(default 1); the output stays in command-line order"},
            {"--main CH", "the analysed channel of the file, from 1 (default 1)"},
            {"--corr CH", "the channel correlated with it (default: the main channel)"},
            {"--a4 HZ", "the reference, the A above middle C, in Hz: 390 to 490 (default\n"
                        "440); the grid is tuned to it as the window's fine tuning does\n"
                        "(442 is +78 thousandths of a semitone)"},
            {"--temperament NAME|FILE.scl",
             "where the fundamental's notes lie: equal (default), just,\n"
             "pythagorean, meantone (quarter-comma), werckmeister3, kirnberger3,\n"
             "vallotti, or a Scala scale file, its degree 0 on the tonic"},
            {"--tonic NOTE", "the temperament's tonic, which keeps its equally tempered pitch:\n"
                             "C (default), C#, D, Eb, E, F, F#, G, Ab, A, Bb, B"},
            {"--csv", "a CSV header line and one row per block instead of JSON"},
            {"--fields LIST", "only these fields, comma-separated (default: all), in the order\n"
                              "of all of them; what no chosen field needs is not computed\n"
                              "(time,fundamental skips the correlation and the note read-out)"},
            {"--output-dir DIR", "each file's output into DIR/NAME.jsonl (with --csv NAME.csv, its\n"
                                 "own header first), NAME the file's name without its folder,\n"
                                 "instead of standard output; written into a hidden temporary\n"
                                 "file in DIR that takes that name only once complete"},
            {"--resume", "with --output-dir: skip the files whose output is there already\n"
                         "(complete, as only a complete one is ever there), so a batch that\n"
                         "was stopped goes on where it was"},
            {"--impulse FILE.wav", "also write the impulse response of --corr against --main over\n"
                                   "the whole file (one file only): a mono float WAV at the file's\n"
                                   "rate, sample d the response d frames late, as long as the\n"
                                   "window is there (at most 65536 frames), --main's own spectrum\n"
                                   "divided out"},
            {"--response FILE.csv", "also write its magnitude in 1/24-octave bands (one file only):\n"
                                    "hz,db, one line per band up to half the file's rate"},
            shared_option_help('h'),
            shared_option_help(VERSION_OPTION),
        },
        HELP_COLUMN);
    return std::string(USAGE) + HELP_INTRO + options + HELP_FIELDS;
}

struct Options {
    CommandLine engine;
    int decay = 0;
    int jobs = 1;          // files analysed at once
    int main = 1;
    int corr = 0;          // 0: the main channel
    bool csv = false;
    BlockFields fields;    // printed, and all the analysis computes
    double a4 = 0.0;       // 0: the grid's own reference, 440 Hz
    NoteTuning tuning;     // where the fundamental's notes lie
    std::string output_dir;  // empty: standard output
    bool resume = false;     // skip the files whose output is in output_dir
    mode_t file_mode = 0644; // of the output files: 0666 less the umask
    std::string impulse;   // where --impulse writes the file's impulse response; empty: nowhere
    std::string response;  // where --response writes its magnitude; empty: nowhere
    std::vector<std::string> files;
};

// Standard output, every write checked. The first failure is kept and ends
// the run: rows nobody can read are not worth computing. Main thread.
class Output {
public:
    // Whether standard output is open at all: a closed one would be taken
    // by the first file opened, and the rows written into that file's slot.
    bool is_open()
    {
        if (fcntl(STDOUT_FILENO, F_GETFD) == -1)
            fail();
        return error_ == 0;
    }

    // text into stdio's buffer; false once a write has failed, now or before.
    bool write(const char *text)
    {
        if (error_ == 0 && std::fputs(text, stdout) == EOF)
            fail();
        return error_ == 0;
    }

    bool write_line(const QString &line)
    {
        if (!write(line.toUtf8().constData()))
            return false;
        if (std::fputc('\n', stdout) == EOF)
            fail();
        return error_ == 0;
    }

    // Everything written so far out of stdio's buffer; false, as write.
    bool finish()
    {
        if (error_ == 0 && std::fflush(stdout) == EOF)
            fail();
        return error_ == 0;
    }

    bool failed() const { return error_ != 0; }

    // "orvel-analyze: standard output: reason" on standard error.
    void report() const
    {
        std::fprintf(stderr, "orvel-analyze: standard output: %s\n", std::strerror(error_));
    }

private:
    void fail() { error_ = errno != 0 ? errno : EIO; }

    int error_ = 0;  // errno of the first failed write, 0 while none has
};

void usage_error(const std::string &problem)
{
    if (!problem.empty())
        std::fprintf(stderr, "orvel-analyze: %s\n", problem.c_str());
    std::fputs(USAGE, stderr);
}

// The value of a channel, decay or files-at-once option: a whole number
// within lo..hi. Returns the problem to print, empty when the value was taken.
std::string parse_number(const char *option, const char *text, long lo, long hi, const char *range_problem,
                         int &value)
{
    long v = 0;
    if (!parse_whole_number(text, v))
        return not_a_whole_number(option, text);
    if (v < lo || v > hi)
        return range_problem;
    value = static_cast<int>(v);
    return {};
}

// The reference A4 in Hz: 390 to 490. Returns the problem, empty when taken.
std::string parse_reference(const char *text, double &a4)
{
    bool ok = false;
    const double hz = QString::fromLocal8Bit(text).toDouble(&ok);
    if (!ok || !(hz >= MIN_REFERENCE_A4_HZ && hz <= MAX_REFERENCE_A4_HZ))
        return std::string("--a4: \"") + text + "\": the reference A4 must be 390 to 490 Hz";
    a4 = hz;
    return {};
}

// A temperament's name, or else a Scala file. Returns the problem, empty
// when taken; the tonic is set on its own.
std::string parse_temperament(const char *text, NoteTuning &tuning)
{
    const QString value = QString::fromLocal8Bit(text);
    std::string names;
    for (const TemperamentName &name : TEMPERAMENT_NAMES) {
        if (value == QLatin1String(name.option)) {
            tuning.use(name.temperament);
            return {};
        }
        names += (names.empty() ? "" : ", ") + std::string(name.option);
    }
    QString error;
    const std::optional<ScalaScale> scala = read_scala_file(value, &error);
    if (!scala)
        return "--temperament: " + error.toLocal8Bit().toStdString() + " (not one of " + names + " either)";
    tuning.use(scala->scale);
    return {};
}

// The names of --fields. Returns the problem, empty when every name was taken.
std::string parse_fields(const char *text, BlockFields &fields)
{
    fields.bits = 0;
    for (const QString &name : QString::fromLocal8Bit(text).split(u',')) {
        const BlockField field = block_field_named(name);
        if (field == FIELD_COUNT) {
            std::string names;
            for (unsigned f = 0; f < FIELD_COUNT; f++)
                names += (f == 0 ? "" : ", ") + std::string(block_field_name(static_cast<BlockField>(f)));
            return "--fields: \"" + name.toLocal8Bit().toStdString() + "\" is no field: " + names;
        }
        fields.add(field);
    }
    return {};
}

// The name of a file's output in --output-dir: its own name without the
// folder, and .jsonl or .csv.
std::string output_name(const std::string &file, bool csv)
{
    const std::size_t slash = file.find_last_of('/');
    return (slash == std::string::npos ? file : file.substr(slash + 1)) + (csv ? ".csv" : ".jsonl");
}

// What the analysis must run for the fields printed.
AnalysisStages stages_for(BlockFields fields)
{
    AnalysisStages stages;
    stages.correlation = fields.has(FIELD_MAX) || fields.has(FIELD_MIN);
    stages.readout = fields.has(FIELD_NOTE) || fields.has(FIELD_HZ) || fields.has(FIELD_R) || fields.has(FIELD_LEVEL)
        || fields.has(FIELD_PITCH_CLASSES);
    stages.fundamental = fields.has(FIELD_FUNDAMENTAL);
    return stages;
}

// Returns -1 to go on, else the exit status. Prints nothing of getopt's:
// its lines would start with the path the program was started by.
int parse_options(int argc, char **argv, Options &options, Output &output)
{
    OwnOptions own;
    own.letters = "d:j:";
    own.long_options = LONG_OPTIONS;
    own.take = [&options](int option, const char *value) -> std::string {
        switch (option) {
        case 'd':
            return parse_number("-d", value, 0, MAX_DECAY_CHOICE, "the decay selection must be 0 to 6",
                                options.decay);
        case 'j':
            return parse_number("-j", value, 1, MAX_JOBS, "the files at once must be 1 to 64", options.jobs);
        case OPTION_MAIN:
        case OPTION_CORR:
            return parse_number(option == OPTION_MAIN ? "--main" : "--corr", value, 1, INT_MAX,
                                "a channel is a number from 1", option == OPTION_MAIN ? options.main : options.corr);
        case OPTION_CSV:
            options.csv = true;
            return {};
        case OPTION_FIELDS:
            return parse_fields(value, options.fields);
        case OPTION_OUTPUT_DIR: {
            struct stat status {};
            if (stat(value, &status) != 0 || !S_ISDIR(status.st_mode))
                return std::string("--output-dir: \"") + value + "\" is no directory";
            options.output_dir = value;
            return {};
        }
        case OPTION_RESUME:
            options.resume = true;
            return {};
        case OPTION_A4:
            return parse_reference(value, options.a4);
        case OPTION_TEMPERAMENT:
            return parse_temperament(value, options.tuning);
        case OPTION_IMPULSE:
            options.impulse = value;
            return {};
        case OPTION_RESPONSE:
            options.response = value;
            return {};
        case OPTION_TONIC:
            options.tuning.tonic = parse_tonic(QString::fromLocal8Bit(value));
            if (options.tuning.tonic < 0)
                return std::string("--tonic: \"") + value + "\" is no note: C, C#, D, Eb, E, F, F#, G, Ab, A, Bb or B";
            return {};
        }
        return {};
    };
    read_options(argc, argv, own, options.engine);
    switch (options.engine.action) {
    case StartupAction::run:
        break;
    case StartupAction::usage:
        usage_error(options.engine.problem);
        return BAD_OPTION_STATUS;
    case StartupAction::help:
        output.write(help_text().c_str());
        return output.finish() ? 0 : WRITE_ERROR_STATUS;
    case StartupAction::version:
        output.write("orvel-analyze " ORVEL_VERSION "\n");
        return output.finish() ? 0 : WRITE_ERROR_STATUS;
    }
    for (int i = optind; i < argc; i++)
        options.files.emplace_back(argv[i]);
    if (options.files.empty()) {
        usage_error("no file to analyse");
        return BAD_OPTION_STATUS;
    }
    if ((!options.impulse.empty() || !options.response.empty()) && options.files.size() != 1) {
        usage_error("--impulse and --response take one file");
        return BAD_OPTION_STATUS;
    }
    if (!refuse_small_window(options.engine)) {
        usage_error(options.engine.problem);
        return BAD_OPTION_STATUS;
    }
    if (options.resume && options.output_dir.empty()) {
        usage_error("--resume: only with --output-dir");
        return BAD_OPTION_STATUS;
    }
    if (!options.output_dir.empty()) {
        // Two files of one name would write one output, the second over the first.
        std::map<std::string, std::string> named;
        for (const std::string &file : options.files) {
            const auto [taken, added] = named.emplace(output_name(file, options.csv), file);
            if (!added) {
                usage_error("--output-dir: " + taken->second + " and " + file + " would both write " + taken->first);
                return BAD_OPTION_STATUS;
            }
        }
    }
    if (options.corr == 0)
        options.corr = options.main;
    return -1;
}

// The engine as the window starts it, without the sound server, the
// generator and the MIDI sender: one per file, so that files analysed at
// once share nothing.
std::unique_ptr<Analysis> start_file_analysis(const Options &options, int file_rate)
{
    EngineConfig config =
        engine_config(options.engine.sample_rate, options.engine.window_request, options.engine.worker_count);
    config.stages = stages_for(options.fields);
    std::unique_ptr<Analysis> analysis = start_analysis(config, Intake::paced, file_rate);
    analysis->engine.set_decay_choice(options.decay);
    if (options.a4 != 0.0)
        analysis->engine.set_reference_a4(options.a4);
    // The file's main channel enters as input 1, the correlated one as input 2.
    analysis->engine.set_main_channel(CHANNEL_INPUT_0);
    analysis->engine.set_corr_channel(CHANNEL_INPUT_1);
    return analysis;
}

// Standard output shared by the files analysed at once, in command-line
// order: the file whose turn it is writes through, the others keep their
// text until their turn comes. With one file at a time everything streams.
// Any thread; the first failed write ends every file's run.
class OrderedOutput {
public:
    OrderedOutput(Output &output, std::size_t files) : output_(output), pending_(files), done_(files, false) {}

    // False once a write has failed, now or before.
    bool write(std::size_t file, const std::string &text) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        if (file == next_)
            output_.write(text.c_str());
        else
            pending_[file] += text;
        return !output_.failed();
    }

    void finish(std::size_t file) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        done_[file] = true;
        output_.finish();
        while (next_ < done_.size() && done_[next_]) {
            next_++;
            if (next_ < done_.size()) {
                output_.write(pending_[next_].c_str());
                std::string().swap(pending_[next_]);
            }
        }
    }

    bool failed() const EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        return output_.failed();
    }

private:
    mutable Mutex mutex_;
    Output &output_ GUARDED_BY(mutex_);
    std::size_t next_ GUARDED_BY(mutex_) = 0;               // the file whose turn it is
    std::vector<std::string> pending_ GUARDED_BY(mutex_);   // text of files whose turn has not come
    std::vector<bool> done_ GUARDED_BY(mutex_);
};

// Where one file's rows go: standard output in the file's turn, or the
// file's own output in --output-dir. Called by the thread analysing it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // False once a write has failed, now or before.
    virtual bool write(const std::string &text) = 0;
    virtual bool failed() const = 0;
};

// A file's share of OrderedOutput.
class TurnOutput : public RowSink {
public:
    TurnOutput(OrderedOutput &out, std::size_t index) : out_(out), index_(index) {}
    bool write(const std::string &text) override { return out_.write(index_, text); }
    bool failed() const override { return out_.failed(); }

private:
    OrderedOutput &out_;
    std::size_t index_;
};

// A file's output in --output-dir: written into a hidden temporary file
// beside it (".NAME.XXXXXX"), which takes its name only once complete and
// on disk. A run killed midway leaves no half-written output under the
// output's name: only a temporary file, which nothing reads. One thread.
class ResultFile : public RowSink {
public:
    explicit ResultFile(std::string path) : path_(std::move(path)) {}
    ~ResultFile() override { discard(); }
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    // Makes the temporary file, mode mode, after removing those a killed run
    // left for the same output; false (see report) when it could not.
    bool open(mode_t mode)
    {
        const std::size_t slash = path_.find_last_of('/');
        const std::string dir = path_.substr(0, slash + 1);
        const std::string prefix = '.' + path_.substr(slash + 1) + '.';
        remove_temporaries(dir, prefix);
        temp_ = dir + prefix + "XXXXXX";
        const int fd = mkstemp(temp_.data());
        if (fd < 0) {
            temp_.clear();
            return fail(path_);
        }
        // mkstemp makes it private; the output is as any file the user writes.
        if (fchmod(fd, mode) != 0 || (file_ = fdopen(fd, "w")) == nullptr) {
            close(fd);
            return fail(temp_);
        }
        return true;
    }

    bool write(const std::string &text) override
    {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
            fail(temp_);
        return error_ == 0;
    }

    bool failed() const override { return error_ != 0; }

    // The complete output under its name; false (see report) on failure.
    bool commit()
    {
        if (error_ != 0)
            return false;
        // On disk before the name: a crash of the machine leaves either the
        // output whole under its name or none.
        const bool written = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (!written || closed != 0)
            return fail(temp_);
        if (std::rename(temp_.c_str(), path_.c_str()) != 0)
            return fail(path_);
        temp_.clear();
        return true;
    }

    // "orvel-analyze: PATH: reason" on standard error.
    void report() const { std::fprintf(stderr, "orvel-analyze: %s: %s\n", where_.c_str(), std::strerror(error_)); }

private:
    // Files in dir named prefix and the six characters of mkstemp.
    static void remove_temporaries(const std::string &dir, const std::string &prefix)
    {
        DIR *listing = opendir(dir.c_str());
        if (listing == nullptr)
            return;
        while (const dirent *entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
                unlink((dir + name).c_str());
        }
        closedir(listing);
    }

    bool fail(const std::string &where)
    {
        if (error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
            where_ = where;
        }
        return false;
    }

    // A file given up (unreadable sound, a failed write) leaves nothing behind.
    void discard()
    {
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
        if (!temp_.empty())
            unlink(temp_.c_str());
        temp_.clear();
    }

    std::string path_;     // the output's name
    std::string temp_;     // the temporary file's while it exists
    std::FILE *file_ = nullptr;
    int error_ = 0;        // errno of the first failure, 0 while none
    std::string where_;    // the path it concerns
};

// Prints the rows of one file as their jobs complete, in job order.
class RowPrinter {
public:
    RowPrinter(const Analysis &analysis, const std::string &file, const Options &options, RowSink &out)
        : engine_(analysis.engine), file_(QString::fromLocal8Bit(file.c_str())), csv_(options.csv),
          fields_(options.fields), tuning_(options.tuning), out_(out)
    {
    }

    // The rows finished so far; a row that never became final (its job was
    // given up for want of memory) is passed over as a skipped block. False
    // once a write has failed.
    bool print_finished()
    {
        const std::uint64_t skipped = engine_.blocks_skipped();
        std::string text;
        engine_.read_results([&](const ResultView &view) {
            for (; next_ < view.completed; next_++) {
                if (!view.row_final(next_)) {
                    given_up_++;
                    continue;
                }
                BlockResult result = row_result(view, next_, engine_, tuning_);
                result.skipped = skipped;
                // Blocks that made no job come before this one as far as
                // anyone can tell; the given-up ones are counted by their
                // job already.
                result.block = row_block_number(next_, result.skipped, given_up_);
                result.time = block_end_time(result.block, engine_.sample_rate());
                const QString line = csv_ ? block_csv(file_, result, fields_) : block_json(file_, result, fields_);
                text += line.toUtf8().toStdString();
                text += '\n';
            }
        });
        return text.empty() ? !out_.failed() : out_.write(text);
    }

private:
    const Engine &engine_;
    QString file_;
    bool csv_;
    BlockFields fields_;
    const NoteTuning &tuning_;
    RowSink &out_;
    std::uint64_t next_ = 0;        // the next job to print
    std::uint64_t given_up_ = 0;    // jobs given up for want of memory
};

// "\r" and the line, redrawn in place at most twice a second, and only on a
// terminal and for one file at a time; short files finish before the first.
class Progress {
public:
    Progress(const std::string &file, bool allowed)
        : file_(file), shown_(false), on_terminal_(allowed && isatty(STDERR_FILENO) == 1),
          next_(std::chrono::steady_clock::now() + PROGRESS_EVERY)
    {
    }

    void update(const SoundFile &sound)
    {
        if (!on_terminal_ || std::chrono::steady_clock::now() < next_)
            return;
        next_ += PROGRESS_EVERY;
        const double done = static_cast<double>(sound.frames_read()) / sound.rate();
        const double total = static_cast<double>(sound.frames()) / sound.rate();
        std::fprintf(stderr, "\rorvel-analyze: %s: %.1f of %.1f s", file_.c_str(), done, total);
        std::fflush(stderr);
        shown_ = true;
    }

    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }

private:
    std::string file_;
    bool shown_;
    bool on_terminal_;
    std::chrono::steady_clock::time_point next_;
};

// A file that ends before the length its header promised is analysed up to
// where it ends, with a warning: the rows are right as far as they go, so
// the status stays 0.
void warn_if_truncated(const std::string &path, const SoundFile &sound)
{
    const double read = static_cast<double>(sound.frames_read()) / sound.rate();
    if (sound.promised_frames() == SoundFile::UNKNOWN_END)
        std::fprintf(stderr, "orvel-analyze: %s: truncated: read %.1f s, the end is missing\n", path.c_str(), read);
    else if (sound.promised_frames() > sound.frames_read())
        std::fprintf(stderr, "orvel-analyze: %s: truncated: read %.1f of %.1f s\n", path.c_str(), read,
                     static_cast<double>(sound.promised_frames()) / sound.rate());
}

// --impulse's and --response's files; false, with the reason printed, when
// one cannot be written.
bool write_response_files(ImpulseFile &impulse, const Options &options, int rate)
{
    impulse.finish();
    std::string error;
    if (!options.impulse.empty() && !impulse.write_impulse(options.impulse, rate, &error)) {
        std::fprintf(stderr, "orvel-analyze: %s: %s\n", options.impulse.c_str(), error.c_str());
        return false;
    }
    if (!options.response.empty() && !impulse.write_response(options.response, rate, &error)) {
        std::fprintf(stderr, "orvel-analyze: %s: %s\n", options.response.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Returns false when the file could not be read (the reason is printed).
// Stops at the first failed write, which out keeps.
bool analyse_file(std::size_t index, const Options &options, RowSink &out)
{
    const std::string &path = options.files[index];
    SoundFile sound;
    if (!sound.open(path, options.main, options.corr)) {
        std::fprintf(stderr, "orvel-analyze: %s: %s\n", path.c_str(), sound.error().c_str());
        return false;
    }
    // The file's own rate is the intake's: what is measured in time is
    // measured at it.
    const int rate = sound.stream_rate();
    const std::unique_ptr<Analysis> analysis = start_file_analysis(options, rate);
    const std::uint64_t in_flight = analysis->engine.job_limit();
    const std::uint32_t period = analysis->paced_period();
    std::vector<float> main(period);
    std::vector<float> corr(period);
    RowPrinter printer(*analysis, path, options, out);
    std::unique_ptr<ImpulseFile> impulse;
    if (!options.impulse.empty() || !options.response.empty()) {
        const double frames = std::ceil(static_cast<double>(analysis->engine.window_size()) * rate
                                        / analysis->engine.sample_rate());
        impulse = std::make_unique<ImpulseFile>(static_cast<std::uint64_t>(frames));
    }
    {
        Progress progress(path, options.jobs == 1);
        for (;;) {
            std::uint32_t n = 0;
            while (n < period) {
                const std::uint32_t got = sound.read(main.data() + n, corr.data() + n, period - n);
                if (got == 0)
                    break;
                n += got;
            }
            const bool ended = n < period;
            // Before the feed, which may turn the frames into what it plays.
            if (n != 0 && impulse)
                impulse->add_frames(main.data(), corr.data(), n);
            if (n != 0)
                analysis->feed_paced(main.data(), corr.data(), n, in_flight);
            if (!printer.print_finished())
                return true;
            progress.update(sound);
            if (ended)
                break;
        }
    }
    analysis->finish_source(in_flight);
    analysis->wait_for_analysis();
    if (!printer.print_finished())
        return true;
    if (!sound.error().empty()) {
        std::fprintf(stderr, "orvel-analyze: %s: %s\n", path.c_str(), sound.error().c_str());
        return false;
    }
    warn_if_truncated(path, sound);
    return !impulse || write_response_files(*impulse, options, rate);
}

// One file into its output in --output-dir, unless --resume finds it there.
// read tells whether the sound could be read; a file that could not leaves
// no output, so that --resume tries it again. False when the output could
// not be written (the reason is printed).
bool analyse_into_file(std::size_t index, const Options &options, bool &read)
{
    const std::string path = options.output_dir + '/' + output_name(options.files[index], options.csv);
    read = true;
    if (options.resume && access(path.c_str(), F_OK) == 0)
        return true;
    ResultFile result(path);
    if (result.open(options.file_mode)) {
        if (options.csv)
            result.write(block_csv_header(options.fields).toUtf8().toStdString() + '\n');
        if (!result.failed())
            read = analyse_file(index, options, result);
        if (!read || result.commit())
            return true;
    }
    result.report();
    return false;
}

// Analyses every file, options.jobs at once, each on an engine of its own,
// into standard output or --output-dir; returns the exit status (0, or
// BAD_FILE_STATUS when a file could not be read), WRITE_ERROR_STATUS when
// an output file could not be written; a failed write stops every file.
int analyse_files(const Options &options, Output &output)
{
    OrderedOutput out(output, options.files.size());
    std::atomic<std::size_t> next_file{0};
    std::atomic<bool> all_read{true};
    std::atomic<bool> file_failed{false};  // an output file could not be written
    auto work = [&] {
        for (std::size_t i; !out.failed() && !file_failed && (i = next_file.fetch_add(1)) < options.files.size();) {
            if (options.output_dir.empty()) {
                TurnOutput turn(out, i);
                if (!analyse_file(i, options, turn))
                    all_read = false;
                out.finish(i);
            } else {
                bool read = true;
                if (!analyse_into_file(i, options, read))
                    file_failed = true;
                if (!read)
                    all_read = false;
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(options.jobs), options.files.size());
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; t++)
        others.push_back(start_named_thread("orvel-analyze-j", work));
    work();
    for (std::thread &thread : others)
        thread.join();
    return file_failed ? WRITE_ERROR_STATUS : all_read ? 0 : BAD_FILE_STATUS;
}

// Returns the exit status; standard output's write error is left for the
// caller to report.
int run(const Options &options, Output &output)
{
    const bool to_stdout = options.output_dir.empty();
    if (to_stdout && !output.is_open())
        return WRITE_ERROR_STATUS;
    if (to_stdout && options.csv)
        output.write_line(block_csv_header(options.fields));
    const int status = output.failed() ? WRITE_ERROR_STATUS : analyse_files(options, output);
    output.finish();
    return output.failed() ? WRITE_ERROR_STATUS : status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    const mode_t mask = umask(0);
    umask(mask);
    options.file_mode = 0666 & ~mask;
    Output output;
    int status = parse_options(argc, argv, options, output);
    if (status < 0)
        status = run(options, output);
    if (output.failed()) {
        output.report();
        return WRITE_ERROR_STATUS;
    }
    return status;
}
