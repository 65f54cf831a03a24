/*
 * Builds the spectrum page's graph view from the engine's results: a bar strip of the newest tone
 * row, a grey history of recent rows, and the zoomed correlation as red columns, with a statistics
 * box and one-third-octave labels on top. A paint first reads the job counts, allocates blank
 * images, fills them inside read_results, and only after the results are released builds the texts
 * and labels and hands everything to the painter. Mouse presses and moves map the pointer to a
 * frequency or delay text through readout_text. The watchdog timer repaints every 500 ms and
 * announces shown_text, which repeats the statistics without drawing.
 */
#include "ui/graph_view.h"

#include "engine/local_peak.h"
#include "engine/number_text.h"
#include "ui/view_accessible.h"

#include "engine/engine_types.h"
#include "engine/kernels.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// RED marks correlation columns, BLACK and MID_GREY the peak and other bars, and WHITE is the
// history background that draw_history only darkens.
const QRgb RED = qRgb(255, 0, 0);
const QRgb BLACK = qRgb(0, 0, 0);
const QRgb MID_GREY = qRgb(127, 127, 127);
const QRgb WHITE = qRgb(255, 255, 255);
const QColor BOX_FILL(255, 255, 255, 128);   // the statistics box lets the graph show through

// Tone levels start at 1.0; a row that never reaches twice that is noise.
constexpr double VISIBLE_ROW_LEVEL = 2.0;
// Top of the grey scale: a group's cubed share of its row maximum is scaled to 0..255 and
// subtracted from white.
constexpr int FULL_GREY = 255;

constexpr int STATISTICS_FONT_PIXELS = 16;
constexpr int LABEL_BASE_HEIGHT = 20;    // the bottom label line, above the bottom edge
constexpr int LABEL_STEP = 20;           // lift of a label that would crowd the previous one
constexpr int LABEL_MIN_SPACING = 80;    // room a label needs on the bottom line
// Starting value of the previous band, so the first group whose band is not 255 always counts as a
// band change.
constexpr std::uint8_t NO_BAND = 255;    // matches no one-third-octave band
constexpr int THIRD_OCTAVE_BANDS = 31;

// The images are ARGB32, so each pixel is one QRgb in the scan line; the caller keeps x below the
// width and y below the height.
QRgb &pixel(QImage &image, std::uint64_t x, int y)
{
    return reinterpret_cast<QRgb *>(image.scanLine(y))[x];
}

// Jobs submitted but not finished, as the LAG line counts them.
std::uint64_t jobs_under_way(const JobCounts &counts)
{
    // Unsigned difference reduced modulo RESULT_ROWS, so the LAG count always stays below
    // RESULT_ROWS; with 10 submitted and 7 completed it reads 3.
    return (counts.submitted - counts.completed) % RESULT_ROWS;
}

// "MAX :: 0dB 160 samples 10ms 3.4m", or "MAX :: -" where nothing of that
// sign was correlated.
QString delay_line(const QString &name, const DelayReading &reading)
{
    if (!reading.found)
        return name + QStringLiteral(" :: -");
    // The two-string arg fills %1 and %2 at once; samples then takes %3, and ms and m fill %4 and
    // %5, so the order of the calls fixes the layout.
    return QStringLiteral("%1 :: %2dB %3 samples %4ms %5m")
        .arg(name, reading.db)
        .arg(reading.samples)
        .arg(reading.ms, reading.m);
}

// "FINE MAX :: 160.012 samples 10.0008ms 3400.3mm": MAX's delay between
// whole samples, under the four lines it leaves as they were.
QString fine_line(const DelayReading &reading)
{
    if (!reading.found)
        return QStringLiteral("FINE MAX :: -");
    return QStringLiteral("FINE MAX :: %1 samples %2ms %3mm").arg(reading.fine_samples, reading.fine_ms, reading.fine_mm);
}

