// orvel-analyze's --impulse and --response: the frames of a file's two
// channels summed into engine samples in the intake's groups (the scale
// cancels in the division), their response measured over the whole file
// (engine/response.h), and written: the impulse as a mono float WAV at the
// engine rate, index d being d samples of delay; its magnitude in
// 1/24-octave bands as CSV. One per file, on the thread that reads it.
#pragma once

#include "engine/response.h"

#include <cstdint>
#include <string>
#include <vector>

class ImpulseFile {
public:
    // length: impulse samples (the engine's window), at most
    // MAX_RESPONSE_SAMPLES kept; rate_div: frames per engine sample
    // (SERVER_RATE / rate).
    ImpulseFile(std::uint64_t length, int rate_div);

    // n frames of --main (the reference) and --corr, n a multiple of
    // rate_div.
    void add_frames(const float *main, const float *corr, std::uint32_t n);

    // Ends the measurement; then write either file, or both. False, with the
    // reason in error, when the file cannot be written.
    void finish();
    bool write_impulse(const std::string &path, int rate, std::string *error) const;
    bool write_response(const std::string &path, int rate, std::string *error) const;

private:
    ResponseMeter meter_;
    int rate_div_;
    std::vector<double> main_;   // one piece's engine samples
    std::vector<double> corr_;
    std::vector<double> impulse_;  // once finished
};
