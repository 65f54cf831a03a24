/*
 * Turns one engine result row into a BlockResult record and prints it as a JSON object or a CSV
 * row. block_result gathers the row's note read-out, levels, fundamental and correlation extremes,
 * and row_result feeds it from a ResultView and the engine's band table, window and rate. The
 * caller fills in block, time and skipped using row_block_number and block_end_time. block_json
 * and block_csv print only the chosen fields, and block_csv_header must list its columns in
 * exactly the order block_csv pushes them. number_text turns a non-finite number into empty text,
 * which JSON prints as null and CSV as an empty field.
 */
#include "engine/block_result.h"

#include "engine/number_text.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// JSON's escapes: quote, backslash and the control characters.
QString json_string(const QString &text)
{
    // Builds the quoted string one character at a time, so the result always starts and ends with
    // a quote even for empty text ("" gives two quotes).
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + u'"';
}

// A field quoted when it holds a comma, a quote or a line break.
QString csv_field(const QString &text)
{
    // Text with none of the four characters is returned unquoted, so a plain file name stays bare.
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the field is wrapped, so a"b becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// The text of a number, empty for an infinity or a NaN. The engine hands out
// none; this is the last guard, as JSON has no word for them: a JSON value
// is then null, a CSV field empty.
QString number_text(double value)
{
    return std::isfinite(value) ? cut_number_text(value) : QString();
}

// The same for a number made into text upstream (hz, r, db, ms, m).
QString number_text(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    // The upstream text is kept as written when it parses as a finite number; text that does not
    // parse, or parses to a non-finite value, gives empty text.
    return ok && std::isfinite(value) ? text : QString();
}

QString json_value(const QString &number)
{
    // Empty text gives null, so an empty key string also prints as null.
    return number.isEmpty() ? QStringLiteral("null") : number;
}

QString fundamental_json(const FundamentalText &text)
{
    // An empty note means there is no fundamental, so the whole object is null rather than an
    // object of nulls.
    if (text.note.isEmpty())
        return QStringLiteral("null");
    return QStringLiteral("{\"note\":") + json_string(text.note) + QLatin1String(",\"hz\":") + json_value(number_text(text.hz))
        + QLatin1String(",\"cents\":") + json_value(number_text(text.cents)) + QLatin1String(",\"key\":") + json_value(text.key) + u'}';
}

QString delay_json(const DelayReading &reading)
{
    if (!reading.found)
        return QStringLiteral("null");
    // samples is an integer and is printed directly, without the finite check.
    return QStringLiteral("{\"db\":") + json_value(number_text(reading.db)) + QLatin1String(",\"samples\":") + QString::number(reading.samples)
        + QLatin1String(",\"fine_samples\":") + json_value(number_text(reading.fine_samples)) + QLatin1String(",\"ms\":")
        + json_value(number_text(reading.ms)) + QLatin1String(",\"m\":") + json_value(number_text(reading.m)) + u'}';
}

}  // namespace

BlockResult block_result(const PitchClassPeak *peaks, const FundamentalReading &fundamental,
                         const CorrelationPeak &peak, const double *freqs, std::uint64_t window, int rate)
{
    BlockResult result{};
    // Reads PITCH_CLASS_COUNT entries, so peaks must hold at least that many.
    for (int p = 0; p < PITCH_CLASS_COUNT; p++)
        result.pitch_classes[p] = peaks[p].level;
    result.note = row_note_reading(peaks, freqs);
    // level is the strongest pitch class's level, the same class the note read-out names.
    result.level = peaks[strongest_pitch_class(peaks)].level;
    result.fundamental = fundamental_text(fundamental);
    const CorrelationStats stats = stats_of_extremes(peak, window);
    result.max = max_reading(stats, rate);
    result.min = min_reading(stats, rate);
    return result;
}

// For example, seq 5 with 3 blocks skipped, 1 of them given up, gives block 7.
std::uint64_t row_block_number(std::uint64_t seq, std::uint64_t skipped, std::uint64_t given_up)
{
    // Blocks that made no job come before this one as far as anyone can
    // tell.
    return seq + skipped - given_up;
}

double block_end_time(std::uint64_t block, int rate)
{
    // Block 0 ends at BLOCK_LEN frames, so its time is BLOCK_LEN / rate. The product is taken in
    // 64-bit integers before the conversion to double.
    return static_cast<double>((block + 1) * BLOCK_LEN) / rate;
}

BlockResult row_result(const ResultView &view, std::uint64_t seq, const Engine &engine, const NoteTuning &tuning)
{
    return block_result(view.pitch_classes(seq), tuned_reading(view.fundamental(seq), tuning), view.correlation_peak(seq), engine.band_freq(), engine.window_size(),
                        engine.sample_rate());
}

const char *block_field_name(BlockField field)
{
    // The order here must match the enum, because a field's value indexes this table.
    static const char *const names[FIELD_COUNT] = {"file",  "block",       "time",          "note",
                                                   "hz",    "r",           "level",         "fundamental",
                                                   "pitch_classes", "max", "min",           "skipped"};
    // An out-of-range field gives an empty name instead of reading past the table.
    return field < FIELD_COUNT ? names[field] : "";
}

BlockField block_field_named(const QString &name)
{
    // A linear search over the names; a name matching none of them, the empty name included, falls
    // through to FIELD_COUNT.
    for (unsigned f = 0; f < FIELD_COUNT; f++) {
        if (name == QLatin1String(block_field_name(static_cast<BlockField>(f))))
            return static_cast<BlockField>(f);
    }
    return FIELD_COUNT;
}