void draw_graph(QPainter &painter, int width, int height, const GraphImages &images,
                const QString &statistics, const std::vector<FrequencyLabel> &labels)
{
    // Pen width 0 is cosmetic; this white rectangle clears the whole widget under the strips.
    painter.setPen(QPen(QBrush(Qt::white), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::white);
    painter.drawRect(0, 0, width, height);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // Each strip is a third plus one pixel tall; with height 300 the strips start at 0, 101 and
    // 202, bars on top, history in the middle and correlation at the bottom, each image stretched
    // to fit.
    const int third = height / 3 + 1;
    painter.drawImage(QRectF(0, third, width, third), images.history,
                      QRectF(images.history.rect()));
    painter.drawImage(QRectF(0, 2 * third, width, third), images.correlation,
                      QRectF(images.correlation.rect()));
    painter.drawImage(QRectF(0, 0, width, third), images.bars, QRectF(images.bars.rect()));

    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::black);
    // A black bar four pixels tall, centred on the border between the bars and the history.
    painter.drawRect(QRectF(0, third - 2, width, 4.0));

    QFont font = painter.font();
    font.setPixelSize(STATISTICS_FONT_PIXELS);
    painter.setFont(font);

    // Text, a translucent box over it, and the text again on top so it
    // stays crisp whatever lies beneath.
    const QRect whole(0, 0, width, height);
    const int flags = Qt::AlignLeft | Qt::AlignTop;
    QRect box;
    // This pass also reports the text's bounding rectangle, which is where the translucent box
    // goes.
    painter.drawText(whole, flags, statistics, &box);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(BOX_FILL);
    painter.drawRect(box);
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::black);
    painter.drawText(whole, flags, statistics);

    // Labels come last so that no strip covers them.
    for (const FrequencyLabel &label : labels)
        painter.drawText(label.baseline, label.text);
}

}  // namespace

QString statistics_text(const CorrelationStats &stats, int rate, std::uint64_t jobs_under_way)
{
    return delay_line(QStringLiteral("MAX"), max_reading(stats, rate)) + u'\n'
        + delay_line(QStringLiteral("MIN"), min_reading(stats, rate)) + u'\n'
        + QStringLiteral("RANGE :: %1 samples %2 - %3ms\n"
                         "LAG :: %4")
              .arg(stats.length)
              .arg(cut_number_text(delay_ms(stats.lnear, rate)))
              .arg(cut_number_text(delay_ms(stats.lfar, rate)))
              .arg(jobs_under_way)
        + u'\n' + fine_line(max_reading(stats, rate));
}

GraphImages blank_graph_images(int width, int height, std::uint64_t groups,
                               std::uint64_t row_count)
{
    // One pixel column per group in bars and history; the correlation strip gets one column per
    // widget pixel instead.
    const int g = static_cast<int>(groups);
    const int strip = height / 6 + 1;
    GraphImages images{
        QImage(g, strip, QImage::Format_ARGB32),
        QImage(g, static_cast<int>(row_count / 2 + 1), QImage::Format_ARGB32),
        QImage(width, strip, QImage::Format_ARGB32),
    };
    // Bars and correlation start transparent so the white background shows between columns; the
    // history starts white because draw_history only darkens pixels.
    images.bars.fill(Qt::transparent);
    images.history.fill(WHITE);
    images.correlation.fill(Qt::transparent);
    return images;
}

ZoomRange column_indices(ZoomRange window, std::uint64_t x, std::uint64_t columns)
{
    // Index k of the window starts in column k * columns / n, so column x
    // starts the indices from ceil(x n / columns) up to the one before the
    // first that starts in x + 1.
    const std::uint64_t n = window.last + 1 - window.first;
    // Worked example with n = 10 and columns = 4: column 0 covers 0..2 and column 1 covers 3..4.
    // With n = 2 and columns = 5, column 1 has last = 0 and first = min(1, 0) = 0, so the min
    // keeps the range from being empty.
    const std::uint64_t last = ((x + 1) * n + columns - 1) / columns - 1;
    const std::uint64_t first = std::min((x * n + columns - 1) / columns, last);
    return {window.first + first, window.first + last};
}

void draw_correlation(QImage &image, const double *sum, ZoomRange window, double scale)
{
    const int h6 = image.height() - 1;
    const int mid = (h6 + 1) / 2;
    const auto line_of = [&](double value) {
        return std::clamp(static_cast<int>((1.0 - value / scale) * mid), 0, h6);
    };
    // The last column stays empty, as the window spreads over width - 1.
    const int columns = image.width() - 1;
    for (int x = 0; x < columns; x++) {
        const ZoomRange covered = column_indices(window, static_cast<std::uint64_t>(x),
                                                 static_cast<std::uint64_t>(columns));
        double lo = sum[covered.first];
        double hi = lo;
        for (std::uint64_t i = covered.first + 1; i <= covered.last; i++) {
            lo = std::min(lo, sum[i]);
            hi = std::max(hi, sum[i]);
        }
        // The span is widened to include mid, so a column whose values are all positive or all
        // negative still reaches the centre line.
        const int bottom = std::max(line_of(lo), mid);
        for (int line = std::min(line_of(hi), mid); line <= bottom; line++)
            pixel(image, static_cast<std::uint64_t>(x), line) = RED;
    }
}

