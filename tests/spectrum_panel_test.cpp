// The spectrum page's controls, driven with real mouse events on the
// offscreen platform against a running engine without sound.
#include "audio/analysis.h"
#include "audio/jack_client.h"
#include "support/accessible_action.h"
#include "support/result_rows.h"
#include "support/qt_app.h"
#include "support/qt_print.h"
#include "ui/band_view.h"
#include "ui/button_map.h"
#include "ui/graph_view.h"
#include "ui/push_button.h"
#include "ui/response_view.h"
#include "ui/spectrum_panel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Google Test looks for a PrintTo overload when it reports a failed comparison, so ZoomRange
// values print as {first, last} instead of as raw bytes.
void PrintTo(const ZoomRange &z, std::ostream *os)
{
    *os << "{" << z.first << ", " << z.last << "}";
}

namespace {

// Each test gets its own application, analysis and JACK client. The members are set up in the
// order they are declared: engine binds to analysis.engine and jack takes analysis.exchange, so
// both must come after analysis.
class SpectrumPanelTest : public ::testing::Test {
protected:
    QtApp qt;
    // A window of 7168 is why the full zoom range in these tests is {0, 7167}.
    Analysis analysis{engine_config(16000)};   // window 7168; never started
    Engine &engine = analysis.engine;
    JackClient jack{analysis.exchange};         // joins no server
};

// The command button showing text ("Zoom\nLeft" ...).
QPushButton *command(OrvSpectrum &panel, const QString &text)
{
    // A missing button is a non-fatal failure and returns nullptr, so the test goes on. Callers
    // must check for null: press stops its loop, and the layout test asserts.
    QPushButton *button = button_with_text(panel, text);
    if (button == nullptr)
        ADD_FAILURE() << "no button " << text.toStdString();
    return button;
}

void press(OrvSpectrum &panel, const char *text, int times = 1)
{
    QPushButton *button = command(panel, text);
    // The button check in the loop condition makes a missing button cost one reported failure and
    // no clicks, instead of a null dereference.
    for (int i = 0; i < times && button; i++)
        QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

// Worked numbers for {0, 7167}: n = 7168, so left keeps the first 3584 indices (0..3583) and right
// keeps the rest (3584..7167). Middle starts a quarter in, 7168 / 4 = 1792, and keeps 3584
// indices, ending at 5375.
TEST(ZoomTest, EachKindHalvesTheWindowAndNeverEmptiesIt)
{
    struct Case {
        ZoomRange from;
        ZoomKind kind;
        ZoomRange to;
    };
    const Case cases[] = {
        {{0, 7167}, ZoomKind::left, {0, 3583}},
        {{0, 7167}, ZoomKind::right, {3584, 7167}},
        {{0, 7167}, ZoomKind::middle, {1792, 5375}},
        // n = 3: the middle index belongs to both halves, the middle half is all.
        {{10, 12}, ZoomKind::left, {10, 11}},
        {{10, 12}, ZoomKind::right, {11, 12}},
        {{10, 12}, ZoomKind::middle, {10, 12}},
        {{5, 5}, ZoomKind::left, {5, 5}},
        {{5, 5}, ZoomKind::right, {5, 5}},
        {{5, 6}, ZoomKind::middle, {5, 6}},
    };
    for (const Case &c : cases) {
        // Only zoom[0] gets c.from; the remaining entries are value-initialized. After one zoom_in
        // the level is 1 and the new range sits in zoom[1].
        ZoomRange zoom[ZOOM_DEPTH] = {c.from};
        std::uint8_t level = 0;
        zoom_in(zoom, level, c.kind);
        EXPECT_EQ(level, 1);
        EXPECT_EQ(zoom[1], c.to) << "from {" << c.from.first << ", " << c.from.last << "}";
        EXPECT_EQ(zoom[0], c.from);
    }
}

// The round trip beside what JACK knows of: the extra is the round trip
// less the largest capture and playback latencies.
TEST(RoundTripText, FramesJacksLatencyAndTheExtra)
{
    // A first field of false prints only a dash. Otherwise the extra is the round trip less
    // capture plus the largest playback: 1257 - (0 + 512) = 745, and 1800.0004 - (256 + 512) =
    // 1032.0004, printed with three decimals. A capture or playback pair with equal ends prints as
    // one number; unequal ends print as low-high.
    const struct {
        RoundTrip trip;
        const char *text;
    } cases[] = {
        {{false, 1257.0, {0, 0}, {512, 512}}, "Round trip: -"},
        {{true, 1257.0, {0, 0}, {512, 512}}, "Round trip: 1257.000 frames\nJACK: capture 0 + playback 512 = 512, extra 745.000"},
        {{true, 1800.0004, {256, 256}, {256, 512}},
         "Round trip: 1800.000 frames\nJACK: capture 256 + playback 256-512 = 768, extra 1032.000"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(round_trip_text(c.trip).toStdString(), c.text);
}

// The response's curve at 16000 Hz on 301 x 61 pixels: 20 Hz at the left
// edge, 8000 Hz at the right, 200 Hz (a decade of the 2.6 from 20 Hz up) at
// x = 300 / 2.60206 = 115.29; +12 dB at the top, 0 dB at 12 / 60 of 60 =
// line 12, -48 dB at the bottom, beyond either clamped; a band with no power
// and one below 20 Hz left out.
TEST(ResponseCurve, LogFrequencyAndDecibelsOnThePicture)
{
    const std::vector<ResponsePoint> points = {
        {10.0, 0.0}, {20.0, 12.0}, {200.0, 0.0}, {1000.0, -std::numeric_limits<double>::infinity()},
        {4000.0, -48.0}, {8000.0, 30.0}, {7999.0, -90.0},
    };
    const QPolygonF curve = response_curve(points, 16000, 301, 61);
    ASSERT_EQ(curve.size(), 5);
    EXPECT_DOUBLE_EQ(curve[0].x(), 0.0);
    EXPECT_DOUBLE_EQ(curve[0].y(), 0.0);
    // 200 Hz is one decade above 20 Hz, and 8000 / 20 = 400 spans log10(400) decades across 300
    // pixels.
    EXPECT_NEAR(curve[1].x(), 300.0 / std::log10(400.0), 1e-9);
    EXPECT_DOUBLE_EQ(curve[1].y(), 12.0);
    EXPECT_DOUBLE_EQ(curve[2].y(), 60.0);
    EXPECT_DOUBLE_EQ(curve[3].x(), 300.0);
    EXPECT_DOUBLE_EQ(curve[3].y(), 0.0);
    EXPECT_DOUBLE_EQ(curve[4].y(), 60.0);
}

// The view draws the curve in black over white, and nothing black without
// points.
TEST(ResponseCurve, ViewDrawsOnlyWhatItIsGiven)
{
    // A plain TEST gets no fixture, so it makes its own application for the widget.
    QtApp qt;
    OrvResponseView view(16000);
    view.resize(301, 61);
    const auto black_pixels = [&view] {
        // Converting to RGB32 makes every pixel() value comparable with qRgb(0, 0, 0), whatever
        // format grab returns.
        const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        int n = 0;
        for (int y = 0; y < shot.height(); y++)
            for (int x = 0; x < shot.width(); x++)
                n += shot.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(black_pixels(), 0);
    view.set_points({{20.0, 0.0}, {8000.0, 0.0}});
    // A curve from 20 Hz to 8000 Hz crosses all 301 columns at 0 dB. The bound of 250 asks for
    // most of those columns, without asking that every pixel be pure black.
    EXPECT_GE(black_pixels(), 250);
}

// Worked path: right of {0, 7167} gives {3584, 7167}. Left of those 3584 indices gives {3584,
// 5375}. Middle of those 1792 indices starts 448 in, giving {4032, 4927} at level 3. Two Zoom Out
// presses step back to level 1.
TEST_F(SpectrumPanelTest, StartsOnTheFullWindowAndZoomsThroughTheButtons)
{
    OrvSpectrum panel(analysis, jack);
    EXPECT_EQ(panel.zoom_level, 0);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{0, 7167}));

    // Zoom Out on a fresh panel changes nothing.
    press(panel, "Zoom\nOut");
    EXPECT_EQ(panel.zoom_level, 0);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{0, 7167}));

    press(panel, "Zoom\nRight");
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{3584, 7167}));
    press(panel, "Zoom\nLeft");
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{3584, 5375}));
    press(panel, "Zoom\nMiddle");
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{4032, 4927}));
    EXPECT_EQ(panel.zoom_level, 3);
    press(panel, "Zoom\nOut", 2);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{3584, 7167}));
    EXPECT_EQ(panel.zoom_level, 1);
}

