// The magnitude response of what the window correlates (Engine's response
// meter, engine/response.h) as a curve on the spectrum page: frequency on a
// logarithmic axis from 20 Hz to half the engine rate, dB from +12 at the
// top to -48 at the bottom, a grey line at 0 dB. The spectrum page hands it
// the points on its tick; the view only draws. Main (toolkit) thread only.
#pragma once

#include "engine/response.h"

#include <QPolygonF>
#include <QWidget>

#include <vector>

// The axes, shared by the curve and its 0 dB line.
constexpr double RESPONSE_LOW_HZ = 20.0;
constexpr double RESPONSE_TOP_DB = 12.0;
constexpr double RESPONSE_BOTTOM_DB = -48.0;

// The curve of points on a width x height picture at engine rate rate:
// one vertex per point from RESPONSE_LOW_HZ up, x logarithmic in Hz up to
// rate / 2 at the right edge, y linear in dB, clamped to the picture; a
// point without a dB (no power) is left out. Pure.
QPolygonF response_curve(const std::vector<ResponsePoint> &points, int rate, int width, int height);

class OrvResponseView : public QWidget {
    Q_OBJECT

public:
    // Parentless (the page's layout adopts it), at the engine rate rate.
    // Assistive technology finds it named "Frequency response".
    explicit OrvResponseView(int rate);

    // The points to draw from now on; the next paint draws them.
    void set_points(std::vector<ResponsePoint> points);
    const std::vector<ResponsePoint> &points() const { return points_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int rate_;
    std::vector<ResponsePoint> points_;
};
