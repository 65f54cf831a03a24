/*
 * Measures the response between a file's main and correlated channels and writes the result.
 * Frames pass through add_frames into the meter; finish stores the impulse, which both writers
 * then read, so they must follow finish. Each writer reports the first failure it meets in error.
 */
#include "audio/impulse_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

ImpulseFile::ImpulseFile(std::uint64_t length) : meter_(std::min(length, MAX_RESPONSE_SAMPLES)) {}

void ImpulseFile::add_frames(const float *main, const float *corr, std::uint32_t n)
{
    // Converts the float frames to double into reused buffers before the meter sees them.
    main_.assign(main, main + n);
    corr_.assign(corr, corr + n);
    meter_.add(main_.data(), corr_.data(), n);
}

void ImpulseFile::finish()
{
    impulse_ = meter_.finish();
}

bool ImpulseFile::write_impulse(const std::string &path, int rate, std::string *error) const
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(impulse_.size());
    const bool written = sf_writef_double(file, impulse_.data(), frames) == frames;
    if (!written)
        *error = sf_strerror(file);
    // A close failure is reported only when writing succeeded, so an earlier write error is kept.
    if (sf_close(file) != 0 && written) {
        *error = "cannot be closed";
        return false;
    }
    return written;
}

bool ImpulseFile::write_response(const std::string &path, int rate, std::string *error) const
{
    // The whole CSV is built before the file is opened, so a failed open leaves nothing half
    // written.
    const QByteArray csv = magnitude_csv(magnitude_response(impulse_, rate)).toUtf8();
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(csv.constData(), 1, static_cast<std::size_t>(csv.size()), file)
        == static_cast<std::size_t>(csv.size());
    if (!written)
        *error = std::strerror(errno);
    if (std::fclose(file) != 0 && written) {
        *error = std::strerror(errno);
        return false;
    }
    return written;
}
