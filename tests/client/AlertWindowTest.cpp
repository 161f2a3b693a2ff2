/*
 * Tests how alert texts reach and change the eight alert windows. It covers which window a text
 * addresses, how fields decode into rows, the per-kind lists, Clear Window, and the assertion
 * reported when a window is destroyed. QuickStrike and symbol-only lists are newest first and
 * capped at 1000; Bollinger lists are ordered by distance and expire. Lower-level checks compare
 * ParseAlertNumber with the reference rule in several locales, ReadAlertFields with ParsePayload
 * plus a hash table, and AlertPayload with a plain two-find cut of the text. The fixture routes
 * exception reports into Reports and clears that hook last in TearDown.
 */
#include "AlertNumbers.h"
#include "AlertReader.h"
#include "AlertRouter.h"
#include "AlertWindowUnit.h"
#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "FakeClock.h"
#include "MainConnectionUnit.h"
#include "NumberRule.h"
#include "RowName.h"
#include "StringStringHashtables.h"

#include <QAction>
#include <QLocale>
#include <QMenu>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

std::string Alert(const std::string &payload)
{
    // The same header-then-payload text the menu tests build; the payload is the second CR LF
    // line.
    return "CORVANE-main\r\n" + payload + "\r\n";
}

// Eight windows set up as the main form does, on a private connection whose
// timer is off. Destroying an alert window is reported as an assertion; the
// fixture collects those reports.
class AlertWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed before any window exists, so destruction reports from tests and from TearDown
        // all land in Reports.
        SetExceptionDisplayForTesting([this](const std::string &text) { Reports.push_back(text); });
        Connection = std::make_unique<TMainConnection>();
        Connection->SetTimerEnabledForTesting(false);
        Alerts = TAlertRouter::Subscribe(*Connection);
        for (int id = 1; id <= 8; ++id)
            Forms.push_back(std::make_unique<TAlertForm>(Alerts));
        for (int id = 1; id <= 8; ++id)
            Forms[id - 1]->SetUpWindow(id);
    }
    void TearDown() override
    {
        // Windows go first, each reporting its destruction into Reports while the connection and
        // the hook still exist. The hook is cleared last, so no later test writes into this
        // fixture's vector.
        Forms.clear();
        Connection.reset();
        SetExceptionDisplayForTesting({});
    }

    void Deliver(const std::string &payload) { Connection->AlertsResponse(true, Alert(payload), {}); }

    TAlertForm &Window(int id) { return *Forms[id - 1]; }

    // The symbols of a window's Bollinger list in stored order, so whole orderings compare at
    // once.
    std::vector<std::string> BollingerSymbols(int id)
    {
        std::vector<std::string> symbols;
        for (const auto &e : Window(id).BollingerEntries())
            symbols.push_back(e.Symbol);
        return symbols;
    }

    std::unique_ptr<TMainConnection> Connection;
    std::shared_ptr<TAlertRouter> Alerts;
    std::vector<std::unique_ptr<TAlertForm>> Forms;
    std::vector<std::string> Reports;
};

} // namespace

TEST_F(AlertWindows, SetUpGivesEachWindowItsIdCaptionKindAndMenu)
{
    const char *captions[] = {"Quickstrike Down",
                              "Quickstrike Up",
                              "Bollinger Long (NASDAQ)",
                              "Bollinger Short (NASDAQ)",
                              "Bollinger Long (NYSE)",
                              "Bollinger Short (NYSE)",
                              "Break Lo 5",
                              "Break Hi 5"};
    const TWindowKind kinds[] = {wkQuickStrike, wkQuickStrike, wkBollinger,  wkBollinger,
                                 wkBollinger,   wkBollinger,   wkSymbolOnly, wkSymbolOnly};
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Window(id).Tag, id);
        EXPECT_EQ(Window(id).Caption(), captions[id - 1]);
        EXPECT_EQ(Window(id).WindowKind(), kinds[id - 1]);
        ASSERT_NE(Window(id).Grid(), nullptr);
        ASSERT_NE(Window(id).PopupMenu(), nullptr);
        // Clear Window heads the menu exactly when the window is not a Bollinger one.
        EXPECT_EQ(Window(id).PopupMenu()->actions().first() == Window(id).ClearWindowMenuItem,
                  kinds[id - 1] != wkBollinger);
    }
    // Each list-type window has its own alert colour.
    EXPECT_EQ(Window(1).QuickStrikeGrid()->AlertColor(), QColor(255, 75, 75));
    EXPECT_EQ(Window(2).QuickStrikeGrid()->AlertColor(), QColor(100, 255, 100));
    EXPECT_EQ(Window(7).SymbolOnlyGrid()->AlertColor(), QColor(255, 255, 0));
    EXPECT_EQ(Window(8).SymbolOnlyGrid()->AlertColor(), QColor(0, 255, 255));
    EXPECT_EQ(Window(1).ClearWindowMenuItem->text(), QStringLiteral("Clear Window"));
}

