/*
 * Turns an alert window's entries into a header and rows of strings, then joins them either as
 * tab-separated clipboard text or as CSV written through a QSaveFile. QuickStrikeRows and
 * BollingerRows compute change and percent change from Last and PrevClose and format every number
 * through PlainNumberField. JoinedLines serves both outputs: it applies one field formatter to
 * each cell and takes the separator and line end as arguments. WriteCsvFile opens, writes and then
 * commits, so the target file is replaced only after a complete write.
 */
#include "RowExport.h"

#include <QIODevice>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>

QString PlainNumberField(double value)
{
    if (std::isnan(value))
        return {};
    // to_chars ignores the locale: "." always.
    char buffer[400];
    // Fixed notation writes every integer digit, up to 309 for the largest double; with the sign,
    // the point and two decimals that fits in 400 chars. An infinity comes out as "inf", and -3.5
    // gives "-3.50".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // The only failure is a buffer that is too small; the field is then left empty, as for NaN.
    if (result.ec != std::errc())
        return {};
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

namespace {

double Change(double last, double prevClose)
{
    return last - prevClose; // NaN when either is
}

double PercentChange(double last, double prevClose)
{
    // A zero previous close would divide by zero, so the field is left empty. For example, last 11
    // and prevClose 10 give 10, shown as "10.00".
    if (std::isnan(last) || std::isnan(prevClose) || prevClose == 0)
        return std::nan("");
    return (last - prevClose) / prevClose * 100;
}

QString CsvField(const QString &field)
{
    static const QString special = QStringLiteral(",\"\r\n");
    // A field with no comma, quote, CR or LF goes out unchanged; a"b becomes "a""b".
    if (std::none_of(field.begin(), field.end(), [](QChar c) { return special.contains(c); }))
        return field;
    QString quoted = field;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TabField(QString field)
{
    // Each character is replaced in place, so a row stays on one line with its full count of
    // columns.
    for (QChar &c : field) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return field;
}

template <typename TFieldFormat>
QString JoinedLines(const TRowTable &table, TFieldFormat format, QChar separator, const QString &lineEnd)
{
    QString text;
    // The header comes first; every line, the last one included, ends in lineEnd.
    const auto addLine = [&](const QStringList &fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i > 0)
                text += separator;
            text += format(fields[i]);
        }
        text += lineEnd;
    };
    addLine(table.Header);
    for (const QStringList &row : table.Rows)
        addLine(row);
    return text;
}

} // namespace

TRowTable QuickStrikeRows(const TQuickStrikeEntries &list)
{
    TRowTable table;
    table.Header = QStringList{QStringLiteral("Symbol"), QStringLiteral("Last"),  QStringLiteral("Chg"),
                               QStringLiteral("%Chg"),   QStringLiteral("Divrg"), QStringLiteral("Time")};
    table.Rows.reserve(list.size());
    for (const TQuickStrikeEntry &entry : list)
        table.Rows.push_back(QStringList{QString::fromStdString(entry.Symbol), PlainNumberField(entry.Last),
                                         PlainNumberField(Change(entry.Last, entry.PrevClose)),
                                         PlainNumberField(PercentChange(entry.Last, entry.PrevClose)),
                                         PlainNumberField(entry.SmaDivergence),
                                         QString::fromStdString(entry.Time)});
    return table;
}

TRowTable BollingerRows(const TBollingerEntries &list)
{
    TRowTable table;
    table.Header = QStringList{QStringLiteral("Symbol"), QStringLiteral("Last"), QStringLiteral("Chg"),
                               QStringLiteral("BBand")};
    table.Rows.reserve(list.size());
    for (const TBollingerEntry &entry : list)
        table.Rows.push_back(QStringList{
            QString::fromStdString(entry.Symbol.Text()), PlainNumberField(entry.Last),
            PlainNumberField(Change(entry.Last, entry.PrevClose)), PlainNumberField(entry.DistFromBB)});
    return table;
}

QString TabSeparatedText(const TRowTable &table)
{
    return JoinedLines(table, TabField, QLatin1Char('\t'), QStringLiteral("\n"));
}

QByteArray CsvText(const TRowTable &table)
{
    return JoinedLines(table, CsvField, QLatin1Char(','), QStringLiteral("\r\n")).toUtf8();
}

bool WriteCsv(QIODevice &device, const TRowTable &table)
{
    const QByteArray text = CsvText(table);
    // A short write counts as a failure; WriteCsvFile then takes the reason from the device's
    // error string.
    return device.write(text) == text.size();
}

bool WriteCsvFile(const QString &fileName, const TRowTable &table, QString &error)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    if (!WriteCsv(file, table)) {
        error = file.errorString();
        // Cancelling makes the later commit impossible, so the existing target is left as it was.
        file.cancelWriting();
        return false;
    }
    // Only the commit replaces the target with the written data; if it fails, that failure is
    // returned too.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
