#pragma once

#include "BollingerGrid.h"
#include "QuickStrikeGrid.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class QIODevice;

// An alert window's list as text: the grid's column captions, then one line
// per entry in the window's order. Numbers have two decimals and "." whatever
// the user's locale (another program reads them), an absent number is an
// empty field, the time is the text as it came.
struct TRowTable
{
    QStringList Header;
    std::vector<QStringList> Rows;
};

// Symbol, Last, Chg, %Chg (a plain number), Divrg, Time.
TRowTable QuickStrikeRows(const TQuickStrikeEntries &list);
// Symbol, Last, Chg, BBand.
TRowTable BollingerRows(const TBollingerEntries &list);

// A number as a field: two decimals with "."; empty for NaN.
QString PlainNumberField(double value);

// Tab-separated lines with a header line, for the clipboard; a tab or line
// break inside a field becomes a space.
QString TabSeparatedText(const TRowTable &table);

// RFC 4180: fields holding a comma, a quote or a line break are quoted with
// quotes doubled, lines end in CR LF; UTF-8.
QByteArray CsvText(const TRowTable &table);

// Writes the table as CSV to the file, atomically: the file is replaced only
// when everything was written, and a failed write leaves no partial file.
// False with the reason in error when it could not.
bool WriteCsvFile(const QString &fileName, const TRowTable &table, QString &error);
// The same to an open device (the file's writer); false when a write fails.
bool WriteCsv(QIODevice &device, const TRowTable &table);