TEST_F(AlertWindows, OutOfRangeIdAndDestructionAreAssertionFailures)
{
    TAlertForm extra(Alerts);
    // Ids outside 1..8 throw at once.
    EXPECT_THROW(extra.SetUpWindow(0), EAssertionFailed);
    EXPECT_THROW(extra.SetUpWindow(9), EAssertionFailed);
    try {
        // FormDestroy must throw; FAIL marks the test failed if it returns. The message must name
        // the assertion and the unit it came from.
        extra.FormDestroy();
        FAIL();
    } catch (const EAssertionFailed &e) {
        EXPECT_NE(e.Message().find("Assertion failure"), std::string::npos);
        EXPECT_NE(e.Message().find("AlertWindowUnit"), std::string::npos);
    }
}

TEST_F(AlertWindows, DestroyedWindowIsReportedAndNoLongerListens)
{
    // Destroying window 1 produces exactly one report through the hook set in SetUp.
    Forms[0].reset();
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_NE(Reports[0].find("AlertWindowUnit"), std::string::npos);
    // The listener stays registered but must not reach the freed window.
    Deliver("w_id=1&symbol=GONE");
    // Window 2 getting its row shows that delivery carried on normally after the text addressed to
    // the destroyed window.
    Deliver("w_id=2&symbol=UP");
    EXPECT_EQ(Window(2).QuickStrikeEntries().size(), 1u);
}

TEST_F(AlertWindows, PayloadReachesOnlyItsWindowAndBecomesTheFirstRow)
{
    Deliver("w_id=1&symbol=ABC&last=10.5&prev_close=10&sma_divergence=0.3&time=09:31:00");
    ASSERT_EQ(Window(1).QuickStrikeEntries().size(), 1u);
    const TQuickStrikeEntry &e = Window(1).QuickStrikeEntries()[0];
    EXPECT_EQ(e.Symbol, "ABC");
    EXPECT_DOUBLE_EQ(e.Last, 10.5);
    EXPECT_DOUBLE_EQ(e.PrevClose, 10);
    EXPECT_DOUBLE_EQ(e.SmaDivergence, 0.3);
    EXPECT_EQ(e.Time, "09:31:00");
    // The grid holds its own entries, which must also contain the row.
    EXPECT_EQ(Window(1).QuickStrikeGrid()->Entries().size(), 1u);
    for (int id = 2; id <= 8; ++id) {
        EXPECT_TRUE(Window(id).QuickStrikeEntries().empty());
        EXPECT_TRUE(Window(id).BollingerEntries().empty());
        EXPECT_TRUE(Window(id).SymbolOnlyEntries().empty());
    }
}

struct IgnoredAlert
{
    const char *Name;
    std::string Text;
};

class IgnoredAlerts : public AlertWindows, public ::testing::WithParamInterface<IgnoredAlert>
{
};

TEST_P(IgnoredAlerts, ChangeNoWindow)
{
    Connection->AlertsResponse(true, GetParam().Text, {});
    for (int id = 1; id <= 8; ++id) {
        EXPECT_TRUE(Window(id).QuickStrikeEntries().empty());
        EXPECT_TRUE(Window(id).BollingerEntries().empty());
        EXPECT_TRUE(Window(id).SymbolOnlyEntries().empty());
    }
}