// Eight Middle presses leave the level at 7. Instead of going deeper, the stack drops its
// full-window entry and zoom[0] becomes the first zoomed range. Zoom Out at level 0 then goes back
// to the full window, and it does so only once.
TEST_F(SpectrumPanelTest, EighthZoomDropsTheFullRangeUntilZoomOutAtTheBottom)
{
    OrvSpectrum panel(analysis, jack);
    press(panel, "Zoom\nMiddle", 8);
    EXPECT_EQ(panel.zoom_level, 7);
    EXPECT_EQ(panel.zoom[0], (ZoomRange{1792, 5375}));   // the first zoomed window

    press(panel, "Zoom\nOut", 7);
    EXPECT_EQ(panel.zoom_level, 0);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{1792, 5375}));

    press(panel, "Zoom\nOut");
    EXPECT_EQ(panel.zoom_level, 0);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{0, 7167}));
    press(panel, "Zoom\nOut");
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{0, 7167}));
}

TEST_F(SpectrumPanelTest, DecayChoicesSetTheFactorDownToExactlyZero)
{
    OrvSpectrum panel(analysis, jack);
    // Each nonzero factor is 1 - 2^-k for k = 3 to 8, so 0.875 is 1 - 1/8 and 0.99609375 is 1 -
    // 1/256. These values are exactly representable, which is why the exact EXPECT_EQ on doubles
    // can hold.
    const double expected[] = {0.0, 0.875, 0.9375, 0.96875, 0.984375, 0.9921875, 0.99609375};
    // From the last choice back to "OFF", so every choice is a change.
    for (int k = 6; k >= 0; k--) {
        // Clicking is what makes the choice; the reset and the two jobs only measure what the
        // engine took.
        QTest::mouseClick(panel.decay_map->buttons[k], Qt::LeftButton);
        // From zero, ones, then zeros folded in after them: what is left is the factor.
        engine.reset_history_and_correlation();
        ASSERT_TRUE(complete_job(engine, {}, std::vector<double>(engine.window_size(), 1.0)));
        ASSERT_TRUE(complete_job(engine));
        double factor = 0.0;
        engine.read_results([&](const ResultView &view) { factor = view.correlation_sum[0]; });
        EXPECT_EQ(factor, expected[k]) << panel.decay_map->buttons[k]->text().toStdString();
    }
    EXPECT_EQ(panel.decay_map->title(), "Decay selection");
    EXPECT_EQ(panel.decay_map->buttons[0]->text(), "OFF");
    EXPECT_EQ(panel.decay_map->buttons[6]->text(), "1/256");
}