void draw_bars(QImage &image, const ToneEntry *row, std::uint64_t groups, double rowmax)
{
    const int h6 = image.height() - 1;
    for (std::uint64_t l = 0; l < groups; l++) {
        // Height is proportional to rowmax; the callers in this file only pass rows whose maximum
        // is at least 2.0, so rowmax is never zero here. Bars that round to zero are skipped.
        const int h = std::min(static_cast<int>(row[l].level / rowmax * h6), h6);
        if (h <= 0)
            continue;
        const QRgb colour = is_local_peak(row, groups, l, PeakEdges::inward) ? BLACK : MID_GREY;
        for (int j = 0; j < h; j++)
            pixel(image, l, h6 - j) = colour;
    }
}

void draw_history(GraphImages &images, const ResultView &view)
{
    const std::uint64_t groups = view.groups;
    for (int y = 0; y < images.history.height(); y++) {
        const ToneEntry *row = view.tone_row(view.job_back(static_cast<std::uint64_t>(y)));
        double rowmax = 0.0;
        for (std::uint64_t l = 0; l < groups; l++)
            rowmax = std::max(rowmax, row[l].level);
        // Rows that never reach VISIBLE_ROW_LEVEL stay white; when this is the newest row, the bar
        // strip also stays empty.
        if (rowmax < VISIBLE_ROW_LEVEL)
            continue;
        if (y == 0)
            draw_bars(images.bars, row, groups, rowmax);
        for (std::uint64_t l = 0; l < groups; l++) {
            // Groups below MEASURED_LEVEL leave their pixel untouched.
            if (row[l].level < MEASURED_LEVEL)
                continue;
            // The cube lets weak groups fade quickly: half the maximum is
            // barely grey.
            const double ratio = row[l].level / rowmax;
            // Worked example: a ratio of 0.5 cubes to 0.125, so g = 31 and the grey is 224, close
            // to white.
            const int g = std::clamp(static_cast<int>(ratio * ratio * ratio * FULL_GREY), 0,
                                     FULL_GREY);
            const int grey = FULL_GREY - g;
            QRgb &p = pixel(images.history, l, y);
            // Only a darker grey is written, so a pixel never gets lighter.
            if (qRed(p) > grey)
                p = qRgb(grey, grey, grey);
        }
    }
}

CorrelationStats fill_graph_images(GraphImages &images, const ResultView &view, ZoomRange window)
{
    // The statistics come first because their scale sets the height of the correlation columns.
    const CorrelationStats stats = correlation_stats(view.correlation_sum, window, view.window_size);
    draw_correlation(images.correlation, view.correlation_sum, window, stats.scale);
    draw_history(images, view);
    return stats;
}

QString third_octave_text(double hz)
{
    // Truncated, not rounded: 1250 Hz gives 1 and 12 % 10 = 2, so the label is "1.2kHz".
    if (hz >= 1000)
        return QStringLiteral("%1.%2kHz").arg(static_cast<int>(hz / 1000)).arg(static_cast<int>(hz / 100) % 10);
    return QStringLiteral("%1Hz").arg(static_cast<int>(hz));
}

std::vector<FrequencyLabel> frequency_labels(const std::uint8_t *third_octave,
                                             std::uint64_t groups, int width, int height)
{
    std::vector<FrequencyLabel> labels;
    std::uint8_t previous = NO_BAND;
    int dy = 0;
    std::int64_t anchor = 0;
    for (std::uint64_t l = 0; l < groups; l++) {
        const std::uint8_t band = third_octave[l];
        // Runs of groups in the same band make one label at the run's first group. An out-of-range
        // band still updates previous, so that band makes no label.
        if (band == previous)
            continue;
        previous = band;
        if (band < 1 || band > THIRD_OCTAVE_BANDS)
            continue;
        // Done in 64 bits so that l * width cannot overflow.
        const auto x = static_cast<std::int64_t>(l) * width / static_cast<std::int64_t>(groups);
        dy += LABEL_STEP;
        // Each new label is lifted one step above the previous one unless it is at least 80 pixels
        // past the last bottom-line label. With labels at x = 100, 140, 170 and 190, dy is 0, 20,
        // 40 and then 0, and 190 becomes the new anchor.
        if (x - anchor >= LABEL_MIN_SPACING)
            dy = 0;
        labels.push_back({third_octave_text(THIRD_OCTAVE_CENTRE_HZ[band - 1]),
                          QPoint(static_cast<int>(x), height - LABEL_BASE_HEIGHT - dy)});
        if (dy == 0)
            anchor = x;
    }
    return labels;
}

