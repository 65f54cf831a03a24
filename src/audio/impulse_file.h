// orvel-analyze's --impulse and --response: the response between a file's
// two channels measured over the whole file at the rate it is read at (its
// own: measured in time, so not converted; engine/response.h), and written:
// the impulse as a mono float WAV at that rate, index d being d frames of
// delay; its magnitude in 1/24-octave bands as CSV. One per file, on the
// thread that reads it.
#pragma once

#include "engine/response.h"

#include <cstdint>
#include <string>
#include <vector>

class ImpulseFile {
public:
    // length: impulse frames (the engine's window at the file's rate), at
    // most MAX_RESPONSE_SAMPLES kept.
    explicit ImpulseFile(std::uint64_t length);

    // n frames of --main (the reference) and --corr.
    void add_frames(const float *main, const float *corr, std::uint32_t n);

    // Ends the measurement; then write either file, or both. False, with the
    // reason in error, when the file cannot be written.
    void finish();
    bool write_impulse(const std::string &path, int rate, std::string *error) const;
    bool write_response(const std::string &path, int rate, std::string *error) const;

private:
    ResponseMeter meter_;
    std::vector<double> main_;   // one piece's frames
    std::vector<double> corr_;
    std::vector<double> impulse_;  // once finished
};
