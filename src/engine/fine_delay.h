// Where the correlation's peak lies between whole samples: the delay of the
// MAX (or MIN) extreme to a fraction of a sample, from the values around it.
// Pure functions, any thread; they allocate nothing, so the fold can call
// them under the results lock.
//
// Two estimators, measured against each other on exactly delayed noise
// (bench/fine_delay_report.cpp, docs/accuracy.md):
//   parabolic    a parabola through the peak and its two neighbours, its
//                vertex mapped back through the same fit of a sinc's
//                samples, the peak of white noise band-limited at the rate:
//                exact there, and biased wherever the peak has another shape
//                (band-passed noise).
//   phase_slope  the slope of the phase of the peak's neighbourhood's
//                spectrum (the cross-spectrum around the peak), the
//                neighbourhood windowed symmetrically about the estimate and
//                the estimate moved until the phase is flat. Any peak that
//                is symmetric about the delay, whatever its width or shape,
//                reads without bias. The read-outs use it.
#pragma once

#include <cstdint>

enum class FineMethod {
    parabolic,
    phase_slope,
};

// Samples either side of the peak that the phase slope weighs.
constexpr int FINE_HALF_WIDTH = 24;

// The fine delay in samples of the extreme of sum (window_size values, index
// i a delay of window_size - 1 - i) found at index: sign +1.0 for a greatest
// value, -1.0 for a smallest. Within one sample of the whole delay of index;
// the whole delay itself where the peak sits at either end of the window
// (a neighbour is missing) or is flat (no curve to fit).
double fine_delay(const double *sum, std::uint64_t window_size, std::uint64_t index, double sign,
                  FineMethod method = FineMethod::phase_slope);

// The vertex of the parabola through (-1, before), (0, peak), (1, after),
// between -0.5 and 0.5 for a peak at least its neighbours; 0 where the three
// make no curve.
double parabola_vertex(double before, double peak, double after);
