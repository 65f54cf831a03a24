/*
 * Runs the spectrum page and the stack of lag windows its graph shows. The constructor builds the
 * read-outs, the command buttons, the settings and the log, lays them out and starts a 500 ms
 * tick. Each tick copies the engine's newest pitch-class row into the note and fundamental labels,
 * refreshes the round-trip and response read-outs and, while recording and not frozen, logs the
 * row's notes and queues them as a MIDI chord. Button slots call the engine and then show the
 * engine's own state. Zoom buttons push or pop windows with zoom_in and zoom_out and hand
 * zoom[zoom_level] to the graph view.
 */
#include "ui/spectrum_panel.h"
#include "ui/child_connections.h"

#include "audio/analysis.h"
#include "audio/jack_client.h"
#include "engine/engine.h"
#include "engine/temperament.h"
#include "engine/version.h"
#include "ui/band_view.h"
#include "ui/button_map.h"
#include "ui/graph_view.h"
#include "ui/push_button.h"
#include "ui/response_view.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <utility>

// Worked, for window {0, 9} with n = 10: left gives {0, 4}, right gives {5, 9} and middle gives
// {2, 7}. A window of one index gives itself back for every kind.
void zoom_in(ZoomRange *zoom, std::uint8_t &level, ZoomKind kind)
{
    // At level 7 the stack is full, so every window moves down one and the outermost is dropped.
    // The level stays 7, which keeps level - 1 below a valid index.
    if (level == ZOOM_DEPTH - 1) {
        for (int i = 1; i < ZOOM_DEPTH; i++)
            zoom[i - 1] = zoom[i];
    } else {
        // Below the top, the new window goes one level deeper. After either branch the level is at
        // least 1.
        level++;
    }
    const ZoomRange p = zoom[level - 1];
    // The count of lags in the parent window, with both ends included.
    const std::uint64_t n = p.last + 1 - p.first;
    switch (kind) {
    case ZoomKind::left:
        zoom[level] = {p.first, p.last - (n >> 1)};
        break;
    case ZoomKind::right:
        // For odd n the middle index belongs to both halves.
        zoom[level] = {p.first + (n >> 1), p.last};
        break;
    case ZoomKind::middle:
        // Keeps the middle half: n = 9 over {0, 8} drops two at each end and gives {2, 6}. For n
        // below 4 the whole window is kept.
        zoom[level] = {p.first + (n >> 2), p.last - (n >> 2)};
        break;
    }
}

void zoom_out(ZoomRange *zoom, std::uint8_t &level, std::uint64_t full)
{
    // Above level 0 only the level drops, and the entry left above is overwritten by the next zoom
    // in. At level 0 there is nothing to pop, so the outermost window is reset instead.
    if (level > 0)
        level--;
    else
        zoom[0] = {0, full - 1};
}

namespace {

// Title and choices of the decay selector, as the button map reads them.
const char DECAY_NAMES[] = "Decay selection\0OFF\0" "1/8\0" "1/16\0" "1/32\0" "1/64\0" "1/128\0" "1/256";
// OFF plus six fractions; with as many columns as choices, the selector is a single row.
constexpr int DECAY_CHOICES = 7;

constexpr int NOTE_FONT_PIXELS = 16;
constexpr int SENSITIVITY_LIMIT = 31;    // threshold 2^31 at most
constexpr int TICK_MS = 500;
constexpr int MIDI_VELOCITY = 90;
constexpr int CHORD_MS = 50;     // each recorded row sounds this long ...
constexpr int REST_MS = 50;      // ... then this much silence

// The row's notes as a chord of CHORD_MS, then REST_MS of silence. A chord
// that does not fit behind those still queued is dropped whole.
void play_notes(MidiOutput &midi, const RowNotes &notes)
{
    midi.queue_chord(0, notes.keys, notes.key_count, MIDI_VELOCITY, CHORD_MS, REST_MS);
}

}  // namespace

OrvSpectrum::OrvSpectrum(Analysis &analysis, JackClient &jack)
    : QWidget(), zoom{}, zoom_level(0), analysis_(analysis), engine_(analysis.engine), jack_(jack)
{
    // zoom{} zeroed every entry, and the outermost window now covers every lag of the engine's
    // window, the same start that handle_reset returns to.
    zoom[0].last = engine_.window_size() - 1;

    main_grid = new QGridLayout(this);
    graph_view = new OrvGraph(engine_);
    band_view = new OrvBand(engine_);

    // main_grid must exist before make_commands adds the buttons to it, and text_log must exist
    // before the log_line connections below.
    make_readouts();
    make_commands();
    make_controls();
    lay_out();

    connect(band_view, &OrvBand::row_chosen, this, &OrvSpectrum::handle_row_chosen);
    connect(band_view, &OrvBand::log_line, text_log, &QPlainTextEdit::appendPlainText);
    connect(graph_view, &OrvGraph::log_line, text_log, &QPlainTextEdit::appendPlainText);

    // The timer is parented to the page, so it is deleted with the page.
    tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &OrvSpectrum::handle_tick);
    // The first tick comes a full period after construction, and until then the labels hold what
    // make_readouts gave them.
    tick->start(TICK_MS);

    setWindowTitle(tr("Orvel v" ORVEL_VERSION));
    setWindowIcon(QIcon(":/orvel.png"));
}

