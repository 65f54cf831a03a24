/*
 * Writes the log and the newest result to files and binds them to Ctrl+S and Ctrl+E.
 * export_newest_result copies the newest final row and the correlation sum out of the engine
 * inside one read_results call. It then writes the JSON, the correlation CSV and the page picture,
 * and writes the impulse and magnitude files only when the engine has an impulse response. The
 * first failure stops it and returns an empty list. ResultExport's slots ask for paths with
 * dialogs and show any error in a message box.
 */
#include "ui/result_export.h"

#include "engine/block_result.h"
#include "engine/engine.h"
#include "engine/number_text.h"
#include "engine/readout.h"
#include "engine/response.h"
#include "ui/spectrum_panel.h"

#include <QFile>
#include <QFileDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QShortcut>

#include <vector>

namespace {

bool write_bytes(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode, QString *error)
{
    QFile file(path);
    // Truncate drops the tail of an older, longer file; a failed open, write or flush each leaves
    // its reason in errorString.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | mode) || file.write(bytes) < 0 || !file.flush()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool write_text(const QString &path, const QString &text, QString *error)
{
    // Text mode lets Qt write the platform's line ends for each '\n'.
    return write_bytes(path, text.toUtf8(), QIODevice::Text, error);
}

// The newest row that is final (the newest job may have been given up for
// want of memory and left no row), as far back as the rows reach; false
// when there is none.
bool newest_final_row(const ResultView &view, std::uint64_t &seq)
{
    // back counts from the newest job; both bounds keep it off rows never filled or already
    // reused, so with completed 3 only backs 0, 1 and 2 are tried. On false, seq is left holding
    // the last job tried.
    for (std::uint64_t back = 0; back < RESULT_ROWS && back < view.completed; back++) {
        seq = view.job_back(back);
        if (view.row_final(seq))
            return true;
    }
    return false;
}

// Jobs before seq given up for want of memory, as far as the rows still
// tell: among the last RESULT_ROWS jobs. Memory runs short seldom, and then
// for a few jobs together.
std::uint64_t given_up_before(const ResultView &view, std::uint64_t seq)
{
    std::uint64_t given_up = 0;
    // Same bounds as newest_final_row; only jobs older than seq are counted.
    for (std::uint64_t back = 0; back < RESULT_ROWS && back < view.completed; back++) {
        const std::uint64_t job = view.job_back(back);
        if (job < seq && !view.row_final(job))
            given_up++;
    }
    return given_up;
}

}  // namespace

bool save_log(const QPlainTextEdit *log, const QString &path, QString *error)
{
    // The added newline ends the last line, which toPlainText leaves without one.
    return write_text(path, log->toPlainText() + u'\n', error);
}

QStringList export_file_names(const QString &directory, const QDateTime &when)
{
    // Names go to the second, so two exports in the same second get the same names and the later
    // one overwrites the earlier.
    const QString stem = directory + QStringLiteral("/orvel-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return {stem + QStringLiteral(".json"), stem + QStringLiteral("-correlation.csv"),
            stem + QStringLiteral("-spectrum.png"), stem + QStringLiteral("-impulse.wav"),
            stem + QStringLiteral("-response.csv")};
}

QString correlation_csv(const double *sum, std::uint64_t window_size, int rate)
{
    QString csv = QStringLiteral("lag_samples,lag_ms,value\n");
    // The flip is its own inverse: delay_of_index gives a delay's index.
    for (std::uint64_t lag = 0; lag < window_size; lag++) {
        // lag_ms is lag * 1000 / rate: lag 48 at rate 48000 gives 1.
        csv += QString::number(lag) + u',' + cut_number_text(static_cast<double>(lag) * 1000.0 / rate) + u','
            + cut_number_text(sum[delay_of_index(lag, window_size)]) + u'\n';
    }
    return csv;
}

QStringList export_newest_result(OrvSpectrum *page, const QString &directory, const QDateTime &when,
                                 QString *error)
{
    Engine &engine = page->engine();
    const std::uint64_t skipped = engine.blocks_skipped();
    // The row and the correlation as one picture.
    bool found = false;
    BlockResult result;
    // Sized beforehand so the copy inside the callback only fills it; the copy writes
    // view.window_size values.
    std::vector<double> sum(engine.window_size());
    // Everything needed is copied out inside the callback, so the view is used only there.
    engine.read_results([&](const ResultView &view) {
        std::uint64_t seq = 0;
        found = newest_final_row(view, seq);
        if (!found)
            return;
        result = row_result(view, seq, engine);
        result.skipped = skipped;
        // Blocks since the start, as orvel-analyze counts them in a file.
        result.block = row_block_number(seq, skipped, given_up_before(view, seq));
        result.time = block_end_time(result.block, engine.sample_rate());
        std::copy(view.correlation_sum, view.correlation_sum + view.window_size, sum.begin());
    });
    if (!found) {
        *error = QObject::tr("There is no result yet.");
        return {};
    }

    const QStringList names = export_file_names(directory, when);
    if (!write_text(names[0], block_json(QString(), result) + u'\n', error)
        || !write_text(names[1], correlation_csv(sum.data(), engine.window_size(), engine.sample_rate()), error))
        return {};
    // The picture is of the page as it looks now, when exporting.
    if (!page->grab().save(names[2], "PNG")) {
        *error = names[2] + QObject::tr(": cannot be written");
        return {};
    }
    const std::vector<double> impulse = engine.impulse_response();
    // Without a measured response only the first three names are returned, and the last two files
    // are not written.
    if (impulse.empty())
        return names.mid(0, 3);
    // NotOpen adds no flag, so the WAV bytes go out untranslated.
    if (!write_bytes(names[3], float_wav(impulse, engine.response_rate()), QIODevice::NotOpen, error)
        || !write_text(names[4], magnitude_csv(magnitude_response(impulse, engine.response_rate())), error))
        return {};
    return names;
}

ResultExport::ResultExport(QWidget *window, OrvSpectrum *page)
    : QObject(window), window_(window), page_(page)
{
    // Both shortcuts are on the window, so they work whichever page is shown.
    auto *save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), window);
    connect(save, &QShortcut::activated, this, &ResultExport::handle_save_log);
    auto *result = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), window);
    connect(result, &QShortcut::activated, this, &ResultExport::handle_export);
}

void ResultExport::handle_save_log()
{
    const QString path = QFileDialog::getSaveFileName(window_, tr("Save the log"), QStringLiteral("orvel-log.txt"),
                                                      tr("Text files (*.txt)"));
    QString error;
    // An empty path means the dialog was cancelled; nothing is written.
    if (!path.isEmpty() && !save_log(page_->text_log, path, &error))
        QMessageBox::warning(window_, tr("Save the log"), error);
}

void ResultExport::handle_export()
{
    // A cancelled dialog leaves directory empty, so the next Ctrl+E asks again; a restored
    // directory skips asking.
    if (directory.isEmpty())
        directory = QFileDialog::getExistingDirectory(window_, tr("Export results into"));
    if (directory.isEmpty())
        return;
    QString error;
    if (export_newest_result(page_, directory, QDateTime::currentDateTime(), &error).isEmpty())
        QMessageBox::warning(window_, tr("Export the newest result"), error);
}
