/*
 * Turns response points into a picture. response_curve maps each point to a vertex with a
 * logarithmic x and, through y_of_db, a clamped linear y; paintEvent rebuilds that curve at the
 * widget's current size on every paint, so a resize or a set_points call (which asks for an
 * update) redraws it with the 0 dB line.
 */
#include "ui/response_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Wished for; it takes no height the page's column lacks: there it shares
// what is left with the pitch-class strip.
constexpr int HINT_WIDTH = 200;
constexpr int HINT_HEIGHT = 80;

double y_of_db(double db, int height)
{
    // For 0 dB the share is (12 - 0) / 60 = 0.2, which is 15.8 pixels down at the hinted height of
    // 80; a value above +12 dB or below -48 dB clamps to the top or bottom row.
    const double share = (RESPONSE_TOP_DB - db) / (RESPONSE_TOP_DB - RESPONSE_BOTTOM_DB);
    return std::clamp(share, 0.0, 1.0) * (height - 1);
}

}  // namespace

QPolygonF response_curve(const std::vector<ResponsePoint> &points, int rate, int width, int height)
{
    QPolygonF curve;
    // At rate 48000 the span is ln(1200), about 7.09, so a 200 Hz point lands ln(10) / 7.09, about
    // 0.32 of the way across.
    const double span = std::log(rate / 2.0 / RESPONSE_LOW_HZ);
    for (const ResponsePoint &p : points) {
        if (p.hz < RESPONSE_LOW_HZ || !std::isfinite(p.db))
            continue;
        const double x = std::log(p.hz / RESPONSE_LOW_HZ) / span * (width - 1);
        // The min keeps a point above rate / 2 on the right edge.
        curve << QPointF(std::min(x, width - 1.0), y_of_db(p.db, height));
    }
    return curve;
}

OrvResponseView::OrvResponseView(int rate) : rate_(rate)
{
    setAccessibleName(tr("Frequency response"));
}

QSize OrvResponseView::sizeHint() const
{
    return {HINT_WIDTH, HINT_HEIGHT};
}

void OrvResponseView::set_points(std::vector<ResponsePoint> points)
{
    points_ = std::move(points);
    update();
}

void OrvResponseView::paintEvent(QPaintEvent *)
{
    const QPolygonF curve = response_curve(points_, rate_, width(), height());
    const double zero = y_of_db(0.0, height());
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(QPen(Qt::gray, 0));
    painter.drawLine(QPointF(0, zero), QPointF(width() - 1, zero));
    painter.setPen(QPen(Qt::black, 0));
    painter.drawPolyline(curve);
}