TEST_F(SpectrumPanelTest, FineTuningAndSensitivityFollowTheirControls)
{
    OrvSpectrum panel(analysis, jack);
    EXPECT_EQ(panel.tuning_box->prefix(), "Fine tuning +/-999: ");
    // As far as the tuner page's reference reaches: A4 390 to 490 Hz.
    EXPECT_EQ(panel.tuning_box->minimum(), -2088);
    EXPECT_EQ(panel.tuning_box->maximum(), 1863);

    panel.tuning_box->setFocus();
    // Selecting all first makes the typed text replace the spin box's current value rather than
    // add to it.
    panel.tuning_box->selectAll();
    QTest::keyClicks(panel.tuning_box, "-999");
    EXPECT_EQ(panel.tuning_box->value(), -999);
    // The factor is compared exactly: 2 raised to -999 / 12000 = -0.08325.
    EXPECT_EQ(engine.tuning_factor(), std::pow(2.0, -0.08325));

    EXPECT_EQ(panel.sensitivity_slider->maximum(), 31);
    panel.sensitivity_slider->setFocus();
    // End moves the slider to its maximum of 31, and Left steps it down by one. The engine reads
    // 30 only if it follows every value, not just the first one.
    QTest::keyClick(panel.sensitivity_slider, Qt::Key_End);
    EXPECT_EQ(engine.current_sensitivity(), 31);
    QTest::keyClick(panel.sensitivity_slider, Qt::Key_Left);
    EXPECT_EQ(engine.current_sensitivity(), 30);
}