// Each text fails before any row is made. Without a CR LF there is no payload, and the id must be
// a plain number from 1 to 8. 4294967297 is 2^32 + 1, so keeping only the low 32 bits would give
// 1, yet no window may take it. PayloadOnFirstLine puts the pairs on the header line, which leaves
// the second line empty.
INSTANTIATE_TEST_SUITE_P(Texts, IgnoredAlerts,
                         ::testing::Values(IgnoredAlert{"NoLineBreak", "w_id=1&symbol=ABC"},
                                           IgnoredAlert{"LetterId", Alert("w_id=abc&symbol=ABC")},
                                           IgnoredAlert{"IdNine", Alert("w_id=9&symbol=ABC")},
                                           IgnoredAlert{"IdZero", Alert("w_id=0&symbol=ABC")},
                                           IgnoredAlert{"NoId", Alert("symbol=ABC")},
                                           IgnoredAlert{"IdWithBlank", Alert("w_id=1%20&symbol=ABC")},
                                           IgnoredAlert{"HugeId", Alert("w_id=4294967297&symbol=ABC")},
                                           IgnoredAlert{"PayloadOnFirstLine", "w_id=1&symbol=A\r\n"}),
                         RowName);

struct AddressCase
{
    const char *Name;
    std::string Text;
    int Window; // 0: none
};

class AlertAddresses : public AlertWindows, public ::testing::WithParamInterface<AddressCase>
{
};

// The window id is read exactly as the parsed payload gives it, wherever and
// however the pair is written.
TEST_P(AlertAddresses, ReachOnlyTheWindowTheParsedPayloadNames)
{
    Connection->AlertsResponse(true, GetParam().Text, {});
    for (int id = 1; id <= 8; ++id) {
        const size_t rows = Window(id).QuickStrikeEntries().size() + Window(id).BollingerEntries().size() +
                            Window(id).SymbolOnlyEntries().size();
        // Exactly one row in the addressed window and none elsewhere; a Window of 0 means no
        // window gets a row.
        EXPECT_EQ(rows, id == GetParam().Window ? 1u : 0u) << "window " << id;
    }
}

// Later pairs replace earlier ones. Names and values are percent-decoded after splitting, so %26
// stays inside the symbol value while w%5fid counts as a second w_id. +2 reads as 2, and a later
// empty w_id removes the address. Only the second line counts, with or without a CR LF after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, AlertAddresses,
    ::testing::Values(AddressCase{"Plain", Alert("w_id=2&symbol=A"), 2},
                      AddressCase{"LaterIdWins", Alert("w_id=1&symbol=A&w_id=2"), 2},
                      AddressCase{"LaterEncodedNameWins", Alert("w_id=1&w%5fid=2&symbol=A"), 2},
                      AddressCase{"EncodedValue", Alert("w_id=%32&symbol=A"), 2},
                      AddressCase{"PlusSign", Alert("w_id=+2&symbol=A"), 2},
                      AddressCase{"PairWithoutEqualsSkipped", Alert("w_id=2&w_id&symbol=A"), 2},
                      AddressCase{"LaterEmptyIdWins", Alert("w_id=2&w_id=&symbol=A"), 0},
                      AddressCase{"NameIsCaseSensitive", Alert("W_ID=2&symbol=A"), 0},
                      AddressCase{"EncodedAmpersandIsNotASeparator", Alert("symbol=A%26w_id=2"), 0},
                      AddressCase{"ThirdLineIgnored", Alert("symbol=A") + "w_id=2\r\n", 0},
                      AddressCase{"FirstLineIgnored", "w_id=2\r\nsymbol=A\r\n", 0},
                      AddressCase{"NoFinalLineBreak", "CORVANE-main\r\nw_id=7&symbol=A", 7},
                      AddressCase{"BollingerWindow", Alert("w_id=4&action=add&symbol=A&dist_from_bb=1"), 4}),
    RowName);

struct PayloadCase
{
    const char *Name;
    std::string Payload;
    std::string Symbol;
};