QString block_json(const QString &source, const BlockResult &result, BlockFields fields)
{
    QString json;
    // Joined, not formatted with arg(): a file name may hold a "%1".
    auto add = [&json](BlockField field, const QString &value) {
        // The first field opens the object with {" and each later one starts with ,".
        json += (json.isEmpty() ? QStringLiteral("{\"") : QStringLiteral(",\"")) + QLatin1String(block_field_name(field))
            + QLatin1String("\":") + value;
    };
    if (fields.has(FIELD_FILE))
        add(FIELD_FILE, json_string(source));
    if (fields.has(FIELD_BLOCK))
        add(FIELD_BLOCK, QString::number(result.block));
    if (fields.has(FIELD_TIME))
        add(FIELD_TIME, json_value(number_text(result.time)));
    if (fields.has(FIELD_NOTE))
        add(FIELD_NOTE, result.note.note.isEmpty() ? QStringLiteral("null") : json_string(result.note.note));
    if (fields.has(FIELD_HZ))
        add(FIELD_HZ, json_value(number_text(result.note.hz)));
    if (fields.has(FIELD_R))
        add(FIELD_R, json_value(number_text(result.note.r)));
    if (fields.has(FIELD_LEVEL))
        add(FIELD_LEVEL, json_value(number_text(result.level)));
    if (fields.has(FIELD_FUNDAMENTAL))
        add(FIELD_FUNDAMENTAL, fundamental_json(result.fundamental));
    if (fields.has(FIELD_PITCH_CLASSES)) {
        QStringList levels;
        for (const double level : result.pitch_classes)
            levels << json_value(number_text(level));
        add(FIELD_PITCH_CLASSES, u'[' + levels.join(u',') + u']');
    }
    if (fields.has(FIELD_MAX))
        add(FIELD_MAX, delay_json(result.max));
    if (fields.has(FIELD_MIN))
        add(FIELD_MIN, delay_json(result.min));
    // Skipped is printed only when it is nonzero, so choosing skipped alone with nothing skipped
    // prints "{}".
    if (fields.has(FIELD_SKIPPED) && result.skipped != 0)
        add(FIELD_SKIPPED, QString::number(result.skipped));
    return json.isEmpty() ? QStringLiteral("{}") : json + u'}';
}

QString block_csv_header(BlockFields fields)
{
    QStringList columns;
    // The fundamental and the fine samples are left out here and appended at the end, after
    // skipped. This keeps the earlier columns in their places; block_csv pushes its values in the
    // same order.
    for (const BlockField field : {FIELD_FILE, FIELD_BLOCK, FIELD_TIME, FIELD_NOTE, FIELD_HZ, FIELD_R, FIELD_LEVEL}) {
        if (fields.has(field))
            columns << QLatin1String(block_field_name(field));
    }
    if (fields.has(FIELD_PITCH_CLASSES)) {
        for (int p = 0; p < PITCH_CLASS_COUNT; p++)
            columns << QStringLiteral("pc%1").arg(p);
    }
    for (const BlockField side : {FIELD_MAX, FIELD_MIN}) {
        if (fields.has(side)) {
            // Each chosen side adds four columns, for example max_db, max_samples, max_ms and
            // max_m.
            for (const char *unit : {"db", "samples", "ms", "m"})
                columns << QStringLiteral("%1_%2").arg(QLatin1String(block_field_name(side)), QLatin1String(unit));
        }
    }
    if (fields.has(FIELD_SKIPPED))
        columns << QStringLiteral("skipped");
    if (fields.has(FIELD_FUNDAMENTAL))
        columns << QStringLiteral("fundamental_note") << QStringLiteral("fundamental_hz")
                << QStringLiteral("fundamental_cents") << QStringLiteral("fundamental_key");
    for (const BlockField side : {FIELD_MAX, FIELD_MIN}) {
        if (fields.has(side))
            columns << QStringLiteral("%1_fine_samples").arg(QLatin1String(block_field_name(side)));
    }
    return columns.join(u',');
}

QString block_csv(const QString &source, const BlockResult &result, BlockFields fields)
{
    QStringList columns;
    if (fields.has(FIELD_FILE))
        columns << csv_field(source);
    if (fields.has(FIELD_BLOCK))
        columns << QString::number(result.block);
    if (fields.has(FIELD_TIME))
        columns << number_text(result.time);
    if (fields.has(FIELD_NOTE))
        columns << csv_field(result.note.note);
    if (fields.has(FIELD_HZ))
        columns << number_text(result.note.hz);
    if (fields.has(FIELD_R))
        columns << number_text(result.note.r);
    if (fields.has(FIELD_LEVEL))
        columns << number_text(result.level);
    if (fields.has(FIELD_PITCH_CLASSES)) {
        for (const double level : result.pitch_classes)
            columns << number_text(level);
    }
    for (const BlockField side : {FIELD_MAX, FIELD_MIN}) {
        if (fields.has(side)) {
            const DelayReading &reading = side == FIELD_MAX ? result.max : result.min;
            // A side with no reading of its sign still adds four empty fields, so the row's width
            // stays equal to the header's.
            if (reading.found)
                columns << number_text(reading.db) << QString::number(reading.samples) << number_text(reading.ms)
                        << number_text(reading.m);
            else
                columns << QString() << QString() << QString() << QString();
        }
    }
    if (fields.has(FIELD_SKIPPED))
        columns << QString::number(result.skipped);
    if (fields.has(FIELD_FUNDAMENTAL))
        columns << csv_field(result.fundamental.note) << number_text(result.fundamental.hz)
                << number_text(result.fundamental.cents) << result.fundamental.key;
    for (const BlockField side : {FIELD_MAX, FIELD_MIN}) {
        if (fields.has(side))
            columns << number_text((side == FIELD_MAX ? result.max : result.min).fine_samples);
    }
    return columns.join(u',');
}
