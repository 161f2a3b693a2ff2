/*
 * Tests that quick-strike and Bollinger entries become CSV and tab-separated text, and that the
 * CSV reaches files and devices whole or not at all. A parameterised suite checks one CSV data
 * line per case with the default locale set to German, so numbers must still use a point and no
 * digit grouping. In every case an absent number (NaN) becomes an empty field. The file tests
 * check that an older, longer file is fully replaced with no file left beside it. They also check
 * that failed writes return false with a message and leave nothing behind.
 */
#include "RowExport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// An absent number: every export shown writes it as an empty field.
const double NaN = std::nan("");

// Fills only the fields the quick-strike rows read; everything else keeps its default.
TQuickStrikeEntry QuickStrike(const std::string &symbol, double last, double prevClose, double divergence,
                              const std::string &time)
{
    TQuickStrikeEntry entry;
    entry.Symbol = symbol;
    entry.Last = last;
    entry.PrevClose = prevClose;
    entry.SmaDivergence = divergence;
    entry.Time = time;
    return entry;
}

// The user's locale for the length of a test.
class LocaleScope
{
public:
    // The old default is captured before the new one is set, so the destructor can restore it and
    // later tests see the usual locale.
    explicit LocaleScope(const QLocale &locale) : FOld(QLocale()) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(FOld); }

private:
    QLocale FOld;
};

// A device whose writes fail after a number of bytes.
class FailDevice : public QBuffer
{
public:
    explicit FailDevice(qint64 room) : FRoom(room) {}

protected:
    // A write longer than the room left fails whole with -1; a write that fits reduces the room.
    // Example: with room 9, a 5-byte write passes and leaves 4, then a second 5-byte write fails.
    qint64 writeData(const char *data, qint64 length) override
    {
        if (length > FRoom)
            return -1;
        FRoom -= length;
        return QBuffer::writeData(data, length);
    }

private:
    qint64 FRoom;
};

struct TCsvRow
{
    const char *Name;
    TQuickStrikeEntry Entry;
    const char *Line; // the data line, without CR LF
};

class CsvLines : public ::testing::TestWithParam<TCsvRow>
{
};

} // namespace