class PayloadDecoding : public AlertWindows, public ::testing::WithParamInterface<PayloadCase>
{
};

TEST_P(PayloadDecoding, GivesTheSymbol)
{
    Deliver(GetParam().Payload);
    ASSERT_EQ(Window(1).QuickStrikeEntries().size(), 1u);
    EXPECT_EQ(Window(1).QuickStrikeEntries()[0].Symbol, GetParam().Symbol);
}

// Splitting on & and = comes before decoding, so %2B and %3d become + and = inside the value. A
// literal + stays a plus, and a % without two hex digits stays as it is. A pair without = is
// dropped, leaving no symbol; empty pairs are skipped, and only the first = splits name from
// value.
INSTANTIATE_TEST_SUITE_P(
    Payloads, PayloadDecoding,
    ::testing::Values(PayloadCase{"EscapesDecodeAfterSplitting", "w_id=1&symbol=A%2BB%3dC", "A+B=C"},
                      PayloadCase{"PlusStaysPlus", "w_id=1&symbol=A+B", "A+B"},
                      PayloadCase{"LonePercentStays", "w_id=1&symbol=50%", "50%"},
                      PayloadCase{"PairWithoutEqualsIsDropped", "w_id=1&symbol&junk", ""},
                      PayloadCase{"LaterValueWins", "w_id=1&symbol=A&symbol=B", "B"},
                      PayloadCase{"ValueKeepsFurtherEquals", "w_id=1&&symbol=a=b", "a=b"},
                      PayloadCase{"EncodedName", "w%5Fid=1&sym%62ol=X", "X"}),
    RowName);

TEST_F(AlertWindows, MissingOrMalformedNumbersAreNaN)
{
    // Each number fails a different way: letters, empty, and 1e400 followed by a letter. All read
    // as NaN, and the absent time reads as an empty string.
    Deliver("w_id=2&symbol=X&last=abc&prev_close=&sma_divergence=1e400x");
    const TQuickStrikeEntry &e = Window(2).QuickStrikeEntries()[0];
    EXPECT_TRUE(std::isnan(e.Last));
    EXPECT_TRUE(std::isnan(e.PrevClose));
    EXPECT_TRUE(std::isnan(e.SmaDivergence));
    EXPECT_EQ(e.Time, "");
}

TEST_F(AlertWindows, QuickStrikeListKeepsTheNewestThousandAndDuplicates)
{
    // 1001 alerts, S0 to S1000; the oldest, S0, falls off, so 1000 remain with the newest first.
    for (int i = 0; i < 1001; ++i)
        Deliver("w_id=1&symbol=S" + std::to_string(i));
    const TQuickStrikeEntries &list = Window(1).QuickStrikeEntries();
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list[0].Symbol, "S1000");
    EXPECT_EQ(list[999].Symbol, "S1");
    // Repeating the newest symbol adds a second row instead of moving or merging the first.
    Deliver("w_id=1&symbol=S1000");
    EXPECT_EQ(Window(1).QuickStrikeEntries()[0].Symbol, "S1000");
    EXPECT_EQ(Window(1).QuickStrikeEntries()[1].Symbol, "S1000");
}

TEST_F(AlertWindows, SymbolOnlyWindowsKeepAListLikeQuickStrike)
{
    Deliver("w_id=8&symbol=ONE");
    Deliver("w_id=8&symbol=TWO");
    ASSERT_EQ(Window(8).SymbolOnlyEntries().size(), 2u);
    // Newest first, as in window 1.
    EXPECT_EQ(Window(8).SymbolOnlyEntries()[0].Symbol, "TWO");
    EXPECT_EQ(Window(8).SymbolOnlyGrid()->Entries().size(), 2u);
}