namespace {

// "512", or "256-512" where JACK knows several paths.
QString latency_text(const LatencyRange &range)
{
    // One number when the range is a single value, for example min = max = 512 gives "512";
    // otherwise both ends are shown, as in "256-512".
    return range.min == range.max ? QString::number(range.max) : QStringLiteral("%1-%2").arg(range.min).arg(range.max);
}

}  // namespace

QString round_trip_text(const RoundTrip &trip)
{
    if (!trip.found)
        return QObject::tr("Round trip: -");
    // Only the maxima of the two ranges count towards JACK's share.
    const std::uint32_t jack = trip.capture.max + trip.playback.max;
    // The three-string arg fills %1..%3 at once, then %4 and %5 follow in order. Worked: 1000.5
    // frames, capture 256-512 and playback 256 give JACK 512 + 256 = 768 and an extra of 232.500.
    return QObject::tr("Round trip: %1 frames\nJACK: capture %2 + playback %3 = %4, extra %5")
        .arg(QString::number(trip.frames, 'f', 3), latency_text(trip.capture), latency_text(trip.playback))
        .arg(jack)
        .arg(QString::number(trip.frames - jack, 'f', 3));
}

void OrvSpectrum::make_readouts()
{
    note_label = new QLabel();
    note_label->setAlignment(Qt::AlignCenter);
    QFont note_font = note_label->font();
    // One 16-pixel font is shared by the note and fundamental labels.
    note_font.setPixelSize(NOTE_FONT_PIXELS);
    note_label->setFont(note_font);
    fundamental_label = new QLabel();
    fundamental_label->setAlignment(Qt::AlignCenter);
    fundamental_label->setFont(note_font);
    fundamental_label->setAccessibleName(tr("Fundamental"));
    // Keeps its line when empty, and room for the widest line this engine
    // can show, so that nothing moves as the text changes.
    const QFontMetrics metrics(note_font);
    fundamental_label->setMinimumHeight(metrics.height());
    fundamental_label->setMinimumWidth(metrics.horizontalAdvance(widest_fundamental_readout(engine_)));
    round_trip_label = new QLabel(round_trip_text({}));
    round_trip_label->setAccessibleName(tr("Round trip"));
    // The view is given the engine's sample rate, and handle_tick passes it only points up to half
    // that rate.
    response_view = new OrvResponseView(engine_.sample_rate());
}

void OrvSpectrum::make_commands()
{
    struct Command {
        const char *text;
        void (OrvSpectrum::*slot)();
        OrvPushButton **kept;   // where the panel keeps the button, or null
    };
    const Command commands[] = {
        {QT_TR_NOOP("Reset"), &OrvSpectrum::handle_reset, nullptr},
        {QT_TR_NOOP("Toggle\nFreeze"), &OrvSpectrum::handle_tog_freeze, &freeze_button},
        {QT_TR_NOOP("Toggle\nRecord"), &OrvSpectrum::handle_tog_record, &record_button},
        {QT_TR_NOOP("Zoom\nLeft"), &OrvSpectrum::handle_zoom_left, nullptr},
        {QT_TR_NOOP("Zoom\nMiddle"), &OrvSpectrum::handle_zoom_middle, nullptr},
        {QT_TR_NOOP("Zoom\nRight"), &OrvSpectrum::handle_zoom_right, nullptr},
        {QT_TR_NOOP("Zoom\nOut"), &OrvSpectrum::handle_zoom_out, nullptr},
    };
    // The seven commands fill row 1 of main_grid, columns 0..6, under the seven-column decay
    // selector.
    int column = 0;
    for (const Command &command : commands) {
        // QT_TR_NOOP only marks the text for translation; tr translates it here, at run time.
        auto *button = new OrvPushButton(tr(command.text));
        connect(button, &QPushButton::released, this, command.slot);
        main_grid->addWidget(button, 1, column++, 1, 1);
        // Only the freeze and record buttons are kept, for their checked state.
        if (command.kept)
            *command.kept = button;
    }
    // The toggles show their state as a map shows its selection; the engine
    // keeps it, and may have it on already.
    freeze_button->setCheckable(true);
    record_button->setCheckable(true);
    // Both toggles start from the engine's state, not from off.
    freeze_button->set_selected(engine_.analysis_frozen());
    record_button->set_selected(engine_.recording_on());
}

