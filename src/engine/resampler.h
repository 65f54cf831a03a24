// Sample-rate conversion by a linear-phase anti-alias FIR, applied polyphase:
// up to four planar channels of doubles in lockstep, from any rate to any
// other (up, down or equal), at the ratio L / M = out_rate / in_rate reduced
// by their gcd.
//
//   input frames x[n] --> history (per channel) --> output k:
//       y[k] = sum over n of x[n] g(t_k - n),   t_k = k M / L input frames
//
// Integer decimation (L = 1: 48000 -> 16000, 96000 -> 16000, 192000 ->
// 8000 ..) keeps each channel's history as M streams, every M-th frame, and
// computes consecutive outputs side by side in a vector; other ratios take
// each output's taps in vectors, several outputs to a pass over the input.
//
// g is one windowed-sinc (Kaiser) prototype, cut at half the lower rate,
// kept as `phases` knots per input frame: L of them when L <= MAX_PHASES
// (exact), otherwise MAX_PHASES, read between two knots linearly. Every
// phase's taps sum to 1, so a constant stays that constant.
//
// The output is aligned, not delayed: output k is the band-limited input at
// input time t_k exactly (input frame 0 is time 0; before it, silence). It
// appears once the input has reached frame floor(t_k) + lookahead_frames,
// H = 32 in_rate / f_low frames or a few more (98 at 48000 -> 16000, 770 at
// 192000 -> 8000, 34 upsampling), f_low the lower rate. Equal rates are a
// copy, bit for bit, with no look-ahead.
//
// One object per stream; it owns its buffers, allocated at construction.
// process() runs on any one thread at a time and is real-time safe. A
// call may compute only some channels (a mask), at a cost in proportion to
// them (the input's copy apart): every channel's history still advances, so
// a channel left out is right again from its next output on.
#pragma once

#include <cstdint>
#include <vector>

// The filter behind a Resampler, as plain values. Rates and frequencies in
// Hz; f_low is the lower of the two rates.
struct ResamplerDesign {
    int in_rate = 0;                 // Hz
    int out_rate = 0;                // Hz
    int L = 1;                       // outputs per M inputs: out_rate / gcd
    int M = 1;                       // inputs per L outputs: in_rate / gcd
    bool interpolated = false;       // L > MAX_PHASES: knots read linearly between phases
    int phases = 0;                  // knots per input frame: L, or MAX_PHASES when interpolated; 0 for a copy
    int taps_per_phase = 0;          // input frames each output weighs: 2 lookahead_frames; 0 for a copy
    double lookahead_frames = 0.0;   // H: half the prototype's span, whole input frames
    double passband_hz = 0.0;        // 0.45 f_low: flat below
    double stopband_hz = 0.0;        // 0.55 f_low: attenuated above
    double cutoff_hz = 0.0;          // 0.5 f_low: the sinc's cut, where the response is -6 dB
    double kaiser_beta = 0.0;        // the window's shape
    double design_attenuation_db = 0.0;  // what the Kaiser formulas were asked for
    // The prototype: 2 H phases + 1 knots, knot j the weight of an input
    // frame j / phases - H frames before the output's time (the first and
    // last are 0: the support is open). Symmetric; each residue class mod
    // phases sums to 1. Empty for a copy.
    std::vector<double> prototype;
};

// The Kaiser design for in_rate -> out_rate (rates Resampler accepts). Pure,
// any thread; allocates the prototype.
ResamplerDesign design_resampler(int in_rate, int out_rate);

// What a design achieves, measured on its prototype's response: an FFT of
// the knots (4 or more grid points per lobe), the band edges and the eight
// largest stopband peaks then evaluated directly between grid points, so
// the figures hold to about 0.01 dB (0.7 dB should more than eight lobes lie
// within 0.7 dB of the largest). Up to half the knot rate; interpolated
// designs are measured as run, the knots joined by straight lines, up to
// 1.5 knot rates (past the first image of their interpolation).
struct ResamplerFigures {
    double passband_ripple_db = 0.0;       // largest |gain| in dB from 0 to passband_hz
    double stopband_attenuation_db = 0.0;  // -dB of the largest gain from stopband_hz up; infinite for a copy
    double worst_stopband_hz = 0.0;        // where that largest gain lies
    double highest_hz = 0.0;               // top of the measured range
};

// Allocates 16 bytes per grid point (32 MB for 2000 phases of 180 taps) and
// plans an FFT under fftw_planner_mutex: not for the real-time thread. A
// few tenths of a second for tables that large, milliseconds for most.
ResamplerFigures measure_resampler(const ResamplerDesign &design);

// The gain of design's prototype at hz, as run (linear, 1 at 0 Hz). Pure.
// The literal evaluation measure_resampler refines its grid with.
double resampler_gain(const ResamplerDesign &design, double hz);

class Resampler {
public:
    static constexpr int MAX_CHANNELS = 4;
    static constexpr std::uint32_t ALL_CHANNELS = (1u << MAX_CHANNELS) - 1;  // a mask: channel c is bit 1 << c
    static constexpr int MIN_RATE = 8000;     // Hz, either side
    static constexpr int MAX_RATE = 400000;   // Hz, either side
    // Largest L kept as an exact table: every pair of the usual rates
    // (8000 .. 384000, the 44100 and 48000 families) needs at most 1280.
    static constexpr int MAX_PHASES = 2048;

    // Whether the constructor takes these: both rates in MIN_RATE ..
    // MAX_RATE, channels 1 .. MAX_CHANNELS.
    static bool accepts(int in_rate, int out_rate, int channels);