TEST_F(AlertWindows, ClearWindowEmptiesListsButNotBollinger)
{
    Deliver("w_id=1&symbol=A");
    Deliver("w_id=7&symbol=B");
    Deliver("w_id=3&action=add&symbol=C&dist_from_bb=1");
    // Window 1 is cleared through its menu item, and windows 7 and 3 through ClearWindow directly;
    // Bollinger window 3 keeps its row.
    Window(1).ClearWindowMenuItem->trigger();
    Window(7).ClearWindow();
    Window(3).ClearWindow();
    EXPECT_TRUE(Window(1).QuickStrikeEntries().empty());
    EXPECT_TRUE(Window(1).QuickStrikeGrid()->Entries().empty());
    EXPECT_TRUE(Window(7).SymbolOnlyEntries().empty());
    EXPECT_EQ(Window(3).BollingerEntries().size(), 1u);
}

TEST_F(AlertWindows, GridKeepsItsOwnCopy)
{
    Deliver("w_id=1&symbol=A");
    // A value copy of the grid's entries, taken before further alerts and a clear, must keep the
    // one row it had.
    const TQuickStrikeEntries shown = Window(1).QuickStrikeGrid()->Entries();
    Deliver("w_id=2&symbol=B");
    Window(1).ClearWindow();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Symbol, "A");
}

// ---- Bollinger ordering

class BollingerOrder : public AlertWindows
{
protected:
    // Every add goes to window 4 with last and prev_close of 1 unless given, so only the symbol
    // and the distance vary.
    void Add(const std::string &symbol, const std::string &dist, const std::string &last = "1")
    {
        Deliver("w_id=4&action=add&symbol=" + symbol + "&last=" + last +
                "&prev_close=1&dist_from_bb=" + dist);
    }
    void StartWithBAC()
    {
        // Sorted by size of distance, largest first, regardless of sign: B at -3 comes before A at
        // 2.5 and C at 2.
        Add("B", "-3");
        Add("A", "2.5");
        Add("C", "2");
        ASSERT_EQ(BollingerSymbols(4), (std::vector<std::string>{"B", "A", "C"}));
    }
};

struct BollingerStep
{
    const char *Name;
    std::string Symbol;
    std::string Dist;
    std::vector<std::string> Expected;
};

class BollingerUpdates : public BollingerOrder, public ::testing::WithParamInterface<BollingerStep>
{
};

TEST_P(BollingerUpdates, KeepTheListOrderedByDistance)
{
    StartWithBAC();
    Add(GetParam().Symbol, GetParam().Dist);
    EXPECT_EQ(BollingerSymbols(4), GetParam().Expected);
    EXPECT_EQ(Window(4).BollingerGrid()->Entries().size(), GetParam().Expected.size());
}

// Updating a listed symbol re-sorts it, and C tying A at 2.5 stays after A because ties go by
// symbol. A new symbol slots in by distance, and 0 sorts before A on a tie. An unreadable distance
// is NaN, which is neither larger nor smaller, so the symbol alone puts AA first.
INSTANTIATE_TEST_SUITE_P(
    Steps, BollingerUpdates,
    ::testing::Values(BollingerStep{"CTiesWithA", "C", "2.5", {"B", "A", "C"}},
                      BollingerStep{"BShrinksBelowA", "B", "2.2", {"A", "B", "C"}},
                      BollingerStep{"BShrinksToLast", "B", "1", {"A", "C", "B"}},
                      BollingerStep{"CGrowsToFront", "C", "-4", {"C", "B", "A"}},
                      BollingerStep{"NewSymbolInTheMiddle", "D", "2.2", {"B", "A", "D", "C"}},
                      BollingerStep{"NewSymbolTiesOrderedBySymbol", "0", "2.5", {"B", "0", "A", "C"}},
                      BollingerStep{
                          "NaNDistanceComparesEqualSoSymbolDecides", "AA", "x", {"AA", "B", "A", "C"}}),
    RowName);