// What the eye and a screen reader see of a toggle: raised and checked while
// on, flat and unchecked while off, a check box either way.
void expect_toggle_shows(QPushButton *button, bool on)
{
    // An ASSERT in a void helper ends only the helper, so a missing interface is reported and the
    // calling test still runs.
    QAccessibleInterface *exposed = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(exposed, nullptr);
    EXPECT_EQ(exposed->role(), QAccessible::CheckBox);
    EXPECT_TRUE(exposed->state().checkable);
    EXPECT_EQ(bool(exposed->state().checked), on);
    EXPECT_EQ(button->isFlat(), !on);
}

TEST_F(SpectrumPanelTest, FreezeAndRecordToggleBackAndShowTheirState)
{
    OrvSpectrum panel(analysis, jack);
    struct Toggle {
        const char *text;
        bool (Engine::*on)() const;
        QPushButton *button;
    };
    // The same steps run for both toggles. Each iteration leaves its toggle off again, so the next
    // one starts from the engine's default.
    for (const Toggle &t : {Toggle{"Toggle\nFreeze", &Engine::analysis_frozen, panel.freeze_button},
                            Toggle{"Toggle\nRecord", &Engine::recording_on, panel.record_button}}) {
        SCOPED_TRACE(t.text);
        ASSERT_EQ(command(panel, t.text), t.button);
        expect_toggle_shows(t.button, false);
        press(panel, t.text);
        EXPECT_TRUE((engine.*t.on)());
        expect_toggle_shows(t.button, true);
        // A panel built while the engine has it on shows it on.
        OrvSpectrum second(analysis, jack);
        // Index 7 is the first letter after "Toggle\n": 'F' picks the freeze button and anything
        // else the record button.
        expect_toggle_shows(t.text[7] == 'F' ? second.freeze_button : second.record_button, true);
        press(panel, t.text);
        EXPECT_FALSE((engine.*t.on)());
        expect_toggle_shows(t.button, false);
    }
}

// A screen reader's action on a toggle (Toggle, Press) switches the engine
// as a click does, and the toggle then shows the engine's state.
TEST_F(SpectrumPanelTest, AccessibleActionsToggleTheEngine)
{
    OrvSpectrum panel(analysis, jack);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    struct Toggle {
        const char *text;
        bool (Engine::*on)() const;
        QPushButton *button;
    };
    for (const Toggle &t : {Toggle{"Toggle\nFreeze", &Engine::analysis_frozen, panel.freeze_button},
                            Toggle{"Toggle\nRecord", &Engine::recording_on, panel.record_button}}) {
        // Each action name is used twice, on then off, so the engine is off again before the next
        // name or toggle.
        const QStringList names = click_actions(t.button);
        EXPECT_TRUE(names.contains(QAccessibleActionInterface::toggleAction())) << names.join(", ").toStdString();
        for (const QString &name : names) {
            // On, then off again.
            for (bool expected : {true, false}) {
                SCOPED_TRACE(testing::Message() << t.text << ", " << name.toStdString() << " to " << expected);
                ASSERT_TRUE(do_accessible_action(t.button, name));
                EXPECT_EQ((engine.*t.on)(), expected);
                expect_toggle_shows(t.button, expected);
            }
        }
    }
}