    // The vectors process() computes with: `widest`, eight doubles where the
    // processor has AVX-512 and four elsewhere; `four_lanes`, four on any
    // machine, to test or measure what most machines run. The outputs are
    // the same to the bit either way.
    enum class Vectors { widest, four_lanes };

    // Designs the filter and allocates everything; max_input: the most input
    // frames one process() call takes at once (0 counts as 1). Arguments
    // accepts() refuses throw std::invalid_argument. Not for the real-time
    // thread: the design takes milliseconds, tens of them for L near
    // MAX_PHASES.
    Resampler(int in_rate, int out_rate, int channels, std::uint32_t max_input, Vectors vectors = Vectors::widest);

    // Input: n frames of each channel (in[c][0 .. n - 1]); n above max_input
    // is taken in pieces of max_input, with the same result. Output: the
    // samples this input completes, to out[c][0 ..], not overlapping in
    // (for a copy they may be the same arrays); returns how many, at most
    // max_output(n). Allocates nothing, takes no lock: any one thread at a
    // time, real-time safe.
    std::uint32_t process(const double *const *in, std::uint32_t n, double *const *out);

    // The same for the channels whose bit (1 << c) is set in mask (bits past
    // channels() are ignored): every channel's input is taken, but only
    // these channels' outputs are computed and written; out[c] of the others
    // is not touched and may be null. Returns the outputs made, as above.
    // Each output is made once, by the call whose input completes it, for
    // the channels selected in that call; a channel selected again is right
    // from then on, bit for bit what an unmasked stream makes. Downsampling
    // (or at equal rates), input_needed(count) frames complete exactly
    // count outputs, so a caller can change the mask at every count it
    // asks for. Upsampling, the frame that completes an output may complete
    // the next ones too, made with the same mask: select every channel
    // wanted from any of them (the intake passes ALL_CHANNELS).
    std::uint32_t process(const double *const *in, std::uint32_t n, double *const *out, std::uint32_t mask);

    // The most outputs process() can return for n input frames: ceil(n L / M)
    // (for n whose outputs fit 32 bits).
    std::uint32_t max_output(std::uint32_t n) const;

    // Input frames still to come before `count` more outputs are complete
    // (0 when they already are). That many frames may complete more than
    // count when upsampling: neighbouring outputs share their last frame.
    std::uint64_t input_needed(std::uint64_t count) const;

    std::uint64_t frames_in() const { return frames_in_; }      // input frames taken since construction or reset
    std::uint64_t samples_out() const { return samples_out_; }  // outputs made since construction or reset

    // Forget the stream: as freshly constructed (history silent, counters
    // 0). Allocates nothing; the same thread rules as process().
    void reset();

    bool identity() const { return design_.L == design_.M; }  // in_rate == out_rate
    const ResamplerDesign &design() const { return design_; }
    int in_rate() const { return design_.in_rate; }
    int out_rate() const { return design_.out_rate; }
    int channels() const { return channels_; }
    int lanes() const { return eight_lanes_ ? 8 : 4; }  // doubles per vector in process()

private:
    std::uint32_t process_piece(const double *const *in, std::uint32_t n, double *const *out, std::uint32_t mask);
    void take_input(const double *const *in, std::uint32_t n);  // into the history, after held_
    void drop_history();                                          // the frames before the next output's

    ResamplerDesign design_;          // the filter, its prototype the table's source
    int channels_;                    // 1 .. MAX_CHANNELS
    std::uint32_t max_input_;         // frames per piece
    std::uint32_t taps_;              // T = taps_per_phase
    std::int64_t half_;               // H, input frames
    std::int64_t floor_step_;         // whole input frames from one output to the next: M / L
    std::uint64_t rem_step_;          // and the rest, in 1/L frames: M % L
    bool eight_lanes_ = false;        // vectors of eight doubles (AVX-512), else four
    bool decimating_ = false;         // L = 1: the history kept as M streams, stream r every M-th frame from r
    // Decimating: per stream r, the taps r, r + M, r + 2 M, .. of the one
    // row. Otherwise rows of T taps, row p for fraction p / phases (phases + 1
    // rows if interpolated), each between row_pad_ zeros.
    std::vector<double> table_;
    std::size_t table_stride_ = 0;    // doubles from one stream's or row's taps to the next
    std::size_t row_pad_ = 0;         // zeros either side of a row; 0 decimating
    // Per channel, stride_ apart from history_at_ (32-byte aligned): the
    // frames from first_ on, as M streams of stream_stride_ when decimating.
    std::vector<double> history_;
    std::size_t history_at_ = 0;      // index of channel 0's first frame
    std::size_t stride_ = 0;          // doubles per channel
    std::size_t stream_stride_ = 0;   // doubles per stream, decimating
    std::uint64_t frames_in_ = 0;     // input frames taken
    std::uint64_t samples_out_ = 0;   // outputs made: the next is output samples_out_
    std::int64_t next_floor_ = 0;     // floor(t_k) of the next output, input frames
    std::uint64_t next_rem_ = 0;      // and its fraction, in 1/L frames
    // The history's first frame: the next output's first (next_floor_ - H + 1)
    // when decimating, otherwise the multiple of 4 at or before it, so that a
    // frame's place in the vectors, and with it the rounding, never depends
    // on how the input was split.
    std::int64_t first_ = 0;
    std::uint64_t held_ = 0;          // frames in the history, from first_ to the newest
};

// The first count outputs of one channel of input (at in_rate) converted to
// out_rate, straight from the definition: each output the sum over input
// frames of the frame times the prototype read at the output's time less the
// frame's; frames before 0 and past the end are silence. Pure, slow: the
// reference process() is tested against.
std::vector<double> resample_literal(const std::vector<double> &input, int in_rate, int out_rate, std::uint64_t count);