TEST_F(BollingerOrder, RepeatedAddOnlyRefreshesUpdated)
{
    // Created before the first adds, so every row starts with Updated equal to this clock's value.
    TFakeClock clock(46000.0);
    StartWithBAC();
    const TBollingerEntries before = Window(4).BollingerGrid()->Entries();
    clock.AdvanceSeconds(30);
    Add("A", "2.5");
    // The distance is the same, so the order is unchanged; only A's Updated moves to the advanced
    // clock.
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_DOUBLE_EQ(Window(4).BollingerEntries()[1].Updated, clock.Value);
    // The grid shows the same rows, and no copy taken before saw the new time.
    const TBollingerEntries &shown = Window(4).BollingerGrid()->Entries();
    ASSERT_EQ(shown.size(), before.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].Symbol, before[i].Symbol);
        EXPECT_DOUBLE_EQ(shown[i].DistFromBB, before[i].DistFromBB);
    }
    // The copy taken before the update still holds the old time, so the update did not reach it.
    EXPECT_DOUBLE_EQ(before[1].Updated, 46000.0);
}

TEST_F(BollingerOrder, DeleteRemovesOnlyAListedSymbol)
{
    StartWithBAC();
    // Deleting a symbol that is not listed leaves the list as it was.
    Deliver("w_id=4&action=delete&symbol=Z");
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"B", "A", "C"}));
    Deliver("w_id=4&action=delete&symbol=A");
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"B", "C"}));
    // An action other than add or delete, and no action at all, both leave B in place.
    Deliver("w_id=4&action=other&symbol=B");
    Deliver("w_id=4&symbol=B");
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"B", "C"}));
}

TEST_F(BollingerOrder, RowsExpireAtTheFirstTickTwoMinutesAfterTheLastAdd)
{
    // 10:00:00 on some day.
    TFakeClock clock(46000.0 + 10.0 / 24.0);
    // OLD is added at 10:00:00 and NEW at 10:01:00; NEW lists first because its distance is
    // larger.
    Add("OLD", "1");
    clock.AdvanceSeconds(60);
    Add("NEW", "2");
    clock.AdvanceSeconds(59);
    // The timer handler is called directly as one tick; at 10:01:59 OLD is 119 s old and stays.
    Window(4).ExpireBollingersTimerTimer();
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"NEW", "OLD"}));
    clock.AdvanceSeconds(1); // 10:02:00 exactly
    // At exactly 120 s OLD goes, so the limit is inclusive, while NEW is only 60 s old.
    Window(4).ExpireBollingersTimerTimer();
    EXPECT_EQ(BollingerSymbols(4), (std::vector<std::string>{"NEW"}));
    EXPECT_EQ(Window(4).BollingerGrid()->Entries().size(), 1u);
    clock.AdvanceSeconds(60);
    // At 10:03:00 NEW has reached two minutes too.
    Window(4).ExpireBollingersTimerTimer();
    EXPECT_TRUE(Window(4).BollingerEntries().empty());
}

TEST(AlertNumbers, CommaLocaleStillReadsTheServersPoint)
{
    // Changing the default locale affects the whole process, so the starting default is saved and
    // put back before the last checks.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Under a German default the server's point still reads as the decimal mark, a comma reads the
    // same way, exponents work, and mixed separators with a trailing letter give NaN.
    EXPECT_DOUBLE_EQ(ParseAlertNumber("10.5"), 10.5);
    EXPECT_DOUBLE_EQ(ParseAlertNumber("10,5"), 10.5);
    EXPECT_DOUBLE_EQ(ParseAlertNumber("-2.5e1"), -25);
    EXPECT_TRUE(std::isnan(ParseAlertNumber("1.000,5x")));
    QLocale::setDefault(saved);
    EXPECT_DOUBLE_EQ(ParseAlertNumber("1.5"), 1.5);
    EXPECT_TRUE(std::isnan(ParseAlertNumber("")));
    // With the starting locale back, an empty text and 1,000 both give NaN.
    EXPECT_TRUE(std::isnan(ParseAlertNumber("1,000")));
}

struct NumberLocale
{
    const char *Name;
    QLocale Locale;
};

class AlertNumbersInLocale : public ::testing::TestWithParam<NumberLocale>
{
protected:
    void SetUp() override { QLocale::setDefault(GetParam().Locale); }
    void TearDown() override { QLocale::setDefault(Saved); }
    // Captured when the fixture is built, before SetUp changes the default.
    const QLocale Saved;
};