QString frequency_text(int x, int width, const ReadoutSource &source)
{
    if (width <= 0)
        return QString();
    // Worked example: with width 800 and 400 bands, x = 401 reads band 200. A negative x truncates
    // toward zero and is caught by the test below only once it reaches -1.
    const auto b = static_cast<std::int32_t>(
        std::int64_t{x} * static_cast<std::int64_t>(source.band_count) / width);
    if (b < 0 || static_cast<std::uint64_t>(b) >= source.band_count)
        return QString();
    // The bars and history columns show a group's first band.
    const std::uint64_t b0 = static_cast<std::uint64_t>(b) / BANDS_PER_GROUP * BANDS_PER_GROUP;
    return source.band_name[b0] + QStringLiteral(" /* %1Hz */").arg(millihertz_text(source.band_freq[b0]));
}

QString delay_text(int x, int width, const ReadoutSource &source)
{
    if (width <= 0)
        return QString();
    // Signed, so that a pointer dragged off the left edge reads past the
    // window's left end instead of wrapping round to somewhere inside it.
    const auto first = static_cast<std::int64_t>(source.window.first);
    const auto n = static_cast<std::int64_t>(source.window.last) + 1 - first;
    const auto last_index = static_cast<std::int64_t>(source.window_size) - 1;
    // Clamped to the correlation's valid indices, so a pointer far outside the widget still names
    // an existing index.
    const std::int64_t i = std::clamp(first + n * x / width, std::int64_t{0}, last_index);
    const std::uint64_t samples = delay_of_index(static_cast<std::uint64_t>(i), source.window_size);
    return QStringLiteral("/* %1ms %2m */")
        .arg(cut_number_text(delay_ms(samples, source.rate)))
        .arg(cut_number_text(delay_metres(samples, source.rate)));
}

QString readout_text(int x, int y, int width, int height, const ReadoutSource &source)
{
    if (height <= 0)
        return QString();
    // Bars and history (upper two thirds) are laid out by group; the
    // correlation below, or a drag above the widget, reads a delay.
    const int third = 3 * y / height;
    if (third >= 0 && third <= 1)
        return frequency_text(x, width, source);
    return delay_text(x, width, source);
}

OrvGraph::OrvGraph(const Engine &engine)
    : QWidget(), watchdog(new QTimer(this)), engine_(engine), zoom_{0, engine.window_size() - 1}
{
    connect(watchdog, &QTimer::timeout, this, &OrvGraph::handle_watchdog);
    setMinimumSize(256, 256);
    setAttribute(Qt::WA_MouseTracking);
    watchdog->start(500);
    // Before the name: naming the view already builds its interface.
    static const bool accessible_installed = (QAccessible::installFactory(view_accessible_factory<OrvGraph>), true);
    Q_UNUSED(accessible_installed);
    setAccessibleName(tr("Graph"));
}

void OrvGraph::set_zoom(ZoomRange window)
{
    zoom_ = window;
}

void OrvGraph::handle_watchdog()
{
    update();
    announce_shown_text(this, view_shown_text<OrvGraph>, announced_text);
}

QString OrvGraph::shown_text()
{
    // The job counts are read before the results, in the same order paintEvent uses, so the LAG
    // line matches the next paint.
    const JobCounts counts = engine_.job_counts();
    CorrelationStats stats;
    engine_.read_results([&](const ResultView &view) {
        // Only the statistics are needed for the text, so no images are built here.
        stats = correlation_stats(view.correlation_sum, zoom_, view.window_size);
    });
    return statistics_text(stats, engine_.sample_rate(), jobs_under_way(counts));
}

QString OrvGraph::position_text(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const ReadoutSource source{engine_.band_count(), engine_.band_name(), engine_.band_freq(),
                               zoom_,                engine_.window_size(), engine_.sample_rate()};
    return readout_text(at.x(), at.y(), width(), height(), source);
}

void OrvGraph::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit log_line(position_text(event));
    else if (event->button() == Qt::RightButton)
        emit log_line(QString());
    event->accept();
}

void OrvGraph::mouseMoveEvent(QMouseEvent *event)
{
    setToolTip(position_text(event));
}

void OrvGraph::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    // A zero-sized widget returns before any engine reads or image allocation.
    if (w == 0 || h == 0)
        return;
    const std::uint64_t groups = engine_.group_count();

    const JobCounts counts = engine_.job_counts();
    // The images are allocated before read_results, so no allocation happens while the results are
    // held.
    GraphImages images = blank_graph_images(w, h, groups, RESULT_ROWS);
    CorrelationStats stats;
    engine_.read_results([&](const ResultView &view) { stats = fill_graph_images(images, view, zoom_); });

    const QString statistics = statistics_text(stats, engine_.sample_rate(), jobs_under_way(counts));
    const std::vector<FrequencyLabel> labels = frequency_labels(engine_.third_octave_band(), groups, w, h);

    // Only now, with the results released, does the toolkit draw.
    QPainter painter(this);
    draw_graph(painter, w, h, images, statistics, labels);
}