// Traced for Plain: Chg = 101.5 - 100 = 1.50, %Chg = 1.5 / 100 * 100 = 1.50, and -0.126 rounds to
// -0.13. For Negative: -5.5 - 0.5 = -6.00 and -6 / 0.5 * 100 = -1200.00. A zero previous close
// still gives Chg but leaves %Chg empty.
TEST_P(CsvLines, QuoteOnlyWhatNeedsItAndWriteNumbersWithAPointInAGermanLocale)
{
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    const TRowTable table = QuickStrikeRows(TQuickStrikeEntries{GetParam().Entry});
    // CSV lines, the header included, end in CR LF.
    const QByteArray expected =
        QByteArray("Symbol,Last,Chg,%Chg,Divrg,Time\r\n") + GetParam().Line + QByteArray("\r\n");
    EXPECT_EQ(CsvText(table).toStdString(), expected.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CsvLines,
    ::testing::Values(
        TCsvRow{"Plain", QuickStrike("ABC", 101.5, 100, -0.126, "09:31:02"),
                "ABC,101.50,1.50,1.50,-0.13,09:31:02"},
        TCsvRow{"AllNumbersAbsent", QuickStrike("ABC", NaN, NaN, NaN, ""), "ABC,,,,,"},
        TCsvRow{"NoPreviousCloseNoChange", QuickStrike("ABC", 12, NaN, 0.5, "t"), "ABC,12.00,,,0.50,t"},
        TCsvRow{"ZeroPreviousCloseNoPercent", QuickStrike("ABC", 12, 0, NaN, "t"), "ABC,12.00,12.00,,,t"},
        TCsvRow{"CommaInSymbol", QuickStrike("A,B", 1, 1, 1, "t"), "\"A,B\",1.00,0.00,0.00,1.00,t"},
        TCsvRow{"QuotesDoubled", QuickStrike("say \"hi\"", NaN, NaN, NaN, "t"), "\"say \"\"hi\"\"\",,,,,t"},
        TCsvRow{"LineBreakInTimeQuoted", QuickStrike("X", NaN, NaN, NaN, "9:30\r\nam"),
                "X,,,,,\"9:30\r\nam\""},
        TCsvRow{"Utf8Symbol",
                QuickStrike("\xc3\x9c"
                            "BER",
                            NaN, NaN, NaN, "t"),
                "\xc3\x9c"
                "BER,,,,,t"},
        TCsvRow{"Negative", QuickStrike("N", -5.5, 0.5, NaN, "t"), "N,-5.50,-6.00,-1200.00,,t"},
        TCsvRow{"LargeWithoutGrouping", QuickStrike("L", 1234567.891, NaN, NaN, "t"), "L,1234567.89,,,,t"}),
    [](const auto &info) { return std::string(info.param.Name); });

// The second entry is never given numbers, so its three number columns come out empty. Chg for the
// first is 10 - 9.5 = 0.50.
TEST(RowExport, BollingerRowsKeepTheWindowOrderAndItsColumns)
{
    TBollingerEntry far;
    far.Symbol = "FAR";
    far.Last = 10;
    far.PrevClose = 9.5;
    far.DistFromBB = -2.25;
    TBollingerEntry unknown;
    unknown.Symbol = "NEAR";
    const TRowTable table = BollingerRows(TBollingerEntries{far, unknown});
    EXPECT_EQ(CsvText(table).toStdString(), "Symbol,Last,Chg,BBand\r\nFAR,10.00,0.50,-2.25\r\nNEAR,,,\r\n");
}

// A tab or line break inside a field is turned into a space rather than quoted, lines end in LF
// alone, and an empty table still gives its header.
TEST(RowExport, TabSeparatedTextHasAHeaderAndNoStrayTabsOrBreaks)
{
    const TRowTable table = QuickStrikeRows(
        TQuickStrikeEntries{QuickStrike("A\tB", 1, NaN, NaN, "x\ny"), QuickStrike("C", NaN, NaN, NaN, "z")});
    EXPECT_EQ(TabSeparatedText(table), QStringLiteral("Symbol\tLast\tChg\t%Chg\tDivrg\tTime\n"
                                                      "A B\t1.00\t\t\t\tx y\n"
                                                      "C\t\t\t\t\tz\n"));
    EXPECT_EQ(TabSeparatedText(QuickStrikeRows({})),
              QStringLiteral("Symbol\tLast\tChg\t%Chg\tDivrg\tTime\n"));
}

TEST(RowExport, FileIsWrittenWholeAndReplacesAnOldOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("rows.csv"));
    {
        QFile old(name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old contents are longer than the new ones, so a tail left over from it would make
        // the comparison below fail.
        old.write("old contents that are longer than the new ones, much longer\r\n");
    }
    const TRowTable table = QuickStrikeRows(TQuickStrikeEntries{QuickStrike("ABC", 1, NaN, NaN, "t")});
    QString error;
    ASSERT_TRUE(WriteCsvFile(name, table, error)) << error.toStdString();
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), CsvText(table));
    // Only the target name may remain in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rows.csv")})
        << "no temporary file left beside it";
}

TEST(RowExport, FailedWriteLeavesNoFileAndSaysWhy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TRowTable table = QuickStrikeRows(TQuickStrikeEntries{QuickStrike("ABC", 1, NaN, NaN, "t")});
    // A folder that is not there, and a name that is a folder.
    for (const QString &name : {dir.filePath(QStringLiteral("missing/rows.csv")), dir.path()}) {
        SCOPED_TRACE(name.toStdString());
        QString error;
        // Both paths fail: one is under a folder that does not exist, and the other names an
        // existing folder.
        EXPECT_FALSE(WriteCsvFile(name, table, error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Neither failure may create a file or folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    // A device that fills up part way reports the failure.
    const QByteArray whole = CsvText(table);
    // The room is one byte short of the whole text, so some write must fail, and WriteCsv has to
    // pass that failure on as false.
    FailDevice device(whole.size() - 1);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_FALSE(WriteCsv(device, table));
}