TEST_P(AlertNumbersInLocale, ReadAsTheRuleSays)
{
    for (const std::string text : {"10.5",
                                   "-2.25",
                                   "7",
                                   "-7",
                                   "0",
                                   "-0",
                                   "0.00",
                                   "-0.00",
                                   "0.5",
                                   "-0.5",
                                   "007.5",
                                   "10,5",
                                   "1.000",
                                   "1,000",
                                   "1.000,5",
                                   "12.345.678",
                                   "1e3",
                                   "-2.5e1",
                                   "+3",
                                   " 4",
                                   "4 ",
                                   ".5",
                                   "5.",
                                   "-",
                                   "1.2.3",
                                   "abc",
                                   "123456789012345678901234567890.5",
                                   "0.1234567890123456789",
                                   "99999999999999999999",
                                   "0.1",
                                   "-0.3",
                                   "123456789012345",
                                   "1234567890123456",
                                   "9007199254740993",
                                   "0.000000000000001",
                                   "-99999999999999.9",
                                   "310.27",
                                   "00",
                                   "-01.5",
                                   "1.5.",
                                   "--1",
                                   "12345678901234567890123456789012",
                                   "123456789012345678901234567890123"}) {
        SCOPED_TRACE(text);
        // ReadNumberAsTheRuleSays is the reference. The parser must match it for every text in
        // every locale, covering blanks, signs, separators, exponents and digit counts beyond
        // double precision.
        const double expected = ReadNumberAsTheRuleSays(text);
        const double actual = ParseAlertNumber(text);
        // NaN never equals NaN, so a NaN result is checked with isnan.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(actual));
        } else {
            EXPECT_EQ(actual, expected);
            // EXPECT_EQ treats -0 and 0 as equal, so the sign bit check is what tells them apart
            // for texts such as -0 and -0.00.
            EXPECT_EQ(std::signbit(actual), std::signbit(expected));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, AlertNumbersInLocale,
    ::testing::Values(NumberLocale{"C", QLocale::c()},
                      NumberLocale{"English", QLocale(QLocale::English, QLocale::UnitedStates)},
                      NumberLocale{"German", QLocale(QLocale::German, QLocale::Germany)},
                      NumberLocale{"French", QLocale(QLocale::French, QLocale::France)},
                      NumberLocale{"Swedish", QLocale(QLocale::Swedish, QLocale::Sweden)},
                      NumberLocale{"Arabic", QLocale(QLocale::Arabic, QLocale::Egypt)},
                      NumberLocale{"Persian", QLocale(QLocale::Persian, QLocale::Iran)},
                      NumberLocale{"Swiss", QLocale(QLocale::German, QLocale::Switzerland)}),
    RowName);

// The one-pass reader gives every key exactly what ParsePayload and Get give.
TEST(AlertFields, ReadAsTheTableGivesThem)
{
    for (const std::string payload :
         {"w_id=1&symbol=ABC&last=10.5&prev_close=10&sma_divergence=0.3&time=09%3A31%3A00",
          "w_id=4&action=add&symbol=A&dist_from_bb=-1.5&last=2&prev_close=3", "", "&&&", "w_id", "=",
          "=x&w_id=", "w_id=1&w_id=2", "w_id=1&w%5Fid=2", "w%5fid=3&w_id=4&w%5Fid=5",
          "sym%62ol=X&symbol=Y&sym%62ol=Z", "symbol=A%26w_id=2", "symbol=a=b=c&time", "symbol=50%&last=%2",
          "symbol=%41%42%43&action=%61dd", "%73ymbol=%00&dist_from_bb=1e3", "w_id=1&&symbol=&symbol",
          "action=delete&other=1&symbolx=2&last_=3"}) {
        SCOPED_TRACE(payload);
        // The reference: ParsePayload fills a table, and each key is then looked up with Get.
        tHashTable table(0);
        ParsePayload(payload, table);
        TAlertFields fields;
        TDecodedValues decoded;
        fields.Symbol = "stale"; // every field is filled afresh
        // ReadAlertFields reads all eight keys in one pass over the text.
        ReadAlertFields(payload, fields, decoded);
        EXPECT_EQ(fields.WindowId, table.Get("w_id"));
        EXPECT_EQ(fields.Symbol, table.Get("symbol"));
        EXPECT_EQ(fields.Last, table.Get("last"));
        EXPECT_EQ(fields.PrevClose, table.Get("prev_close"));
        EXPECT_EQ(fields.SmaDivergence, table.Get("sma_divergence"));
        EXPECT_EQ(fields.Time, table.Get("time"));
        EXPECT_EQ(fields.Action, table.Get("action"));
        EXPECT_EQ(fields.DistFromBB, table.Get("dist_from_bb"));
    }
}

// Values of every length up to three blocks of sixteen bytes, with an
// escape, a lone "%" or none at every place, ending the payload or followed
// by another pair: the block-wise search for a value's end agrees with the
// table wherever the "&" and the "%" fall, in short payloads and long ones.
TEST(AlertFields, ValuesEndWhereTheTableEndsThem)
{
    // 41 lengths, each with length + 1 places, times 4 marks and 4 endings, gives 861 * 16 = 13776
    // payloads. ASSERT stops at the first disagreement, so one disagreement does not print
    // thousands of lines.
    for (std::size_t length = 0; length <= 40; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
            for (const std::string mark : {"", "%41", "%", "%%"}) {
                for (const std::string after : {"", "&symbol=Z", "&", "&time=%32"}) {
                    // A run of v's with the mark inserted; at length 40 with %41 the value reaches
                    // 43 bytes, into the third 16-byte block.
                    std::string value(length, 'v');
                    value.insert(place, mark);
                    const std::string payload = "w_id=1&last=" + value + after;
                    SCOPED_TRACE(payload);
                    tHashTable table(0);
                    ParsePayload(payload, table);
                    TAlertFields fields;
                    TDecodedValues decoded;
                    ReadAlertFields(payload, fields, decoded);
                    ASSERT_EQ(fields.Last, table.Get("last"));
                    ASSERT_EQ(fields.Symbol, table.Get("symbol"));
                    ASSERT_EQ(fields.Time, table.Get("time"));
                }
            }
        }
    }
}