void OrvSpectrum::make_controls()
{
    tuning_box = new QSpinBox();
    // As far as the tuner page's reference A4 reaches, whose setting it is too.
    tuning_box->setRange(fine_tuning_for_reference(MIN_REFERENCE_A4_HZ), fine_tuning_for_reference(MAX_REFERENCE_A4_HZ));
    // The value is set before the connection below, so building never calls handle_tuning.
    tuning_box->setValue(0);
    tuning_box->setPrefix(tr("Fine tuning +/-999: "));
    connect(tuning_box, &QSpinBox::valueChanged, this, &OrvSpectrum::handle_tuning);

    sensitivity_slider = new QSlider();
    sensitivity_slider->setRange(0, SENSITIVITY_LIMIT);
    // This value is also set before connecting, so the slider starts at 0 without reading the
    // engine's sensitivity.
    sensitivity_slider->setValue(0);
    sensitivity_slider->setToolTip(tr("Sensitivity"));
    sensitivity_slider->setAccessibleName(tr("Sensitivity"));
    sensitivity_slider->setOrientation(Qt::Horizontal);
    connect(sensitivity_slider, &QSlider::valueChanged, this, &OrvSpectrum::handle_sensitivity);

    decay_map = new OrvButtonMap(DECAY_NAMES, DECAY_CHOICES, DECAY_CHOICES);
    connect(decay_map, &OrvButtonMap::selectionChanged, this, &OrvSpectrum::handle_decay_0);

    text_log = new QPlainTextEdit();
    text_log->setAccessibleName(tr("Log"));
    // Tab goes on to the next control rather than into the text, so the
    // keyboard is not caught in the log.
    text_log->setTabChangesFocus(true);
}

void OrvSpectrum::lay_out()
{
    side_panel = new QWidget();
    side_grid = new QGridLayout(side_panel);

    // The decay selector sits on row 0 over the seven button columns. The side panel takes column
    // 7 through rows 0..3, and the graph takes rows 2..3, with row 2 getting the spare height.
    main_grid->addWidget(decay_map, 0, 0, 1, 7);
    main_grid->addWidget(side_panel, 0, 7, 4, 1);
    main_grid->addWidget(graph_view, 2, 0, 2, 7);
    main_grid->setRowStretch(2, 2);
    // Only the seven button columns stretch, because the side column has no stretch factor.
    for (int c = 0; c < 7; c++)
        main_grid->setColumnStretch(c, 1);

    // The side rows start at 1, so row 0 stays empty. Rows 5 and 8, which hold the band and
    // response views, take the spare height.
    side_grid->addWidget(note_label, 1, 0, 1, 1);
    side_grid->addWidget(fundamental_label, 2, 0, 1, 1);
    side_grid->addWidget(tuning_box, 3, 0, 1, 1);
    side_grid->addWidget(sensitivity_slider, 4, 0, 1, 1);
    side_grid->addWidget(band_view, 5, 0, 1, 1);
    side_grid->addWidget(text_log, 6, 0, 1, 1);
    side_grid->addWidget(round_trip_label, 7, 0, 1, 1);
    side_grid->addWidget(response_view, 8, 0, 1, 1);
    side_grid->setRowStretch(5, 1);
    side_grid->setRowStretch(8, 1);
}

SpectrumKept OrvSpectrum::kept_state() const
{
    // The decay index, the slider's exponent and the spin box value, in SpectrumKept's order.
    return {decay_map->selection, sensitivity_slider->value(), tuning_box->value()};
}

void OrvSpectrum::restore_state(const SpectrumKept &kept)
{
    // A decay outside 0..button_count-1 is passed over. An accepted one goes through the map's
    // release handler, as a click would.
    if (kept.decay && *kept.decay >= 0 && *kept.decay < decay_map->button_count)
        decay_map->handle_released(*kept.decay);
    // setValue clamps into the control's range and signals only on a change, after which the
    // connected slot passes the value to the engine.
    if (kept.sensitivity)
        sensitivity_slider->setValue(*kept.sensitivity);
    if (kept.fine_tuning)
        tuning_box->setValue(*kept.fine_tuning);
}

void OrvSpectrum::handle_reset()
{
    // The outermost window goes back to every lag and the stack is emptied, so the graph shows the
    // whole window again.
    zoom[0] = {0, engine_.window_size() - 1};
    zoom_level = 0;
    show_zoom();
    analysis_.reset();
}