TEST_F(SpectrumPanelTest, TabReachesEveryButtonAndFramesOnlyThatOne)
{
    OrvSpectrum panel(analysis, jack);
    panel.show();
    panel.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    const QList<OrvPushButton *> buttons = panel.findChildren<OrvPushButton *>();
    // The count fixes the set that the focus and frame checks cover.
    ASSERT_EQ(buttons.size(), 14);   // seven decay choices, seven commands
    const QRgb highlight = panel.palette().color(QPalette::Highlight).rgb();
    const auto framed = [&](QPushButton *button) {
        // The frame is judged by one pixel, at the top edge in the middle of the button.
        return button->grab().toImage().pixel(button->width() / 2, 0) == highlight;
    };
    // The start-up focus draws no frame: the window looks as before.
    ASSERT_TRUE(buttons.contains(QApplication::focusWidget()));
    EXPECT_FALSE(framed(static_cast<QPushButton *>(QApplication::focusWidget())));

    QSet<QWidget *> reached;
    // Forty presses are more than the focus chain holds, so the loop wraps around it. Every focus
    // it lands on must be the only framed button.
    for (int i = 0; i < 40; i++) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        reached.insert(focus);
        if (auto *button = qobject_cast<OrvPushButton *>(focus)) {
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_TRUE(framed(button));
            for (OrvPushButton *other : buttons) {
                if (other != button) {
                    EXPECT_FALSE(framed(other)) << other->text().toStdString();
                }
            }
        }
    }
    for (OrvPushButton *button : buttons)
        EXPECT_TRUE(reached.contains(button)) << button->text().toStdString();
    EXPECT_TRUE(reached.contains(panel.sensitivity_slider));
    EXPECT_TRUE(reached.contains(panel.text_log));   // and Tab leaves it again
}

TEST_F(SpectrumPanelTest, SliderLogAndNoteReadOutHaveNames)
{
    OrvSpectrum panel(analysis, jack);
    // One tick sets the note read-out; with no job completed it shows a dash.
    panel.handle_tick();
    const std::pair<QWidget *, const char *> named[] = {
        {panel.sensitivity_slider, "Sensitivity"},
        {panel.text_log, "Log"},
        {panel.note_label, "-"},   // nothing measured yet
    };
    for (const auto &[widget, name] : named) {
        QAccessibleInterface *exposed = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(exposed, nullptr);
        EXPECT_EQ(exposed->text(QAccessible::Name), name);
    }
}