// The payload is the second line as cutting the text at its first and second
// CR LF gives it, whatever lone CRs and LFs stand around them.
TEST(AlertSplitting, PayloadIsTheSecondLine)
{
    // The reference cut gives nothing when there is no CR LF, and otherwise the text after the
    // first CR LF up to the next one or the end.
    const auto cutByFind = [](std::string_view data) -> std::string_view {
        const size_t first = data.find("\r\n");
        if (first == std::string_view::npos)
            return {};
        const std::string_view rest = data.substr(first + 2);
        return rest.substr(0, rest.find("\r\n"));
    };
    // For a, CR, CR LF, b, CR, CR LF, c the payload is b followed by a lone CR; lone CRs and LFs
    // never count as line breaks.
    for (const std::string data : {"", "a", "\r", "\r\n", "a\r\n", "a\r\nb", "a\r\nb\r\n", "a\r\nb\r\nc\r\n",
                                   "\r\n\r\n", "a\rb\r\nc\rd\r\ne", "a\r\r\nb\r\r\nc", "a\n\r\nb\n\r",
                                   "a\r\nb\r", "a\r\n\r", "\r\r\r\n\r\r\n", "a\n\rb"}) {
        SCOPED_TRACE(testing::PrintToString(data));
        EXPECT_EQ(AlertPayload(data), cutByFind(data));
    }
}

TEST(AlertSplitting, SplitAtFindsTheFirstSeparator)
{
    std::string before, after;
    // Splits at the first separator only; the rest, later separators included, goes into after.
    SplitAt("\r\n", "a\r\nb\r\nc", before, after);
    EXPECT_EQ(before, "a");
    EXPECT_EQ(after, "b\r\nc");
    // With no separator the whole text goes into before, and after is emptied.
    SplitAt("&", "no separator", before, after);
    EXPECT_EQ(before, "no separator");
    EXPECT_EQ(after, "");
}