void OrvSpectrum::handle_tog_freeze()
{
    engine_.toggle_freeze();
    // The button shows what the engine reports after the toggle, so it cannot disagree with the
    // engine.
    freeze_button->set_selected(engine_.analysis_frozen());
}

void OrvSpectrum::handle_tog_record()
{
    engine_.toggle_record();
    record_button->set_selected(engine_.recording_on());
    // Nothing recorded may go on sounding.
    if (!engine_.recording_on())
        jack_.end_notes();
}

void OrvSpectrum::handle_tuning()
{
    // Reads the box itself rather than the signal's argument.
    engine_.set_fine_tuning(tuning_box->value());
}

void OrvSpectrum::handle_sensitivity()
{
    engine_.set_sensitivity(sensitivity_slider->value());
    // Asks for a repaint of the band view once the engine has the new sensitivity.
    band_view->update();
}

void OrvSpectrum::handle_decay_0(int k)
{
    // k is the selector's index, with 0 being OFF, and the engine receives it unchanged.
    engine_.set_decay_choice(k);
}

void OrvSpectrum::handle_tick()
{
    PitchClassPeak row[PITCH_CLASS_COUNT];
    FundamentalReading fundamental;
    // Back 0 is the newest row. The fundamental is read only here, not for chosen rows.
    copy_pitch_class_row(engine_, 0, row, &fundamental);
    // While the analysis is frozen, nothing is logged or played, even when recording is on.
    if (engine_.recording_on() && !engine_.analysis_frozen()) {
        // The threshold comes from the engine's sensitivity at this tick, so a slider change takes
        // effect at the next tick.
        const RowNotes notes = row_notes(row, sensitivity_threshold(engine_.current_sensitivity()), engine_.band_freq());
        play_notes(jack_.midi(), notes);
        text_log->appendPlainText(notes.text);
    }
    // The read-outs refresh on every tick, whether or not recording is on.
    note_label->setText(note_readout(row_note_reading(row, engine_.band_freq())));
    fundamental_label->setText(fundamental_readout(fundamental));
    round_trip_label->setText(round_trip_text(measure_round_trip(engine_, jack_)));
    // Empty where the engine does not measure it: nothing drawn. Measured at
    // the server's rate, it is drawn over the engine's band, the analysis's.
    const std::vector<double> impulse = engine_.impulse_response();
    std::vector<ResponsePoint> points;
    if (!impulse.empty()) {
        // Worked: a response measured at 48000 Hz on a 16000 Hz engine keeps only the points up to
        // 8000 Hz.
        for (const ResponsePoint &point : magnitude_response(impulse, engine_.response_rate()))
            if (point.hz <= 0.5 * engine_.sample_rate())
                points.push_back(point);
    }
    // The points are moved into the view rather than copied.
    response_view->set_points(std::move(points));
}

void OrvSpectrum::handle_row_chosen(int back)
{
    PitchClassPeak row[PITCH_CLASS_COUNT];
    // back counts rows before the newest, and no fundamental is read for a chosen row.
    copy_pitch_class_row(engine_, back, row);
    const RowNotes notes = row_notes(row, sensitivity_threshold(engine_.current_sensitivity()), engine_.band_freq());
    // The notes are played only while recording, frozen or not, but they are logged in every case.
    if (engine_.recording_on())
        play_notes(jack_.midi(), notes);
    text_log->appendPlainText(notes.text);
}

void OrvSpectrum::handle_zoom_right()
{
    // Each zoom slot first changes the stack and then tells the graph the new current window.
    zoom_in(zoom, zoom_level, ZoomKind::right);
    show_zoom();
}

void OrvSpectrum::handle_zoom_left()
{
    zoom_in(zoom, zoom_level, ZoomKind::left);
    show_zoom();
}

void OrvSpectrum::handle_zoom_middle()
{
    zoom_in(zoom, zoom_level, ZoomKind::middle);
    show_zoom();
}

void OrvSpectrum::handle_zoom_out()
{
    // window_size is the full extent that zoom_out restores at level 0.
    zoom_out(zoom, zoom_level, engine_.window_size());
    show_zoom();
}

void OrvSpectrum::show_zoom()
{
    // current_zoom is zoom[zoom_level], the top of the stack.
    graph_view->set_zoom(current_zoom());
}

void OrvSpectrum::closeEvent(QCloseEvent *)
{
    // Closing the page ends the application's event loop with status 0. The event is not ignored,
    // so the close goes ahead.
    QCoreApplication::exit(0);
}

OrvSpectrum::~OrvSpectrum()
{
    // This runs before QWidget's destructor deletes the children, so their connections to this
    // page are cut first.
    disconnect_children(this);
}