TEST_F(SpectrumPanelTest, ResetClearsCorrelationAndZoomButKeepsRows)
{
    OrvSpectrum panel(analysis, jack);
    // Left then right leaves level 2: {0, 3583}, then the right half {1792, 3583}.
    press(panel, "Zoom\nLeft");
    press(panel, "Zoom\nRight");
    const std::uint64_t window = engine.window_size();
    std::vector<double> lags(window);
    for (std::uint64_t i = 0; i < window; i++)
        lags[i] = 1.0 + static_cast<double>(i);
    std::vector<GroupTone> tones(engine.group_count(), GroupTone{0.0, 0.0});
    tones[3].level = 7.0;   // a peak of pitch class 3
    ASSERT_TRUE(complete_job(engine, tones, lags));
    // A block into input_history; its job stays under way.
    std::vector<double> block(BLOCK_LEN, 0.0);
    // One nonzero sample is enough for history_is_silent to report false before the reset.
    block[5] = 0.25;
    ASSERT_TRUE(engine.accept_block(block.data(), block.data()));
    const auto history_is_silent = [&] {
        bool silent = true;
        engine.read_results([&](const ResultView &view) {
            silent = std::all_of(view.input_history, view.input_history + view.input_history_length,
                                 [](double v) { return v == 0.0; });
        });
        return silent;
    };
    ASSERT_FALSE(history_is_silent());

    press(panel, "Reset");
    EXPECT_EQ(panel.zoom_level, 0);
    EXPECT_EQ(panel.current_zoom(), (ZoomRange{0, 7167}));
    // Reset only moves the level back to 0; zoom[1] still holds the {0, 3583} that the first press
    // wrote.
    EXPECT_EQ(panel.zoom[1], (ZoomRange{0, 3583}));   // deeper entries are left as they were
    std::vector<double> sum;
    double tone = 0.0;
    double peak = 0.0;
    engine.read_results([&](const ResultView &view) {
        sum.assign(view.correlation_sum, view.correlation_sum + view.window_size);
        tone = view.tone_row(0)[3].level;
        peak = view.pitch_classes(0)[3].level;
    });
    EXPECT_EQ(sum, std::vector<double>(window, 0.0));
    EXPECT_TRUE(history_is_silent());
    // The tone row and its pitch class keep the level 7 that the job wrote, so the reset clears
    // correlation and history only.
    EXPECT_EQ(tone, 7.0);
    EXPECT_EQ(peak, 7.0);
}

TEST_F(SpectrumPanelTest, LayoutTitleAndIcon)
{
    OrvSpectrum panel(analysis, jack);
    // The expected title is the literal joined at compile time with the ORVEL_VERSION string
    // macro.
    EXPECT_EQ(panel.windowTitle(), "Orvel v" ORVEL_VERSION);
    EXPECT_FALSE(panel.windowIcon().isNull());
    int row, column, row_span, column_span;
    struct Cell {
        QWidget *widget;
        QGridLayout *grid;
        int row, column, row_span, column_span;
    };
    // In the main grid the decay map spans the seven columns of row 0, and the side panel takes
    // column 7 over four rows. Rows 2 and 3 hold the graph, which leaves row 1 for the commands.
    const Cell cells[] = {
        {panel.decay_map, panel.main_grid, 0, 0, 1, 7},
        {panel.side_panel, panel.main_grid, 0, 7, 4, 1},
        {panel.graph_view, panel.main_grid, 2, 0, 2, 7},
        {panel.note_label, panel.side_grid, 1, 0, 1, 1},
        {panel.fundamental_label, panel.side_grid, 2, 0, 1, 1},
        {panel.tuning_box, panel.side_grid, 3, 0, 1, 1},
        {panel.sensitivity_slider, panel.side_grid, 4, 0, 1, 1},
        {panel.band_view, panel.side_grid, 5, 0, 1, 1},
        {panel.text_log, panel.side_grid, 6, 0, 1, 1},
    };
    for (const Cell &c : cells) {
        const int index = c.grid->indexOf(c.widget);
        ASSERT_GE(index, 0);
        c.grid->getItemPosition(index, &row, &column, &row_span, &column_span);
        EXPECT_EQ(std::vector<int>({row, column, row_span, column_span}),
                  std::vector<int>({c.row, c.column, c.row_span, c.column_span}));
    }
    // The order of texts is the expected column order of the commands in row 1, from left to
    // right.
    const char *texts[] = {"Reset", "Toggle\nFreeze", "Toggle\nRecord", "Zoom\nLeft",
                           "Zoom\nMiddle", "Zoom\nRight", "Zoom\nOut"};
    for (int c = 0; c < 7; c++) {
        QPushButton *button = command(panel, texts[c]);
        ASSERT_NE(button, nullptr);
        panel.main_grid->getItemPosition(panel.main_grid->indexOf(button), &row, &column, &row_span,
                                         &column_span);
        EXPECT_EQ(row, 1);
        EXPECT_EQ(column, c);
    }

}
